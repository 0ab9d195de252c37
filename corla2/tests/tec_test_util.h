// Test helpers: an engine wrapper over the C interface and a compact text form of a
// result tree: a leaf is its content id, a cluster is "(children)" separated by spaces.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "corla2/corla.h"
#include "corla2/tec/corla_tec.h"
#include "gtest/gtest.h"

namespace corla_test {

// Fills the layer struct in its field order; the two size limits default to 0.
inline _CorlaTecLayerParam Layer(uint32_t merge, uint32_t split, float threshold, uint32_t max_leaf = 0,
                                 uint32_t max_cluster = 0) {
  return _CorlaTecLayerParam{merge, split, threshold, max_leaf, max_cluster};
}

// A leaf is a node without children: a root over leaf 0 and a cluster of leaves 1 and 2 prints as
// "(0 (1 2))".
inline std::string Shape(const _CorlaCluster* node) {
  if (node == nullptr) return "null";
  if (node->firstChild == nullptr) return std::to_string(node->contentId);
  std::string s = "(";
  for (const _CorlaCluster* c = node->firstChild; c != nullptr; c = c->nextSibling) {
    if (c != node->firstChild) s += " ";
    s += Shape(c);
  }
  return s + ")";
}

// The ids under each cluster `depth` levels below the root, in order.
inline void Collect(const _CorlaCluster* node, std::vector<uint32_t>& ids) {
  // Leaves are gathered depth first, children left to right.
  if (node->firstChild == nullptr) {
    ids.push_back(node->contentId);
    return;
  }
  for (const _CorlaCluster* c = node->firstChild; c != nullptr; c = c->nextSibling) Collect(c, ids);
}

inline void Groups(const _CorlaCluster* node, int depth, std::vector<std::vector<uint32_t>>& out) {
  // Depth 0 gathers the whole subtree into one group. A leaf met before depth reaches 0 has no
  // children, so it adds no group at all.
  if (depth == 0) {
    out.emplace_back();
    Collect(node, out.back());
    return;
  }
  for (const _CorlaCluster* c = node->firstChild; c != nullptr; c = c->nextSibling) Groups(c, depth - 1, out);
}

class TecEngine {
 public:
  TecEngine() {
    // The handle is created and then initialized; the destructor undoes both in reverse order.
    handle_ = CorlaTecCreate();
    EXPECT_NE(nullptr, handle_);
    EXPECT_EQ(0, CorlaInitialize(handle_));
  }
  ~TecEngine() {
    if (handle_ != nullptr) {
      CorlaFinalize(handle_);
      CorlaTecDispose(&handle_);
    }
  }
  TecEngine(const TecEngine&) = delete;
  TecEngine& operator=(const TecEngine&) = delete;

  int32_t SetLayers(std::vector<_CorlaTecLayerParam> layers, uint32_t clustering = 0, uint32_t localdata = 1,
                    uint32_t sorting = 1) {
    // The parameter object is disposed on every path; the mode setters' results are not checked,
    // and CorlaSetParam is only called when the layer list was accepted.
    CorlaTecParam* p = CorlaTecParamCreate();
    int32_t rc = CorlaTecParamSetLayerParams(p, static_cast<uint32_t>(layers.size()), layers.data());
    CorlaTecParamSetClusteringMode(p, clustering);
    CorlaTecParamSetLocalDataMode(p, localdata);
    CorlaTecParamSetSortingMode(p, sorting);
    if (rc == 0) rc = CorlaSetParam(handle_, p);
    CorlaTecParamDispose(&p);
    return rc;
  }
  // Inserts times with ids first_id, first_id + 1, ...
  int32_t Insert(const std::vector<uint32_t>& times, uint32_t first_id = 0) {
    for (size_t i = 0; i < times.size(); ++i) {
      uint32_t t = times[i];
      // The content points at the local t, so that pointer is only valid during this call.
      _CorlaContent c{first_id + static_cast<uint32_t>(i), &t};
      int32_t rc = CorlaInsertContent(handle_, &c, nullptr, nullptr);
      if (rc != 0) return rc;
    }
    return 0;
  }
  int32_t InsertWithIds(const std::vector<std::pair<uint32_t, uint32_t>>& id_times) {
    for (const auto& it : id_times) {
      uint32_t t = it.second;
      _CorlaContent c{it.first, &t};
      int32_t rc = CorlaInsertContent(handle_, &c, nullptr, nullptr);
      if (rc != 0) return rc;
    }
    return 0;
  }
  int32_t Cluster() { return CorlaDoClustering(handle_, nullptr, nullptr); }
  std::string Result() { return Shape(CorlaGetClusterData(handle_)); }
  std::vector<uint8_t> LocalData() {
    uint32_t n = CorlaGetLocalDataSize(handle_);
    std::vector<uint8_t> blob(n);
    // An empty blob stands both for no local data and for a failed serialization.
    if (n == 0 || CorlaSerializeLocalData(handle_, blob.data(), n) != 0) blob.clear();
    return blob;
  }
  std::string LastError() {
    const CorlaErrorRecord* r = CorlaGetLastError(handle_);
    return r == nullptr ? "<none>" : r->message;
  }
  // Whether the error log holds a record with this message.
  bool Logged(const std::string& message) {
    // The log is walked from the newest record back through the previous links.
    for (const CorlaErrorRecord* r = CorlaGetLastError(handle_); r != nullptr; r = r->previous) {
      if (message == r->message) return true;
    }
    return false;
  }
  CorlaHandle* handle() { return handle_; }

 private:
  CorlaHandle* handle_ = nullptr;
};

}  // namespace corla_test
