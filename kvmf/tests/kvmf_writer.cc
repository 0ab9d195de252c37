/*
 * Builds kvmf test files in memory as big-endian bytes, box by box, and records each box's content
 * as a JSON object alongside. Every box method appends its bytes to bytes_ and one object to json_
 * through Json, so the byte stream and the JSON list stay in the same order. The element box
 * methods also push a BoxInfo holding the box's file position, its timeline start and end, and
 * each element's id, parent and offset from the first element. LeafIndex and RootIndex build their
 * records from these, so an index covers only boxes written before it. TailOffset writes the
 * positions saved by Main and RootIndex.
 */
#include "kvmf/tests/kvmf_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "face/kfm_block.h"

namespace kvmftest {

void PutU8(std::vector<uint8_t>* out, uint8_t v) { out->push_back(v); }
// Most significant byte first, so 0x1234 becomes 12 34; the wider writers are built from this one
// and stay big-endian, for example PutU32(0x01020304) gives 01 02 03 04.
void PutU16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}
void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  PutU16(out, static_cast<uint16_t>(v >> 16));
  PutU16(out, static_cast<uint16_t>(v));
}
void PutU64(std::vector<uint8_t>* out, uint64_t v) {
  PutU32(out, static_cast<uint32_t>(v >> 32));
  PutU32(out, static_cast<uint32_t>(v));
}

namespace {

// Every box starts with these 16 bytes, and each total passed in counts them. For example, a VERS
// box with no extra bytes is 16 + 2 = 18 bytes.
void PutBoxHeader(std::vector<uint8_t>* out, uint32_t total, uint32_t type, uint32_t clsid,
                  uint32_t parent) {
  PutU32(out, total);
  PutU32(out, type);
  PutU32(out, clsid);
  PutU32(out, parent);
}

// Writes a 16-byte data header (2 + 2 + 4 + 4 + 4). headerSize is the box's fixed header length
// after the 16-byte box header, such as 60 for MAIN because 76 - 16 = 60.
void PutBase(std::vector<uint8_t>* out, uint16_t headerSize, uint32_t dataType, uint32_t count,
             uint32_t elementSize) {
  PutU16(out, headerSize);
  PutU16(out, 0x0100);
  PutU32(out, dataType);
  PutU32(out, count);
  PutU32(out, elementSize);
}

// Writes 20 bytes. The signed offset is stored as its two's complement bits, so -1 is written as
// 0xFFFFFFFF.
void PutTimeline(std::vector<uint8_t>* out, const Timeline& t) {
  PutU32(out, t.rate);
  PutU32(out, t.scale);
  PutU32(out, static_cast<uint32_t>(t.positionOffset));
  PutU32(out, t.start);
  PutU32(out, t.end);
}

// Writes a fixed 10-byte block (4 + 2 + 4). The PERS, GIMG, GINT and GVEC header sizes count it.
void PutEngine(std::vector<uint8_t>* out) {
  PutU32(out, 0x11111111);
  PutU16(out, 0x2222);
  PutU32(out, 0x33333333);
}

// Two lowercase digits per byte, high nibble first, so {0xDE, 0x01} gives "de01". An empty vector
// gives "".
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Gives the fields without braces, so callers can splice them into a box object. The offset is
// printed signed, unlike the bytes PutTimeline writes.
std::string TimelineJson(const Timeline& t) {
  std::ostringstream s;
  s << "\"rate\":" << t.rate << ",\"scale\":" << t.scale << ",\"offset\":" << t.positionOffset
    << ",\"start\":" << t.start << ",\"end\":" << t.end;
  return s.str();
}

}  // namespace

void KvmfWriter::Json(const std::string& box) {
  // Separates objects with ",\n"; the public Json() adds the surrounding brackets.
  if (!json_.empty()) json_ += ",\n";
  json_ += "{" + box + "}";
}

