#include "corla2/tec/tec_engine.h"

#include <algorithm>
#include <cstring>

#include "corla2/cluster_tree.h"
#include "platform/alloc.h"

namespace {

constexpr uint8_t kLocalDataMode = 1;  // header mode byte of time-event local data
// Last-layer clusters that are too large are cut into chunks of maximum_leaf_num only
// when their inner gaps are all below a minute (a burst of shots).
constexpr uint32_t kBurstGap = 59;

bool ByTime(const CorlaTecContent& a, const CorlaTecContent& b) { return a.time < b.time; }

void SortByTime(corla::TecArray<CorlaTecContent>& contents) {
  // stable: contents of equal time keep their order, so results are reproducible
  std::stable_sort(contents.begin(), contents.end(), ByTime);
}

void Put32(uint8_t* at, uint32_t v) { std::memcpy(at, &v, 4); }
uint32_t Get32(const uint8_t* at) {
  uint32_t v;
  std::memcpy(&v, at, 4);
  return v;
}

uint32_t CountLeaves(const _CorlaCluster* node) {
  if (node->firstChild == nullptr) return 1;
  uint32_t n = 0;
  for (const _CorlaCluster* c = node->firstChild; c != nullptr; c = c->nextSibling) n += CountLeaves(c);
  return n;
}

uint32_t LeafTime(_CorlaCluster* leaf) { return *static_cast<const uint32_t*>(leaf->data); }

}  // namespace

// ---------------------------------------------------------------- cluster creator

void CorlaTecClusterCreator::dispose() {
  CorlaClusterUtilDisposeClusterRecursive(&root_);
  platform::Free(times_);
  times_ = nullptr;
  times_used_ = times_room_ = 0;
  stack_.Release();
}

int32_t CorlaTecClusterCreator::addLeaves(uint32_t first, uint32_t count, _CorlaCluster* cluster) {
  for (uint32_t k = 0; k < count; ++k) {
    const CorlaTecLeaf* leaf = tree_->leafAt(first + k);
    _CorlaCluster* c = CorlaClusterUtilCreateCluster();
    if (c == nullptr || times_used_ >= times_room_) {
      platform::Free(c);
      return corla::kNoMemory;
    }
    // The time is copied into an array the result owns: the time tree's leaves are
    // freed when incremental mode rebuilds the tree, while the result is still read.
    uint32_t* t = &times_[times_used_++];
    *t = leaf->time;
    c->contentId = leaf->id;
    c->data = t;
    CorlaClusterUtilAddChild(cluster, c);
  }
  return corla::kOk;
}

int32_t CorlaTecClusterCreator::makeItemVec(CorlaTecNode* node, _CorlaCluster* cluster,
                                            const _CorlaTecLayerParam& layer, bool last_layer,
                                            corla::TecArray<_CorlaTecClusterCreatorItem>& out) {
  // Depth first, left before right, so that clusters are added in time order.
  stack_.Clear();
  if (!stack_.PushBack(node)) return corla::kNoMemory;
  while (!stack_.Empty()) {
    CorlaTecNode* n = stack_[stack_.Size() - 1];
    stack_.Truncate(stack_.Size() - 1);
    if (layer.maximum_leaf_num != 0 && last_layer && n->leafCount > layer.maximum_leaf_num &&
        n->diameter() <= kBurstGap) {
      // a burst: consecutive chunks of maximum_leaf_num contents
      uint32_t next = n->first;
      uint32_t left = n->leafCount;
      while (left > 0) {
        uint32_t take = std::min(left, layer.maximum_leaf_num);
        _CorlaCluster* chunk = CorlaClusterUtilCreateCluster();
        if (chunk == nullptr) return corla::kNoMemory;
        CorlaClusterUtilAddChild(cluster, chunk);
        int32_t rc = addLeaves(next, take, chunk);
        if (rc != corla::kOk) return rc;
        next += take;
        left -= take;
      }
      continue;
    }
    if (n->check_split_node(layer)) {
      if (!stack_.PushBack(n->right) || !stack_.PushBack(n->left)) return corla::kNoMemory;
      continue;
    }
    _CorlaCluster* c = CorlaClusterUtilCreateCluster();
    if (c == nullptr) return corla::kNoMemory;
    CorlaClusterUtilAddChild(cluster, c);
    if (!out.PushBack({n, c})) return corla::kNoMemory;
  }
  return corla::kOk;
}

