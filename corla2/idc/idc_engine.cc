/*
 * Clusters the inserted contents, in insertion order, into a tree with one level per layer, based
 * on how similar each content is to the one before it. doClustering runs the steps in a fixed
 * order. First initializeClutering checks the parameters and contents. Next calcLayerDistances
 * fills pairs_ with one mixed distance per layer for each neighbouring pair. One of the two depth
 * methods then turns pairs_ into depths_. createInitialTree and createTree build the clusters from
 * depths_, and selectTypicalContentAll marks a typical child in each cluster. pairs_ and depths_
 * exist only during a run, while cluster_root_ lasts until the next run or finalisation.
 */
#include "corla2/idc/idc_engine.h"

#include <algorithm>

#include "corla2/cluster_tree.h"
#include "corla2/idc/idc_distance.h"
#include "foundation/ksm_random.h"
#include "platform/alloc.h"

namespace {

// The failure value of every distance function; one such pair aborts the whole distance step.
constexpr uint32_t kDistanceFailure = 0xFFFFFFFFu;

// Progress steps of a clustering, in percent.
constexpr float kStarted = 0.0f;
// Each value is reported once its step succeeds; a failure reports the last value reached plus 10.
constexpr float kPrepared = 10.0f;
constexpr float kDistancesDone = 30.0f;
constexpr float kDepthsDone = 50.0f;
constexpr float kTreeDone = 70.0f;
constexpr float kTypicalDone = 90.0f;
constexpr float kFinished = 100.0f;

// Reports progress when an observer is given; false when the caller asks to stop.
bool Report(CorlaProgressObserver* observer, float progress) {
  // Without an observer a run never stops early; a zero from UpdateProgress means stop.
  return observer == nullptr || observer->UpdateProgress(progress) != 0;
}

// Null when creation fails, and the parent is then left without a new child.
_CorlaCluster* NewChild(_CorlaCluster* parent) {
  _CorlaCluster* child = CorlaClusterUtilCreateCluster();
  if (child != nullptr) CorlaClusterUtilAddChild(parent, child);
  return child;
}

}  // namespace

// The tree goes first, then the scratch arrays, then the parameter object.
CorlaIdc::~CorlaIdc() {
  disposeResult();
  releaseWork();
  delete m_pParam;
  m_pParam = nullptr;
}

void CorlaIdc::setLibInfo() {
  lib_info_.libraryName = "corla-idc";
  lib_info_.libraryVersion = "2.3.11308.11300";
}

// Frees the whole result tree through the root pointer's address.
void CorlaIdc::disposeResult() { CorlaClusterUtilDisposeClusterRecursive(&cluster_root_); }

void CorlaIdc::releaseWork() {
  // Nulled so that the next run allocates its own table.
  platform::Free(pairs_);
  pairs_ = nullptr;
  depths_.Release();
}

// The current parameter object is replaced only once the new one exists, so a failed allocation
// keeps it.
int32_t CorlaIdc::initialize() {
  CorlaIdcParam* fresh = platform::New<CorlaIdcParam>();
  if (fresh == nullptr) {
    CORLA_ERROR("CORLA_NEW failed\n");
    return corla::kNoMemory;
  }
  delete m_pParam;
  m_pParam = fresh;
  return corla::kOk;
}

int32_t CorlaIdc::finalize() {
  // The caller's contents are let go with the engine's state, so no stale pointer
  // outlives a finalisation.
  contents_.Release();
  // m_pParam is null afterwards, so a clustering returns kBadState until initialize or setParam
  // runs again.
  disposeResult();
  releaseWork();
  delete m_pParam;
  m_pParam = nullptr;
  return corla::kOk;
}