// Raw bytes are not a box, so they add no BoxInfo and do not change how LeafIndex numbers boxes.
void KvmfWriter::Raw(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  Json("\"kind\":\"raw\",\"hex\":\"" + Hex(bytes) + "\"");
}

void KvmfWriter::Version(uint16_t version, uint32_t extraBytes) {
  // The extra zero bytes follow the version and are counted in the total, so extraBytes 4 gives a
  // total of 22.
  PutBoxHeader(&bytes_, 18 + extraBytes, 0x56455253, 0, 0);
  PutU16(&bytes_, version);
  bytes_.insert(bytes_.end(), extraBytes, 0);
  std::ostringstream s;
  s << "\"kind\":\"VERS\",\"version\":" << version << ",\"extra\":" << extraBytes;
  Json(s.str());
}

void KvmfWriter::Main(uint32_t clsid, uint16_t width, uint16_t height, uint32_t a, uint32_t b,
                      uint32_t c) {
  // Saved for TailOffset. A second Main call replaces it; without any call it stays 0.
  mainOffset_ = bytes_.size();
  // 76 = 16 box header + 16 data header + 2 + 2 + 12 for width, height and a, b, c + 8 + the 20
  // counting bytes.
  PutBoxHeader(&bytes_, 76, 0x4D41494E, clsid, 0);
  PutBase(&bytes_, 60, 0, 0, 0);
  PutU16(&bytes_, width);
  PutU16(&bytes_, height);
  PutU32(&bytes_, a);
  PutU32(&bytes_, b);
  PutU32(&bytes_, c);
  PutU64(&bytes_, 0x0102030405060708ull);
  for (int i = 0; i < 20; ++i) PutU8(&bytes_, static_cast<uint8_t>(i));
  std::ostringstream s;
  s << "\"kind\":\"MAIN\",\"clsid\":" << clsid << ",\"width\":" << width << ",\"height\":"
    << height << ",\"a\":" << a << ",\"b\":" << b << ",\"c\":" << c;
  Json(s.str());
}