int32_t CorlaTecClusterCreator::createCluster(const CorlaTecBtree& tree, const CorlaTecParam& param) {
  dispose();
  CorlaTecNode* root = tree.root();
  if (root == nullptr) return corla::kNullArgument;
  tree_ = &tree;
  times_room_ = root->leafCount;
  times_ = static_cast<uint32_t*>(platform::Malloc(sizeof(uint32_t) * static_cast<size_t>(times_room_)));
  root_ = CorlaClusterUtilCreateCluster();
  corla::TecArray<_CorlaTecClusterCreatorItem> work, next;
  if (times_ == nullptr || root_ == nullptr || !work.PushBack({root, root_})) {
    dispose();
    return corla::kNoMemory;
  }
  const uint32_t layers = param.NumLayers();
  for (uint32_t i = 0; i < layers; ++i) {
    next.Clear();
    for (uint32_t k = 0; k < work.Size(); ++k) {
      int32_t rc = makeItemVec(work[k].node, work[k].cluster, param.Layer(i), i + 1 == layers, next);
      if (rc != corla::kOk) {
        dispose();
        return rc;
      }
    }
    work.Swap(next);
  }
  for (uint32_t k = 0; k < work.Size(); ++k) {
    int32_t rc = addLeaves(work[k].node->first, work[k].node->leafCount, work[k].cluster);
    if (rc != corla::kOk) {
      dispose();
      return rc;
    }
  }
  stack_.Release();
  return corla::kOk;
}

// ---------------------------------------------------------------- engine

CorlaTec::~CorlaTec() {
  disposeResult();
  delete m_pParam;
  m_pParam = nullptr;
}

void CorlaTec::setLibInfo() {
  lib_info_.libraryName = "corla-tec";
  lib_info_.libraryVersion = "2.4.11303.11400";
}

void CorlaTec::disposeResult() {
  creator_.dispose();
  cluster_root_ = nullptr;
}

int32_t CorlaTec::initialize() {
  CorlaTecParam* fresh = platform::New<CorlaTecParam>();
  if (fresh == nullptr) {
    CORLA_ERROR("CORLA_NEW failed\n");
    return corla::kNoMemory;
  }
  delete m_pParam;
  m_pParam = fresh;
  return corla::kOk;
}

int32_t CorlaTec::finalize() {
  pending_.Release();
  disposeResult();
  btree_.removeAll();
  delete m_pParam;
  m_pParam = nullptr;
  return corla::kOk;
}

int32_t CorlaTec::setParam(const void* param) {
  CorlaTecParam* copy = platform::New<CorlaTecParam>();
  if (copy == nullptr || !copy->CopyFrom(*static_cast<const CorlaTecParam*>(param))) {
    delete copy;
    CORLA_ERROR("CORLA_NEW failed\n");
    return corla::kNoMemory;
  }
  delete m_pParam;
  m_pParam = copy;
  return corla::kOk;
}

int32_t CorlaTec::prepareInsert(uint32_t count) {
  if (!pending_.Reserve(count)) {
    pending_.Release();
    CORLA_ERROR("ksmvector Reserve() failed\n");
    return corla::kNoMemory;
  }
  return corla::kOk;
}

int32_t CorlaTec::insertContent(const _CorlaContent* content, CorlaProgressObserver*) {
  // Refused with 3: the content's time would be read through a null pointer.
  if (content->data == nullptr) {
    CORLA_ERROR("insertContent() failed. (pContent->data == NULL)\n");
    return corla::kBadArgument;
  }
  CorlaTecContent record;
  record.id = content->id;
  std::memcpy(&record.time, content->data, sizeof(record.time));
  if (!pending_.PushBack(record)) {
    CORLA_ERROR("ksmvector PushBack() failed\n");
    return corla::kNoMemory;
  }
  return corla::kOk;
}

int32_t CorlaTec::removeContent(const uint32_t& contentId) {
  for (uint32_t i = 0; i < pending_.Size(); ++i) {
    if (pending_[i].id == contentId) {
      pending_.Erase(i);
      return corla::kOk;
    }
  }
  return corla::kNothingToDo;
}

int32_t CorlaTec::removeAllContents() {
  pending_.Clear();
  return corla::kOk;
}

