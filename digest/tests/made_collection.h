// The made photo collection (tools/digest/make_collection.py) as analysis records:
// each picture's similarity and representative metas are extracted with pmlib and
// written with the GLMT writer, with OpenCV's face boxes as the face section. Used by
// the collection's oracle test and by the tool that feeds the Java tests.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "digest/tests/digest_fixture.h"
#include "pmlib/pm_meta.h"
#include "pmlib/pm_representative.h"

namespace digest_test {

struct Shot {
  std::string id;
  uint32_t time;
  int event, group;
  bool failed;
  std::vector<uint8_t> blob;  // empty when the record could not be made
  bool withFaces;
};

inline std::string RunCommand(const std::string& command, int* status) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    *status = -1;
    return out;
  }
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  *status = pclose(p);
  return out;
}

// faces: "x y w h" boxes separated by ';' (OpenCV's detections, see the maker). The
// face section gets one record per box; with no blur information each score pair
// carries blur 30, the value that leaves a face score as it is.
inline std::vector<uint8_t> RecordOf(const std::string& ppm, const std::string& faces) {
  std::ifstream f(ppm, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  f >> magic >> w >> h >> maxval;
  f.get();
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  f.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  _PmMetaSimilarity* siml = nullptr;
  _PmMetaRepresentative* repm = nullptr;
  if (!f || w <= 0 || h <= 0) return {};
  if (PmSimlExtract(rgb.data(), w, h, 3 * w, 0, &siml) != 0 || PmRepmExtract(rgb.data(), w, h, 3 * w, 0, siml, &repm) != 0 ||
      siml == nullptr || repm == nullptr) {
    PmRepmDisposeMeta(&repm);
    PmSimlDisposeMeta(&siml);
    return {};
  }
  _GlmtMeta meta;
  digest_test::FillMeta(digest_test::Photo(), &meta);  // versions, empty face and CA sections
  meta.faceMeta.width = static_cast<uint16_t>(w);
  meta.faceMeta.height = static_cast<uint16_t>(h);
  std::vector<std::array<int, 4>> boxes;
  std::stringstream list(faces);
  std::string box;
  while (std::getline(list, box, ';')) {
    std::stringstream b(box);
    std::array<int, 4> v{};
    if (b >> v[0] >> v[1] >> v[2] >> v[3]) boxes.push_back(v);
  }
  if (!boxes.empty()) {
    const uint32_t n = static_cast<uint32_t>(boxes.size());
    meta.faceMeta.regions = new FaceRegion[n];
    meta.faceMeta.regionCount = n;
    meta.faceMeta.faceCount = static_cast<uint16_t>(n);
    meta.faceScores.count = n;
    meta.faceScores.scores = new _GlmtKFaceMeta[n];
    for (uint32_t i = 0; i < n; ++i) {
      CreateFaceRegion(0, 0, 0, &meta.faceMeta.regions[i]);
      meta.faceMeta.regions[i].x = boxes[i][0];
      meta.faceMeta.regions[i].y = boxes[i][1];
      meta.faceMeta.regions[i].width = boxes[i][2];
      meta.faceMeta.regions[i].height = boxes[i][3];
      meta.faceScores.scores[i] = {1.0f, 30.0f};
    }
    meta.attentionAreas.isFace = 1;
  }
  meta.similarity = *siml;
  meta.representative = *repm;
  uint32_t size = 0;
  GlmtGetSerializedSize(&meta, &size);
  std::vector<uint8_t> blob(size);
  if (GlmtSerializeMeta(&meta, size, blob.data()).status != 0) blob.clear();
  std::memset(&meta.representative, 0, sizeof meta.representative);  // still owned by repm
  GlmtDisposeMeta(&meta);
  PmRepmDisposeMeta(&repm);
  PmSimlDisposeMeta(&siml);
  return blob;
}

// Makes the collection in dir and reads it back: one shot per row of truth.csv, in
// order. False when the maker fails.
inline bool MakeCollection(const std::string& dir, const std::string& sourceRoot, std::vector<Shot>* shots) {
  int status = 0;
  RunCommand("/usr/bin/python3 " + sourceRoot + "/tools/digest/make_collection.py " + dir, &status);
  if (status != 0) return false;
  std::ifstream truth(dir + "/truth.csv");
  std::string line;
  std::getline(truth, line);
  while (std::getline(truth, line)) {
    std::stringstream row(line);
    std::string index, id, time, event, group, failed, faces;
    std::getline(row, index, ',');
    std::getline(row, id, ',');
    std::getline(row, time, ',');
    std::getline(row, event, ',');
    std::getline(row, group, ',');
    std::getline(row, failed, ',');
    std::getline(row, faces, ',');
    shots->push_back(Shot{id, static_cast<uint32_t>(std::stoul(time)), std::stoi(event), std::stoi(group),
                          failed == "1", RecordOf(dir + "/" + id + ".ppm", faces), !faces.empty()});
  }
  return !shots->empty();
}

}  // namespace digest_test
