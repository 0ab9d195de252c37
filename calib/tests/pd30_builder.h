// Builds "PD30" dictionary files for tests: a tree of nodes and their learners,
// written little-endian the way the reader expects them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pd30test {

struct Stage {
  uint16_t index0, index1;
  int16_t gain0, gain1, threshold0, threshold1;
  int32_t reject;
};

struct Node {
  Node(int32_t id_, int32_t label_, int32_t group_, std::vector<int32_t> children_, std::vector<int32_t> margins_,
       int32_t restart_)
      : id(id_), label(label_), group(group_), children(children_), margins(margins_), restart(restart_) {}
  int32_t id, label, group;
  std::vector<int32_t> children, margins;
  int32_t restart;
  int32_t type = 8;
  int32_t height = 20, width = 20;
  int32_t finalOffset = 0;
  int32_t stageCount = -1;  // -1: stages.size(); anything else is written as it is
  int32_t source = 0;       // type 12: 1-based record number
  std::vector<Stage> stages;
};

struct Dictionary {
  int32_t scoreScale = 8192;
  int32_t bias = 0;
  int32_t multiScale = 1;
  std::vector<Node> nodes;
  std::string signature = "PD30";
  int32_t nodeCount = -1;  // -1: nodes.size()

  std::vector<unsigned char> Bytes() const {
    std::vector<unsigned char> out(signature.begin(), signature.end());
    auto i32 = [&](int32_t v) {
      for (int k = 0; k < 4; ++k) out.push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * k)));
    };
    auto u16 = [&](uint32_t v) {
      out.push_back(static_cast<unsigned char>(v & 0xff));
      out.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
    };
    i32(nodeCount >= 0 ? nodeCount : static_cast<int32_t>(nodes.size()));
    i32(scoreScale);
    i32(bias);
    i32(multiScale);
    for (const Node& n : nodes) {
      i32(n.id);
      i32(n.label);
      i32(n.group);
      i32(static_cast<int32_t>(n.children.size()));
      for (int32_t c : n.children) i32(c);
      for (size_t k = 0; k < n.children.size(); ++k) i32(k < n.margins.size() ? n.margins[k] : 0);
      i32(n.restart);
    }
    for (const Node& n : nodes) {
      const int32_t count = n.stageCount != -1 ? n.stageCount : static_cast<int32_t>(n.stages.size());
      i32(n.type);
      i32(n.height);
      i32(n.width);
      i32(count);
      i32(n.finalOffset);
      if (n.type == 12) {
        i32(n.source);
        continue;
      }
      for (const Stage& s : n.stages) {
        u16(s.index0);
        u16(s.index1);
      }
      for (const Stage& s : n.stages) {
        u16(static_cast<uint16_t>(s.gain0));
        u16(static_cast<uint16_t>(s.gain1));
      }
      for (const Stage& s : n.stages) {
        u16(static_cast<uint16_t>(s.threshold0));
        u16(static_cast<uint16_t>(s.threshold1));
      }
      for (const Stage& s : n.stages) i32(s.reject);
    }
    return out;
  }
};

// Entry index of pixel (c, r), channel k, in a multi-scale 20-wide window.
inline uint16_t Entry(int c, int r, int k = 0, int width = 20) {
  return static_cast<uint16_t>(4 * (r * width + c) + k);
}

// A stage that never rejects and adds nothing.
inline Stage Neutral() { return {0, 0, 0, 0, 0, 0, INT32_MIN}; }

// The planted pattern: a 20 x 20 patch whose top-left 10 x 10 quadrant is bright
// (220) under a grey band (120, rows 0 and 1), the rest dark (30). The band keeps a
// corner of a twice-as-large pattern from matching at the smaller scale. Its dictionary: a neutral root (label 1) with two
// leaves, label 1 for the pattern and label 16 for its mirror image (a type-12 node
// over the first leaf's table). Each leaf stage compares an 8 x 8 block mean of the
// bright quadrant with one of the dark area and needs it at least 120 brighter.
inline Dictionary PlantedPattern() {
  Dictionary d;
  d.bias = 0;
  Node root{0, 1, -1, {1, 2}, {0, 0}, 0};
  root.stages = {Neutral()};
  Node leaf{1, 1, 0, {}, {}, 1};
  leaf.type = 11;
  const int bright[4][2] = {{0, 0}, {2, 2}, {1, 0}, {0, 1}};
  const int dark[6][2] = {{12, 0}, {12, 10}, {0, 12}, {10, 12}, {11, 5}, {5, 11}};
  int32_t need = 0;
  for (const auto& b : bright)
    for (const auto& k : dark) {
      need += 100;
      leaf.stages.push_back({Entry(b[0], b[1], 3), Entry(k[0], k[1], 3), 100, 50, 120, 160, need});
    }
  // Single pixels just inside each edge of the bright quadrant pin the position.
  const int edges[4][4] = {{9, 5, 10, 5}, {0, 9, 0, 10}, {9, 9, 10, 10}, {5, 9, 5, 10}};
  for (const auto& e : edges) {
    need += 100;
    leaf.stages.push_back({Entry(e[0], e[1], 0), Entry(e[2], e[3], 0), 100, 50, 120, 160, need});
  }
  // The band, last: a window must have passed nearly every stage in full (28 x 150
  // before it) to end at 4250 or more.
  leaf.stages.push_back({Entry(5, 4, 0), Entry(5, 0, 0), 100, 0, 60, 160, 4250});
  Node mirror{2, 16, 0, {}, {}, 1};
  mirror.type = 12;
  mirror.source = 2;
  mirror.stageCount = static_cast<int32_t>(leaf.stages.size());
  d.nodes = {root, leaf, mirror};
  return d;
}

// A dictionary whose single node accepts every window with score 1000.
inline Dictionary AcceptAll(int width = 20, int height = 20, int multiScale = 1) {
  Dictionary d;
  d.multiScale = multiScale;
  Node root{0, 1, -1, {}, {}, 0};
  root.width = width;
  root.height = height;
  root.finalOffset = 1000;
  root.stages = {Neutral()};
  d.nodes = {root};
  return d;
}

}  // namespace pd30test
