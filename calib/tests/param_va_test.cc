/*
 * Tests the visual-attention parameter records: the defaults each constructor sets, the text
 * layout the writer produces, reading that text back, and the checks that adjust and validate a
 * record. ParamMem carries defaults and writes itself with vOutputParam. ParamIO reads from a
 * FILE, either whole through iInputParam or one key at a time through vInputOneParam once
 * pInputStream is set. iPrmCheck is run on a record whose levels are counted from 1, as a file
 * gives them, and lowers three of them while deriving counts and sizes. vPrmAssemble builds
 * OutputBaseName from OutputDir and OutputPrefix within the field's length.
 */
#include "calib/param_va.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "gtest/gtest.h"

namespace {

// Puts the text into an anonymous temporary file and rewinds it so reading starts at the first
// line; the caller closes it.
FILE* FileWith(const std::string& text) {
  FILE* f = std::tmpfile();
  std::fputs(text.c_str(), f);
  std::rewind(f);
  return f;
}

// Writes the record into a fresh temporary file, rewinds, and returns everything written; closing
// the file deletes it.
std::string Written(ParamIO& io) {
  FILE* f = std::tmpfile();
  io.vOutputParam(f);
  std::string text;
  std::rewind(f);
  char buf[512];
  while (std::fgets(buf, sizeof(buf), f)) text += buf;
  std::fclose(f);
  return text;
}

TEST(ParamVA, ConstructorsSetUnsetValuesAndDefaults) {
  // A bare ParamVA mixes markers: WeightS and NumPyramid start at -1, while flags, steps and
  // SalRectMinArea start at 0 and the face data file is empty.
  ParamVA unset;
  EXPECT_EQ(unset.OutputCSMap, 0);
  EXPECT_EQ(unset.FeatureWeightFace, 1.0f);
  EXPECT_EQ(unset.WeightS, -1.0f);
  EXPECT_EQ(unset.SigmoidApxMin, 0.0f);
  EXPECT_EQ(unset.NumPyramid, -1);
  EXPECT_EQ(unset.SigmoidApxStep, 0);
  EXPECT_EQ(unset.SalRectMinArea, 0);
  EXPECT_STREQ(unset.FaceDatafile, "");

  ParamMem mem;
  EXPECT_STREQ(mem.OutputBaseName, "./out");
  EXPECT_STREQ(mem.InputFile, "in_filename");
  EXPECT_EQ(mem.TestInputImgFormat, 2);
  EXPECT_EQ(mem.NumPyramid, 7);
  EXPECT_EQ(mem.CSCenterLevelFrom, 1);
  EXPECT_FLOAT_EQ(mem.WeightCS3O2, 0.183116f);
  // Not every weight gets a default; this one stays at -1.
  EXPECT_EQ(mem.WeightCS6O4, -1.0f);
  EXPECT_EQ(mem.FeatureOriEdge, 1);
  EXPECT_STREQ(mem.FaceDatafile, "../../../Lib//KFace/data/FDT/MV09_M2R_X5.PD3");

  ParamIO io;
  // ParamIO starts from a different image format than ParamMem, 4 against 2, and with no stream
  // attached.
  EXPECT_EQ(io.TestInputImgFormat, 4);
  EXPECT_EQ(io.pInputStream, nullptr);
}

std::string Line(const char* key, const char* value) {
  // Rebuilds the writer's line format: the key left-aligned in 25 columns, then " = " and the
  // value; EdgeAlgo, eight letters, is followed by 17 spaces.
  char buf[128];
  std::snprintf(buf, sizeof(buf), "%-25s = %s\n", key, value);
  return buf;
}

TEST(ParamVA, FileLayout) {
  ParamMem mem;
  std::string text = Written(mem);
  // rfind at position 0 is a starts-with test: the file must open with a 67-character rule and the
  // title line.
  EXPECT_EQ(text.rfind(std::string(67, '#') + "\n#   Parameter for Visual Attention \n", 0), 0u);
  // A section banner is '#' plus 66 '=' above and below the title, 67 columns like the opening
  // rule, and the section's first key follows directly.
  EXPECT_NE(text.find("#" + std::string(66, '=') + "\n# input/output file parameters\n#" +
                      std::string(66, '=') + "\n" + Line("InputFile", "in_filename")),
            std::string::npos);
  // Flags are written as words, floats with six decimals.
  EXPECT_NE(text.find(Line("OutputDebugInfo", "false")), std::string::npos);
  EXPECT_NE(text.find(Line("FaceScale", "0.841000")), std::string::npos);
  // No empty line after the normalize and edge filter sections.
  EXPECT_NE(text.find(Line("NormReductionFlag", "true") + "#==="), std::string::npos);
  EXPECT_NE(text.find(Line("EdgeAlgo", "2") + "#==="), std::string::npos);
  // The threshold mode line is followed directly by a comment line starting with three '#'.
  EXPECT_NE(text.find(Line("SalRectThreshMode", "2") + "### VA_SEGIDX_THRESHOLD_MODE_0\n"),
            std::string::npos);
  // The file ends with the last key and one blank line.
  const std::string tail = Line("SalRectYPos", "0") + "\n";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // With an empty prefix the line is written commented out, and the reader skips lines starting
  // with '#', so the field keeps its value when read back.
  strcpy(mem.OutputPrefix, "");
  EXPECT_NE(Written(mem).find("# " + Line("OutputPrefix", "")), std::string::npos);
}

TEST(ParamVA, WriteThenReadGivesTheSameRecord) {
  ParamMem mem;
  mem.FaceThresh = 2.5f;
  mem.SalRectThreshMode = 1;
  FILE* f = std::tmpfile();
  mem.vOutputParam(f);
  ParamIO read;
  // The stream is not rewound after writing, so this success also requires iInputParam to start
  // from the file's beginning.
  EXPECT_EQ(read.iInputParam(f), 1);
  std::fclose(f);
  // Reading assembles OutputBaseName from the directory and prefix it read, so it differs from
  // ParamMem's "./out".
  EXPECT_STREQ(read.OutputBaseName, "./log/out");
  // Everything but the assembled base name comes back unchanged, the one-based
  // levels included.
  std::memcpy(read.OutputBaseName, mem.OutputBaseName, sizeof(mem.OutputBaseName));
  // Compares only the ParamVA part byte for byte; the members outside it are checked one by one
  // below.
  EXPECT_EQ(0, std::memcmp(static_cast<ParamVA*>(&read), static_cast<ParamVA*>(&mem), sizeof(ParamVA)));
  EXPECT_STREQ(read.InputFile, mem.InputFile);
  // The format comes from the file, replacing ParamIO's own 4.
  EXPECT_EQ(read.TestInputImgFormat, 2);
}

// Each text is read into a fresh ParamIO and one field is checked: a key without spaces around
// '=', a commented key, trailing characters, an int too large, nan, a float beyond float range or
// a missing value all leave the starting value; a repeated key keeps its first value; blank lines
// are skipped.
TEST(ParamVA, BadLinesKeepThePreviousValue) {
  struct Case {
    const char* text;
    std::function<bool(const ParamIO&)> check;
  } cases[] = {
      {"OutputCSMap = maybe\n", [](const ParamIO& p) { return p.OutputCSMap == 0; }},
      {"OutputCSMap = on\n", [](const ParamIO& p) { return p.OutputCSMap == 1; }},
      {"FaceStep=3\n", [](const ParamIO& p) { return p.FaceStep == -1; }},
      {"# FaceStep = 3\n", [](const ParamIO& p) { return p.FaceStep == -1; }},
      {"FaceStep = 3\nFaceStep = 4\n", [](const ParamIO& p) { return p.FaceStep == 3; }},
      {"FaceStep = 3x\n", [](const ParamIO& p) { return p.FaceStep == -1; }},
      {"FaceStep = 99999999999\n", [](const ParamIO& p) { return p.FaceStep == -1; }},
      {"FaceStep\n", [](const ParamIO& p) { return p.FaceStep == -1; }},
      {"FaceScale = nan\n", [](const ParamIO& p) { return p.FaceScale == -1.0f; }},
      {"FaceScale = 1e300\n", [](const ParamIO& p) { return p.FaceScale == -1.0f; }},
      {"FaceScale = 0.5\n", [](const ParamIO& p) { return p.FaceScale == 0.5f; }},
      {"\n\n   \nOutputDir = /tmp/x\n", [](const ParamIO& p) { return std::strcmp(p.OutputDir, "/tmp/x") == 0; }},
      {"FaceDatafile = a.pd3\n", [](const ParamIO& p) { return std::strcmp(p.FaceDatafile, "a.pd3") == 0; }},
  };
  for (const Case& c : cases) {
    ParamIO io;
    FILE* f = FileWith(c.text);
    // The reader reports bad lines on stderr; capturing keeps the log quiet, and the text is
    // dropped here because ReadErrorsNameTheLine checks it.
    testing::internal::CaptureStderr();
    io.iInputParam(f);
    testing::internal::GetCapturedStderr();
    std::fclose(f);
    EXPECT_TRUE(c.check(io)) << c.text;
  }
}

TEST(ParamVA, FlagWords) {
  const struct {
    const char* word;
    int want;  // -1: not a flag word, the field keeps its value
  } cases[] = {{"yes", 1}, {"true", 1}, {"on", 1}, {"1", 1}, {"no", 0}, {"false", 0},
               {"off", 0}, {"0", 0},    {"True", -1}, {"2", -1}};
  for (const auto& c : cases) {
    // Each word is tried over both starting values, so a rejected word shows as an unchanged field
    // whichever value it had.
    for (int before : {0, 1}) {
      ParamIO io;
      io.OutputCSMap = before;
      FILE* f = FileWith(std::string("OutputCSMap = ") + c.word + "\n");
      // vInputOneParam reads from pInputStream, which must be set before calling it.
      io.pInputStream = f;
      testing::internal::CaptureStderr();
      io.vInputOneParam("OutputCSMap", kParamFlag, &io.OutputCSMap);
      testing::internal::GetCapturedStderr();
      std::fclose(f);
      EXPECT_EQ(io.OutputCSMap, c.want < 0 ? before : c.want) << c.word << " over " << before;
    }
  }
}

TEST(ParamVA, ReadErrorsNameTheLine) {
  ParamIO io;
  FILE* f = FileWith("\nNumPyramid = 7\n\nOutputCSMap = maybe\n");
  testing::internal::CaptureStderr();
  io.pInputStream = f;
  io.vInputOneParam("OutputCSMap", kParamFlag, &io.OutputCSMap);
  std::string err = testing::internal::GetCapturedStderr();
  std::fclose(f);
  EXPECT_EQ(err,
            "Parameter file Read Error\nThis parmaeter should be true or false\n\n"
            "\tLine  2: OutputCSMap = maybe\n");
}

// A valid record as a file would give it (levels counted from 1), then one change.
ParamMem FileLevels() {
  // ParamMem's defaults are in the lowered form iPrmCheck produces, so one is added to each of
  // these three; the difference levels are left as they are.
  ParamMem p;
  p.CSCenterLevelFrom += 1;
  p.CSCenterLevelTo += 1;
  p.CSSaliencyMapLevel += 1;
  return p;
}

TEST(ParamVA, CheckAdjustsAndValidates) {
  // Each case starts from FileLevels, applies one change and expects iPrmCheck to return 1 for a
  // valid record and 0 otherwise.
  struct Case {
    const char* what;
    std::function<void(ParamMem&)> change;
    int want;
  } cases[] = {
      {"defaults", [](ParamMem&) {}, 1},
      {"6-tap pyramid", [](ParamMem& p) { p.PyramidNumTap = 6; }, 1},
      {"3-tap pyramid", [](ParamMem& p) { p.PyramidNumTap = 3; }, 0},
      {"no pyramid", [](ParamMem& p) { p.NumPyramid = 0; }, 0},
      {"boundary rule 5", [](ParamMem& p) { p.ConvBndHandle = 5; }, 0},
      {"bad rect mode off", [](ParamMem& p) { p.SalRectFlag = 0; p.SalRectThreshMode = 9; }, 1},
      {"bad rect mode on", [](ParamMem& p) { p.SalRectThreshMode = 9; }, 0},
      {"mode 0 zero step", [](ParamMem& p) { p.SalRectThreshMode = 0; p.SalRectThreshStep = 0; }, 0},
      {"adjacent 6", [](ParamMem& p) { p.SalRectAdjacentMode = 6; }, 0},
      {"negative position", [](ParamMem& p) { p.SalRectPosSpecifyFlag = 1; p.SalRectXPos = -1; }, 0},
      // What the engine's buffers and loops rely on.
      {"centre range reversed", [](ParamMem& p) { p.CSCenterLevelFrom = 4; }, 0},
      {"centre below level 1", [](ParamMem& p) { p.CSCenterLevelFrom = 0; }, 0},
      {"difference range reversed", [](ParamMem& p) { p.CSDiffLevelFrom = 5; }, 0},
      // Both reversed: their pair count, (-1) x (-1), is positive again.
      {"both ranges reversed",
       [](ParamMem& p) {
         // Both ranges run 5 down to 3 and NumCSMap is set to 1 to match the product, so only a
         // direct order check rejects the record.
         p.CSCenterLevelFrom = 5;
         p.CSCenterLevelTo = 3;
         p.CSDiffLevelFrom = 5;
         p.CSDiffLevelTo = 3;
         p.CSSaliencyMapLevel = 5;
         p.NumCSMap = 1;
       },
       0},
      {"surround beyond pyramid", [](ParamMem& p) { p.NumPyramid = 6; }, 0},
      {"saliency level at the top", [](ParamMem& p) { p.CSSaliencyMapLevel = 8; }, 0},
      {"saliency below first centre",
       [](ParamMem& p) { p.CSCenterLevelFrom = 3; p.CSSaliencyMapLevel = 2; p.NumCSMap = 3; }, 0},
      {"saliency at first centre",
       [](ParamMem& p) { p.CSCenterLevelFrom = 3; p.CSSaliencyMapLevel = 3; p.NumCSMap = 3; }, 1},
      {"more maps than weights", [](ParamMem& p) { p.NumCSMap = 6; }, 0},
      // Five maps with four weights: every other bound holds, the weighting would read
      // past its four weights.
      {"maps one above the weights", [](ParamMem& p) { p.WeightNumCS = 4; }, 0},
      {"more maps than pairs", [](ParamMem& p) { p.NumCSMap = 7; p.WeightNumCS = 9; p.NumPyramid = 9; }, 0},
      {"face scale 1 with detection", [](ParamMem& p) { p.FaceDetectionCallFlag = 1; p.FaceScale = 1.0f; }, 0},
      {"face scale 1 without", [](ParamMem& p) { p.FaceScale = 1.0f; }, 1},
      // Every bound at its edge is still valid.
      {"lower edges",
       [](ParamMem& p) {
         p.NumCSMap = p.WeightNumCS = 1;
         p.CSCenterLevelFrom = p.CSCenterLevelTo = p.CSSaliencyMapLevel = 2;  // 1 once lowered
         p.CSDiffLevelFrom = p.CSDiffLevelTo = 1;
         // Three levels are the fewest this layout accepts; the case below with two is rejected.
         p.NumPyramid = 3;
         p.ConvBndHandle = 0;
         p.SigmoidApxStep = 0;
         p.FaceStep = p.FaceImgMaxSize = p.ImgMaxSize = p.ImgFixWidth = p.ImgFixHeight = 1;
         p.SalRectHistTop = 0;
         p.SalRectHistTopBin = 0;
         p.SalRectLocalMaxThresh = 0;
         // Equal low and high local thresholds are accepted; only low above high fails.
         p.SalRectLocalThreshLow = p.SalRectLocalThreshHigh = 0.2f;
         p.SalRectSortMode = 0;
         p.SalRectAvgFilterStep = 0;
         // 4 is accepted where 6 is not.
         p.SalRectAdjacentMode = 4;
         p.SalRectPosSpecifyFlag = 1;
         p.SalRectXPos = p.SalRectYPos = 0;
       },
       1},
      {"pyramid one level short",
       [](ParamMem& p) {
         p.NumCSMap = 1;
         p.CSCenterLevelFrom = p.CSCenterLevelTo = p.CSSaliencyMapLevel = 2;
         p.CSDiffLevelFrom = p.CSDiffLevelTo = 1;
         // One level fewer than in the lower edges case, with the same single map and levels.
         p.NumPyramid = 2;
       },
       0},
      {"upper edges", [](ParamMem& p) { p.ConvBndHandle = 4; p.SalRectSortMode = 3; }, 1},
      {"mode 0 single threshold",
       [](ParamMem& p) { p.SalRectThreshMode = 0; p.SalRectThreshStart = p.SalRectThreshEnd = 0.5f; }, 1},
      {"mode 0 start above end", [](ParamMem& p) { p.SalRectThreshMode = 0; p.SalRectThreshStart = 0.6f; p.SalRectThreshEnd = 0.5f; }, 0},
      {"mode 1 equal thresholds",
       [](ParamMem& p) { p.SalRectThreshMode = 1; p.SalRectThreshLow = p.SalRectThreshHigh = 0.4f; }, 1},
      {"mode 1 low above high", [](ParamMem& p) { p.SalRectThreshMode = 1; p.SalRectThreshLow = 0.5f; p.SalRectThreshHigh = 0.4f; }, 0},
      {"mode 2 negative top", [](ParamMem& p) { p.SalRectHistTop = -0.1f; }, 0},
      {"mode 2 negative bin", [](ParamMem& p) { p.SalRectHistTopBin = -1; }, 0},
      {"mode 3 zero tops", [](ParamMem& p) { p.SalRectThreshMode = 3; p.SalRectHistTop = p.SalRectHistTop2 = 0; }, 1},
      {"mode 3 negative second top", [](ParamMem& p) { p.SalRectThreshMode = 3; p.SalRectHistTop2 = -0.1f; }, 0},
      {"local thresholds reversed", [](ParamMem& p) { p.SalRectLocalThreshLow = 0.5f; }, 0},
      {"local thresholds reversed, local off",
       [](ParamMem& p) { p.SalRectLocalThreshFlag = 0; p.SalRectLocalThreshLow = 0.5f; p.SalRectLocalMaxThresh = -1; }, 1},
      {"negative local maximum", [](ParamMem& p) { p.SalRectLocalMaxThresh = -0.1f; }, 0},
      {"sort mode 4", [](ParamMem& p) { p.SalRectSortMode = 4; }, 0},
      {"sort mode -1", [](ParamMem& p) { p.SalRectSortMode = -1; }, 0},
      {"boundary rule -1", [](ParamMem& p) { p.ConvBndHandle = -1; }, 0},
      {"negative filter step", [](ParamMem& p) { p.SalRectAvgFilterStep = -1; }, 0},
      {"negative sigmoid step", [](ParamMem& p) { p.SigmoidApxStep = -1; }, 0},
      {"face scale 0", [](ParamMem& p) { p.FaceScale = 0.0f; }, 0},
      {"negative y position", [](ParamMem& p) { p.SalRectPosSpecifyFlag = 1; p.SalRectYPos = -1; }, 0},
  };
  for (const Case& c : cases) {
    // A fresh record for each case, since iPrmCheck may change the record while checking it.
    ParamMem p = FileLevels();
    c.change(p);
    EXPECT_EQ(p.iPrmCheck(), c.want) << c.what;
  }
}

TEST(ParamVA, CheckDerivesMapCountAndImageSize) {
  ParamMem p = FileLevels();
  // -1 lets the check derive the map count, which comes back as 6, the WeightNumCS set here.
  p.NumCSMap = -1;
  p.WeightNumCS = 6;
  p.WeightLearningFlag = 0;
  p.OutputFeatureMap = 0;
  p.ImgFixFlag = 1;
  p.ImgFixWidth = 80;
  p.ImgFixHeight = 120;
  p.NumPyramid = 8;
  // Levels come back lowered: the centre start from 2 to 1, the saliency level to 3.
  EXPECT_EQ(p.iPrmCheck(), 1);
  EXPECT_EQ(p.NumCSMap, 6);
  EXPECT_EQ(p.CSCenterLevelFrom, 1);
  EXPECT_EQ(p.CSSaliencyMapLevel, 3);
  // OutputFeatureMap is switched on even though it was set to 0.
  EXPECT_EQ(p.OutputFeatureMap, 1);
  // With fixed sizes on, ImgMaxSize becomes 120, the larger of 80 and 120 here.
  EXPECT_EQ(p.ImgMaxSize, 120);
}

TEST(ParamVA, AssembledNameIsBounded) {
  ParamIO io;
  std::memset(io.OutputDir, 'd', 250);
  io.OutputDir[250] = '\0';
  std::strcpy(io.OutputPrefix, "prefix");
  // 250 + 1 + 6 = 257 characters would not fit, so the prefix is dropped whole rather than cut.
  io.vPrmAssemble();
  EXPECT_EQ(std::strlen(io.OutputBaseName), 251u);  // the directory and "/", not the prefix
  std::strcpy(io.OutputPrefix, "pref");
  // With a four-letter prefix the total is 250 + 1 + 4 = 255.
  io.vPrmAssemble();
  EXPECT_EQ(std::strlen(io.OutputBaseName), 255u);  // exactly fills the field with its terminator
}

}  // namespace
