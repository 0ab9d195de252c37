/*
 * Loads, checks and evaluates a pixel-difference-tree dictionary, and maps tree labels to head
 * angles. PixDifTreeData_LoadFromFile reads a whole "PD30" file into memory and hands it to
 * PixDifTreeData_LoadFromMemory. That function has Parse check every count, index, link and window
 * rule into plain vectors, and only then builds the node arrays, stage tables and learner objects.
 * Because of this, evaluation can read the data without further checks. Each learner's score comes
 * from RunStages, which adds gains when pixel differences pass thresholds and stops early on
 * rejection. Mirror-on learners share their source's table, so PixDifTreeData_Delete and
 * PixDifTreeData_MirrorPP must treat them differently from learners that own a table.
 */
#include "calib/pixdif_tree.h"

#include <cstring>
#include <vector>

#include "foundation/ksm_safe.h"
#include "platform/alloc.h"

namespace kfacecore_VA {

namespace {

// Adds in 64 bits and clamps into the int32 range above the reject marker: a sum near
// the top must not wrap into a low score or into REJECT itself.
inline int ClampScore(int64_t v) {
  // Example: a score of INT32_MAX + 5 comes out as INT32_MAX, and INT32_MIN itself is lifted to
  // INT32_MIN + 1.
  if (v > INT32_MAX) return INT32_MAX;
  if (v <= INT32_MIN) return INT32_MIN + 1;
  return static_cast<int>(v);
}

// Starts from `start` in 64 bits. Each stage takes the difference of two window entries and adds
// gain0 when it exceeds threshold0 and gain1 when it exceeds threshold1, so both gains can apply.
// Example: start 0, d = 30, thresholds 10 and 50, gains 5 and 7 give acc = 5; a rejectThreshold of
// 6 then returns kPixDifReject.
template <class Stage>
inline int RunStages(const Stage* table, int stageCount, int finalOffset, const unsigned char* w, long start,
                     bool mirrored) {
  int64_t acc = start;
  // A zero or negative stage count gives start plus finalOffset without reading the window.
  if (stageCount < 1) return ClampScore(acc + finalOffset);
  for (int i = 0; i < stageCount; ++i) {
    const Stage& s = table[i];
    int d;
    // The layout is chosen by size, so the plain and mirror stage structs must keep different
    // sizes.
    if constexpr (sizeof(Stage) == sizeof(PixDifMirrorStage)) {
      d = mirrored ? w[s.mirrorIndex0] - w[s.mirrorIndex1] : w[s.index0] - w[s.index1];
    } else {
      (void)mirrored;
      d = w[s.index0] - w[s.index1];
    }
    if (d > s.threshold0) acc += s.gain0;
    if (d > s.threshold1) acc += s.gain1;
    // The reject test sees the unclamped sum before finalOffset is added.
    if (acc < s.rejectThreshold) return kPixDifReject;
  }
  return ClampScore(acc + finalOffset);
}

}  // namespace

// Frees the table only when the learner was created as its owner; LoadFromMemory passes true for
// the tables it allocates.
PixDifWL_2Th_Reject::~PixDifWL_2Th_Reject() {
  if (owns_) platform::Free(const_cast<PixDifStage*>(table_));
}

int PixDifWL_2Th_Reject::EvalPixDif(int stageCount, int finalOffset, const unsigned char* window, long start) const {
  return RunStages(table_, stageCount, finalOffset, window, start, false);
}

PixDifWL_2Th_Reject_Mirror::~PixDifWL_2Th_Reject_Mirror() {
  if (owns_) platform::Free(const_cast<PixDifMirrorStage*>(table_));
}

// Reads the stage's original index pair.
int PixDifWL_2Th_Reject_MirrorOff::EvalPixDif(int stageCount, int finalOffset, const unsigned char* window,
                                              long start) const {
  return RunStages(table_, stageCount, finalOffset, window, start, false);
}

// Reads the mirrored index pair of the same table, so the source's stages run on the horizontally
// flipped window.
int PixDifWL_2Th_Reject_MirrorOn::EvalPixDif(int stageCount, int finalOffset, const unsigned char* window,
                                             long start) const {
  return RunStages(table_, stageCount, finalOffset, window, start, true);
}

// Flips the column of a row-major index. Example with width 24: index 30 is row 1, column 6, and
// becomes 24 + 17 = 41.
unsigned short MirrorIndex(unsigned short index, int width) {
  if (width < 1) return index;
  const int r = index / width, c = index % width;
  return static_cast<unsigned short>(r * width + (width - 1 - c));
}

// An index is 4 × position + k, where k selects a block width of 1, 2, 4 or 8. The block's left
// column moves to width − c − blockWidth so that its span flips. Example with width 24: index 110
// has k = 2 (width 4), p = 27, r = 1, c = 3, and becomes 4 × 41 + 2 = 166. Applying the function
// twice gives back the input.
unsigned short MirrorIndexMS(unsigned short index, int width) {
  static const int kBlockWidth[4] = {1, 2, 4, 8};
  if (width < 1) return index;
  const int k = index % 4, p = index / 4;
  const int r = p / width, c = p % width;
  return static_cast<unsigned short>(4 * (r * width + width - c - kBlockWidth[k]) + k);
}

namespace {

struct PoseEntry {
  float yaw, pitch, yawGain, pitchGain;
};

// Yaw and pitch are in degrees. The gains are used only by the amplified variant.
const PoseEntry kPoses[15] = {
    {0.0f, 0.0f, 1.0f, 1.0f},       {47.5f, 0.0f, 0.763f, 1.0f},    {-47.5f, 0.0f, 0.763f, 1.0f},
    {0.0f, -55.0f, 1.0f, 1.11f},    {0.0f, 55.0f, 1.0f, 1.75f},     {47.5f, -55.0f, 0.763f, 1.11f},
    {-47.5f, -55.0f, 0.763f, 1.11f}, {47.5f, 55.0f, 0.763f, 1.75f},  {-47.5f, 55.0f, 0.763f, 1.75f},
    {77.5f, 0.0f, 1.0f, 1.0f},      {-77.5f, 0.0f, 1.0f, 1.0f},     {77.5f, -55.0f, 1.0f, 1.11f},
    {-77.5f, -55.0f, 1.0f, 1.11f},  {77.5f, 55.0f, 1.0f, 1.75f},    {-77.5f, 55.0f, 1.0f, 1.75f},
};
const float kRolls[5] = {0.0f, 20.0f, -20.0f, 40.0f, -40.0f};
constexpr float kDegToRad = 3.1415927f / 180.0f;

void Angles(int label, float* yaw, float* pitch, float* roll, bool amplified) {
  float y = 0, p = 0, r = 0;
  // l % 15 picks the pose and l / 15 picks the roll. Example: label 17 gives l = 16, pose 1 (yaw
  // 47.5) and roll index 1 (20°). A label outside 1 to 75 gives all zeros.
  if (label >= 1 && label <= 75) {
    const int l = label - 1;
    const PoseEntry& e = kPoses[l % 15];
    y = e.yaw;
    p = e.pitch;
    r = kRolls[static_cast<int>(static_cast<float>(l) / 15.0f)];
    if (amplified) {
      y *= e.yawGain;
      p *= e.pitchGain;
    }
  }
  // Outputs are in radians, and any null output pointer is skipped.
  if (yaw) *yaw = y * kDegToRad;
  if (pitch) *pitch = p * kDegToRad;
  if (roll) *roll = r * kDegToRad;
}

}  // namespace

void Label2FaceAngle(int label, float* yaw, float* pitch, float* roll) { Angles(label, yaw, pitch, roll, false); }

void Label2FaceAngle4HeadDirectionCalc(int label, float* yaw, float* pitch, float* roll) {
  Angles(label, yaw, pitch, roll, true);
}

// Does nothing for null. It resets the pointers and the count, so a second call finds nothing to
// free.
void PixDifTreeData_Delete(PixDifTreeData* data) {
  if (data == nullptr) return;
  if (data->nodes != nullptr) {
    for (int i = 0; i < data->nodeCount; ++i) {
      platform::Free(data->nodes[i].children);
      platform::Free(data->nodes[i].margins);
    }
    platform::Free(data->nodes);
  }
  if (data->learners != nullptr) {
    // Mirror-on learners borrow the tables of earlier learners: delete them first.
    for (int pass = 0; pass < 2; ++pass) {
      for (int i = 0; i < data->nodeCount; ++i) {
        PixDifTreeLearner& l = data->learners[i];
        const bool borrower = l.type == kPixDifWL_2Th_Reject_MirrorOn;
        // Pass 0 selects the borrowers and pass 1 selects every other learner.
        if ((pass == 0) == borrower) {
          delete l.learner;
          l.learner = nullptr;
        }
      }
    }
    platform::Free(data->learners);
  }
  data->nodes = nullptr;
  data->learners = nullptr;
  data->nodeCount = 0;
}

// Swaps the dictionary left to right in place by rewriting each stage's first two indices. It uses
// learner 0's width, which Parse requires all learners to share. Running it twice restores the
// original indices.
void PixDifTreeData_MirrorPP(PixDifTreeData* data) {
  if (data == nullptr || data->nodeCount < 1) return;
  const int width = data->learners[0].windowWidth;
  for (int i = 0; i < data->nodeCount; ++i) {
    PixDifTreeLearner& l = data->learners[i];
    // A mirror-on learner shares its source's table: mirroring it again would undo it.
    if (l.learner == nullptr || l.type == kPixDifWL_2Th_Reject_MirrorOn) continue;
    for (int s = 0; s < l.stageCount; ++s) {
      // Both stage layouts start with index0, index1.
      uint16_t* idx = static_cast<uint16_t*>(l.learner->GetPPPointer(s));
      idx[0] = data->multiScale ? MirrorIndexMS(idx[0], width) : MirrorIndex(idx[0], width);
      idx[1] = data->multiScale ? MirrorIndexMS(idx[1], width) : MirrorIndex(idx[1], width);
    }
  }
}

// ---------------------------------------------------------------------------
// File access

bool KFile::Open(const char* path, const char* mode) {
  // Any stream already open is closed first. On failure the file stays closed.
  Close();
  FILE* f = nullptr;
  if (path == nullptr || mode == nullptr || fopen_s(&f, path, mode) != 0 || f == nullptr) return false;
  stream_ = f;
  return true;
}

// Returns false when nothing is open. The stream is cleared even if fclose fails.
bool KFile::Close() {
  if (stream_ == nullptr) return false;
  const bool ok = std::fclose(stream_) == 0;
  stream_ = nullptr;
  return ok;
}

// Returns fread's count of whole items, or 0 when no stream is open.
size_t KBinaryFile::Read(void* p, size_t size, size_t n) {
  if (stream_ == nullptr || p == nullptr) return 0;
  return std::fread(p, size, n, stream_);
}

size_t KBinaryFile::Write(const void* p, size_t size, size_t n) {
  if (stream_ == nullptr || p == nullptr) return 0;
  return std::fwrite(p, size, n, stream_);
}

// Each reader returns a zero-initialised value when the read comes up short, so a truncated file
// silently yields 0. Bytes are taken in host order.
#define KBINARY_SINGLE(Name, Type, Bytes) \
  Type KBinaryFile::Name() {              \
    Type v{};                             \
    Read(&v, Bytes, 1);                   \
    return v;                             \
  }
KBINARY_SINGLE(ReadU8, uint8_t, 1)
KBINARY_SINGLE(Read8, int8_t, 1)
KBINARY_SINGLE(ReadU16, uint16_t, 2)
KBINARY_SINGLE(Read16, int16_t, 2)
KBINARY_SINGLE(ReadU32, uint32_t, 4)
KBINARY_SINGLE(Read32, int32_t, 4)
KBINARY_SINGLE(ReadFloat, float, 4)
KBINARY_SINGLE(ReadDouble, double, 8)
#undef KBINARY_SINGLE

// ---------------------------------------------------------------------------
// "PD30" reader

namespace {

// Little-endian cursor over the file's bytes; every read is checked.
class Cursor {
 public:
  // pos_ advances only after a successful bounds check, so n_ − pos_ never wraps.
  Cursor(const unsigned char* p, size_t n) : p_(p), n_(n) {}
  bool I32(int32_t* v) {
    if (n_ - pos_ < 4 || pos_ > n_) return false;
    const unsigned char* b = p_ + pos_;
    *v = static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                              static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24);
    pos_ += 4;
    return true;
  }
  bool U16(uint16_t* v) {
    if (n_ - pos_ < 2 || pos_ > n_) return false;
    *v = static_cast<uint16_t>(p_[pos_] | p_[pos_ + 1] << 8);
    pos_ += 2;
    return true;
  }
  // Parse uses this to check a whole array up front, so the unchecked element reads that follow
  // stay inside the buffer.
  bool Has(uint64_t bytes) const { return bytes <= n_ - pos_; }
  bool AtEnd() const { return pos_ == n_; }
  size_t pos() const { return pos_; }

