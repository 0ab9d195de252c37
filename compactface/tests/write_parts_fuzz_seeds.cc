// Writes the seed inputs of the parts fuzz target: the planted parts blob (four-part
// and all-parts, both formats) with a planted checker. Run by hand:
//   write_parts_fuzz_seeds compactface/fuzz/corpus/compactface_parts_fuzz
#include <cstdio>
#include <string>
#include <vector>

#include "compactface/dictionary_writer.h"
#include "compactface/tests/planted_dictionaries.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  using namespace compactface;
  CheckerModelDesc checker;
  checker.threshold = -5;
  checker.means = {std::vector<float>(9, 0.1f)};
  std::vector<float> p(81, 0.0f);
  for (int i = 0; i < 9; ++i) p[i * 9 + i] = 100;
  checker.precisions = {p};
  checker.constants = {12};
  const std::vector<uint8_t> chk = WriteCheckerBlob(checker);
  int n = 0;
  for (const char* magic : {"PART", "ALLP"}) {
    for (const char* format : {"PD31", "PD32"}) {
      PartsModelDesc m = compactface_test::PlantedPartsModel(magic);
      m.format = format;
      m.faceWidth = m.faceHeight = 64;
      const std::vector<uint8_t> blob = WritePartsBlob(m);
      std::vector<uint8_t> input;
      input.push_back(uint8_t(blob.size()));
      input.push_back(uint8_t(blob.size() >> 8));
      input.insert(input.end(), blob.begin(), blob.end());
      input.push_back(uint8_t(chk.size()));
      input.push_back(uint8_t(chk.size() >> 8));
      input.insert(input.end(), chk.begin(), chk.end());
      for (int i = 0; i < 96; ++i) input.push_back(uint8_t(i * 37 + n));
      if (!WriteFileAtomically(std::string(argv[1]) + "/planted_" + magic + "_" + format, input)) return 1;
      ++n;
    }
  }
  return 0;
}