void KvmfWriter::FaceBox(uint32_t clsid, uint32_t parent, const Timeline& t,
                         const std::vector<Face>& faces, uint16_t dataOffset, uint32_t dataType) {
  // The face data blocks are the entries of one little-endian KFM block (version
  // 0x103) holding all faces of the box, so that they share flags and entry size.
  std::vector<FaceRegion> regions(faces.size());
  // Copies each Face into a FaceRegion sized by its attribute, part and feature counts, so the KFM
  // serializer can encode all faces together.
  for (size_t i = 0; i < faces.size(); ++i) {
    const Face& f = faces[i];
    FaceRegion& r = regions[i];
    CreateFaceRegion(static_cast<uint32_t>(f.attributes.size()), static_cast<uint32_t>(f.parts.size()),
                     static_cast<uint32_t>(f.feature.size()), &r);
    for (size_t k = 0; k < f.parts.size(); ++k) {
      r.parts[k].id = f.parts[k].id;
      r.parts[k].x = f.parts[k].x;
      r.parts[k].y = f.parts[k].y;
    }
    r.x = f.x; r.y = f.y; r.width = f.width; r.height = f.height;
    r.orientation = f.orientation;
    for (size_t k = 0; k < f.attributes.size(); ++k)
      r.attributes[k] = {f.attributes[k].first, f.attributes[k].second};
    // Copies at most 15 characters of the label.
    std::strncpy(r.featureType, f.label.c_str(), 15);
    if (!f.feature.empty()) std::memcpy(r.feature, f.feature.data(), f.feature.size());
  }
  _FaceMeta meta = {};
  meta.version = 0x103;
  meta.faceCount = static_cast<uint16_t>(faces.size());
  meta.regionCount = static_cast<uint32_t>(faces.size());
  meta.regions = regions.data();
  // First asks the KFM code for the block size, then serializes into a buffer of exactly that
  // size.
  uint32_t size = 0;
  KFM_GetKfmBufferSize(meta.regions, meta.regionCount, 0x103, &size);
  std::vector<uint8_t> block(size);
  uint32_t written = 0;
  KFM_SerializeKfm(KFM_ORDER_LITTLE_ENDIAN, block.data(), size, &meta, &written);
  FaceRegionArray array{meta.regionCount, nullptr};
  // The block now holds the serialized copy, so each region's attribute, part and feature arrays
  // are freed here and the pointers cleared.
  for (FaceRegion& r : regions) {
    delete[] r.attributes;
    delete[] r.parts;
    delete[] r.feature;
    r.attributes = nullptr;
    r.parts = nullptr;
    r.feature = nullptr;
  }
  (void)array;
  uint16_t entrySize = 0, fixedSize = 0;
  uint8_t flags1[16] = {}, flags2[16] = {};
  // With no faces the block header is not read: entrySize and fixedSize stay 0 and both flag sets
  // stay zero, so elementSize equals dataOffset.
  if (!faces.empty()) {
    _KfmHeaderInfo info;
    KFM_GetKfmHeader(KFM_ORDER_LITTLE_ENDIAN, block.data(), size, &info);
    entrySize = info.entrySize;
    fixedSize = info.fixedSize;
    std::memcpy(flags1, info.entryFlags, 16);
    std::memcpy(flags2, info.variableFlags, 16);
  }
  // Every element is dataOffset bytes of ids and padding followed by one KFM entry.
  const uint32_t elementSize = dataOffset + entrySize;
  // 92 = 16 data header + 20 timeline + 16 engine bytes + 4 + 2 + 32 flag bytes + 2. With
  // dataOffset 12, three faces add 3 × (12 + entrySize) bytes.
  const uint32_t total = 16 + 92 + elementSize * static_cast<uint32_t>(faces.size());
  const uint64_t at = bytes_.size();
  PutBoxHeader(&bytes_, total, 0x46414345, clsid, parent);
  PutBase(&bytes_, 92, dataType, static_cast<uint32_t>(faces.size()), elementSize);
  PutTimeline(&bytes_, t);
  // The string literal fills 11 of the 16 bytes, and the rest is zero. All 16 bytes are written.
  const char engine[16] = "KFP_4670810";
  bytes_.insert(bytes_.end(), engine, engine + 16);
  PutU32(&bytes_, 0x44444444);
  PutU16(&bytes_, dataOffset);
  bytes_.insert(bytes_.end(), flags1, flags1 + 16);
  bytes_.insert(bytes_.end(), flags2, flags2 + 16);
  PutU16(&bytes_, static_cast<uint16_t>(12 + fixedSize));
  std::ostringstream s;
  s << "\"kind\":\"FACE\",\"clsid\":" << clsid << ",\"parent\":" << parent << ","
    << TimelineJson(t) << ",\"dataOffset\":" << dataOffset << ",\"dataType\":" << dataType
    << ",\"elements\":[";
  for (size_t i = 0; i < faces.size(); ++i) {
    const Face& f = faces[i];
    PutU32(&bytes_, f.id);
    PutU32(&bytes_, f.parent);
    PutU32(&bytes_, f.position);
    // Expects dataOffset of at least 12. The three ids take 12 bytes and the rest is zero filler,
    // so the second sample box, with 16, gets 4 zero bytes per face.
    bytes_.insert(bytes_.end(), dataOffset - 12u, 0);
    // The entries sit one after another in the block, each entrySize bytes long, so face i's entry
    // comes after i whole entries.
    const uint8_t* entry = block.data() + 94 + i * entrySize;
    bytes_.insert(bytes_.end(), entry, entry + entrySize);
    s << (i ? "," : "") << "{\"id\":" << f.id << ",\"parent\":" << f.parent << ",\"position\":"
      << f.position << ",\"box\":[" << f.x << "," << f.y << "," << f.width << "," << f.height
      << "],\"orientation\":" << int(f.orientation) << ",\"attributes\":[";
    for (size_t k = 0; k < f.attributes.size(); ++k)
      s << (k ? "," : "") << "[" << int(f.attributes[k].first) << ","
        << int(f.attributes[k].second) << "]";
    s << "],\"parts\":[";
    for (size_t k = 0; k < f.parts.size(); ++k) {
      uint32_t x, y;  // the coordinates' bit patterns: exact in JSON
      std::memcpy(&x, &f.parts[k].x, 4);
      std::memcpy(&y, &f.parts[k].y, 4);
      s << (k ? "," : "") << "[" << int(f.parts[k].id) << "," << x << "," << y << "]";
    }
    s << "],\"label\":\"" << f.label << "\",\"feature\":\"" << Hex(f.feature) << "\"}";
  }
  s << "]";
  {
    // The offset is the position of the box header. Element offsets count from the first element,
    // so with elementSize 40 they are 0, 40, 80.
    BoxInfo info{clsid, at, t.start, t.end, {}};
    for (size_t i = 0; i < faces.size(); ++i)
      info.elements.push_back({faces[i].id, faces[i].parent, uint32_t(i * elementSize)});
    boxes_.push_back(info);
  }
  Json(s.str());
}