// Keeps a deep copy, so the caller may free its object afterwards. Any failure, including one
// inside CopyParam, keeps the current parameters and returns kNoMemory.
int32_t CorlaIdc::setParam(const void* param) {
  CorlaIdcParam* copy = platform::New<CorlaIdcParam>();
  if (copy == nullptr || copy->CopyParam(*static_cast<const CorlaIdcParam*>(param)) != corla::kOk) {
    delete copy;
    CORLA_ERROR("CORLA_NEW failed\n");
    return corla::kNoMemory;
  }
  delete m_pParam;
  m_pParam = copy;
  return corla::kOk;
}

// Only the pointer is kept, so the content and its data must stay alive through clustering.
// Insertion order decides which contents count as neighbours.
int32_t CorlaIdc::insertContent(const _CorlaContent* content, CorlaProgressObserver*) {
  // Refused with 3: the similarity record would be read through a null pointer.
  if (content->data == nullptr) {
    CORLA_ERROR("insertContent() failed. (pContent->data == NULL)\n");
    return corla::kBadArgument;
  }
  if (!contents_.PushBack(content)) {
    CORLA_ERROR("CORLA_NEW failed\n");
    return corla::kNoMemory;
  }
  return corla::kOk;
}

// Removes only the first content with that id. An unknown id still gives kOk, and Erase keeps the
// order of the rest.
int32_t CorlaIdc::removeContent(const uint32_t& contentId) {
  for (uint32_t k = 0; k < contents_.Size(); ++k) {
    if (contents_[k]->id == contentId) {
      contents_.Erase(k);
      break;
    }
  }
  return corla::kOk;
}

int32_t CorlaIdc::removeAllContents() {
  // The storage is kept for later inserts.
  contents_.Clear();
  return corla::kOk;
}

int32_t CorlaIdc::initializeClutering() {
  // Runs first so that even a refused run leaves no earlier tree behind.
  disposeResult();
  if (m_pParam == nullptr) return corla::kBadState;
  if (m_pParam->clusteringMode == CORLA_IDC_CLUSTERING_SEQUENTIAL) {
    CORLA_ERROR("not implement sequential mode\n");
    return corla::kNotSupported;
  }
  if (m_pParam->clusteringMode != CORLA_IDC_CLUSTERING_BATCH) return corla::kBadState;
  if (contents_.Empty()) {
    CORLA_ERROR("no contents.\n");
    return corla::kFailed;
  }
  // In group-number mode layer 0's group count must not exceed the content count.
  if (m_pParam->CheckSimParams(contents_.Size()) != corla::kOk) {
    CORLA_ERROR("CheckSimParams() failed.\n");
    return corla::kBadArgument;
  }
  return corla::kOk;
}

int32_t CorlaIdc::calcLayerDistances() {
  const uint32_t layers = m_pParam->numLayer;
  const uint32_t n = contents_.Size();
  // Here n is at least 1 because initializeClutering refused an empty list, so n - 1 cannot wrap.
  // One content gives 0 cells, pairs_ stays null and the loop below does nothing; 4 contents with
  // 2 layers give 6 cells.
  const uint64_t cells = static_cast<uint64_t>(n - 1) * layers;
  if (cells > 0) {
    // Keeps the byte count below from overflowing size_t.
    if (cells > SIZE_MAX / sizeof(uint32_t)) return corla::kNoMemory;
    pairs_ = static_cast<uint32_t*>(platform::Malloc(static_cast<size_t>(cells) * sizeof(uint32_t)));
    if (pairs_ == nullptr) {
      CORLA_ERROR("CORLA_NEW failed\n");
      return corla::kNoMemory;
    }
  }
  // Each content is compared only with its predecessor, using colour CEMD, plain texture and edge
  // distances.
  for (uint32_t k = 1; k < n; ++k) {
    const auto* before = static_cast<const _PmMetaSimilarity*>(contents_[k - 1]->data);
    const auto* here = static_cast<const _PmMetaSimilarity*>(contents_[k]->data);
    const corla_idc::RawDistances raw{CalcSimilarityDistanceCEMD(before, here),
                                      CalcSimilarityDistanceTexture(before, here),
                                      CalcSimilarityDistanceEdge(before, here)};
    // A failure ends the run here, and doClustering later frees the partly filled pairs_.
    if (raw.color == kDistanceFailure || raw.texture == kDistanceFailure || raw.edge == kDistanceFailure) {
      CORLA_ERROR("CalcSimilarity() failed\n");
      return corla::kFailed;
    }
    // Normalised once, then mixed separately with each layer's weights.
    const corla_idc::NormalizedDistances normalized = corla_idc::Normalize(raw);
    uint32_t* row = pairs_ + static_cast<size_t>(k - 1) * layers;
    for (uint32_t l = 0; l < layers; ++l) row[l] = corla_idc::Mix(normalized, m_pParam->simParams[l]);
  }
  return corla::kOk;
}

