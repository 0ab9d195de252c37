// clip_features: the per-second image values of a clip for its kvmf fixture. Reads
// raw RGB frames (width x height x 3 bytes each, one per second of the clip) from
// standard input and prints one line per frame: the similarity record's main colour,
// palette, texture histograms and edge values, the colour-label shares and the quality
// scores (colour variation, motion blur), all from the library's own extractors.
//
// usage: clip_features WIDTH HEIGHT < frames.rgb
// line:  main L A B | palette n (L A B count)* | texture v0..v7 h0..h7 | edge e0..e80 |
//        label white black red yellow green blue | quality colourVariation motionBlur
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pmlib/pm_color_label.h"
#include "pmlib/pm_meta.h"
#include "pmlib/pm_representative.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s WIDTH HEIGHT < frames.rgb\n", argv[0]);
    return 2;
  }
  const int w = std::atoi(argv[1]);
  const int h = std::atoi(argv[2]);
  if (w <= 0 || h <= 0) return 2;
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3);
  while (std::fread(frame.data(), 1, frame.size(), stdin) == frame.size()) {
    _PmMetaSimilarity* s = nullptr;
    if (PmSimlExtract(frame.data(), w, h, w * 3, 0, &s) != 0 || s == nullptr) return 1;
    _PmMetaColorLabel* label = nullptr;
    if (PmClblExtract(s, &label) != 0 || label == nullptr) return 1;
    _PmMetaRepresentative* rep = nullptr;
    const int rrc = PmRepmExtract(frame.data(), w, h, w * 3, 0, s, &rep);
    std::printf("main %u %u %u | palette %u", s->mainColor.l, s->mainColor.a, s->mainColor.b, s->numColors);
    for (uint32_t i = 0; i < s->numColors && i < kPmPaletteSize; ++i)
      std::printf(" %u %u %u %u", s->colHist[i].color.l, s->colHist[i].color.a, s->colHist[i].color.b,
                  s->colHist[i].count);
    std::printf(" | texture");
    for (uint32_t v : s->verHist) std::printf(" %u", v);
    for (uint32_t v : s->horHist) std::printf(" %u", v);
    std::printf(" | edge");
    for (float e : s->edge.value) std::printf(" %.3f", static_cast<double>(e));
    std::printf(" | label %u %u %u %u %u %u", label->white, label->black, label->red, label->yellow, label->green,
                label->blue);
    std::printf(" | quality %.3f %.3f\n", rrc == 0 && rep != nullptr ? static_cast<double>(rep->colorVariation) : 0.0,
                rrc == 0 && rep != nullptr ? static_cast<double>(rep->motionBlur) : 0.0);
    PmRepmDisposeMeta(&rep);
    PmClblDisposeMeta(&label);
    PmSimlDisposeMeta(&s);
  }
  return 0;
}
