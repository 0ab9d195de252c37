// CorlaTec: the time-event engine behind CorlaTecCreate.
#pragma once

#include <cstdint>

#include "corla2/corla_algo.h"
#include "corla2/tec/tec_array.h"
#include "corla2/tec/tec_param.h"
#include "corla2/tec/tec_tree.h"

struct CorlaTecContent {
  uint32_t id;
  uint32_t time;
};

struct _CorlaTecClusterCreatorItem {
  CorlaTecNode* node;
  _CorlaCluster* cluster;
};

// Cuts a time tree into a cluster tree, one level per layer. The leaves' data point
// into a time array that the result owns, so they stay valid whatever later happens
// to the time tree.
class CorlaTecClusterCreator {
 public:
  CorlaTecClusterCreator() = default;
  virtual ~CorlaTecClusterCreator() { dispose(); }
  CorlaTecClusterCreator(const CorlaTecClusterCreator&) = delete;
  CorlaTecClusterCreator& operator=(const CorlaTecClusterCreator&) = delete;

  int32_t createCluster(const CorlaTecBtree& tree, const CorlaTecParam& param);
  _CorlaCluster* getCluster() const { return root_; }
  // Frees the cluster tree and its times.
  void dispose();

 private:
  int32_t makeItemVec(CorlaTecNode* node, _CorlaCluster* cluster, const _CorlaTecLayerParam& layer,
                      bool last_layer, corla::TecArray<_CorlaTecClusterCreatorItem>& out);
  // Adds one leaf cluster for each of `count` contents from time-order rank `first`.
  int32_t addLeaves(uint32_t first, uint32_t count, _CorlaCluster* cluster);

  const CorlaTecBtree* tree_ = nullptr;  // during createCluster

  _CorlaCluster* root_ = nullptr;
  uint32_t* times_ = nullptr;
  uint32_t times_used_ = 0;
  uint32_t times_room_ = 0;
  corla::TecArray<CorlaTecNode*> stack_;
};

class CorlaTec : public CorlaAlgo {
 public:
  CorlaTec() = default;
  ~CorlaTec() override;

 protected:
  void setLibInfo() override;
  int32_t initialize() override;
  int32_t finalize() override;
  int32_t setParam(const void* param) override;
  void* getParam() override { return m_pParam; }
  int32_t prepareInsert(uint32_t count) override;
  int32_t insertContent(const _CorlaContent* content, CorlaProgressObserver* observer) override;
  int32_t removeContent(const uint32_t& contentId) override;
  int32_t removeAllContents() override;
  int32_t doClustering(CorlaProgressObserver* observer) override;
  uint32_t getLocalDataSize() override;
  int32_t serializeLocalData(uint8_t* buffer, uint32_t size) override;
  int32_t parseLocalData(const uint8_t* buffer, uint32_t size) override;

 private:
  // Whether placing the pending contents after the tree's would drop one (a content
  // older than the newest one before it).
  bool pendingOutOfOrder() const;
  // Moves every content of the tree back in front of the pending ones, empties the
  // tree and sorts all by time. 4 (nothing changed) when out of memory.
  int32_t rebuildFromAllContents();
  // Places the pending contents into the tree; those placed leave the pending list.
  int32_t placePending();
  int32_t clusterBatch();
  int32_t clusterIncremental();
  int32_t applyMaximumClusterNum(_CorlaCluster* root);
  // Keeps only the contents of the open event E in the time tree.
  int32_t keepOnlyOpenEvent(_CorlaCluster* open_event);
  void disposeResult();

  CorlaTecParam* m_pParam = nullptr;
  CorlaTecClusterCreator creator_;
  CorlaTecBtree btree_;
  corla::TecArray<CorlaTecContent> pending_;
};
