// CorlaIdc: the similar-image engine behind CorlaIdcCreate.
#pragma once

#include <cstdint>

#include "corla2/corla_algo.h"
#include "corla2/idc/idc_param.h"
#include "corla2/tec/tec_array.h"

class CorlaIdc : public CorlaAlgo {
 public:
  CorlaIdc() = default;
  ~CorlaIdc() override;

 protected:
  void setLibInfo() override;
  int32_t initialize() override;
  int32_t finalize() override;
  int32_t setParam(const void* param) override;
  void* getParam() override { return m_pParam; }
  int32_t insertContent(const _CorlaContent* content, CorlaProgressObserver* observer) override;
  int32_t doClustering(CorlaProgressObserver* observer) override;
  int32_t removeContent(const uint32_t& contentId) override;
  int32_t removeAllContents() override;

 private:
  int32_t initializeClutering();
  // Mixed distance per layer of every neighbour pair: pairs_[(k - 1) * L + l] for the
  // pair (content k - 1, content k).
  int32_t calcLayerDistances();
  // depths_[k]: content k shares the clusters of layers 0 .. depth - 1 with content
  // k - 1 and opens new ones below; content 0 has depth L.
  int32_t determineNodeDepthSimilarityBased();
  int32_t determineNodeDepthGroupNumBased();
  int32_t createInitialTree(_CorlaCluster** deepest);
  int32_t createTree(_CorlaCluster* deepest);
  int32_t selectTypicalContentAll();
  int32_t selectTypicalContent(_CorlaCluster* cluster, uint32_t depth);
  void disposeResult();
  void releaseWork();

  CorlaIdcParam* m_pParam = nullptr;
  corla::TecArray<const _CorlaContent*> contents_;
  uint32_t* pairs_ = nullptr;
  corla::TecArray<uint32_t> depths_;
};