bool CorlaTec::pendingOutOfOrder() const {
  if (pending_.Empty()) return false;
  const corla::TecArray<CorlaTecContent>& p = pending_;
  uint32_t newest = btree_.lastLeaf() != nullptr ? btree_.lastLeaf()->time : p[0].time;
  for (uint32_t i = 0; i < p.Size(); ++i) {
    if (p[i].time < newest) return true;
    newest = p[i].time;
  }
  return false;
}

int32_t CorlaTec::rebuildFromAllContents() {
  corla::TecArray<CorlaTecContent> all;
  if (!all.Reserve(static_cast<uint64_t>(btree_.leafTotal()) + pending_.Size())) {
    CORLA_ERROR("CORLA_NEW failed\n");
    return corla::kNoMemory;
  }
  btree_.forEachLeaf([&all](CorlaTecLeaf* leaf) { all.PushBack({leaf->id, leaf->time}); });
  for (const CorlaTecContent& c : pending_) all.PushBack(c);
  btree_.removeAll();
  pending_.Swap(all);
  SortByTime(pending_);
  return corla::kOk;
}

int32_t CorlaTec::placePending() {
  // Room for the whole tree, not only this call's contents: the insertion pushes
  // leaves and spine nodes without checking, so a short store would lose contents.
  if (!btree_.reserveBtreeItemVec(static_cast<uint64_t>(btree_.leafTotal()) + pending_.Size())) {
    CORLA_ERROR("ksmvector Reserve() failed\n");
    return corla::kNoMemory;
  }
  uint32_t placed = 0;
  int32_t rc = corla::kOk;
  for (; placed < pending_.Size(); ++placed) {
    if (!btree_.insertContent(pending_[placed].id, pending_[placed].time)) {
      CORLA_ERROR("CORLA_NEW failed\n");
      rc = corla::kNoMemory;
      break;
    }
  }
  // What could not be placed stays pending for the next call.
  if (placed == pending_.Size()) {
    pending_.Clear();
  } else {
    std::memmove(static_cast<void*>(pending_.begin()), static_cast<const void*>(pending_.begin() + placed),
                 sizeof(CorlaTecContent) * (pending_.Size() - placed));
    pending_.Truncate(pending_.Size() - placed);
  }
  return rc;
}

int32_t CorlaTec::doClustering(CorlaProgressObserver*) {
  if (pending_.Empty() && btree_.root() == nullptr) {
    CORLA_ERROR("no contents\n");
    return corla::kNothingToDo;
  }
  if (m_pParam == nullptr) {
    CORLA_ERROR("no param\n");
    return corla::kBadState;
  }
  disposeResult();
  if (m_pParam->sortingMode != 0 && !std::is_sorted(pending_.begin(), pending_.end(), ByTime)) {
    SortByTime(pending_);
  }
  // Contents are placed at the right end of the time line only. Rather than drop one
  // that is older than a content before it, the tree is rebuilt from all contents.
  if (pendingOutOfOrder()) {
    int32_t rc = rebuildFromAllContents();
    if (rc != corla::kOk) return rc;
  }
  int32_t rc = placePending();
  if (rc != corla::kOk) return rc;

  switch (m_pParam->clusteringMode) {
    case CORLA_TEC_CLUSTERING_BATCH:
      rc = clusterBatch();
      break;
    case CORLA_TEC_CLUSTERING_INCREMENTAL:
      rc = clusterIncremental();
      break;
    default:
      return corla::kOk;  // contents taken in, no clustering
  }
  if (rc != corla::kOk) disposeResult();
  return rc;
}

int32_t CorlaTec::clusterBatch() {
  if (btree_.root() == nullptr) {
    CORLA_ERROR("root node is null.\n");
    return corla::kNothingToDo;
  }
  btree_.updateItem();
  if (m_pParam->NumLayers() == 0) {
    CORLA_ERROR("CorlTecParam GetNumOfLayers() failed\n");
    return corla::kBadArgument;
  }
  int32_t rc = creator_.createCluster(btree_, *m_pParam);
  if (rc != corla::kOk) {
    CORLA_ERROR("createCluster() failed\n");
    return rc;
  }
  _CorlaCluster* root = creator_.getCluster();
  if (root == nullptr || root->firstChild == nullptr) {
    CORLA_ERROR("getCluster() failed\n");
    return corla::kNothingToDo;
  }
  rc = applyMaximumClusterNum(root);
  if (rc != corla::kOk) return rc;
  cluster_root_ = root;
  return corla::kOk;
}