void KvmfWriter::PersonBox(uint32_t clsid, uint32_t parent, const std::vector<Person>& persons,
                           uint32_t dataType, uint32_t elementSize) {
  // 28 = 16 data header + 10 engine bytes + 2. Each element is 4 + 4 + 128 + 4 = 140 bytes,
  // zero-padded up to elementSize, which therefore must be at least 140.
  const uint32_t total = 16 + 28 + elementSize * static_cast<uint32_t>(persons.size());
  const uint64_t at = bytes_.size();
  PutBoxHeader(&bytes_, total, 0x50455253, clsid, parent);
  PutBase(&bytes_, 28, dataType, static_cast<uint32_t>(persons.size()), elementSize);
  PutEngine(&bytes_);
  PutU16(&bytes_, 0x5555);
  std::ostringstream s;
  s << "\"kind\":\"PERS\",\"clsid\":" << clsid << ",\"parent\":" << parent << ",\"dataType\":"
    << dataType << ",\"elementSize\":" << elementSize << ",\"elements\":[";
  for (size_t i = 0; i < persons.size(); ++i) {
    const Person& p = persons[i];
    PutU32(&bytes_, p.id);
    PutU32(&bytes_, p.parent);
    bytes_.insert(bytes_.end(), p.bytes, p.bytes + 128);
    PutU32(&bytes_, p.value);
    bytes_.insert(bytes_.end(), elementSize - 140, 0);
    s << (i ? "," : "") << "{\"id\":" << p.id << ",\"parent\":" << p.parent << ",\"bytes\":\""
      << Hex(std::vector<uint8_t>(p.bytes, p.bytes + 128)) << "\",\"value\":" << p.value << "}";
  }
  s << "]";
  {
    // PERS has no timeline, so it enters the root index with start and end 0.
    BoxInfo info{clsid, at, 0, 0, {}};
    for (size_t i = 0; i < persons.size(); ++i)
      info.elements.push_back({persons[i].id, persons[i].parent, uint32_t(i * elementSize)});
    boxes_.push_back(info);
  }
  Json(s.str());
}

