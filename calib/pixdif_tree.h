// Pixel-difference-tree dictionaries of the saliency engine's own face detector.
//
// A dictionary is a small tree of nodes; each node owns a chain of weak learners
// (stages) that compare the difference of two window entries with two thresholds,
// add signed gains to a running fixed-point score (scoreScale units = 1.0) and reject
// the window as soon as the score drops below the stage's rejection threshold.
// Leaves carry pose labels 1..75 (15 yaw/pitch poses x 5 rolls).
//
// Windows are windowWidth x windowHeight, row by row. In a multi-scale dictionary
// every pixel is four bytes: channel k holds the mean of the 2^k x 2^k block whose
// top-left pixel it is; entry (c, r, k) has index 4 * (r * windowWidth + c) + k.
//
// "PD30" files are little-endian on every host and are checked completely before
// anything is committed (see PixDifTreeData_LoadFromMemory).
#pragma once

#include <cstdint>
#include <cstdio>

namespace kfacecore_VA {

constexpr int32_t kPixDifReject = INT32_MIN;
constexpr int kPixDifMaxNodes = 91;

// The 16-byte stage record of the plain learner.
struct PixDifStage {
  uint16_t index0, index1;
  int16_t gain0, gain1;
  int16_t threshold0, threshold1;
  int32_t rejectThreshold;
};
static_assert(sizeof(PixDifStage) == 16, "stage record layout");

// The 20-byte stage record of the mirrored learners.
struct PixDifMirrorStage {
  uint16_t index0, index1;
  uint16_t mirrorIndex0, mirrorIndex1;
  int16_t gain0, gain1;
  int16_t threshold0, threshold1;
  int32_t rejectThreshold;
};
static_assert(sizeof(PixDifMirrorStage) == 20, "mirror stage record layout");

class WL {
 public:
  virtual ~WL() = default;
  // Runs stageCount stages from `start`; kPixDifReject when a stage rejects, else the
  // sum plus finalOffset. Sums are formed in 64 bits and clamped into the int32 range
  // above kPixDifReject, so a passing window never reads as rejected.
  virtual int EvalPixDif(int stageCount, int finalOffset, const unsigned char* window, long start) const = 0;
  virtual void* GetPPPointer(int i) = 0;
  virtual bool HaveRejectionThreshold() const = 0;
  virtual int GetRT(int i) const = 0;
};

class PixDifWL_2Th_Reject : public WL {
 public:
  PixDifWL_2Th_Reject(const PixDifStage* table, bool owns) : table_(table), owns_(owns) {}
  ~PixDifWL_2Th_Reject() override;
  int EvalPixDif(int stageCount, int finalOffset, const unsigned char* window, long start) const override;
  void* GetPPPointer(int i) override { return const_cast<PixDifStage*>(table_ + i); }
  bool HaveRejectionThreshold() const override { return true; }
  int GetRT(int i) const override { return table_[i].rejectThreshold; }

 private:
  const PixDifStage* table_;
  bool owns_;
};

class PixDifWL_2Th_Reject_Mirror : public WL {
 public:
  PixDifWL_2Th_Reject_Mirror(const PixDifMirrorStage* table, bool owns) : table_(table), owns_(owns) {}
  ~PixDifWL_2Th_Reject_Mirror() override;
  void* GetPPPointer(int i) override { return const_cast<PixDifMirrorStage*>(table_ + i); }
  bool HaveRejectionThreshold() const override { return true; }
  int GetRT(int i) const override { return table_[i].rejectThreshold; }
  const PixDifMirrorStage* Table() const { return table_; }

