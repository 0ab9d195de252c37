// Patches and figures for the FeRVL dictionaries, from the pictures that
// make_fingers.py writes (NNNNN.ppm, its mask NNNNN.pgm, list.txt).
//
//   finger_patches patches DIR OUT.bin
//     For every training picture: the representative meta's scaling (to about
//     307,200 pixels, then about 4,800), the detector's six passes up to the
//     statistics filter, and for each surviving candidate the 10 x 10 patches the
//     patch check would score, turned into their dictionary's direction. A patch is
//     labelled finger when its candidate's outline covers the true mask with an
//     intersection over union of at least 0.5. Record: dictionary (u8, 0 diagonal,
//     1 axis), label (u8, 1 finger), picture (u32), candidate (u32), 300 RGB bytes.
//
//   finger_patches evaluate DIR
//     For every evaluation picture: the detector with the built-in dictionaries,
//     and as a baseline the candidates of the probability model and region rules
//     alone (merged the same way). Prints recall (finger pictures with a finger of
//     IoU >= 0.5), false fingers per clean picture and the mean IoU of the matched
//     outlines, for both.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ksm_color.h"
#include "foundation/ksm_draw.h"
#include "pmlib/fervl.h"
#include "pmlib/finger_on_lens.h"

namespace {

struct Picture {
  int width = 0, height = 0, channels = 0;
  std::vector<uint8_t> pixels;
};

bool ReadPnm(const std::string& path, Picture* p) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> p->width >> p->height >> maxval;
  in.get();
  if (!in || maxval != 255 || (magic != "P5" && magic != "P6")) return false;
  p->channels = magic == "P6" ? 3 : 1;
  p->pixels.resize(static_cast<size_t>(p->width) * p->height * p->channels);
  in.read(reinterpret_cast<char*>(p->pixels.data()), static_cast<std::streamsize>(p->pixels.size()));
  return static_cast<bool>(in);
}

int Side(double a, double b, double pixels) { return static_cast<int>(std::floor(std::sqrt(a * pixels / b) + 0.5)); }

// The picture scaled as the representative meta scales it (A, then B).
_ksm_Image* ScaleLikeExtract(const Picture& p, _ksm_PixelOrder order) {
  const int bpp = order == KSM_ORDER_GRAY ? 1 : 3;
  _ksm_Image* src = KsiuCreateAttatchData(const_cast<uint8_t*>(p.pixels.data()), p.width, p.height, p.width * bpp, order);
  const double w = p.width, h = p.height;
  _ksm_Image* a = KsiuCreate(Side(w, h, 307200), Side(h, w, 307200), order);
  _ksm_Image* b = KsiuCreate(Side(w, h, 4800), Side(h, w, 4800), order);
  KsiuResize(src, a);
  KsiuResize(a, b);
  KsiuDispose(&src);
  KsiuDispose(&a);
  return b;
}

// A filled outline as the detector's statistics see it (rows filled between their
// leftmost and rightmost outline pixel).
std::vector<uint8_t> OutlineMask(const FOL::Finger& f, int w, int h) {
  std::vector<uint8_t> mask(static_cast<size_t>(w) * h, 0);
  _ksm_Image view{mask.data(), w, h, w, KSM_ORDER_GRAY, 1, 0};
  for (uint32_t i = 0; i < f.count; ++i) {
    const FOL::FingerPoint& p = f.points[i];
    const FOL::FingerPoint& q = f.points[(i + 1) % f.count];
    KsiuDrawLine(&view, {static_cast<int>(p.x * w), static_cast<int>(p.y * h)},
                 {static_cast<int>(q.x * w), static_cast<int>(q.y * h)}, {{255, 0, 0, 0}});
  }
  for (int y = 0; y < h; ++y) {
    int first = -1, last = -1;
    for (int x = 0; x < w; ++x)
      if (mask[static_cast<size_t>(y) * w + x]) {
        if (first < 0) first = x;
        last = x;
      }
    for (int x = first; x >= 0 && x <= last; ++x) mask[static_cast<size_t>(y) * w + x] = 255;
  }
  return mask;
}

double Iou(const std::vector<uint8_t>& a, const _ksm_Image* truth) {
  long both = 0, either = 0;
  for (int y = 0; y < truth->height; ++y)
    for (int x = 0; x < truth->width; ++x) {
      const bool p = a[static_cast<size_t>(y) * truth->width + x] != 0;
      const bool q = *KsiuGetConstPointer(truth, x, y) >= 128;
      both += p && q;
      either += p || q;
    }
  return either ? static_cast<double>(both) / either : 0.0;
}

struct Candidate {
  FOL::Finger finger;
  int pass = 0;
};