void KvmfWriter::ImageBox(uint32_t clsid, uint32_t parent, const Timeline& t,
                          const std::vector<Image>& images, uint32_t dataType) {
  // 46 = 16 data header + 20 timeline + 10 engine bytes. Elements vary in size, so the element
  // size is written as 0 and each element adds 25 fixed bytes (six u32 values and one u8) plus its
  // data.
  uint32_t total = 16 + 46;
  for (const Image& im : images) total += 25 + static_cast<uint32_t>(im.data.size());
  const uint64_t at = bytes_.size();
  PutBoxHeader(&bytes_, total, 0x47494D47, clsid, parent);
  PutBase(&bytes_, 46, dataType, static_cast<uint32_t>(images.size()), 0);
  PutTimeline(&bytes_, t);
  PutEngine(&bytes_);
  std::ostringstream s;
  s << "\"kind\":\"GIMG\",\"clsid\":" << clsid << ",\"parent\":" << parent << ","
    << TimelineJson(t) << ",\"dataType\":" << dataType << ",\"elements\":[";
  for (size_t i = 0; i < images.size(); ++i) {
    const Image& im = images[i];
    PutU32(&bytes_, im.id);
    PutU32(&bytes_, im.parent);
    PutU32(&bytes_, im.position);
    PutU32(&bytes_, im.value1);
    PutU32(&bytes_, im.value2);
    PutU32(&bytes_, static_cast<uint32_t>(im.data.size()));
    PutU8(&bytes_, im.value3);
    bytes_.insert(bytes_.end(), im.data.begin(), im.data.end());
    s << (i ? "," : "") << "{\"id\":" << im.id << ",\"parent\":" << im.parent
      << ",\"position\":" << im.position << ",\"value1\":" << im.value1 << ",\"value2\":"
      << im.value2 << ",\"value3\":" << int(im.value3) << ",\"data\":\"" << Hex(im.data) << "\"}";
  }
  s << "]";
  {
    BoxInfo info{clsid, at, t.start, t.end, {}};
    // Running offsets follow each element's real size. For the sample's images with 3, 0 and 5
    // data bytes, the offsets are 0, 28 and 53.
    uint32_t offset = 0;
    for (const Image& im : images) {
      info.elements.push_back({im.id, im.parent, offset});
      offset += 25 + uint32_t(im.data.size());
    }
    boxes_.push_back(info);
  }
  Json(s.str());
}

void KvmfWriter::IntervalBox(uint32_t clsid, uint32_t parent, const Timeline& t,
                             const std::vector<Interval>& intervals, uint32_t dataType) {
  // Each interval is 17 bytes: four u32 values and the flags byte.
  const uint32_t total = 16 + 46 + 17 * static_cast<uint32_t>(intervals.size());
  const uint64_t at = bytes_.size();
  PutBoxHeader(&bytes_, total, 0x47494E54, clsid, parent);
  PutBase(&bytes_, 46, dataType, static_cast<uint32_t>(intervals.size()), 17);
  PutTimeline(&bytes_, t);
  PutEngine(&bytes_);
  std::ostringstream s;
  s << "\"kind\":\"GINT\",\"clsid\":" << clsid << ",\"parent\":" << parent << ","
    << TimelineJson(t) << ",\"dataType\":" << dataType << ",\"elements\":[";
  for (size_t i = 0; i < intervals.size(); ++i) {
    const Interval& iv = intervals[i];
    PutU32(&bytes_, iv.id);
    PutU32(&bytes_, iv.parent);
    PutU32(&bytes_, iv.start);
    PutU32(&bytes_, iv.length);
    PutU8(&bytes_, iv.flags);
    s << (i ? "," : "") << "{\"id\":" << iv.id << ",\"parent\":" << iv.parent << ",\"start\":"
      << iv.start << ",\"length\":" << iv.length << ",\"flags\":" << int(iv.flags) << "}";
  }
  s << "]";
  {
    BoxInfo info{clsid, at, t.start, t.end, {}};
    for (size_t i = 0; i < intervals.size(); ++i)
      info.elements.push_back({intervals[i].id, intervals[i].parent, uint32_t(i * 17)});
    boxes_.push_back(info);
  }
  Json(s.str());
}