 private:
  const unsigned char* p_;
  size_t n_;
  size_t pos_ = 0;
};

struct RawNode {
  int32_t id, label, group;
  std::vector<int32_t> children, margins;
  bool restart;
};

// index, gain and threshold each hold 2 × stages values; reject holds one per stage.
struct RawLearner {
  int32_t type, height, width, stages, finalOffset, source;
  std::vector<uint16_t> index;  // pairs
  std::vector<int16_t> gain, threshold;
  std::vector<int32_t> reject;
};

// Example with a 24×24 window in multi-scale mode: index 4 × (23 × 24 + 20) + 3 has k = 3 (block
// 8), r = 23 and c = 20. Since 23 + 8 > 24, it is refused.
bool BlockInside(uint16_t index, int width, int height, bool multiScale) {
  static const int kBlockWidth[4] = {1, 2, 4, 8};
  if (!multiScale) return index < width * height;
  const int k = index % 4, p = index / 4;
  const int r = p / width, c = p % width;
  // The mirror image of a block inside the window is inside too (columns mirror
  // within [0, width - blockWidth]).
  return r + kBlockWidth[k] <= height && c + kBlockWidth[k] <= width;
}

// Checks the whole file before anything is built, so that a file breaking any rule
// leaves the caller's dictionary as it was: the evaluation and the scans read the
// tree, the tables and the window entries without further checks.
bool Parse(const unsigned char* bytes, size_t size, std::vector<RawNode>& nodes, std::vector<RawLearner>& learners,
           int32_t header[4]) {
  // After the magic come four header values: the node count, a value that must be at least 1, a
  // value stored as is, and the multi-scale flag.
  if (size < 4 || std::memcmp(bytes, "PD30", 4) != 0) return false;
  Cursor in(bytes + 4, size - 4);
  for (int i = 0; i < 4; ++i)
    if (!in.I32(&header[i])) return false;
  const int32_t n = header[0];
  if (n < 1 || n > kPixDifMaxNodes || header[1] < 1) return false;
  nodes.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    RawNode& node = nodes[static_cast<size_t>(i)];
    int32_t count, restart;
    if (!in.I32(&node.id) || !in.I32(&node.label) || !in.I32(&node.group) || !in.I32(&count)) return false;
    // Each child costs 8 bytes (child plus margin) and 4 more bytes hold the restart flag.
    // Example: count 3 needs 28 bytes, so the unchecked reads below cannot fail.
    if (count < 0 || count > n || !in.Has(static_cast<uint64_t>(count) * 8 + 4)) return false;
    node.children.resize(static_cast<size_t>(count));
    node.margins.resize(static_cast<size_t>(count));
    for (auto& c : node.children) in.I32(&c);
    for (auto& m : node.margins) in.I32(&m);
    if (!in.I32(&restart)) return false;
    node.restart = restart != 0;
  }
  learners.resize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    RawLearner& l = learners[static_cast<size_t>(i)];
    if (!in.I32(&l.type) || !in.I32(&l.height) || !in.I32(&l.width) || !in.I32(&l.stages) || !in.I32(&l.finalOffset))
      return false;
    if (l.stages < 0) return false;
    l.source = 0;
    // A mirror-on record carries only its 1-based source and no tables.
    if (l.type == kPixDifWL_2Th_Reject_MirrorOn) {
      if (!in.I32(&l.source)) return false;
      continue;
    }
    // Only types 8, 11 and 12 have a stage layout.
    if (l.type != kPixDifWL_2Th_Reject && l.type != kPixDifWL_2Th_Reject_MirrorOff) return false;
    // Four arrays: index pairs, gain pairs, threshold pairs (4 bytes each), rejects. A
    // count past the file's end is refused before the tables are sized, not read as zeros.
    if (!in.Has(static_cast<uint64_t>(l.stages) * 16)) return false;
    const size_t s = static_cast<size_t>(l.stages);
    l.index.resize(2 * s);
    l.gain.resize(2 * s);
    l.threshold.resize(2 * s);
    l.reject.resize(s);
    // The earlier Has check covered all 16 × stages bytes. Example: 10 stages need 160 bytes.
    for (auto& v : l.index) in.U16(&v);
    for (auto& v : l.gain) {
      uint16_t u = 0;
      in.U16(&u);
      // Gains and thresholds are reinterpreted as signed 16-bit values.
      v = static_cast<int16_t>(u);
    }
    for (auto& v : l.threshold) {
      uint16_t u = 0;
      in.U16(&u);
      v = static_cast<int16_t>(u);
    }
    for (auto& v : l.reject) in.I32(&v);
  }
  // Trailing bytes make the whole file invalid.
  if (!in.AtEnd()) return false;

  // The tree: ids are indices, every non-root node is the child of exactly one node
  // and reachable from node 0.
  std::vector<int> parentCount(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    const RawNode& node = nodes[static_cast<size_t>(i)];
    // Labels 1 to 75 are the ones the angle table knows.
    if (node.id != i || node.label < 1 || node.label > 75) return false;
    // Only non-root groups are range-checked.
    if (i != 0 && (node.group < 0 || node.group >= n)) return false;
    for (int32_t c : node.children) {
      // Child 0 is refused, so the root can never be a child.
      if (c <= 0 || c >= n) return false;
      if (++parentCount[static_cast<size_t>(c)] > 1) return false;
    }
  }
  std::vector<char> seen(static_cast<size_t>(n), 0);
  std::vector<int> stack = {0};
  seen[0] = 1;
  int reached = 0;
  // A depth-first walk from node 0. Together with the single-parent rule, reached == n means no
  // cycle or detached group of nodes exists.
  while (!stack.empty()) {
    const int at = stack.back();
    stack.pop_back();
    ++reached;
    for (int32_t c : nodes[static_cast<size_t>(at)].children) {
      if (seen[static_cast<size_t>(c)]) return false;
      seen[static_cast<size_t>(c)] = 1;
      stack.push_back(c);
    }
  }
  if (reached != n) return false;

  const RawLearner& first = learners[0];
  // Entries are 4 per pixel in multi-scale mode. The 65536 cap keeps every valid index within
  // uint16. Example: a 24×24 multi-scale window has 2304 entries.
  if (first.width < 1 || first.height < 1 || first.width > 65536 || first.height > 65536) return false;
  const int64_t entries = static_cast<int64_t>(first.width) * first.height * (header[3] != 0 ? 4 : 1);
  if (entries > 65536) return false;
  for (int i = 0; i < n; ++i) {
    RawLearner& l = learners[static_cast<size_t>(i)];
    // One window for every learner: the scan builds one per position.
    if (l.width != first.width || l.height != first.height) return false;
    // A leaf names the window's label: without a stage it would name it without
    // reading the window.
    if (nodes[static_cast<size_t>(i)].children.empty() && l.stages < 1) return false;
    if (l.type == kPixDifWL_2Th_Reject_MirrorOn) {
      // A type-12 learner borrows the table of an earlier type-11 record with at least
      // as many stages; any other source has no mirrored entries or too few stages.
      if (l.source < 1 || l.source > i) return false;  // 1-based, an earlier record
      // Because source is at most i, the source learner is built before this one in
      // LoadFromMemory's loop.
      const int src = l.source - 1;
      const RawLearner& s = learners[static_cast<size_t>(src)];
      if (s.type != kPixDifWL_2Th_Reject_MirrorOff || s.stages < l.stages) return false;
      continue;
    }
    // Every entry's block, and its mirror, lies inside the window.
    for (uint16_t index : l.index)
      if (!BlockInside(index, l.width, l.height, header[3] != 0)) return false;
  }
  return true;
}

}  // namespace