int32_t CorlaTec::applyMaximumClusterNum(_CorlaCluster* root) {
  // Every cluster of depth i (the root is depth 0) keeps at most maximum_cluster_num
  // of layer i children: the two neighbours with the smallest gap between them merge
  // until that holds. Deliberately every cluster of the depth and every layer with a
  // limit, not one cursor's sibling chain under the first limited layer: that would
  // limit the sub-events of one event and leave their cousins in the next event
  // unlimited, and a limit set on a later layer would not hold at all.
  for (uint32_t i = 0; i < m_pParam->NumLayers(); ++i) {
    const _CorlaTecLayerParam& layer = m_pParam->Layer(i);
    if (layer.maximum_cluster_num == 0) continue;
    ksmvector<_CorlaCluster*> parents;
    if (getNodeInBottomLayer(root, i, parents) != 0) {
      CORLA_ERROR("getNodeInBottomLayer() failed\n");
      return corla::kNoMemory;
    }
    for (_CorlaCluster* parent : parents) {
      while (parent->numChildren > layer.maximum_cluster_num) {
        _CorlaCluster* best = nullptr;
        uint32_t best_gap = 0;
        for (_CorlaCluster* c = parent->firstChild; c != nullptr && c->nextSibling != nullptr; c = c->nextSibling) {
          uint32_t gap = LeafTime(CorlaClusterGetHeadLeaf(c->nextSibling)) - LeafTime(CorlaClusterGetTailLeaf(c));
          if (best == nullptr || gap < best_gap) {
            best = c;
            best_gap = gap;
          }
        }
        int32_t rc = CorlaClusterBindCluster(best, best->nextSibling);
        if (rc != corla::kOk) {
          CORLA_ERROR("CorlaClusterBindCluster() failed\n");
          return rc;
        }
        // Counts every content under the merged cluster, not its children: a merged
        // event of sub-events would otherwise pass the leaf limit however large.
        if (layer.maximum_leaf_num != 0 && CountLeaves(best) > layer.maximum_leaf_num) {
          CORLA_ERROR("check binded cluster by maximum_leaf_num\n");
          return corla::kFailed;
        }
      }
    }
  }
  return corla::kOk;
}

int32_t CorlaTec::keepOnlyOpenEvent(_CorlaCluster* open_event) {
  // the open event holds the newest contents of the tree
  const uint32_t count = CountLeaves(open_event);
  corla::TecArray<CorlaTecContent> contents;
  if (!contents.Reserve(count)) {
    CORLA_ERROR("add_leaf() failed\n");
    return corla::kNoMemory;
  }
  for (uint32_t rank = btree_.leafTotal() - count; rank < btree_.leafTotal(); ++rank) {
    const CorlaTecLeaf* leaf = btree_.leafAt(rank);
    contents.PushBack({leaf->id, leaf->time});
  }
  btree_.removeAll();
  uint32_t k = 0;
  if (btree_.reserveBtreeItemVec(count)) {
    while (k < count && btree_.insertContent(contents[k].id, contents[k].time)) ++k;
  }
  if (k < count) {
    // what could not be placed again waits as pending contents
    for (uint32_t j = k; j < count; ++j) pending_.PushBack(contents[j]);
    CORLA_ERROR("insertLeaf() failed\n");
    return corla::kNoMemory;
  }
  return corla::kOk;
}

int32_t CorlaTec::clusterIncremental() {
  btree_.updateItem();
  if (btree_.root() == nullptr) {
    CORLA_ERROR("root node is null.\n");
    return corla::kNullArgument;
  }
  int32_t rc = creator_.createCluster(btree_, *m_pParam);
  if (rc != corla::kOk) {
    CORLA_ERROR("createCluster() failed\n");
    return rc;
  }
  _CorlaCluster* root = creator_.getCluster();
  if (root == nullptr || root->lastChild == nullptr) {
    CORLA_ERROR("getCluster() failed\n");
    return corla::kNothingToDo;
  }
  _CorlaCluster* open_event = root->lastChild;
  if (m_pParam->localDataMode == CORLA_TEC_LOCALDATA_KEEP_OPEN_EVENT) {
    rc = keepOnlyOpenEvent(open_event);
    if (rc != corla::kOk) return rc;
  }
  if (CorlaClusterUtilRemoveChild(root, open_event) != 0) {
    CORLA_ERROR("CorlaClusterUtilRemoveChild() failed\n");
    return corla::kFailed;
  }
  CorlaClusterUtilDisposeClusterRecursive(&open_event);
  if (root->firstChild == nullptr) {
    disposeResult();
    return corla::kOk;
  }
  cluster_root_ = root;
  return corla::kOk;
}