void KvmfWriter::VectorBox(uint32_t clsid, uint32_t parent, const Timeline& t,
                           uint32_t vectorType, uint32_t elementSize,
                           const std::vector<Vector>& vectors) {
  const uint32_t total = 16 + 46 + elementSize * static_cast<uint32_t>(vectors.size());
  const uint64_t at = bytes_.size();
  PutBoxHeader(&bytes_, total, 0x47564543, clsid, parent);
  PutBase(&bytes_, 46, vectorType, static_cast<uint32_t>(vectors.size()), elementSize);
  PutTimeline(&bytes_, t);
  PutEngine(&bytes_);
  std::ostringstream s;
  s << "\"kind\":\"GVEC\",\"clsid\":" << clsid << ",\"parent\":" << parent << ","
    << TimelineJson(t) << ",\"vectorType\":" << vectorType << ",\"elementSize\":" << elementSize
    << ",\"elements\":[";
  for (size_t i = 0; i < vectors.size(); ++i) {
    const Vector& v = vectors[i];
    PutU32(&bytes_, v.id);
    PutU32(&bytes_, v.parent);
    PutU32(&bytes_, v.position);
    // The payload is truncated or zero-padded to elementSize - 12, and the JSON shows the padded
    // bytes. The sample's elementSize of 20 leaves exactly its 8 payload bytes.
    std::vector<uint8_t> payload = v.payload;
    payload.resize(elementSize - 12, 0);
    bytes_.insert(bytes_.end(), payload.begin(), payload.end());
    s << (i ? "," : "") << "{\"id\":" << v.id << ",\"parent\":" << v.parent << ",\"position\":"
      << v.position << ",\"payload\":\"" << Hex(payload) << "\"}";
  }
  s << "]";
  {
    BoxInfo info{clsid, at, t.start, t.end, {}};
    for (size_t i = 0; i < vectors.size(); ++i)
      info.elements.push_back({vectors[i].id, vectors[i].parent, uint32_t(i * elementSize)});
    boxes_.push_back(info);
  }
  Json(s.str());
}

void KvmfWriter::UnknownBox(uint32_t type, uint32_t clsid, uint32_t dataBytes) {
  PutBoxHeader(&bytes_, 16 + dataBytes, type, clsid, 0);
  // Filler pattern i × 7, truncated to a byte.
  for (uint32_t i = 0; i < dataBytes; ++i) PutU8(&bytes_, static_cast<uint8_t>(i * 7));
  std::ostringstream s;
  s << "\"kind\":\"unknown\",\"type\":" << type << ",\"clsid\":" << clsid << ",\"bytes\":"
    << dataBytes;
  Json(s.str());
}

void KvmfWriter::LeafIndex(size_t box, uint32_t kinds, bool relative) {
  // Boxes are numbered in the order they were pushed to boxes_, which only the element box methods
  // do. at() throws std::out_of_range for a number past the end.
  BoxInfo& info = boxes_.at(box);
  const uint64_t at = bytes_.size();
  // Recorded so that a later RootIndex points at this LIND; boxes without one keep all ones.
  info.leaf = at;
  std::vector<uint8_t> blocks;
  // Sub-indexes are always written in the order 1, 2, 4 whatever the order of bits in kinds. Kind
  // 4 keeps the file order and writes 0 as its key.
  for (uint32_t kind : {1u, 2u, 4u}) {
    if (!(kinds & kind)) continue;
    std::vector<ElementKey> records = info.elements;
    if (kind == 1)
      std::stable_sort(records.begin(), records.end(),
                       [](const ElementKey& a, const ElementKey& b) { return a.id < b.id; });
    if (kind == 2)
      std::stable_sort(records.begin(), records.end(),
                       [](const ElementKey& a, const ElementKey& b) { return a.parent < b.parent; });
    // Each sub-index is a 16-byte header followed by 12-byte records.
    PutBase(&blocks, 16, kind, uint32_t(records.size()), 12);
    for (const ElementKey& r : records) {
      PutU32(&blocks, kind == 1 ? r.id : (kind == 2 ? r.parent : 0));
      PutU32(&blocks, r.offset);
      PutU32(&blocks, 0xCAFEBABE);  // third word: not read
    }
  }
  // 44 = 16 box header + 16 data header + 4-byte flag + 8-byte target, which is why the data
  // header size is 28.
  PutBoxHeader(&bytes_, 44 + uint32_t(blocks.size()), 0x4C494E44, 0, 0);
  PutBase(&bytes_, 28, kinds, 0, 0);
  PutU32(&bytes_, relative ? 1 : 0);
  // The box always comes before its LIND, so the relative value wraps modulo 2^64. For example, a
  // box at 100 and a LIND at 300 give 2^64 - 200.
  PutU64(&bytes_, relative ? info.offset - at : info.offset);
  bytes_.insert(bytes_.end(), blocks.begin(), blocks.end());
  std::ostringstream s;
  s << "\"kind\":\"LIND\",\"box\":" << box << ",\"kinds\":" << kinds << ",\"relative\":"
    << (relative ? "true" : "false");
  Json(s.str());
}

