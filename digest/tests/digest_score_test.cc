// The vml containers and the digest-score engine.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "digest/digest_score.h"
#include "digest/tests/digest_fixture.h"
#include "platform/log_capture.h"

namespace {

using digest_test::LogSink;

// vmVector keeps its storage in a reference-counted block: copies share it, deallocate drops one
// share, and refused allocations leave the vector empty.
TEST(DigestVml, VectorSharingAndRefusals) {
  vml::vmVector<double> v;
  EXPECT_EQ(v.length(), 0u);
  // A zero-length allocation succeeds and gives length 0.
  ASSERT_TRUE(v.allocate_NM(0));
  EXPECT_EQ(v.length(), 0u);
  ASSERT_TRUE(v.allocate_NM(3));
  v[0] = 1.0;
  v[2] = 3.0;
  ASSERT_TRUE(v.allocate_NM(3));  // same length: values kept
  EXPECT_EQ(v[2], 3.0);
  {
    vml::vmVector<double> copy;
    copy = v;
    // Assignment shares the block, so both v and copy count as holders.
    EXPECT_EQ(copy.references(), 2u);
    v.deallocate();  // the copy keeps the block alive
    EXPECT_EQ(copy[2], 3.0);
    // After v's deallocate the copy is the only holder, and assigning it to itself must neither
    // add a share nor free the block.
    copy = copy;
    EXPECT_EQ(copy.references(), 1u);
  }
  vml::ManagedMemory<double> m;
  EXPECT_FALSE(m.construct_NM(536870912u));  // 4294967295 / 536870912 = 7 <= 8
  EXPECT_EQ(m.data, nullptr);
  vml::vmVector<vml::tag_vmLabel> huge;
  // A length whose byte count would pass 4294967295 is refused, and the vector is left at length
  // 0.
  EXPECT_FALSE(huge.allocate_NM(4294967295u / sizeof(vml::tag_vmLabel)));
  EXPECT_EQ(huge.length(), 0u);
  {
    platform::ScopedAllocationFailure fail(0);
    // While the allocation failure is in force, allocate_NM returns false and v remains empty.
    EXPECT_FALSE(v.allocate_NM(5));
  }
  EXPECT_EQ(v.length(), 0u);

  vml::vmMatrix mat;
  ASSERT_TRUE(mat.allocate_NM(3, 2));
  // Assigning a scalar fills every cell, so all 3 × 2 = 6 cells read 1.5.
  mat = 1.5;
  int count = 0;
  for (uint32_t r = 0; r < 3; ++r)
    for (uint32_t c = 0; c < 2; ++c) count += mat[r][c] == 1.5 ? 1 : 0;
  EXPECT_EQ(count, 6);
  // Cells are stored by row: row 1 starts cols() = 2 doubles after the start of the block.
  EXPECT_EQ(&mat[1][0], mat.block() + 2);
}

// Builds one zeroed label per span. The text is copied with at most sizeof text - 1 bytes, so the
// zero from the memset keeps it terminated.
vml::vmVector<vml::tag_vmLabel> Labels(std::vector<std::pair<double, double>> spans, const char* text = "") {
  vml::vmVector<vml::tag_vmLabel> v;
  v.allocate_NM(static_cast<uint32_t>(spans.size()));
  for (uint32_t i = 0; i < spans.size(); ++i) {
    std::memset(&v[i], 0, sizeof v[i]);
    v[i].start = spans[i].first;
    v[i].end = spans[i].second;
    std::strncpy(v[i].text, text, sizeof v[i].text - 1);
  }
  return v;
}

TEST(DigestScoreEngine, TimeToRow) {
  kcgl::CKCmcDigestScore engine;
  vml::vmVector<double> grid;
  grid.allocate_NM(10);
  for (uint32_t i = 0; i < 10; ++i) grid[i] = i;
  struct Case {
    double t;
    int cut, nearest;
  } cases[] = {{4.4, 4, 4}, {4.5, 4, 5}, {-3.0, 0, 0}, {9.0, 9, 9}, {12.5, 9, 9}, {0.2, 0, 0}};
  // Time2IndexCut takes the last grid point at or below t, and Time2Index takes the nearest one,
  // so 4.5 gives 4 and 5. Both are clamped to 0 and 9 outside the grid.
  for (const Case& c : cases) {
    EXPECT_EQ(engine.Time2IndexCut(c.t, &grid), c.cut) << c.t;
    EXPECT_EQ(engine.Time2Index(c.t, &grid), c.nearest) << c.t;
  }
  LogSink log;
  engine.logger = &log.logger;
  // A null grid returns -1 from both calls and logs an error whose text begins with
  // "Time2IndexCut(" and ends with the message checked below.
  EXPECT_EQ(engine.Time2IndexCut(1.0, nullptr), -1);
  EXPECT_EQ(engine.Time2Index(1.0, nullptr), -1);
  EXPECT_TRUE(log.HasError("CKCmcDigestScore::Time2IndexCut: null input pointer...\n\n"));
  EXPECT_EQ(log.errors[0].rfind("Time2IndexCut(", 0), 0u);
  vml::vmVector<double> empty;
  empty.allocate_NM(0);
  // An empty grid also gives -1.
  EXPECT_EQ(engine.Time2IndexCut(0.0, &empty), -1);
}

TEST(DigestScoreEngine, SawtoothAndRectangle) {
  const double w = 1.5;
  kcgl::CKCmcDigestScore engine;
  vml::vmMatrix out;
  double reserved = 0.0;
  // No entries: one column of zeros.
  ASSERT_EQ(engine.CalcDigestScoreWithSawtoothWave(4.5, out, reserved), 0);
  // The grid has one row per whole second from 0 to the duration: 4.5 gives 5 rows, 30.0 gives 31
  // and 9.9 gives 10. There is one column per entry plus a last column that marks the rows a label
  // touches.
  EXPECT_EQ(out.rows(), 5u);
  EXPECT_EQ(out.cols(), 1u);

  vml::vmVector<vml::tag_vmLabel> speech = Labels({{10.7, 14.2}});
  engine.AddMetaData("Speech", w, 0, speech);
  speech.deallocate();  // the entry shares the storage
  ASSERT_EQ(engine.CalcDigestScoreWithSawtoothWave(30.0, out, reserved), 0);
  ASSERT_EQ(out.rows(), 31u);
  ASSERT_EQ(out.cols(), 2u);
  std::vector<double> expected(31, 0.0);
  // For the label from 10.7 to 14.2, the wave rises by 2w/3 per row from row 7 to 2w at row 10. It
  // then falls by w/2 per row to 0 at row 14 and rises again to 2w at row 17. Row r takes wave[r -
  // 7].
  const double wave[] = {0, 2 * w / 3, 4 * w / 3, 2 * w, 1.5 * w, w, 0.5 * w, 0, 2 * w / 3, 4 * w / 3, 2 * w};
  for (int r = 7; r <= 17; ++r) expected[r] = wave[r - 7];
  for (uint32_t r = 0; r < 31; ++r) {
    EXPECT_NEAR(out[r][0], expected[r], 1e-12) << "row " << r;
    EXPECT_EQ(out[r][1], r >= 7 && r <= 17 ? 1.0 : 0.0) << "row " << r;
  }

  // A label at the start: only rows >= 0; a label past the end: clamped, tail cut;
  // two overlapping labels of one entry add.
  kcgl::CKCmcDigestScore edges;
  vml::vmVector<vml::tag_vmLabel> edge = Labels({{1.0, 1.5}, {8.0, 40.0}, {8.2, 9.0}});
  edges.AddMetaData("Music", 1.0, 0, edge);
  ASSERT_EQ(edges.CalcDigestScoreWithSawtoothWave(9.9, out, reserved), 0);
  ASSERT_EQ(out.rows(), 10u);
  // Rows: the first label's lead-in (row 0) and body 2, 1.5, 1, 0.5 (rows 1 to 4);
  // the two later labels both map to rows 8..9, each with its lead-in on 5 to 7.
  const double rows[10] = {4.0 / 3, 2.0, 1.5, 1.0, 0.5, 0.0, 4.0 / 3, 8.0 / 3, 4.0, 3.0};
  // Each of the two later labels adds its own wave, so row 7 is 4/3 + 4/3 and row 8 is 2 + 2.
  for (uint32_t r = 0; r < 10; ++r) EXPECT_NEAR(out[r][0], rows[r], 1e-12) << "row " << r;
  EXPECT_EQ(out[9][1], 1.0);

  // Rectangular profile.
  ASSERT_EQ(engine.CalcDigestScore(30.0, out, reserved), 0);
  // The rectangular profile puts w on rows floor(10.7) = 10 through floor(14.2) = 14 and 0 on
  // every other row.
  for (uint32_t r = 0; r < 31; ++r) EXPECT_EQ(out[r][0], r >= 10 && r <= 14 ? w : 0.0) << r;

  // A negative duration: an empty grid and code 3 at the first label.
  LogSink log;
  engine.logger = &log.logger;
  // With duration -1 the sawtooth call fails with 3, while CalcDigestScore returns 0 with an empty
  // grid.
  EXPECT_EQ(engine.CalcDigestScoreWithSawtoothWave(-1.0, out, reserved), 3);
  EXPECT_TRUE(log.HasError("CKCmcDigestScore::CalcDigestScoreWithSawtoothWave: nStart is invalid...\n\n"));
  EXPECT_EQ(engine.CalcDigestScore(-1.0, out, reserved), 0);
  EXPECT_EQ(out.rows(), 0u);
}

TEST(DigestScoreEngine, NamesAndClearing) {
  kcgl::CKCmcDigestScore engine;
  vml::vmVector<vml::tag_vmLabel> none = Labels({});
  std::string longName(300, 'n');
  // A null name is stored as an empty string, and a 300-character name is cut to 259 characters.
  EXPECT_EQ(engine.AddMetaData(nullptr, 1.0, 0, none), 0);
  EXPECT_EQ(engine.AddMetaData(longName.c_str(), 1.0, 0, none), 0);
  ASSERT_EQ(engine.MetaDataCount(), 2u);
  EXPECT_STREQ(engine.MetaData(0)->name, "");
  EXPECT_EQ(std::strlen(engine.MetaData(1)->name), 259u);
  EXPECT_EQ(engine.ClearMetaData(), 0);
  EXPECT_EQ(engine.MetaDataCount(), 0u);
  // The cheering weight starts at 3.0, and SetWeightCheering keeps a negative value as given.
  EXPECT_EQ(engine.GetWeightCheering(), 3.0);
  engine.SetWeightCheering(-2.0);
  EXPECT_EQ(engine.GetWeightCheering(), -2.0);
  platform::LogCapture capture;
  engine._KCmcTrace("%d frames", 5);
  // The trace records the format string itself, not the formatted text.
  EXPECT_TRUE(capture.Contains("KCmcDigestScore", "::_KCmcTrace: _KCmcTrace(): format=%d frames"));
}

TEST(DigestScoreEngine, TwelveColumnsFromListsAndFromASource) {
  kcgl::CKCmcDigestScore engine;
  vml::vmVector<double> grid;
  grid.allocate_NM(12);
  for (uint32_t i = 0; i < 12; ++i) grid[i] = i;
  auto face = Labels({{2.0, 3.0}});
  auto counts = Labels({{5.0, 5.0}}, "many");
  auto fewCounts = Labels({{6.0, 6.0}}, "few");
  auto empty = Labels({});
  vml::vmMatrix faceNum, facePos, out;
  faceNum.allocate_NM(20, 1);  // more rows than the grid: only the grid's are read
  faceNum = 2.0;
  facePos.allocate_NM(12, 40);
  facePos = 0.0;
  facePos[4][0] = facePos[4][1] = 0.5;
  // One face is no crowd, and a position needs both coordinates above 0.
  faceNum[7][0] = 1.0;
  facePos[6][0] = 0.5;
  facePos[8][1] = 0.5;
  // Each expected cell in column 0 is the 1.0 seen on rows with faceNum 2 plus one more term: 0.15
  // for the face label at row 2, 0.5 for the position at row 4 and 0.25 for the "many" count at
  // row 5.
  ASSERT_EQ(engine.CreateDigestScoreVectorSequenceWithREL024(out, &grid, &face, &counts, &empty, faceNum, facePos,
                                                             &empty, &empty, &empty, &empty, &empty, &empty),
            1);
  ASSERT_EQ(out.rows(), 12u);
  ASSERT_EQ(out.cols(), 12u);
  EXPECT_DOUBLE_EQ(out[2][0], 0.15 + 1.0);
  EXPECT_DOUBLE_EQ(out[4][0], 1.0 + 0.5);
  EXPECT_DOUBLE_EQ(out[5][0], 0.25 + 1.0);
  // Column 2 marks the "many" count, column 4 marks rows with faceNum 2, and column 5 marks rows
  // whose position has both coordinates above 0. Row 7 has one face, and rows 6 and 8 have only
  // one coordinate each.
  EXPECT_EQ(out[5][2], 1.0);
  EXPECT_EQ(out[4][5], 1.0);
  EXPECT_EQ(out[11][4], 1.0);
  EXPECT_EQ(out[7][4], 0.0);
  EXPECT_EQ(out[6][5], 0.0);
  EXPECT_EQ(out[8][5], 0.0);
  ASSERT_EQ(engine.CreateDigestScoreVectorSequenceWithREL024(out, &grid, &face, &fewCounts, &empty, faceNum, facePos,
                                                             &empty, &empty, &empty, &empty, &empty, &empty),
            1);
  // A count labelled "few" leaves column 2 at zero on every row.
  for (uint32_t r = 0; r < 12; ++r) EXPECT_EQ(out[r][2], 0.0);
  LogSink log;
  engine.logger = &log.logger;
  // A null count list makes the call return 0 and log the null-pointer error.
  EXPECT_EQ(engine.CreateDigestScoreVectorSequenceWithSawtoothWave(out, &grid, &face, nullptr, &empty, faceNum,
                                                                   facePos, &empty, &empty, &empty, &empty, &empty,
                                                                   &empty),
            0);
  EXPECT_TRUE(log.HasError(
      "CKCmcDigestScore::CreateDigestScoreVectorSequenceWithSawtoothWave: input pointer is null...\n\n"));

  // A small in-memory data-template source: 10 s, cheering from 4 s to 5 s.
  struct Source {
    // Type reports only "Cheering" as type 1. Label fills one label from 4 s to 5 s and returns
    // the int the handle points to, so status decides the result of the label call.
    static int Type(void*, const char* name) { return std::strcmp(name, "Cheering") == 0 ? 1 : 0; }
    static uint32_t Size(void*, const char*) { return 1; }
    static double Duration(void*) { return 10.0; }
    static int Label(void* h, const char*, double, double, vml::vmVector<vml::tag_vmLabel>& labels) {
      std::memset(&labels[0], 0, sizeof labels[0]);
      labels[0].start = 4.0;
      labels[0].end = 5.0;
      return *static_cast<int*>(h);
    }
  };
  int status = 16;
  kcgl::CVMDataTemplateDLL source;
  source.handle = &status;
  source.getType = Source::Type;
  source.getTotalSize = Source::Size;
  source.getTotalDuration = Source::Duration;
  source.getLabel = Source::Label;
  double rate = -1.0;
  // On success CreateDigest sets rate to 1.0 and gives one row per second of the 10-second source.
  ASSERT_EQ(engine.CreateDigest(&source, out, rate), 0);
  EXPECT_EQ(rate, 1.0);
  ASSERT_EQ(out.rows(), 10u);
  EXPECT_DOUBLE_EQ(out[4][0], 6.0);  // 2w of weight 3
  // Column 9 marks the row of the cheering label.
  EXPECT_EQ(out[4][9], 1.0);
  status = 5;
  // When the label call returns 5 instead of 16, CreateDigest returns 12 and logs the Cheering
  // error.
  EXPECT_EQ(engine.CreateDigest(&source, out, rate), 12);
  EXPECT_TRUE(log.HasError("CKCmcDigestScore::CreateDigest: failed to get Cheering labels...\n\n"));
}

}  // namespace