// ---------------------------------------------------------------- local data
//
// After the 52-byte header: the parameter section (tec_param.h), then the content
// section: u32 count N, then N records {u32 id, u32 time}: the contents of the time
// tree in time order, then the pending ones in their order. Fields are in the
// writer's byte order; the section offsets are not 4-byte aligned.

uint32_t CorlaTec::getLocalDataSize() {
  const uint64_t contents = static_cast<uint64_t>(btree_.leafTotal()) + pending_.Size();
  const uint64_t size = getHeaderSize() + static_cast<uint64_t>(m_pParam != nullptr ? m_pParam->GetSerializedSize() : 0) +
                        4 + 8 * contents;
  return size > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(size);
}

int32_t CorlaTec::serializeLocalData(uint8_t* buffer, uint32_t size) {
  uint32_t at = serializeHeader(buffer, size, kLocalDataMode);
  if (at == 0) {
    CORLA_ERROR("serializeHeader() failed\n");
    return corla::kFailed;
  }
  uint32_t written = m_pParam->Serialize(buffer + at, size - at);
  if (written == 0) {
    CORLA_ERROR("m_pParam->Serialize() failed\n");
    return corla::kFailed;
  }
  at += written;
  const uint64_t count = static_cast<uint64_t>(btree_.leafTotal()) + pending_.Size();
  if (4 + 8 * count > static_cast<uint64_t>(size - at)) {
    CORLA_ERROR("serializeContentVec() failed\n");
    return corla::kFailed;
  }
  uint8_t* out = buffer + at;
  Put32(out, static_cast<uint32_t>(count));
  out += 4;
  btree_.forEachLeaf([&out](CorlaTecLeaf* leaf) {
    Put32(out, leaf->id);
    Put32(out + 4, leaf->time);
    out += 8;
  });
  for (const CorlaTecContent& c : pending_) {
    Put32(out, c.id);
    Put32(out + 4, c.time);
    out += 8;
  }
  return corla::kOk;
}

int32_t CorlaTec::parseLocalData(const uint8_t* buffer, uint32_t size) {
  // Everything is read into temporaries first: a blob that fails leaves the engine
  // as it was.
  CorlaSerializedHeader header;
  uint32_t at = parseHeader(buffer, size, &header);
  if (at == 0) {
    CORLA_ERROR("parseHeader() failed\n");
    return corla::kFailed;
  }
  const uint16_t probe = 1;
  uint8_t machine_flag;
  std::memcpy(&machine_flag, &probe, 1);
  if (header.byteOrderFlag != machine_flag || header.mode != kLocalDataMode) return corla::kFailed;

  CorlaTecParam* param = platform::New<CorlaTecParam>();
  if (param == nullptr) {
    CORLA_ERROR("CORLA_NEW failed\n");
    return corla::kNoMemory;
  }
  // Parsed layers pass the same validity check as layers set through the API.
  uint32_t read = param->Parse(buffer + at, size - at);
  if (read == 0 || !param->IsValid()) {
    delete param;
    CORLA_ERROR("m_pParam->Parse() failed\n");
    return corla::kFailed;
  }
  at += read;

  uint64_t rest = size - at;
  uint32_t count = rest >= 4 ? Get32(buffer + at) : 0;
  // In 64 bits: 8 x a claimed count near 2^29 would wrap to a small size and pass.
  if (rest < 4 || 4 + 8 * static_cast<uint64_t>(count) > rest ||
      !pending_.Reserve(static_cast<uint64_t>(pending_.Size()) + count)) {
    delete param;
    CORLA_ERROR("parseContentVec() failed\n");
    return corla::kFailed;
  }
  const uint8_t* in = buffer + at + 4;
  for (uint32_t k = 0; k < count; ++k, in += 8) pending_.PushBack({Get32(in), Get32(in + 4)});
  delete m_pParam;
  m_pParam = param;
  return corla::kOk;
}

// ---------------------------------------------------------------- create and dispose

extern "C" {

CorlaHandle* CorlaTecCreate() { return corla::CreateHandle<CorlaTec>(); }

void CorlaTecDispose(CorlaHandle** handle) { corla::DisposeHandle(handle); }

}  // extern "C"