// The detector's passes up to (and, when filter is set, including) the statistics
// filter; each candidate keeps the pass image it came from.
void Candidates(const _ksm_Image* b, bool filter, std::vector<Candidate>* out, std::vector<_ksm_Image*>* passes) {
  float s = 1.0f;
  for (int pass = 0; pass < 6; ++pass) {
    if (pass) s *= 0.871f;
    _ksm_Image* image = KsiuCreate(static_cast<int>(b->width * s), static_cast<int>(b->height * s), KSM_ORDER_RGB);
    KsiuResize(b, image);
    passes->push_back(image);
    FOL::Detector detector;
    ksmvector<ksmvector<ksm_Pos> > outlines;
    if (detector.DetectInitialRegions(image, FOL::kFingerLiklihood, outlines) != 0) continue;
    for (uint32_t k = 0; k < outlines.Size(); ++k) {
      if (outlines[k].Size() <= 1) continue;
      ksmvector<ksm_Pos> outline;
      detector.AdjustContour(outlines[k], outline);
      FOL::AppendCornerPointsOnEdge(image->width, image->height, outline);
      if (outline.Size() < 3) continue;
      Candidate c;
      c.pass = pass;
      c.finger.area = FOL::CalcSurroundedArea(outline) / static_cast<float>(image->width * image->height);
      for (uint32_t i = 0; i < outline.Size(); ++i)
        c.finger.Append(static_cast<float>(outline[i].x) / image->width, static_cast<float>(outline[i].y) / image->height);
      FOL::Detector::FingerStats stats;
      if (detector.CalcFingerStats(c.finger, stats) != 0) continue;
      if (filter && (stats.meanTexture > 13.0f || stats.colorDeviation > 80.0f)) continue;
      c.finger.score = 1.0f;
      out->push_back(c);
    }
  }
}

struct Entry {
  std::string name, split;
  int finger;
};

std::vector<Entry> List(const std::string& dir) {
  std::vector<Entry> list;
  std::ifstream in(dir + "/list.txt");
  Entry e;
  while (in >> e.name >> e.split >> e.finger) list.push_back(e);
  return list;
}

int Patches(const std::string& dir, const std::string& outPath) {
  FILE* out = std::fopen(outPath.c_str(), "wb");
  if (!out) return 1;
  long records[2][2] = {{0, 0}, {0, 0}};
  uint32_t candidateId = 0, pictureId = 0;
  FOL::FeRVLHandler handler;
  handler.Initialize();
  for (const Entry& e : List(dir)) {
    ++pictureId;
    if (e.split != "train") continue;
    Picture photo, mask;
    if (!ReadPnm(dir + "/" + e.name + ".ppm", &photo) || !ReadPnm(dir + "/" + e.name + ".pgm", &mask)) return 1;
    _ksm_Image* b = ScaleLikeExtract(photo, KSM_ORDER_RGB);
    std::vector<Candidate> candidates;
    std::vector<_ksm_Image*> passes;
    Candidates(b, true, &candidates, &passes);
    for (const Candidate& c : candidates) {
      ++candidateId;
      const _ksm_Image* image = passes[static_cast<size_t>(c.pass)];
      _ksm_Image* truth = KsiuCreate(image->width, image->height, KSM_ORDER_GRAY);
      _ksm_Image* full = KsiuCreateAttatchData(mask.pixels.data(), mask.width, mask.height, mask.width, KSM_ORDER_GRAY);
      KsiuResize(full, truth);
      KsiuDispose(&full);
      const uint8_t label = Iou(OutlineMask(c.finger, image->width, image->height), truth) >= 0.5 ? 1 : 0;
      KsiuDispose(&truth);
      const int n = static_cast<int>(c.finger.count);
      const int step = n < 14 ? 1 : n / 13 + 1;
      const double kPi = 3.14159265358979323846;
      for (int i = 1; i < n - 1; i += step) {
        const FOL::FingerPoint& p = c.finger.points[i];
        const ksm_Rect rect{static_cast<int>(image->width * p.x - 5.0f + 0.5f),
                            static_cast<int>(image->height * p.y - 5.0f + 0.5f), 10, 10};
        if (rect.x < 0 || rect.y < 0 || rect.x + 9 >= image->width || rect.y + 9 >= image->height) continue;
        const FOL::FingerPoint& a = c.finger.points[i - 1];
        const FOL::FingerPoint& z = c.finger.points[i + 1];
        const double t = std::atan2(-(static_cast<double>(z.y) - a.y), static_cast<double>(z.x) - a.x);
        const int pattern = t < -7 * kPi / 8 ? 4 : t < -5 * kPi / 8 ? 0 : t < -3 * kPi / 8 ? 6 : t < -kPi / 8 ? 2
                          : t < kPi / 8 ? 5 : t < 3 * kPi / 8 ? 3 : t < 5 * kPi / 8 ? 7 : t < 7 * kPi / 8 ? 1 : 4;
        handler.preparePatchForPattern(image, rect, static_cast<FOL::FeRVLHandler::FingerPattern>(pattern),
                                       const_cast<_ksm_Image*>(handler.patch()));
        const uint8_t dictionary = pattern <= 3 ? 0 : 1;
        std::fwrite(&dictionary, 1, 1, out);
        std::fwrite(&label, 1, 1, out);
        std::fwrite(&pictureId, 4, 1, out);
        std::fwrite(&candidateId, 4, 1, out);
        for (int y = 0; y < 10; ++y) std::fwrite(KsiuGetConstPointer(handler.patch(), 0, y), 1, 30, out);
        ++records[dictionary][label];
      }
    }
    for (_ksm_Image* image : passes) KsiuDispose(&image);
    KsiuDispose(&b);
  }
  std::fclose(out);
  std::printf("patches diagonal: %ld finger, %ld other; axis: %ld finger, %ld other\n", records[0][1], records[0][0],
              records[1][1], records[1][0]);
  return 0;
}