// Parses into vectors and builds into the local `built`, copying into *data only when everything
// succeeds. On failure *data is left as it was. On success its earlier contents are overwritten
// without being freed, so the caller must delete them first.
bool PixDifTreeData_LoadFromMemory(PixDifTreeData* data, const unsigned char* bytes, size_t size) {
  if (data == nullptr || bytes == nullptr) return false;
  std::vector<RawNode> raw;
  std::vector<RawLearner> rawLearners;
  int32_t header[4] = {0, 0, 0, 0};
  if (!Parse(bytes, size, raw, rawLearners, header)) return false;

  const int n = header[0];
  const bool multiScale = header[3] != 0;
  PixDifTreeData built = {n, nullptr, nullptr, header[1], header[2], multiScale};
  // Zeroed memory means PixDifTreeData_Delete finds null pointers in any node or learner not yet
  // built.
  built.nodes = static_cast<PixDifTreeNode*>(platform::Calloc(static_cast<size_t>(n), sizeof(PixDifTreeNode)));
  built.learners = static_cast<PixDifTreeLearner*>(platform::Calloc(static_cast<size_t>(n), sizeof(PixDifTreeLearner)));
  bool ok = built.nodes != nullptr && built.learners != nullptr;
  for (int i = 0; ok && i < n; ++i) {
    const RawNode& r = raw[static_cast<size_t>(i)];
    PixDifTreeNode& node = built.nodes[i];
    node = {r.id, r.label, r.group, static_cast<int32_t>(r.children.size()), nullptr, nullptr, r.restart};
    // Leaves keep null children and margins arrays.
    if (!r.children.empty()) {
      node.children = static_cast<int32_t*>(platform::Malloc(r.children.size() * sizeof(int32_t)));
      node.margins = static_cast<int32_t*>(platform::Malloc(r.margins.size() * sizeof(int32_t)));
      ok = node.children != nullptr && node.margins != nullptr;
      if (ok) {
        std::memcpy(node.children, r.children.data(), r.children.size() * sizeof(int32_t));
        std::memcpy(node.margins, r.margins.data(), r.margins.size() * sizeof(int32_t));
      }
    }
  }
  for (int i = 0; ok && i < n; ++i) {
    const RawLearner& r = rawLearners[static_cast<size_t>(i)];
    PixDifTreeLearner& l = built.learners[i];
    l = {r.type, r.height, r.width, r.stages, nullptr, r.finalOffset};
    const size_t s = static_cast<size_t>(r.stages);
    if (r.type == kPixDifWL_2Th_Reject) {
      // At least one element is allocated, so an inner node with zero stages still gets a table.
      auto* table = static_cast<PixDifStage*>(platform::Calloc(s ? s : 1, sizeof(PixDifStage)));
      ok = table != nullptr;
      if (!ok) break;
      for (size_t k = 0; k < s; ++k)
        table[k] = {r.index[2 * k], r.index[2 * k + 1], r.gain[2 * k], r.gain[2 * k + 1], r.threshold[2 * k],
                    r.threshold[2 * k + 1], r.reject[k]};
      // The learner takes ownership of the table. If creation fails, the table is freed here
      // instead.
      l.learner = platform::New<PixDifWL_2Th_Reject>(table, true);
      if (l.learner == nullptr) {
        platform::Free(table);
        ok = false;
      }
    } else if (r.type == kPixDifWL_2Th_Reject_MirrorOff) {
      auto* table = static_cast<PixDifMirrorStage*>(platform::Calloc(s ? s : 1, sizeof(PixDifMirrorStage)));
      ok = table != nullptr;
      if (!ok) break;
      for (size_t k = 0; k < s; ++k) {
        const uint16_t a = r.index[2 * k], b = r.index[2 * k + 1];
        // Mirrored indices are computed once at load time, so MirrorOn evaluation needs no
        // arithmetic.
        table[k] = {a,
                    b,
                    multiScale ? MirrorIndexMS(a, r.width) : MirrorIndex(a, r.width),
                    multiScale ? MirrorIndexMS(b, r.width) : MirrorIndex(b, r.width),
                    r.gain[2 * k],
                    r.gain[2 * k + 1],
                    r.threshold[2 * k],
                    r.threshold[2 * k + 1],
                    r.reject[k]};
      }
      l.learner = platform::New<PixDifWL_2Th_Reject_MirrorOff>(table, true);
      if (l.learner == nullptr) {
        platform::Free(table);
        ok = false;
      }
    } else {
      // Parse guarantees the source is an earlier type-11 record, so this cast matches the object
      // built for it.
      const auto* source = static_cast<const PixDifWL_2Th_Reject_Mirror*>(built.learners[r.source - 1].learner);
      l.learner = platform::New<PixDifWL_2Th_Reject_MirrorOn>(source->Table());
      ok = l.learner != nullptr;
    }
  }
  // A partial build is freed through the same routine that handles a complete one.
  if (!ok) {
    PixDifTreeData_Delete(&built);
    return false;
  }
  *data = built;
  return true;
}

