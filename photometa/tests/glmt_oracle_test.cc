// GLMT blobs cross with an independent Python reader and writer
// (tools/pmlib/glmt_blob.py, which decodes the KFM block with
// face/tests/kfm_decode.py): ours are read and written again by it byte for byte,
// and its random blobs are read by us field for field and written back unchanged.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "photometa/glmt_meta.h"
#include "photometa/tests/glmt_fixture.h"
#include "platform/testing/scoped_temp_dir.h"

namespace {

using glmt_test::Bits;
using glmt_test::MakeMeta;

// Path of the Python tool, built from the source root macro given at build time.
const char kTool[] = PROJECT_SOURCE_ROOT "/tools/pmlib/glmt_blob.py";

// Runs a shell command and returns what it printed. Stderr is merged so a failing tool's messages
// show in the assertion. status is -1 if popen failed; otherwise it is pclose's wait status, which
// is 0 only for a clean exit.
std::string RunCommand(const std::string& command, int* status) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  std::string out;
  char buf[512];
  while (pipe != nullptr && std::fgets(buf, sizeof(buf), pipe)) out += buf;
  *status = pipe != nullptr ? pclose(pipe) : -1;
  return out;
}

// A file that is missing or cannot be opened gives an empty vector, which then fails the
// comparisons.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Numbers separated by single spaces, with nothing before the first; {1, 2, 3} becomes "1 2 3".
std::string Join(const std::vector<long long>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? " " : "") + std::to_string(v[i]);
  return s;
}

// Our reading of a blob in the tool's "key value" lines, without the KFM lines
// (whose face boxes are checked separately).
std::vector<std::string> Describe(const _GlmtMeta& m) {
  std::vector<std::string> out;
  out.push_back("version " + Join({m.version.major, m.version.minor, m.version.metaVersion, m.version.flags,
                                   m.version.build}));
  out.push_back("config " + Join({m.config.faceDetectDicMode, Bits(m.config.faceValue), m.config.faceRcSize}));
  out.push_back("subject " + std::to_string(m.subject));
  out.push_back("pairs " + std::to_string(m.faceScores.count));
  for (uint32_t i = 0; i < m.faceScores.count; ++i) {
    out.push_back("pair " + Join({i, Bits(m.faceScores.scores[i].detectionScore), Bits(m.faceScores.scores[i].blurScore)}));
  }
  // The line starts with a fixed 660, as the tool prints it for the similarity chunk, followed by
  // the meta and engine versions.
  std::vector<long long> f = {660, m.simlMetaVersion.major, m.simlMetaVersion.minor, m.simlEngineVersion.major,
                              m.simlEngineVersion.minor, m.simlEngineVersion.build};
  const _PmMetaSimilarity& s = m.similarity;
  f.insert(f.end(), {s.width, s.height, s.mainColor.reserved, s.mainColor.l, s.mainColor.a, s.mainColor.b, s.numColors});
  for (const _ColHist& e : s.colHist) f.insert(f.end(), {e.color.reserved, e.color.l, e.color.a, e.color.b, e.count});
  for (uint32_t v : s.verHist) f.push_back(v);
  for (uint32_t v : s.horHist) f.push_back(v);
  for (float v : s.edge.value) f.push_back(Bits(v));
  out.push_back("siml " + Join(f));
  const _PmMetaRepresentative& r = m.representative;
  // The representative payload size depends on the fingers and the blur map, so it is computed
  // instead of fixed.
  f = {static_cast<long long>(PmRepmPayloadSize(r)), m.repmMetaVersion.major, m.repmMetaVersion.minor,
       m.repmEngineVersion.major, m.repmEngineVersion.minor, m.repmEngineVersion.build,
       Bits(r.colorVariation), Bits(r.badExposure), Bits(r.fingerOnLens), Bits(r.outOfFocus), Bits(r.cameraShake),
       Bits(r.motionBlur), r.analyzedWidth, r.analyzedHeight, r.numFinger};
  for (uint32_t i = 0; i < r.numFinger; ++i) {
    const PmFinger& g = r.fingers[i];
    f.insert(f.end(), {Bits(g.detectionScore), g.area, g.numPoint});
    for (uint32_t k = 0; k < g.numPoint; ++k) f.insert(f.end(), {g.points[k].x, g.points[k].y});
  }
  f.insert(f.end(), {r.mapWidth, r.mapHeight});
  // The blur map holds mapWidth × mapHeight entries, row after row.
  for (uint32_t i = 0; i < r.mapWidth * r.mapHeight; ++i) f.push_back(r.blurMap[i]);
  out.push_back("repm " + Join(f));
  // The colour label is compared as its 16 raw bytes after a fixed 16.
  f = {16, m.clblMetaVersion.major, m.clblMetaVersion.minor, m.clblEngineVersion.major, m.clblEngineVersion.minor,
       m.clblEngineVersion.build};
  const uint8_t* label = reinterpret_cast<const uint8_t*>(&m.colorLabel);
  f.insert(f.end(), label, label + 16);
  out.push_back("clbl " + Join(f));
  // 32 hex digits and a closing NUL fit in 40 bytes; each snprintf writes two digits and a NUL
  // that the next call overwrites.
  char hex[40] = {0};
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", static_cast<uint8_t>(m.caVersion.text[i]));
  out.push_back(std::string("ca ") + hex + " " +
                Join({m.attentionAreas.isFace != 0, m.attentionAreas.numAreas, m.caImageWidth, m.caImageHeight}));
  for (uint32_t i = 0; i < m.attentionAreas.numAreas; ++i) {
    const CAAttentionArea& a = m.attentionAreas.pAreas[i];
    // Only the low byte of the saliency is compared, the part that goes into the blob.
    out.push_back("area " + Join({i, Bits(a.nx), Bits(a.ny), Bits(a.nw), Bits(a.nh), a.val.saliency & 0xFF}));
  }
  return out;
}

