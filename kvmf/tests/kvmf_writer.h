// Test writer of kvmf files: builds every box and element kind byte for byte from a
// plain description of its content, and describes the same content as JSON for the
// independent Python writer (tools/kvmf/kvmf_write.py).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvmftest {

struct Face {
  uint32_t id = 0, parent = 0, position = 0;  // stored position (offset not applied)
  int32_t x = 0, y = 0, width = 0, height = 0;
  uint8_t orientation = 0;
  std::vector<std::pair<uint8_t, uint8_t>> attributes;
  struct Part {
    uint8_t id;
    float x, y;
  };
  std::vector<Part> parts;
  std::string label;                 // non-empty: the feature block is written
  std::vector<uint8_t> feature;
};

struct Person {
  uint32_t id = 0, parent = 0;
  uint8_t bytes[128] = {};
  uint32_t value = 0;
};

struct Image {
  uint32_t id = 0, parent = 0, position = 0;
  uint32_t value1 = 0, value2 = 0;
  uint8_t value3 = 0;
  std::vector<uint8_t> data;
};

struct Interval {
  uint32_t id = 0, parent = 0, start = 0, length = 0;
  uint8_t flags = 0;
};

struct Vector {
  uint32_t id = 0, parent = 0, position = 0;
  std::vector<uint8_t> payload;  // file bytes (big-endian items)
};

// Timeline fields of a box's data header: position p is p x scale / rate seconds.
struct Timeline {
  int32_t positionOffset = 0;
  uint32_t start = 0, end = 0;
  uint32_t rate = 1, scale = 1;
};

class KvmfWriter {
 public:
  void Version(uint16_t version, uint32_t extraBytes = 0);
  void Main(uint32_t clsid, uint16_t width, uint16_t height, uint32_t a, uint32_t b, uint32_t c);
  void FaceBox(uint32_t clsid, uint32_t parent, const Timeline& t, const std::vector<Face>& faces,
               uint16_t dataOffset = 12, uint32_t dataType = 0x100);
  void PersonBox(uint32_t clsid, uint32_t parent, const std::vector<Person>& persons,
                 uint32_t dataType = 0x200, uint32_t elementSize = 140);
  void ImageBox(uint32_t clsid, uint32_t parent, const Timeline& t,
                const std::vector<Image>& images, uint32_t dataType = 0x300);
  void IntervalBox(uint32_t clsid, uint32_t parent, const Timeline& t,
                   const std::vector<Interval>& intervals, uint32_t dataType = 0x400);
  void VectorBox(uint32_t clsid, uint32_t parent, const Timeline& t, uint32_t vectorType,
                 uint32_t elementSize, const std::vector<Vector>& vectors);
  void UnknownBox(uint32_t type, uint32_t clsid, uint32_t dataBytes);
  void Raw(const std::vector<uint8_t>& bytes);

  // Version 1.1 index boxes. Element boxes are numbered in the order they were written.
  // LeafIndex writes a LIND for box `box` with the sub-indexes `kinds` (1 by ID, 2 by
  // parent ID, 4 by inner index), its target position absolute or relative.
  void LeafIndex(size_t box, uint32_t kinds, bool relative = false);
  // RootIndex writes a RIND over every element box so far: kinds 1 (CLSID records in
  // file order), 2 (by start position), 4 (by end position).
  void RootIndex(uint32_t kinds);
  // TailOffset ends the file: the MAIN box's position (0 without one) and the RIND's
  // (all ones without one).
  void TailOffset();
  size_t boxCount() const { return boxes_.size(); }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  // The same content as a JSON list of boxes, for the Python writer.
  std::string Json() const { return "[" + json_ + "]\n"; }

 private:
  struct ElementKey {
    uint32_t id, parent, offset;
  };
  struct BoxInfo {
    uint32_t clsid;
    uint64_t offset;
    uint32_t start, end;
    std::vector<ElementKey> elements;
    uint64_t leaf = ~0ull;
  };
  void Json(const std::string& box);
  std::vector<BoxInfo> boxes_;
  uint64_t mainOffset_ = 0;
  uint64_t rindOffset_ = ~0ull;
  std::vector<uint8_t> bytes_;
  std::string json_;
};

// Byte helpers, big-endian.
void PutU8(std::vector<uint8_t>* out, uint8_t v);
void PutU16(std::vector<uint8_t>* out, uint16_t v);
void PutU32(std::vector<uint8_t>* out, uint32_t v);
void PutU64(std::vector<uint8_t>* out, uint64_t v);

// Writes bytes to a file; true on success.
bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);

}  // namespace kvmftest

namespace kvmftest {

// CLSIDs of the sample file.
enum : uint32_t {
  kFaceClsid = 0x100,
  kImageClsid = 0x200,
  kIntervalClsid = 0x300,
  kVectorClsid = 0x400,
  kPersonClsid = 0x500,
  kUnknownClsid = 0x999,
};

// A small hand-checked file with every box kind:
//  MAIN 0x40800000: 1920 x 1080.
//  FACE 0x100 (parent PERS 0x500), two boxes: [id 1 parent 1 pos 10 (2 attributes),
//    id 2 parent 2 pos 20 (1 attribute), id 3 parent 1 pos 20] with offset 0, then
//    [id 4 parent 2 stored 5, 3 attributes, label "vec" and 4 feature bytes] with
//    offset 100 (position 105).
//  PERS 0x500: ids 1, 2, 5.
//  GIMG 0x200 (parent FACE): id 10 parent 1 pos 10 (3 bytes), id 11 parent 3 pos 20
//    (no bytes), id 12 parent 1 pos 30 (5 bytes).
//  GINT 0x300, three boxes: [20: 0+10, 21: 50+10 continues], [21 rest 60+5 continues,
//    22 parent 1: 70+3], [21 rest 65+7]: interval 21 joins to length 22.
//  GVEC 0x400 (parent FACE), type 6, two u32 each: 30 parent 1 pos 10 [1, 2],
//    31 parent 4 pos 15 [3, 4], 32 parent 1 pos 25 [5, 6].
//  An unknown box "XTRA" with CLSID 0x999 and one with CLSID 0.
void WriteSample(KvmfWriter* w);

}  // namespace kvmftest
