// Writes the seed inputs of the light identification, attribute and age fuzz targets
// from the planted dictionaries. Run by hand:
//   write_analysis_fuzz_seeds compactface/fuzz/corpus
#include <cstdio>
#include <string>
#include <vector>

#include "compactface/dictionary_writer.h"
#include "compactface/tests/planted_dictionaries.h"

namespace {

// Seed layout: the blob length as two bytes, low byte first, then the blob, then 420 filler bytes
// of i * 37 + salt modulo 256, so each seed gets a different tail.
bool Write(const std::string& path, const std::vector<uint8_t>& blob, int salt) {
  std::vector<uint8_t> input;
  input.push_back(uint8_t(blob.size()));
  input.push_back(uint8_t(blob.size() >> 8));
  input.insert(input.end(), blob.begin(), blob.end());
  for (int i = 0; i < 420; ++i) input.push_back(uint8_t(i * 37 + salt));
  return compactface::WriteFileAtomically(path, input);
}

}  // namespace

int main(int argc, char** argv) {
  // Exactly one argument, the corpus directory, is accepted; anything else exits with status 2.
  if (argc != 2) return 2;
  using namespace compactface;
  using namespace compactface_test;
  const std::string dir = argv[1];
  // Every write result is ANDed in, so one failed write turns the exit status into 1.
  bool ok = true;

  IdentifyLiteModelDesc lite = PlantedLiteModel();
  ok &= Write(dir + "/compactface_identify_lite_fuzz/planted_kind2", WriteIdentifyLiteBlob(lite), 1);
  // The second lite seed uses kind 1 with 256 X, Y, Z points on a 16 by 16 grid; for example, i =
  // 0 gives (0.5, 0.5, 6.4).
  lite.kind = 1;
  for (int i = 0; i < 256; ++i) {
    lite.X.push_back(float(i % 16) + 0.5f), lite.Y.push_back(float(i / 16) + 0.5f);
    lite.Z.push_back(float((i % 16 - 8) * (i % 16 - 8)) * 0.1f);
  }
  ok &= Write(dir + "/compactface_identify_lite_fuzz/planted_kind1", WriteIdentifyLiteBlob(lite), 2);

  AttributeModelDesc attr;
  attr.entries = {PlantedAttributeEntry(23, 10, 0, 0), PlantedAttributeEntry(25, 10, 1, 0),
                  PlantedAttributeEntry(2, 5, 0, 1, true), PlantedAttributeEntry(10, 10, 0, 2)};
  // The same four attribute entries are written once per format, one seed file each.
  for (const char* format : {"PD31", "PD32"}) {
    attr.format = format;
    ok &= Write(dir + "/compactface_attribute_fuzz/planted_" + format, WriteAttributeBlob(attr), 3);
  }

  AgeModelDesc age;
  AgeEntryDesc mirror;
  mirror.mirror = 1, mirror.shares = 0;
  age.entries = {PlantedAgeTree(3, 5, 0), mirror, PlantedAgeTree(0, 10, 2, 1), PlantedAgeTree(1, 2, 1)};
  // The fourth entry is cut to three tree entries and three nodes, its second entry has no
  // children, and its table holds six values.
  age.entries[3].tree.entries.resize(3);
  age.entries[3].tree.nodes.resize(3);
  age.entries[3].tree.entries[1].children.clear();
  age.entries[3].table.resize(6);
  for (const char* format : {"PD31", "PD32"}) {
    age.format = format;
    ok &= Write(dir + "/compactface_age_fuzz/planted_" + format, WriteAgeBlob(age), 4);
  }
  return ok ? 0 : 1;
}
