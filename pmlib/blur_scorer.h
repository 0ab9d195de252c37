// Blur scorer: a three-level two-dimensional CDF 9/7 wavelet transform of a grey
// image, the log energy of the detail subbands per level and per overlapping block,
// and two scores in (0, 1) from them (near 0 sharp, near 1 blurred), with a small
// grey map of the block energies.
#pragma once

#include <string>
#include <vector>

#include "foundation/ksm_image.h"

struct BlurScores {
  double outOfFocus;
  double cameraShake;
};

// Which detail subband of a level: 0 right of the low-pass part (high-pass along
// rows), 1 below it (high-pass along columns), 2 right of and below it.
enum Direction { kDirectionHorizontal = 0, kDirectionVertical = 1, kDirectionDiagonal = 2 };

class EnergyMap {
 public:
  // A new grey image of the map, each pixel 20 x value limited to 255: 3 when
  // image is null or *image is not, 4 when the image cannot be made (an empty map
  // included), else 0.
  int CreateBlurmap(_ksm_Image** image) const;
  // Builds the debug picture of the map (20 x value, limited to 255); writes nothing.
  void DumpImage(const std::string& path) const;

  int width = 0;
  int height = 0;
  std::vector<double> values;
};

class Subband {
 public:
  explicit Subband(Direction d) : direction(d) {}
  virtual ~Subband() = default;
  void SetData(const std::vector<double>& values, int w, int h);
  void CalcLogEnergy(double& out) const;
  // Blocks of blockSize samples overlapping by (int)(blockSize * overlap); each cell
  // ln(1 + block sum of squares / cells in the map). 0, pointing out at the map.
  int CalcBlockEnergyMap(int blockSize, double overlap, const EnergyMap*& out);

  Direction direction;
  std::vector<double> data;
  int width = 0;
  int height = 0;
  EnergyMap map;
};

class Band {
 public:
  explicit Band(int l) : level(l) {}
  ~Band();
  Band(const Band&) = delete;
  Band& operator=(const Band&) = delete;
  void Add(Subband* subband);  // takes ownership
  void CalcLogEnergy(double& out) const;
  int CalcBlockEnergyMap(int blockSize, const EnergyMap*& out, float overlap);

  int level;
  std::vector<Subband*> subbands;
  EnergyMap map;
};

class Coefficient {
 public:
  Coefficient() = default;
  virtual ~Coefficient();
  Coefficient(const Coefficient&) = delete;
  Coefficient& operator=(const Coefficient&) = delete;
  void Add(Band* band);  // takes ownership
  void CalcLogEnergy(int levels, double& out) const;
  // 0, or 12 when a band's map differs in size from the first one's.
  int CalcBlockEnergyMap(int levels, float overlap);
  // Root mean square of the top percent of the combined map's values; the largest
  // value when that share holds no value, 0 for an empty map.
  void CalcBlockEnergy(int percent, double& out) const;

  std::vector<Band*> bands;
  EnergyMap map;
};

class Cohen {
 public:
  enum AdjustRangeMode { kCopy = 0, kNormalize = 1, kAbsoluteByMax = 2, kClip = 3 };
  enum ImageType { kGray = 0, kPseudoColour = 1 };

  Cohen() = default;
  virtual ~Cohen() = default;
  // 2 for null pixels, else 0.
  int Initialize(const uint8_t* pixels, int width, int height);
  // levels 0 means maxLevel + 1. Returns 0.
  int ForwardTransform(int levels);
  int InverseTransform(int levels);
  // 3 when levels exceeds maxLevel, else 0.
  int GetCoefficient(int levels, Coefficient& out) const;
  // One-dimensional CDF 9/7 lifting over x[0..n); n below 2 is left as it is.
  static void forwardTransform(std::vector<double>& x, int n);
  static void inverseTransform(std::vector<double>& x, int n);

  // Debug helpers.
  int GetResult(std::vector<double>& out, AdjustRangeMode mode) const;
  int DumpImage(const std::vector<double>& values, const std::string& path, AdjustRangeMode mode,
                ImageType type) const;
  void PrintData() const;

  std::vector<double> data;
  std::vector<int> levelHeights;
  std::vector<int> levelWidths;
  int width = 0;
  int height = 0;
  int maxLevel = 0;
};

// Rates a grey image (one byte a pixel, stride = width). *blurMap must be null on
// entry and receives a new grey map (release with KsiuDispose). Images under 24
// pixels a side give scores -1.0 and no map. Results: 0; 2 for a null argument; 3
// for a non-null *blurMap or an image that is not grey with stride = width; 4 when
// memory runs out; 7 for null pixel data.
int CalcBlurScorer(const _ksm_Image* gray, _ksm_Image** blurMap, BlurScores* scores);