 protected:
  const PixDifMirrorStage* table_;
  bool owns_;
};

class PixDifWL_2Th_Reject_MirrorOff : public PixDifWL_2Th_Reject_Mirror {
 public:
  using PixDifWL_2Th_Reject_Mirror::PixDifWL_2Th_Reject_Mirror;
  int EvalPixDif(int stageCount, int finalOffset, const unsigned char* window, long start) const override;
};

// Reads the mirrored indices of another learner's table; never owns it.
class PixDifWL_2Th_Reject_MirrorOn : public PixDifWL_2Th_Reject_Mirror {
 public:
  explicit PixDifWL_2Th_Reject_MirrorOn(const PixDifMirrorStage* table) : PixDifWL_2Th_Reject_Mirror(table, false) {}
  int EvalPixDif(int stageCount, int finalOffset, const unsigned char* window, long start) const override;
};

enum PixDifLearnerType {
  kPixDifWL_2Th_Reject = 8,
  kPixDifWL_2Th_Reject_MirrorOff = 11,
  kPixDifWL_2Th_Reject_MirrorOn = 12,
};

struct PixDifTreeNode {
  int32_t id;
  int32_t label;
  int32_t group;
  int32_t childCount;
  int32_t* children;
  int32_t* margins;
  bool restart;
};

struct PixDifTreeLearner {
  int32_t type;
  int32_t windowHeight;
  int32_t windowWidth;
  int32_t stageCount;
  WL* learner;
  int32_t finalOffset;
};

struct PixDifTreeData {
  int32_t nodeCount;
  PixDifTreeNode* nodes;
  PixDifTreeLearner* learners;
  int32_t scoreScale;
  int32_t defaultBias;
  bool multiScale;
};

// Reads a "PD30" file into `data` (whose previous content is neither used nor freed).
// False, with `data` untouched and a message on stderr, for a file that cannot be
// opened or read, a wrong signature, or any content outside the checks below.
bool PixDifTreeData_LoadFromFile(PixDifTreeData* data, const char* path);
// The same from bytes in memory. Checks: no truncation or trailing bytes; 1..91 nodes
// forming one tree from node 0 (ids equal indices, children in range, no node twice);
// every non-root group a node index; labels 1..75; learner types 8, 11 or 12; a type-12
// source an earlier type-11 record with at least as many stages; stage counts >= 0 and
// >= 1 for leaves; one window size for every learner, at most 65536 entries; every
// compared entry's block (and its mirror image) inside the window; scoreScale >= 1.
bool PixDifTreeData_LoadFromMemory(PixDifTreeData* data, const unsigned char* bytes, size_t size);
void PixDifTreeData_Delete(PixDifTreeData* data);
void PixDifTreeData_MirrorPP(PixDifTreeData* data);

unsigned short MirrorIndex(unsigned short index, int width);
unsigned short MirrorIndexMS(unsigned short index, int width);

// Angles in radians of a pose label; the second form amplifies yaw and pitch.
void Label2FaceAngle(int label, float* yaw, float* pitch, float* roll);
void Label2FaceAngle4HeadDirectionCalc(int label, float* yaw, float* pitch, float* roll);

// The built-in dictionary (22 nodes, 20 x 20 multi-scale windows), built when the
// library loads over generated constant tables.
extern PixDifTreeData MV09_M2R_X5;

// One C stream, opened with the bounds-checked fopen_s.
class KFile {
 public:
  KFile() = default;
  KFile(const char* path, const char* mode) { Open(path, mode); }
  virtual ~KFile() { Close(); }
  KFile(const KFile&) = delete;
  KFile& operator=(const KFile&) = delete;
  bool Open(const char* path, const char* mode);
  bool IsOpened() const { return stream_ != nullptr; }
  bool Eof() const { return stream_ == nullptr || std::feof(stream_) != 0; }
  bool GetError() const { return stream_ == nullptr || std::ferror(stream_) != 0; }
  bool Close();

 protected:
  FILE* stream_ = nullptr;
};

// Reads and writes elements in the machine's byte order; counts are elements moved.
class KBinaryFile : public KFile {
 public:
  using KFile::KFile;
  size_t Read8(uint8_t* p, size_t n) { return Read(p, 1, n); }
  size_t Read8(int8_t* p, size_t n) { return Read(p, 1, n); }
  size_t Read16(uint16_t* p, size_t n) { return Read(p, 2, n); }
  size_t Read16(int16_t* p, size_t n) { return Read(p, 2, n); }
  size_t Read32(uint32_t* p, size_t n) { return Read(p, 4, n); }
  size_t Read32(int32_t* p, size_t n) { return Read(p, 4, n); }
  size_t ReadFloat(float* p, size_t n) { return Read(p, 4, n); }
  size_t ReadDouble(double* p, size_t n) { return Read(p, 8, n); }
  size_t Write8(const uint8_t* p, size_t n) { return Write(p, 1, n); }
  size_t Write8(const int8_t* p, size_t n) { return Write(p, 1, n); }
  size_t Write16(const uint16_t* p, size_t n) { return Write(p, 2, n); }
  size_t Write16(const int16_t* p, size_t n) { return Write(p, 2, n); }
  size_t Write32(const uint32_t* p, size_t n) { return Write(p, 4, n); }
  size_t Write32(const int32_t* p, size_t n) { return Write(p, 4, n); }
  size_t WriteFloat(const float* p, size_t n) { return Write(p, 4, n); }
  size_t WriteDouble(const double* p, size_t n) { return Write(p, 8, n); }
  uint8_t ReadU8();
  int8_t Read8();
  uint16_t ReadU16();
  int16_t Read16();
  uint32_t ReadU32();
  int32_t Read32();
  float ReadFloat();
  double ReadDouble();
  void Write8(uint8_t v) { Write(&v, 1, 1); }
  void Write16(uint16_t v) { Write(&v, 2, 1); }
  void Write32(uint32_t v) { Write(&v, 4, 1); }
  void WriteFloat(float v) { Write(&v, 4, 1); }
  void WriteDouble(double v) { Write(&v, 8, 1); }

 private:
  size_t Read(void* p, size_t size, size_t n);
  size_t Write(const void* p, size_t size, size_t n);
};

}  // namespace kfacecore_VA
