// Drives the gray converters, the II functions, the resampler and the window scanner
// with sizes, strides, colour modes and trees taken from the input. Trees are decoded
// from the bytes, run through the validator, and only scanned when it accepts them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "face/face_geometry.h"
#include "face/gray_image.h"
#include "face/ii_image.h"
#include "face/model_builder.h"
#include "face/model_validator.h"
#include "face/window_scanner.h"

namespace {

// Same reader as in the other fuzzers, with signed views of the same little-endian reads.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  int16_t I16() { return static_cast<int16_t>(U16()); }
  int32_t I32() { return static_cast<int32_t>(U16() | (static_cast<uint32_t>(U16()) << 16)); }
  int Range(int lo, int hi) { return lo + static_cast<int>(U16() % static_cast<unsigned>(hi - lo + 1)); }
  size_t Left() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// A small tree of random kinds over a random window; offsets are mostly inside the
// window so that the validator accepts a good share of them.
bool DecodeTree(Bytes& in, ClassifierTree* tree) {
  // Tree windows are 4 to 24 pixels square.
  const int side = in.Range(4, 24);
  const bool packed = in.U8() & 1;
  const int cells = side * side;
  auto offset = [&]() -> uint16_t {
    if (in.U8() == 0xFF) return in.U16();  // now and then anything
    if (!packed) return static_cast<uint16_t>(in.U16() % cells);
    // Packed offsets carry a level c in 0 to 3 in the two low bits. The position is limited so
    // that a 2^c block stays inside the window. For example, side 4 with c = 2 leaves reach 0 and
    // offset 2, and side 4 with c = 3 gives reach -4 and offset 0.
    const int c = in.U8() % 4;
    const int reach = side - (1 << c);
    if (reach < 0) return 0;
    return static_cast<uint16_t>(((in.U8() % (reach + 1)) * side + in.U8() % (reach + 1)) * 4 + c);
  };
  auto mirrorOf = [&](uint16_t o) { return packed ? MirrorPackedPixelIndex(o, side) : MirrorPixelIndex(o, side); };
  TreeBuilder b(side, packed, in.Range(1, 40000), in.I16());
  const int nodes = in.Range(1, 8);
  for (int i = 0; i < nodes; ++i) {
    // Parents are always earlier nodes, so the first node is the root.
    const int parent = i == 0 ? -1 : in.Range(0, i - 1);
    const int pose = in.Range(0, 80);
    const int margin = in.I16(), bias = in.I16();
    const bool restart = in.U8() & 1;
    const int count = in.Range(0, 9);
    int added = -1;
    // Values 3 and 4 both give mirror LUT nodes, so that kind is chosen 2 times in 9.
    switch (in.U8() % 9) {
      case 0: {
        std::vector<StepNode> t(count);
        for (StepNode& n : t) n = StepNode{offset(), offset(), in.I16(), in.I16()};
        added = b.Add(parent, pose, 1, t, margin, restart, bias);
        break;
      }
      case 1: {
        std::vector<TwoStepNode> t(count);
        for (TwoStepNode& n : t) n = TwoStepNode{offset(), offset(), in.I16(), in.I16(), in.I16(), in.I16()};
        added = b.Add(parent, pose, 2, t, margin, restart, bias);
        break;
      }
      case 2: {
        std::vector<LutNode> t(count);
        for (LutNode& n : t) n = LutNode{offset(), offset(), in.I16(), in.I16(), in.I16(), in.I16(), in.I32()};
        added = b.Add(parent, pose, 8, t, margin, restart, bias);
        break;
      }
      case 3:
      case 4: {
        std::vector<MirrorLutNode> t(count);
        for (MirrorLutNode& n : t) {
          n.a = offset();
          n.b = offset();
          n.ma = mirrorOf(n.a);
          n.mb = mirrorOf(n.b);
          n.s1 = in.I16(); n.s2 = in.I16(); n.t1 = in.I16(); n.t2 = in.I16();
          n.rejectBelow = in.I32();
        }
        added = b.Add(parent, pose, 11, t, margin, restart, bias);
        // A mirror node takes the next slot, so ++i keeps the total at most nodes, and i + 1 <
        // nodes makes sure a slot is left.
        if (added >= 0 && (in.U8() & 1) && i + 1 < nodes) {
          b.AddMirrorOn(parent, pose, 12, added, margin, restart, bias);
          ++i;
        }
        break;
      }
      case 5: {
        std::vector<SignTableNode> t(count);
        for (SignTableNode& n : t) {
          std::memset(&n, 0, sizeof(n));
          for (int k = 0; k < 3; ++k) {
            n.pairs[k][0] = offset();
            n.pairs[k][1] = offset();
            n.t[k] = in.I16();
          }
          n.signTable = in.U8();
          n.score = in.I16();
          n.rejectBelow = in.I32();
        }
        added = b.Add(parent, pose, 28, t, margin, restart, bias);
        break;
      }
      case 6: {
        std::vector<MirrorSignTableNode> t(count);
        for (MirrorSignTableNode& n : t) {
          std::memset(&n, 0, sizeof(n));
          for (int k = 0; k < 3; ++k) {
            n.pairs[k][0] = offset();
            n.pairs[k][1] = offset();
            n.mirrored[k][0] = mirrorOf(n.pairs[k][0]);
            n.mirrored[k][1] = mirrorOf(n.pairs[k][1]);
            n.t[k] = in.I16();
          }
          n.signTable = in.U8();
          n.score = in.I16();
          n.rejectBelow = in.I32();
        }
        added = b.Add(parent, pose, 29, t, margin, restart, bias);
        if (added >= 0 && (in.U8() & 1) && i + 1 < nodes) {
          b.AddMirrorOn(parent, pose, 30, added, margin, restart, bias);
          ++i;
        }
        break;
      }
      case 7: {
        std::vector<GridNode> t(count);
        for (GridNode& n : t) {
          std::memset(&n, 0, sizeof(n));
          for (int k = 0; k < 2; ++k) {
            n.pairs[k][0] = offset();
            n.pairs[k][1] = offset();
          }
          n.t0a = in.I16(); n.t0b = in.I16(); n.t1a = in.I16(); n.t1b = in.I16();
          for (int16_t& g : n.grid) g = in.I16();
          n.rejectBelow = in.I32();
        }
        added = b.Add(parent, pose, 34, t, margin, restart, bias);
        break;
      }
      default: {
        std::vector<MirrorGridNode> t(count);
        for (MirrorGridNode& n : t) {
          std::memset(&n, 0, sizeof(n));
          for (int k = 0; k < 2; ++k) {
            n.pairs[k][0] = offset();
            n.pairs[k][1] = offset();
            n.mirrored[k][0] = mirrorOf(n.pairs[k][0]);
            n.mirrored[k][1] = mirrorOf(n.pairs[k][1]);
          }
          n.t0a = in.I16(); n.t0b = in.I16(); n.t1a = in.I16(); n.t1b = in.I16();
          for (int16_t& g : n.grid) g = in.I16();
          n.rejectBelow = in.I32();
        }
        added = b.Add(parent, pose, 35, t, margin, restart, bias);
        if (added >= 0 && (in.U8() & 1) && i + 1 < nodes) {
          b.AddMirrorOn(parent, pose, 36, added, margin, restart, bias);
          ++i;
        }
        break;
      }
    }
    // A rejected Add ends decoding without building, and the caller then neither scans nor
    // destroys the tree.
    if (added < 0) return false;
  }
  return b.Build(tree);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  const int width = in.Range(0, 90), height = in.Range(0, 70);
  const KFace_InputColorMode mode = in.Range(-1, 4);
  // A mode BytesPerPixelOf returns 0 for is sized as one byte per pixel.
  const int bpp = BytesPerPixelOf(mode) ? BytesPerPixelOf(mode) : 1;
  const int pad = in.Range(-3, 9);  // a negative pad makes a stride shorter than a row
  const bool upwards = in.U8() & 1;
  const int64_t row = static_cast<int64_t>(width) * bpp + pad;
  // Rows are at least one byte. For example, width 0 with pad -3 gives row -3 and stride 1.
  const int64_t stride64 = row < 1 ? 1 : row;
  // At least one row is allocated even for height 0, plus 8 spare bytes.
  std::vector<uint8_t> pixels(static_cast<size_t>(stride64 * (height ? height : 1) + 8));
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(in.U8() + i * 31);
  const int32_t stride = static_cast<int32_t>(upwards ? -stride64 : stride64);
  // An upward image starts at its last row and moves back by stride64 each row.
  const uint8_t* first = upwards ? pixels.data() + stride64 * (height ? height - 1 : 0) : pixels.data();

  // Converters.
  std::vector<uint8_t> gray(static_cast<size_t>(width) * height + 1);
  ImageConverter::ColourToGray(first, gray.data(), width, height, mode, stride);
  GrayImageBuffer* full = nullptr;
  GrayImageBuffer* shrunk = nullptr;
  // The crops, filters and conversions run only when both images were made; full and shrunk are
  // deleted at the end either way.
  if (ImageConverter::MakeImages(first, &full, &shrunk, width, height, in.Range(0, 3000), mode, stride)) {
    GrayImageBuffer rect(in.Range(1, 40), in.Range(1, 40));
    ImageConverter::RectToGray(first, &rect, width, height, in.Range(0, 100), in.Range(0, 80), rect.Width(),
                               rect.Height(), mode, stride);
    GrayImageBuffer patch(in.Range(1, 30), in.Range(1, 30));
    // Offsets within about ±1.64 and sizes from about 0.0014 to 1.43; the angle is I16 / 3000,
    // within about ±10.9.
    const float nx = in.I16() / 20000.0f, ny = in.I16() / 20000.0f;
    const float nw = in.Range(1, 1000) / 700.0f, nh = in.Range(1, 1000) / 700.0f;
    ImageConverter::CropRotateResize(full, &patch, nx, ny, nw, nh, in.I16() / 3000.0f);
    // Up to 16 rows at up to 64 bytes each fit exactly in the 1024 bytes.
    std::vector<uint8_t> out(16 * 16 * 4);
    ImageConverter::CropRotateResize(first, width, height, stride, out.data(), in.Range(1, 16), in.Range(1, 16),
                                     in.Range(1, 16) * 4, nx, ny, nw, nh, in.I16() / 3000.0f, mode);
    MedianFilter3x3(*full);
    GrayImageViewRW view(full->Data(), full->Width(), full->Height(), full->Skip());
    ImageConverter::ContrastGamma(view, in.Range(1, 300) / 100.0f, in.Range(1, 300) / 100.0f);
    ImageConverter::Standardise(view, in.U8(), in.U8());
  }

  // II functions and the resampler on the gray picture (which may be empty).
  const int dw = in.Range(-1, 70), dh = in.Range(-1, 70);
  // At least one pixel per side and 4 bytes per pixel; for example, dw = -1 and dh = 70 give 280
  // bytes. Zero or negative sizes are still passed to the functions.
  std::vector<uint8_t> scaled(static_cast<size_t>(dw > 0 ? dw : 1) * (dh > 0 ? dh : 1) * 4);
  // Working memory is reserved only sometimes, but it is freed after the II calls every time.
  if (in.U8() & 1) IIReserveWorkingMemory(in.Range(0, 100), in.Range(0, 100), 1);
  IIScaleImage(scaled.data(), dw, dh, dw, gray.data(), width, height, width);
  IIRotateImage(scaled.data(), dw, dh, dw, gray.data(), width, height, width, in.I32());
  GrayResampler::Resize(scaled.data(), dw, dh, dw, 1, gray.data(), width, height, width);
  GrayResampler::RotateBilinear(scaled.data(), dw, dh, dw, 1, gray.data(), width, height, width, 1,
                                in.I16() / 1000.0f);
  IIFreeWorkingMemory();

  // The scanner over the gray picture with a decoded tree, when the validator agrees.
  ClassifierTree tree;
  if (DecodeTree(in, &tree)) {
    ModelCheck check;
    // Only accepted trees are scanned, and only over a non-empty gray picture whose stride equals
    // its width.
    if (ValidateClassifierTree(tree, false, &check) && width > 0 && height > 0) {
      WindowScanner scanner;
      scanner.SetModel(&tree);
      scanner.stepX = in.Range(1, 30);
      scanner.stepY = in.Range(1, 30);
      scanner.mergeMode = in.Range(0, 4);
      FaceCandidateList found;
      scanner.Detect(gray.data(), width, height, width, in.Range(1, 1200) / 1000.0f, in.Range(300, 950) / 1000.0f,
                     in.Range(0, 500) / 1000.0f, found);
      // Clearing the candidates before found goes out of scope returns them to the store.
      found.Clear();
    }
    // Destroyed whenever decoding built the tree, even when the validator refused it.
    DestroyClassifierTree(&tree);
  }
  delete full;
  delete shrunk;
  return 0;
}
