// The built-in dictionary MV09_M2R_X5: the tree is fixed here, the stage tables and
// final offsets come from calib/mv09_m2r_x5_tables.inc (written by
// tools/facetrain/pd30_export.py from calib/data/MV09_M2R_X5.pd30). The learner
// objects are made once when the library loads and never own their tables.
#include <cstdint>
#include <new>

#include "calib/pixdif_tree.h"

namespace {

#include "calib/mv09_m2r_x5_tables.inc"

using namespace kfacecore_VA;

// One learner per tree node: gLearners is indexed like gNodes.
constexpr int kNodes = 22;
constexpr int kWindow = 20;

// Node 0 branches to nodes 1 to 3, and nodes 1, 2 and 3 branch three ways each into nodes 4 to 12.
int32_t kChildren0[] = {1, 2, 3}, kChildren1[] = {4, 5, 6}, kChildren2[] = {7, 8, 9}, kChildren3[] = {10, 11, 12};
// Nodes 4 to 12 each lead to exactly one of the leaves 13 to 21, in order; leaves carry no child
// list and no margins.
int32_t kLeafChild[9] = {13, 14, 15, 16, 17, 18, 19, 20, 21};
// With zero margins the evaluator drops a child only when its score is below that of another
// scored member of its group.
int32_t kZeroMargins[3] = {0, 0, 0};

PixDifTreeNode gNodes[kNodes] = {
    {0, 1, -1, 3, kChildren0, kZeroMargins, false},  {1, 1, 0, 3, kChildren1, kZeroMargins, false},
    {2, 2, 0, 3, kChildren2, kZeroMargins, false},   {3, 3, 0, 3, kChildren3, kZeroMargins, false},
    {4, 1, 1, 1, &kLeafChild[0], kZeroMargins, false},  {5, 16, 1, 1, &kLeafChild[1], kZeroMargins, false},
    {6, 31, 1, 1, &kLeafChild[2], kZeroMargins, false}, {7, 2, 2, 1, &kLeafChild[3], kZeroMargins, false},
    {8, 17, 2, 1, &kLeafChild[4], kZeroMargins, false}, {9, 32, 2, 1, &kLeafChild[5], kZeroMargins, false},
    {10, 3, 3, 1, &kLeafChild[6], kZeroMargins, false}, {11, 18, 3, 1, &kLeafChild[7], kZeroMargins, false},
    {12, 33, 3, 1, &kLeafChild[8], kZeroMargins, false}, {13, 1, 4, 0, nullptr, nullptr, true},
    {14, 16, 5, 0, nullptr, nullptr, true},            {15, 31, 6, 0, nullptr, nullptr, true},
    {16, 2, 7, 0, nullptr, nullptr, true},             {17, 17, 8, 0, nullptr, nullptr, true},
    {18, 32, 9, 0, nullptr, nullptr, true},            {19, 3, 10, 0, nullptr, nullptr, true},
    {20, 18, 11, 0, nullptr, nullptr, true},           {21, 33, 12, 0, nullptr, nullptr, true},
};

// Filled in by gBuilder's constructor; the dictionary below points at this array.
PixDifTreeLearner gLearners[kNodes];

// The learner objects live in static storage: built at load, destroyed at unload.
alignas(PixDifWL_2Th_Reject) unsigned char gPlain[14][sizeof(PixDifWL_2Th_Reject)];
alignas(PixDifWL_2Th_Reject_MirrorOff) unsigned char gMirrorOff[4][sizeof(PixDifWL_2Th_Reject_MirrorOff)];
alignas(PixDifWL_2Th_Reject_MirrorOn) unsigned char gMirrorOn[4][sizeof(PixDifWL_2Th_Reject_MirrorOn)];

// Constructs each learner in place over its static bytes and records it with window size, stage
// count and final offset: nodes 0 to 13 plain, four nodes reading their mirrored tables as stored,
// and four more reusing those same tables through the mirror-on learner.
struct Builder {
  Builder() {
    const PixDifStage* plain[14] = {kNode0Stages, kNode1Stages, kNode2Stages,  kNode3Stages, kNode4Stages,
                                    kNode5Stages, kNode6Stages, kNode7Stages,  kNode8Stages, kNode9Stages,
                                    kNode10Stages, kNode11Stages, kNode12Stages, kNode13Stages};
    // Node 13 runs 1828 stages, every other plain node 64.
    const int plainStages[14] = {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 1828};
    for (int i = 0; i < 14; ++i) {
      WL* l = new (gPlain[i]) PixDifWL_2Th_Reject(plain[i], false);
      gLearners[i] = {kPixDifWL_2Th_Reject, kWindow, kWindow, plainStages[i], l, kFinalOffsets[i]};
    }
    const PixDifMirrorStage* mirrored[4] = {kNode14Stages, kNode16Stages, kNode17Stages, kNode18Stages};
    const int mirrorNodes[4] = {14, 16, 17, 18};
    const int mirrorStages[4] = {1777, 1547, 1463, 1547};
    WL* off[4];
    for (int i = 0; i < 4; ++i) {
      off[i] = new (gMirrorOff[i]) PixDifWL_2Th_Reject_MirrorOff(mirrored[i], false);
      gLearners[mirrorNodes[i]] = {kPixDifWL_2Th_Reject_MirrorOff, kWindow, kWindow, mirrorStages[i], off[i],
                                   kFinalOffsets[mirrorNodes[i]]};
    }
    // Node 15 mirrors 14, 19 mirrors 16, 20 mirrors 18, 21 mirrors 17.
    const int onNodes[4] = {15, 19, 20, 21};
    const int source[4] = {0, 1, 3, 2};
    for (int i = 0; i < 4; ++i) {
      // A mirror-on node takes another node's table and stage count but its own final offset.
      WL* l = new (gMirrorOn[i]) PixDifWL_2Th_Reject_MirrorOn(mirrored[source[i]]);
      gLearners[onNodes[i]] = {kPixDifWL_2Th_Reject_MirrorOn, kWindow, kWindow, mirrorStages[source[i]], l,
                               kFinalOffsets[onNodes[i]]};
    }
  }
  // Objects made by placement new in raw storage need an explicit destructor call; delete would
  // free memory that was never allocated. Nulling the pointer stops the dictionary from naming a
  // destroyed learner.
  ~Builder() {
    for (auto& l : gLearners) {
      if (l.learner != nullptr) l.learner->~WL();
      l.learner = nullptr;
    }
  }
};

}  // namespace

namespace kfacecore_VA {
PixDifTreeData MV09_M2R_X5 = {kNodes, gNodes, gLearners, 8192, 45056, true};
}  // namespace kfacecore_VA

namespace {
// Defined after the dictionary in this file, so its constructor runs after the dictionary is
// initialised; it fills the learners at load and tears them down at unload.
Builder gBuilder;
}  // namespace
