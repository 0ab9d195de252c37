// Checks of model records before they are compiled in or loaded at run time. A tree
// that passes can be walked and scanned without reading outside the window or the
// walk's fixed arrays:
//  - 1 ... 91 nodes (the walk keeps at most 91 pending entries and scores), each
//    node's index its position, child links inside the tree, every non-root node the
//    child of exactly the node it names as parent, so there are no cycles;
//  - leaves name poses 1 ... 75;
//  - every stage has a learner of its kind with the stage's node count, and one
//    square window size throughout;
//  - every offset lies in the window; in packed trees channel c is only read at
//    x, y <= side - 2^c, the cells that the channel builder writes;
//  - with requireMirrorTwins, the mirrored pairs of every mirror kind are the plain
//    pairs reflected left-right (the invariant of the compiled-in tables).
#pragma once

#include <cstdint>

#include "face/classifier_model.h"

struct ModelCheck {
  bool ok = true;
  char message[192] = {0};
  bool Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

constexpr int kMaxTreeNodes = 91;

bool ValidateClassifierTree(const ClassifierTree& tree, bool requireMirrorTwins, ModelCheck* check);
bool ValidateVectorModel(const VectorModel& model, ModelCheck* check);
bool ValidateMultiViewModel(const MultiViewModel& model, ModelCheck* check);
bool ValidatePartSearchModel(const PartSearchModel& model, ModelCheck* check);
bool ValidateShapeModel(const APSDShapeModel& model, ModelCheck* check);
bool ValidateCalibration(const ScoreCalibration& calibration, ModelCheck* check);