// The depth is the deepest 1-based layer whose distance falls below that layer's threshold, or 0
// when none does. For example, with thresholds {90000, 85000}, a row {95000, 80000} gives depth 2,
// so the content joins the previous deepest cluster. A row {95000, 88000} gives depth 0, which
// opens a new outermost cluster.
int32_t CorlaIdc::determineNodeDepthSimilarityBased() {
  const uint32_t layers = m_pParam->numLayer;
  const uint32_t n = contents_.Size();
  // Reserving n first means none of the n PushBack calls below can fail.
  if (!depths_.Reserve(n)) {
    CORLA_ERROR("CORLA_NEW failed\n");
    return corla::kNoMemory;
  }
  depths_.Clear();
  depths_.PushBack(layers);
  for (uint32_t k = 1; k < n; ++k) {
    const uint32_t* row = pairs_ + static_cast<size_t>(k - 1) * layers;
    uint32_t depth = 0;
    for (uint32_t l = layers; l > 0; --l) {
      if (row[l - 1] < m_pParam->simParams[l - 1].threshold) {
        depth = l;
        break;
      }
    }
    depths_.PushBack(depth);
  }
  return corla::kOk;
}

// Works from the deepest layer outward and cuts at the pairs with the largest distances. Each cut
// lowers that pair's depth by one. Only pairs already cut at a deeper layer stay candidates, so
// outer boundaries are always also inner ones. For example, with 5 contents and thresholds {2, 3},
// layer 1 cuts the 2 largest of 4 pairs, giving depth 1. Layer 0 then cuts the larger of those
// two, giving depth 0, so the tree has 2 top groups and 3 groups below them.
int32_t CorlaIdc::determineNodeDepthGroupNumBased() {
  const uint32_t layers = m_pParam->numLayer;
  const uint32_t n = contents_.Size();
  corla::TecArray<uint32_t> candidates;  // pair numbers k (content k - 1, content k)
  if (!depths_.Reserve(n) || !candidates.Reserve(n)) {
    CORLA_ERROR("CORLA_NEW failed\n");
    return corla::kNoMemory;
  }
  depths_.Clear();
  // Every content starts at depth L, meaning no boundary; content 0 keeps that value.
  for (uint32_t k = 0; k < n; ++k) depths_.PushBack(layers);
  for (uint32_t k = 1; k < n; ++k) candidates.PushBack(k);
  for (uint32_t l = layers; l > 0; --l) {
    const uint32_t layer = l - 1;
    // Largest distance first; equal distances keep their time order.
    std::stable_sort(candidates.begin(), candidates.end(), [&](uint32_t x, uint32_t y) {
      return pairs_[static_cast<size_t>(x - 1) * layers + layer] > pairs_[static_cast<size_t>(y - 1) * layers + layer];
    });
    // (group number - 1) boundaries, but never more than there are candidate pairs: a
    // layer asking for more groups than the contents allow gets as many as they allow.
    const uint32_t groups = m_pParam->simParams[layer].threshold;
    const uint32_t cuts = std::min(groups == 0 ? 0u : groups - 1, candidates.Size());
    for (uint32_t c = 0; c < cuts; ++c) --depths_[candidates[c]];
    // The largest distances, which are the ones just cut, are the only candidates left for the
    // next outer layer.
    candidates.Truncate(cuts);
  }
  return corla::kOk;
}