std::vector<std::string> WithoutKfm(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const std::string& l : lines)
    if (l.compare(0, 4, "kfm ") != 0) out.push_back(l);
  return out;
}

// The face boxes our record holds, as the KFM decoder prints them.
void ExpectBoxes(const _GlmtMeta& m, const std::vector<std::string>& lines) {
  for (uint32_t i = 0; i < m.faceMeta.regionCount; ++i) {
    const FaceRegion& r = m.faceMeta.regions[i];
    const std::string face = "kfm face" + std::to_string(i) + " box=" + std::to_string(r.x) + "," +
                             std::to_string(r.y) + "," + std::to_string(r.width) + "," + std::to_string(r.height);
    bool found = false;
    // A prefix match, since the decoder's face lines carry more after the box.
    for (const std::string& l : lines) found = found || l.compare(0, face.size(), face) == 0;
    EXPECT_TRUE(found) << face;
  }
}

TEST(GlmtOracle, BlobsCrossWithThePythonReaderAndWriter) {
  const platform_testing::ScopedTempDir temp("glmt_oracle");
  ASSERT_TRUE(temp.ok());
  const std::string dir = temp.path();
  struct Shape {
    uint32_t faces, fingers, areas;
    bool isFace;
  } shapes[] = {{32, 10, 32, false}, {0, 0, 0, false}, {3, 1, 9, true}, {1, 0, 255, false}};
  std::vector<_GlmtMeta> metas(4);
  for (size_t k = 0; k < 4; ++k) {
    MakeMeta(&metas[k], shapes[k].faces, shapes[k].fingers, shapes[k].areas, shapes[k].isFace);
    // A non-zero direction on the third area lets the tool's reading of the direction show up in
    // the comparison.
    if (shapes[k].isFace) metas[k].attentionAreas.pAreas[2].val.direction = 8;
    uint32_t size = 0;
    ASSERT_EQ(GlmtGetSerializedSize(&metas[k], &size).status, 0u);
    std::vector<uint8_t> blob(size);
    ASSERT_EQ(GlmtSerializeMeta(&metas[k], size, blob.data()).status, 0u);
    WriteBytes(dir + "/c" + std::to_string(k) + ".glmt", blob);
  }
  int status = 0;
  // The tool checks each cN.glmt, writes its own cN.py.glmt and cN.desc, and also generates 12
  // random pyN.glmt blobs with descriptions. The fixed seed makes the same 12 each run.
  const std::string out =
      RunCommand(std::string("/usr/bin/python3 ") + kTool + " check '" + dir + "' --generate 12 --seed 25", &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out, "ok\n");
  for (size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const std::string name = dir + "/c" + std::to_string(k);
    // The tool's rewrite of our blob must equal our blob byte for byte.
    EXPECT_EQ(ReadBytes(name + ".py.glmt"), ReadBytes(name + ".glmt"));
    const std::vector<std::string> lines = Lines(name + ".desc");
    EXPECT_EQ(WithoutKfm(lines), Describe(metas[k]));
    ExpectBoxes(metas[k], lines);
    GlmtDisposeMeta(&metas[k]);
  }
  for (int k = 0; k < 12; ++k) {
    SCOPED_TRACE(k);
    const std::string name = dir + "/py" + std::to_string(k);
    const std::vector<uint8_t> blob = ReadBytes(name + ".glmt");
    // Left uninitialised; GlmtParseMeta fills every field it reports on.
    _GlmtMeta m;
    const GlmtResult r = GlmtParseMeta(static_cast<uint32_t>(blob.size()), blob.data(), &m);
    ASSERT_EQ(r.status, 0u) << r.function << ": " << r.message;
    const std::vector<std::string> lines = Lines(name + ".desc");
    EXPECT_EQ(WithoutKfm(lines), Describe(m));
    ExpectBoxes(m, lines);
    std::vector<uint8_t> again(blob.size());
    ASSERT_EQ(GlmtSerializeMeta(&m, static_cast<uint32_t>(again.size()), again.data()).status, 0u);
    size_t first = 0;
    while (first < blob.size() && again[first] == blob[first]) ++first;
    EXPECT_EQ(first, blob.size()) << "first difference at byte " << first;
    GlmtDisposeMeta(&m);
  }
}

}  // namespace