void KvmfWriter::RootIndex(uint32_t kinds) {
  // Saved for TailOffset; it stays all ones until a RootIndex is written.
  rindOffset_ = bytes_.size();
  std::vector<uint8_t> data;
  PutBase(&data, 36, kinds, 0, 0);
  // Sets positionOffset 0, start 0xFFFFFFFF and end 0, with the default rate and scale of 1.
  PutTimeline(&data, {0, 0xFFFFFFFFu, 0});
  if (kinds & 1) {
    // Kind 1 has one 20-byte record per box (4 + 8 + 8), in the order the boxes were written.
    PutBase(&data, 16, 1, uint32_t(boxes_.size()), 20);
    for (const BoxInfo& b : boxes_) {
      PutU32(&data, b.clsid);
      PutU64(&data, b.offset);
      PutU64(&data, b.leaf);
    }
  }
  for (uint32_t kind : {2u, 4u}) {
    if (!(kinds & kind)) continue;
    std::vector<const BoxInfo*> sorted;
    for (const BoxInfo& b : boxes_) sorted.push_back(&b);
    // A stable sort keeps boxes with equal start or end in file order, such as the PERS box and
    // others starting at 0.
    std::stable_sort(sorted.begin(), sorted.end(), [kind](const BoxInfo* a, const BoxInfo* b) {
      return kind == 2 ? a->start < b->start : a->end < b->end;
    });
    // Records are 28 bytes: key, a zero word, clsid, and the box and leaf positions.
    PutBase(&data, 16, kind, uint32_t(sorted.size()), 28);
    for (const BoxInfo* b : sorted) {
      PutU32(&data, kind == 2 ? b->start : b->end);
      PutU32(&data, 0);
      PutU32(&data, b->clsid);
      PutU64(&data, b->offset);
      PutU64(&data, b->leaf);
    }
  }
  PutBoxHeader(&bytes_, 16 + uint32_t(data.size()), 0x52494E44, 0, 0);
  bytes_.insert(bytes_.end(), data.begin(), data.end());
  std::ostringstream s;
  s << "\"kind\":\"RIND\",\"kinds\":" << kinds;
  Json(s.str());
}

void KvmfWriter::TailOffset() {
  // 48 = 16 box header + 16 data header + the two 8-byte positions.
  PutBoxHeader(&bytes_, 48, 0x544F4653, 0, 0);
  PutBase(&bytes_, 16, 0, 0, 0);
  PutU64(&bytes_, mainOffset_);
  PutU64(&bytes_, rindOffset_);
  Json("\"kind\":\"TOFS\"");
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  // Fails if the open fails, the write is short or the close fails; the file is closed in every
  // case once it has been opened.
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened gives the same empty result as an empty file.
  if (f == nullptr) return bytes;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  std::fclose(f);
  return bytes;
}

}  // namespace kvmftest

