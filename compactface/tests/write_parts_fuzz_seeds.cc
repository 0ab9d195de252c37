// Writes the seed inputs of the parts fuzz target: the planted parts blob (four-part
// and all-parts, both formats) with a planted checker and a planted shape blob, and,
// when given, the shipped checker and shape blobs with the shipped parts blobs (or the
// planted ones). Run by hand:
//   write_parts_fuzz_seeds compactface/fuzz/corpus/compactface_parts_fuzz
//     [CHECKER SHAPE [PART ALLP]]
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compactface/dictionary_writer.h"
#include "compactface/tests/planted_dictionaries.h"

namespace {

void Append(std::vector<uint8_t>& input, const std::vector<uint8_t>& blob) {
  input.push_back(uint8_t(blob.size()));
  input.push_back(uint8_t(blob.size() >> 8));
  input.insert(input.end(), blob.begin(), blob.end());
}

std::vector<uint8_t> ReadAll(const char* path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4 && argc != 6) return 2;
  using namespace compactface;
  CheckerModelDesc checker;
  checker.threshold = -5;
  checker.means = {std::vector<float>(9, 0.1f)};
  std::vector<float> p(81, 0.0f);
  for (int i = 0; i < 9; ++i) p[i * 9 + i] = 100;
  checker.precisions = {p};
  checker.constants = {12};
  const std::vector<uint8_t> chk = WriteCheckerBlob(checker);
  // An oval of 55 points with three small modes in every sub-model.
  ShapeModelDesc shapeDesc;
  for (ShapeSubModelDesc& m : shapeDesc.models) {
    m.modeCount = 3;
    for (int i = 0; i < 55; ++i) {
      m.mean.push_back(0.5f + 0.35f * std::cos(0.114f * i));
      m.mean.push_back(0.5f + 0.45f * std::sin(0.114f * i));
    }
    for (int r = 0; r < 110; ++r)
      for (int k = 0; k < 3; ++k) m.modes.push_back(0.1f * std::sin(0.37f * r * (k + 1)));
    m.limits.assign(30, 0.2f);
  }
  std::vector<uint8_t> shp[2];
  shp[0] = WriteShapeBlob(shapeDesc);
  shapeDesc.format = "SHP2";
  shp[1] = WriteShapeBlob(shapeDesc);
  std::vector<std::pair<std::string, std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>> pairs = {
      {"planted", {chk, shp[0]}}, {"planted2", {chk, shp[1]}}};
  if (argc >= 4) pairs.push_back({"shipped", {ReadAll(argv[2]), ReadAll(argv[3])}});
  int n = 0;
  for (const auto& [name, blobs] : pairs) {
    for (const char* magic : {"PART", "ALLP"}) {
      for (const char* format : {"PD31", "PD32"}) {
        // Every pairing with the planted blobs; one each with the second shape format and
        // with the shipped blobs (the shape blob makes every seed about 57 KB).
        if (name == "planted2" && std::string(magic) + format != "ALLPPD32") continue;
        if (name == "shipped" && std::string(magic) + format != "ALLPPD31" &&
            std::string(magic) + format != "PARTPD32") continue;
        PartsModelDesc m = compactface_test::PlantedPartsModel(magic);
        m.format = format;
        m.faceWidth = m.faceHeight = 64;
        std::vector<uint8_t> input;
        const bool trained = name == "shipped" && argc == 6;
        Append(input, trained ? ReadAll(argv[std::string(magic) == "PART" ? 4 : 5]) : WritePartsBlob(m));
        Append(input, blobs.first);
        Append(input, blobs.second);
        for (int i = 0; i < 96; ++i) input.push_back(uint8_t(i * 37 + n));
        if (!WriteFileAtomically(std::string(argv[1]) + "/" + name + "_" + magic + "_" + format, input)) return 1;
        ++n;
      }
    }
  }
  return 0;
}