// Builds the spine from the root down through one first-child cluster per layer. deepest receives
// the level-L cluster that will hold content 0's leaf. On failure doClustering frees the partial
// tree.
int32_t CorlaIdc::createInitialTree(_CorlaCluster** deepest) {
  cluster_root_ = CorlaClusterUtilCreateCluster();
  if (cluster_root_ == nullptr) {
    CORLA_ERROR("CorlaClusterUtilCreateCluster() failed\n");
    return corla::kNoMemory;
  }
  _CorlaCluster* node = cluster_root_;
  for (uint32_t l = 0; l < m_pParam->numLayer; ++l) {
    node = NewChild(node);
    if (node == nullptr) {
      CORLA_ERROR("CorlaClusterUtilCreatCluter() failed\n");
      return corla::kNoMemory;
    }
  }
  *deepest = node;
  return corla::kOk;
}

// For each content, L - depth clusters are closed: the walk climbs that many parents from the
// current deepest cluster and then creates the same number of new ones. For example, with L = 2,
// depth 1 climbs to the level-1 cluster and opens a new level-2 cluster under it. Depth 0 climbs
// to the root and opens a new cluster at both levels.
int32_t CorlaIdc::createTree(_CorlaCluster* deepest) {
  const uint32_t layers = m_pParam->numLayer;
  _CorlaCluster* current = deepest;
  for (uint32_t k = 0; k < contents_.Size(); ++k) {
    const uint32_t opened = layers - depths_[k];
    for (uint32_t up = 0; up < opened; ++up) current = current->parent;
    for (uint32_t down = 0; down < opened; ++down) {
      current = NewChild(current);
      if (current == nullptr) {
        CORLA_ERROR("CorlaClusterUtilCreatCluter() failed\n");
        return corla::kNoMemory;
      }
    }
    _CorlaCluster* leaf = NewChild(current);
    if (leaf == nullptr) {
      CORLA_ERROR("CorlaClusterUtilCreateCluster() failed\n");
      return corla::kNoMemory;
    }
    if (CorlaClusterUtilSetContentId(leaf, contents_[k]->id) != corla::kOk) {
      CORLA_ERROR("CorlaClusterUtilSetContentId() failed.\n");
      return corla::kFailed;
    }
    // The leaf points at the caller's similarity record and is valid only while that content
    // lives.
    leaf->data = const_cast<void*>(contents_[k]->data);
  }
  return corla::kOk;
}

// depth is the cluster's level counted from the root, which is 0.
int32_t CorlaIdc::selectTypicalContent(_CorlaCluster* cluster, uint32_t depth) {
  switch (m_pParam->selectingMode) {
    case CORLA_IDC_SELECTING_FIRST:
      return CorlaClusterUtilSetTypicalChild(cluster, cluster->firstChild);
    case CORLA_IDC_SELECTING_RANDOM: {
      if (cluster->numChildren == 0) return corla::kBadState;
      // Through the locked wrapper: the process-wide generator is not thread-safe and
      // engines on other threads draw from it too.
      uint32_t position = static_cast<uint32_t>(static_cast<unsigned long>(ksm_lrand48()) % cluster->numChildren);
      // The draw is reduced modulo the child count; for example, 3 children and a draw of 7 give
      // position 1, the second child.
      _CorlaCluster* child = cluster->firstChild;
      while (position-- > 0 && child->nextSibling != nullptr) child = child->nextSibling;
      return CorlaClusterUtilSetTypicalChild(cluster, child);
    }
    case CORLA_IDC_SELECTING_IMAGE:
      if (cluster->firstChild == nullptr) {
        CORLA_ERROR("(pTypicalChild == NULL)\n");
        return corla::kBadState;
      }
      if (depth == 0) return CorlaClusterUtilSetTypicalChild(cluster, cluster->firstChild);
      return corla::kNotSupported;
    default:
      return corla::kBadState;
  }
}