// Reads the whole file into memory in 64 KiB chunks, checks the magic so it can report a wrong
// version, then builds through LoadFromMemory. Every failure prints a message to stderr and
// returns false.
bool PixDifTreeData_LoadFromFile(PixDifTreeData* data, const char* path) {
  KBinaryFile file;
  if (data == nullptr || !file.Open(path, "rb")) {
    fprintf_s(stderr, "PixDifTreeData::LoadFromFile(%s) failed.\n", path ? path : "(null)");
    return false;
  }
  // Dictionaries are a few hundred kilobytes; anything past 64 MiB is not one.
  constexpr size_t kMaxBytes = size_t{64} << 20;
  std::vector<unsigned char> bytes;
  unsigned char chunk[65536];
  size_t got;
  while ((got = file.Read8(chunk, sizeof(chunk))) > 0) {
    // The limit is checked before appending, so the buffer never grows past 64 MiB.
    if (bytes.size() + got > kMaxBytes) {
      fprintf_s(stderr, "PixDifTreeData::LoadFromFile(%s) failed.\n", path);
      return false;
    }
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  // A read error ends the loop just as end-of-file does, so it is told apart here.
  if (file.GetError()) {
    fprintf_s(stderr, "PixDifTreeData::LoadFromFile(%s) failed.\n", path);
    return false;
  }
  if (bytes.size() < 4 || std::memcmp(bytes.data(), "PD30", 4) != 0) {
    fprintf_s(stderr, "PixDifTreeData::LoadFromFile(%s) wrong dictionary version.\n", path);
    return false;
  }
  if (!PixDifTreeData_LoadFromMemory(data, bytes.data(), bytes.size())) {
    fprintf_s(stderr, "PixDifTreeData::LoadFromFile(%s) failed.\n", path);
    return false;
  }
  return true;
}

}  // namespace kfacecore_VA