// Merges candidates as the detector does.
std::vector<FOL::Finger> Merge(const std::vector<FOL::Finger>& candidates) {
  std::vector<FOL::Finger> fingers;
  for (const FOL::Finger& c : candidates) {
    bool decided = false;
    for (size_t f = 0; f < fingers.size() && !decided; ++f) {
      const int a = FOL::CalcFingerAcceptance(fingers[f], c);
      if (a == 0) decided = true;
      if (a == 1) {
        fingers[f] = c;
        decided = true;
      }
    }
    if (!decided) fingers.push_back(c);
  }
  return fingers;
}

struct Figures {
  int fingerPictures = 0, found = 0, cleanPictures = 0, falseFingers = 0;
  double iouSum = 0;
  void Add(const Entry& e, const std::vector<FOL::Finger>& fingers, const _ksm_Image* truth) {
    if (!e.finger) {
      ++cleanPictures;
      falseFingers += static_cast<int>(fingers.size());
      return;
    }
    ++fingerPictures;
    double best = 0;
    for (const FOL::Finger& f : fingers) best = std::max(best, Iou(OutlineMask(f, truth->width, truth->height), truth));
    if (best >= 0.5) {
      ++found;
      iouSum += best;
    }
  }
  void Print(const char* name) const {
    std::printf("%s: recall %.3f (%d of %d), false fingers per clean picture %.3f (%d on %d), mean IoU %.3f\n", name,
                fingerPictures ? static_cast<double>(found) / fingerPictures : 0.0, found, fingerPictures,
                cleanPictures ? static_cast<double>(falseFingers) / cleanPictures : 0.0, falseFingers, cleanPictures,
                found ? iouSum / found : 0.0);
  }
};

int Evaluate(const std::string& dir) {
  Figures detector, baseline;
  for (const Entry& e : List(dir)) {
    if (e.split != "eval") continue;
    Picture photo, mask;
    if (!ReadPnm(dir + "/" + e.name + ".ppm", &photo) || !ReadPnm(dir + "/" + e.name + ".pgm", &mask)) return 1;
    _ksm_Image* b = ScaleLikeExtract(photo, KSM_ORDER_RGB);
    _ksm_Image* truth = ScaleLikeExtract(mask, KSM_ORDER_GRAY);
    ksmvector<FOL::Finger> found;
    float score = 0;
    FOL::CalcFingerScore(b, found, score);
    detector.Add(e, std::vector<FOL::Finger>(found.begin(), found.end()), truth);
    std::vector<Candidate> candidates;
    std::vector<_ksm_Image*> passes;
    Candidates(b, false, &candidates, &passes);
    std::vector<FOL::Finger> plain;
    for (const Candidate& c : candidates) plain.push_back(c.finger);
    baseline.Add(e, Merge(plain), truth);
    for (_ksm_Image* image : passes) KsiuDispose(&image);
    KsiuDispose(&b);
    KsiuDispose(&truth);
  }
  detector.Print("detector");
  baseline.Print("baseline (probability model and region rules)");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "patches") return Patches(argv[2], argv[3]);
  if (argc == 3 && std::string(argv[1]) == "evaluate") return Evaluate(argv[2]);
  std::fprintf(stderr, "usage: finger_patches patches DIR OUT.bin | evaluate DIR\n");
  return 2;
}