int32_t CorlaIdc::selectTypicalContentAll() {
  // Deepest inner level first, so that every cluster's typical chain is complete
  // before its parent copies the id at its end.
  for (uint32_t depth = m_pParam->numLayer + 1; depth > 0; --depth) {
    // Follows first children from the root to the first cluster of this level, and
    // CorlaClusterUtilGetNextOverTree advances from there.
    _CorlaCluster* node = cluster_root_;
    for (uint32_t d = 0; d + 1 < depth && node != nullptr; ++d) node = node->firstChild;
    for (; node != nullptr; node = CorlaClusterUtilGetNextOverTree(node)) {
      int32_t rc = selectTypicalContent(node, depth - 1);
      // The first failure stops the selection, and its code becomes the run's result.
      if (rc != corla::kOk) return rc;
    }
  }
  return corla::kOk;
}

// Each stage runs only if every earlier one returned kOk and was not stopped. A stop at the very
// start also frees the previous result.
int32_t CorlaIdc::doClustering(CorlaProgressObserver* observer) {
  if (!Report(observer, kStarted)) {
    disposeResult();
    return corla::kCancelled;
  }
  float last = kStarted;
  int32_t rc = corla::kOk;
  // Each step reports its progress once done; the caller may stop the run there.
  auto step = [&](int32_t result, float progress) {
    // A failure passes through without a report, so last stays at the previous step.
    if (result != corla::kOk) return result;
    last = progress;
    return Report(observer, progress) ? corla::kOk : corla::kCancelled;
  };

  rc = initializeClutering();
  if (rc != corla::kOk) CORLA_ERROR("initializeClutering() failed.\n");
  rc = step(rc, kPrepared);

  if (rc == corla::kOk) {
    rc = calcLayerDistances();
    if (rc != corla::kOk) CORLA_ERROR("CalcLayerDistances() failed.\n");
    rc = step(rc, kDistancesDone);
  }

  if (rc == corla::kOk) {
    switch (m_pParam->groupingMode) {
      case CORLA_IDC_GROUPING_SIMILARITY:
        rc = determineNodeDepthSimilarityBased();
        if (rc != corla::kOk) CORLA_ERROR("determineNodeDepthSimilarityBased() failed.\n");
        break;
      case CORLA_IDC_GROUPING_GROUP_NUMBER:
        rc = determineNodeDepthGroupNumBased();
        if (rc != corla::kOk) CORLA_ERROR("calculateDevidingPointGroupNumBased() failed.\n");
        break;
      default:
        // An unknown grouping mode fails here, and step passes that failure on.
        rc = corla::kBadState;
        break;
    }
    rc = step(rc, kDepthsDone);
  }

  if (rc == corla::kOk) {
    _CorlaCluster* deepest = nullptr;
    rc = createInitialTree(&deepest);
    if (rc != corla::kOk) {
      CORLA_ERROR("initializeTree() failed.\n");
    } else {
      rc = createTree(deepest);
      if (rc != corla::kOk) CORLA_ERROR("createTree() failed.\n");
    }
    rc = step(rc, kTreeDone);
  }

  if (rc == corla::kOk) {
    rc = selectTypicalContentAll();
    if (rc != corla::kOk) CORLA_ERROR("selectTypicalContentAll() failed.\n");
    rc = step(rc, kTypicalDone);
  }

  // The scratch tables are freed on every path after the start, so only the tree survives a run.
  releaseWork();
  if (rc != corla::kOk) {
    disposeResult();
    // For example, a failure in calcLayerDistances leaves last at 10 and reports 20; the
    // observer's answer is ignored.
    Report(observer, last + 10.0f);
    return rc;
  }
  Report(observer, kFinished);
  return corla::kOk;
}

extern "C" {

CorlaHandle* CorlaIdcCreate() { return corla::CreateHandle<CorlaIdc>(); }

void CorlaIdcDispose(CorlaHandle** handle) { corla::DisposeHandle(handle); }

}  // extern "C"