namespace kvmftest {

// Writes element boxes in this order: FACE 0 and 1, PERS 2, GIMG 3, GINT 4 to 6, GVEC 7. The
// unknown boxes are not numbered. Index boxes and TailOffset are left to the caller, who uses
// these numbers.
void WriteSample(KvmfWriter* w) {
  w->Main(0x40800000, 1920, 1080, 300, 30, 1000);
  Face f1;
  f1.id = 1; f1.parent = 1; f1.position = 10;
  f1.x = 10; f1.y = 20; f1.width = 30; f1.height = 40; f1.orientation = 1;
  f1.attributes = {{1, 100}, {2, 50}};
  Face f2;
  f2.id = 2; f2.parent = 2; f2.position = 20;
  f2.x = 100; f2.y = 110; f2.width = 50; f2.height = 60;
  f2.attributes = {{3, 7}};
  Face f3;
  f3.id = 3; f3.parent = 1; f3.position = 20;
  f3.x = 200; f3.y = 10; f3.width = 20; f3.height = 20;
  // Timeline fields are in the order offset, start, end, so this box has offset 0, start 10 and
  // end 20, and uses the default dataOffset 12.
  w->FaceBox(kFaceClsid, kPersonClsid, {0, 10, 20}, {f1, f2, f3});
  Face f4;
  f4.id = 4; f4.parent = 2; f4.position = 5;
  f4.x = 300; f4.y = 200; f4.width = 64; f4.height = 64; f4.orientation = 2;
  f4.attributes = {{1, 1}, {2, 2}, {3, 3}};
  f4.label = "vec";
  f4.feature = {0xDE, 0xAD, 0xBE, 0xEF};
  w->FaceBox(kFaceClsid, kPersonClsid, {100, 105, 105}, {f4}, 16);

  std::vector<Person> persons(3);
  const uint32_t ids[] = {1, 2, 5};
  for (int i = 0; i < 3; ++i) {
    persons[i].id = ids[i];
    // Each byte is id + k, wrapping past 255 as uint8_t.
    for (int k = 0; k < 128; ++k) persons[i].bytes[k] = static_cast<uint8_t>(ids[i] + k);
    persons[i].value = 0xA0000000u + ids[i];
  }
  // The default element size of 140 is exactly the packed element size, so no padding is written.
  w->PersonBox(kPersonClsid, 0, persons);

  Image i10;
  i10.id = 10; i10.parent = 1; i10.position = 10; i10.data = {1, 2, 3};
  i10.value1 = 7; i10.value3 = 9;
  Image i11;
  i11.id = 11; i11.parent = 3; i11.position = 20;
  Image i12;
  i12.id = 12; i12.parent = 1; i12.position = 30; i12.data = {5, 6, 7, 8, 9};
  w->ImageBox(kImageClsid, kFaceClsid, {0, 10, 30}, {i10, i11, i12});

  // Interval fields are in the order id, parent, start, length, flags.
  w->IntervalBox(kIntervalClsid, 0, {0, 0, 60},
                 {{20, 1, 0, 10, 0}, {21, 2, 50, 10, 0x01}});
  w->IntervalBox(kIntervalClsid, 0, {0, 60, 73},
                 {{21, 2, 60, 5, 0x11}, {22, 1, 70, 3, 0}});
  w->UnknownBox(0x58545241, 0, 5);  // "XTRA", no class
  w->IntervalBox(kIntervalClsid, 0, {0, 65, 72}, {{21, 2, 65, 7, 0x10}});

  // Builds the 8 big-endian bytes of two u32 values, so an element exactly fills elementSize 20
  // after its 12 id bytes.
  auto u32s = [](uint32_t a, uint32_t b) {
    std::vector<uint8_t> v;
    PutU32(&v, a);
    PutU32(&v, b);
    return v;
  };
  w->VectorBox(kVectorClsid, kFaceClsid, {0, 10, 25}, 6, 20,
               {{30, 1, 10, u32s(1, 2)}, {31, 4, 15, u32s(3, 4)}, {32, 1, 25, u32s(5, 6)}});
  w->UnknownBox(0x58545241, kUnknownClsid, 3);
}

}  // namespace kvmftest
