// Checks against outside implementations: ImageMagick and netpbm read our picture
// files, numpy and FFTW give the same transforms, OpenCV the same convolutions and
// Gabor kernels, scikit-image the same HSV colours.
#include <fftw3.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "calib/convolution.h"
#include "calib/fourier.h"
#include "calib/gabor.h"
#include "calib/image_plane.h"
#include "gtest/gtest.h"
#include "pmlib/color_convert.h"

namespace {

using namespace kfacecore_VA;
using namespace kfacecore_VA::FOURIER;

// Names no other test process uses (ctest runs them side by side).
std::string Temp(const std::string& name) {
  // Joins the test temp directory, a fixed prefix, this process id and the caller's name, so
  // within one process the same name always gives the same path and a later write replaces the
  // earlier file.
  return testing::TempDir() + "/calib_oracle_" + std::to_string(getpid()) + "_" + name;
}

// Runs the oracle script; returns its exit status and leaves its output in `said`.
int Oracle(const std::string& args, std::string* said = nullptr) {
  // PROJECT_SOURCE_ROOT must expand to a string literal joined to the script path at compile time;
  // 2>&1 sends the script's error output down the pipe too, so it lands in the captured text.
  const std::string command = "/usr/bin/python3 " PROJECT_SOURCE_ROOT
                              "/calib/tests/oracles/calib_oracle.py " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  // If the shell cannot be started the caller gets -1, which fails every check that expects 0.
  if (pipe == nullptr) return -1;
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof(buf), pipe)) out += buf;
  // pclose gives the shell's wait status, not a bare exit code; callers only compare it with 0, so
  // any failure, including a script that cannot be started, reads as nonzero.
  int status = pclose(pipe);
  if (said) *said = out;
  // On failure the full command and everything the script printed go to stderr, so the test log
  // shows which comparison failed and why.
  if (status != 0) std::fprintf(stderr, "%s\n%s", command.c_str(), out.c_str());
  return status;
}

// Collects oracle commands and runs them in one interpreter.
class Batch {
 public:
  // Lines are kept newline-terminated in the order added; nothing runs until Run.
  void Add(const std::string& line) { lines_ += line + "\n"; }
  int Run(const std::string& name) {
    const std::string path = Temp(name + ".batch");
    // The unnamed stream is flushed and closed at the end of this statement, so the file is
    // complete before the script opens it.
    std::ofstream(path) << lines_;
    // One interpreter start handles every collected command, and the result is that single run's
    // status.
    return Oracle("batch " + path);
  }

 private:
  // Run does not clear this, so a second Run on the same object would submit the earlier commands
  // again.
  std::string lines_;
};

template <class T>
void Write(const std::string& path, const std::vector<T>& values) {
  // Dumps the elements as raw bytes in host order with no header; the script learns type and count
  // from its own arguments.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

template <class T>
std::vector<T> Read(const std::string& path, size_t count) {
  // Zero-filled first, so a missing or short file leaves zeros in the unread tail instead of
  // reporting an error.
  std::vector<T> values(count);
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(values.data()), count * sizeof(T));
  return values;
}

TEST(CalibOracle, PictureFilesAreReadByImageMagickAndNetpbm) {
  const std::string raw = Temp("astronaut.rgb"), png = Temp("astronaut.png"),
                    green_png = Temp("green.png");
  std::string said;
  // The script writes the raw RGB bytes and the two PNG references, then prints the width and
  // height parsed below.
  ASSERT_EQ(Oracle("astronaut " + raw + " " + png + " " + green_png, &said), 0);
  int w = 0, h = 0;
  std::istringstream(said) >> w >> h;
  // Only the width is checked here; the PPM header compared at the end also fixes the height at
  // 512.
  ASSERT_EQ(w, 512);
  std::vector<unsigned char> rgb = Read<unsigned char>(raw, static_cast<size_t>(w) * h * 3);

  MIPlane picture;
  ASSERT_EQ(picture.iInit(w, h, 4), 0);
  // Moves the packed RGB bytes into the picture's planes; the final check then requires the PPM
  // writer to interleave them back exactly.
  ASSERT_EQ(picture.iCopyPixel(rgb.data(), w, h), 0);
  const std::string ppm = Temp("planes.ppm"), pgm = Temp("green.pgm"),
                    packed_ppm = Temp("packed.ppm"), packed_pgm = Temp("packed.pgm");
  // The const_cast only adapts the path to the char* parameter these savers take.
  ASSERT_EQ(picture.iSavePPM(const_cast<char*>(ppm.c_str())), 0);
  // Plane 0 is compared with the green reference, so the test expects that plane to hold the green
  // samples.
  ASSERT_EQ(picture.pGetConstImagePlane(0)->iSavePGM(const_cast<char*>(pgm.c_str())), 0);
  ASSERT_EQ(save_ppm(rgb.data(), w, h, packed_ppm.c_str()), 0);
  std::vector<unsigned char> green(static_cast<size_t>(w) * h);
  // Green is every third byte from offset 1: pixel 2, for instance, reads rgb[7].
  for (size_t i = 0; i < green.size(); ++i) green[i] = rgb[3 * i + 1];
  ASSERT_EQ(save_pgm(green.data(), w, h, packed_pgm.c_str()), 0);

  Batch batch;
  // The plane-based and packed writers are each checked against the same colour and green
  // references.
  batch.Add("compare " + ppm + " " + png);
  batch.Add("compare " + packed_ppm + " " + png);
  batch.Add("compare " + pgm + " " + green_png);
  batch.Add("compare " + packed_pgm + " " + green_png);
  EXPECT_EQ(batch.Run("pictures"), 0);

  // The PPM's pixel bytes are the packed source bytes.
  std::ifstream in(ppm, std::ios::binary);
  // Reads the whole file as bytes; the empty braces are the end iterator.
  std::string file((std::istreambuf_iterator<char>(in)), {});
  const std::string header = "P6\n512 512\n255\n";
  // For 512 x 512 the body is 786432 bytes, so the file must be exactly the header plus the
  // pixels, with no padding or trailing data.
  ASSERT_EQ(file.size(), header.size() + rgb.size());
  EXPECT_EQ(0, std::memcmp(file.data() + header.size(), rgb.data(), rgb.size()));
}

void FftwReference(int W, int H, const std::vector<float>& re, const std::vector<float>& im,
                   int sign, std::vector<float>* out_re, std::vector<float>* out_im) {
  fftwf_complex* data = fftwf_alloc_complex(static_cast<size_t>(W) * H);
  for (int i = 0; i < W * H; ++i) {
    data[i][0] = re[i];
    data[i][1] = im[i];
  }
  // H is the slower dimension, matching the row-major layout of re and im. FFTW_ESTIMATE plans
  // without trial runs, which under FFTW_MEASURE would overwrite the already filled data.
  fftwf_plan plan = fftwf_plan_dft_2d(H, W, data, data, sign, FFTW_ESTIMATE);
  fftwf_execute(plan);
  fftwf_destroy_plan(plan);
  out_re->resize(W * H);
  out_im->resize(W * H);
  // FFTW's backward transform is unnormalised, so it is divided by the element count to compare
  // with ifft2; for 4 x 1024 the factor is 1/4096.
  const float scale = sign == FFTW_BACKWARD ? 1.0f / (W * H) : 1.0f;
  for (int i = 0; i < W * H; ++i) {
    (*out_re)[i] = data[i][0] * scale;
    (*out_im)[i] = data[i][1] * scale;
  }
  fftwf_free(data);
}

TEST(CalibOracle, TransformsAgreeWithNumpyAndFftw) {
  // The sizes include a single point, wide and tall rectangles, and 1024 x 1024.
  struct Size {
    int W, H;
  } sizes[] = {{1, 1}, {2, 8}, {16, 4}, {64, 64}, {256, 128}, {1024, 1024}, {4, 1024}};
  // Fixed seed, so every run transforms the same inputs.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-100, 100);
  Batch batch;
  for (const Size& s : sizes) {
    const size_t n = static_cast<size_t>(s.W) * s.H;
    // n real parts followed by n imaginary parts, the layout written for the script.
    std::vector<float> in(2 * n);
    for (auto& v : in) v = u(rng);
    for (int inverse = 0; inverse < 2; ++inverse) {
      // Fresh copies on each pass, because fft2 and ifft2 overwrite their arguments.
      std::vector<float> re(in.begin(), in.begin() + n), im(in.begin() + n, in.end());
      ASSERT_EQ(inverse ? ifft2(s.W, s.H, re.data(), im.data()) : fft2(s.W, s.H, re.data(), im.data()), 1);
      // The result is stored in the same real-then-imaginary layout as the input.
      std::vector<float> out(re);
      out.insert(out.end(), im.begin(), im.end());
      const std::string tag = std::to_string(s.W) + "x" + std::to_string(s.H) + (inverse ? "i" : "f");
      const std::string in_path = Temp("fft_in_" + tag), out_path = Temp("fft_out_" + tag);
      Write(in_path, in);
      Write(out_path, out);
      // The numpy comparison is only queued here; it runs once for all sizes at the end.
      batch.Add(std::string(inverse ? "fft ifft2 " : "fft fft2 ") + std::to_string(s.W) + " " +
                std::to_string(s.H) + " " + in_path + " " + out_path);

      std::vector<float> fre, fim;
      FftwReference(s.W, s.H, std::vector<float>(in.begin(), in.begin() + n),
                    std::vector<float>(in.begin() + n, in.end()),
                    inverse ? FFTW_BACKWARD : FFTW_FORWARD, &fre, &fim);
      float largest = 0, error = 0;
      for (size_t i = 0; i < n; ++i) {
        // The error is taken against the largest output magnitude, so the bound scales with the
        // data.
        largest = std::max(largest, std::hypot(fre[i], fim[i]));
        error = std::max(error, std::hypot(fre[i] - re[i], fim[i] - im[i]));
      }
      // The allowance grows with the log of the size and with the longer side: for 64 x 64, 5e-7 x
      // (12 + 1) + 2e-9 x 64 is about 6.6e-6 times the largest magnitude, and a 1 x 1 transform
      // still gets about 5e-7.
      const float bound =
          (5e-7f * (std::log2(static_cast<float>(n)) + 1) + 2e-9f * std::max(s.W, s.H)) * largest;
      EXPECT_LE(error, bound) << s.W << "x" << s.H << (inverse ? " inverse" : "");
    }
  }
  EXPECT_EQ(batch.Run("fft"), 0);
}

TEST(CalibOracle, PaddedTransformAndShiftAgreeWithNumpy) {
  // A 5 x 3 picture with bytes i x 17, from 0 to 238, so no two pixels share a value.
  std::vector<unsigned char> picture(5 * 3);
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<unsigned char>(i * 17);
  const std::string pic_path = Temp("pad_pic.u8"), out_path = Temp("pad_out.f32");
  Write(pic_path, picture);
  std::vector<float> re(16 * 8), im(16 * 8);
  // This overload reads the 5 x 3 bytes and fills a 16 x 8 transform; the :5:3 suffix passed below
  // tells the script the picture's own size.
  ASSERT_EQ(fft2(5, 3, picture.data(), 16, 8, re.data(), im.data()), 1);
  std::vector<float> out(re);
  out.insert(out.end(), im.begin(), im.end());
  Write(out_path, out);
  EXPECT_EQ(Oracle("fft padded 16 8 " + pic_path + ":5:3 " + out_path), 0);

  std::vector<float> grid(8 * 6);
  // Each cell holds its own index, so the shifted output shows where every value came from.
  for (size_t i = 0; i < grid.size(); ++i) grid[i] = static_cast<float>(i);
  Write(Temp("shift_in.f32"), grid);
  fftshift(8, 6, grid.data());
  Write(Temp("shift_out.f32"), grid);
  // Temp rebuilds the same paths from the same names, so these are the files just written.
  EXPECT_EQ(Oracle("shift 8 6 " + Temp("shift_in.f32") + " " + Temp("shift_out.f32")), 0);
}

TEST(CalibOracle, ConvolutionsAgreeWithOpenCv) {
  std::mt19937 rng(5);
  // The shapes are odd, even, single-row, single-column and non-square; 17 x 13 is larger than the
  // 12 x 9 picture.
  struct Kernel {
    int kc, kr;
  } kernels[] = {{3, 3}, {9, 1}, {1, 8}, {5, 4}, {9, 9}, {17, 13}};
  const int W = 12, H = 9;
  std::vector<unsigned char> picture(W * H);
  for (auto& p : picture) p = static_cast<unsigned char>(rng() % 256);
  std::vector<float> fpicture(W * H);
  // Float picture values are whole numbers over 7 minus 50, from -50 to about 92.7, so they
  // include negatives.
  for (auto& p : fpicture) p = static_cast<float>(rng() % 1000) / 7.0f - 50.0f;
  Write(Temp("conv_pic.u8"), picture);
  Write(Temp("conv_pic.f32"), fpicture);
  std::uniform_real_distribution<float> u(-1, 1);
  Batch batch;
  int case_number = 0;
  for (const Kernel& k : kernels) {
    std::vector<float> kernel(k.kc * k.kr);
    for (auto& v : kernel) v = u(rng);
    // Named by the case count before this kernel's cases: each kernel adds 12 cases, so the names
    // run 0, 12, 24 and so on and never clash.
    const std::string kernel_path = Temp("conv_kernel_" + std::to_string(case_number));
    Write(kernel_path, kernel);
    // Four rule values by three steps give 12 cases per kernel, each producing three outputs, from
    // Conv2, Conv2UCABS and ConvF2UCABS.
    for (int rule = 0; rule <= 3; ++rule) {
      for (int step : {1, 2, -1}) {
        const std::string args = std::to_string(W) + " " + std::to_string(H) + " " +
                                 std::to_string(k.kc) + " " + std::to_string(k.kr) + " " +
                                 std::to_string(rule) + " " + std::to_string(step) + " ";
        // Pre-increment numbers the outputs from 1 to 72.
        const std::string out_base = Temp("conv_out_" + std::to_string(++case_number));
        std::vector<float> out(W * H);
        Conv2(W, H, picture.data(), out.data(), kernel.data(), k.kc, k.kr, rule, step);
        Write(out_base + ".f32", out);
        batch.Add("conv " + args + Temp("conv_pic.u8") + " " + kernel_path + " " + out_base +
                  ".f32 float8");
        std::vector<unsigned char> out8(W * H);
        Conv2UCABS(W, H, picture.data(), out8.data(), kernel.data(), k.kc, k.kr, rule, step);
        Write(out_base + ".u8", out8);
        batch.Add("conv " + args + Temp("conv_pic.u8") + " " + kernel_path + " " + out_base +
                  ".u8 abs8");
        // out8 is reused; the previous result was already written to its own file.
        ConvF2UCABS(W, H, fpicture.data(), out8.data(), kernel.data(), k.kc, k.kr, rule, step);
        Write(out_base + ".fu8", out8);
        batch.Add("conv " + args + Temp("conv_pic.f32") + " " + kernel_path + " " + out_base +
                  ".fu8 abs8float");
      }
    }
  }
  // Odd tap counts; 15 exceeds both sides of the picture.
  for (int n : {3, 9, 15}) {
    std::vector<float> kx(n), ky(n), out(W * H);
    for (auto& v : kx) v = u(rng);
    for (auto& v : ky) v = u(rng);
    ApplySeparableFilter(n, kx.data(), ky.data(), W, H, picture.data(), out.data());
    const std::string base = Temp("sep_" + std::to_string(n));
    Write(base + "_kx", kx);
    Write(base + "_ky", ky);
    Write(base + "_out", out);
    batch.Add("separable " + std::to_string(W) + " " + std::to_string(H) + " " +
              std::to_string(n) + " " + Temp("conv_pic.u8") + " " + base + "_kx " + base +
              "_ky " + base + "_out");
  }
  EXPECT_EQ(batch.Run("conv"), 0);
}

TEST(CalibOracle, EngineGaborKernelsAreScaledOpenCvKernels) {
  Batch batch;
  for (int k = 2; k <= 5; ++k) {
    GaborFilter g;
    g.SetNumOfOrientations(1);
    // Four orientations, k x pi/4 for k from 2 to 5, with pi rounded to seven digits.
    const float theta = static_cast<float>(k) * 3.141592f / 4;
    g.SetOrientations(&theta, 1);
    g.SetNumOfFrequencies(1);
    const float v = 0.14285715f;
    g.SetFrequencies(&v, 1);
    // A 9 x 9 kernel, hence the 81 values copied from each part.
    const int32_t side = 9;
    g.SetRows(&side, 1);
    g.SetCols(&side, 1);
    g.Init();
    ASSERT_NE(g.pKernels, nullptr);
    const std::string base = Temp("gabor_" + std::to_string(k));
    // Parts 0 and 1 of kernel (0, 0) are saved as the real and imaginary files.
    Write(base + "_re", std::vector<float>(g.GetGaborKernel(0, 0, 0), g.GetGaborKernel(0, 0, 0) + 81));
    Write(base + "_im", std::vector<float>(g.GetGaborKernel(0, 0, 1), g.GetGaborKernel(0, 0, 1) + 81));
    char args[128];
    // %.9g prints enough significant digits for a float to read back to the same value, so the
    // script builds its kernel from the exact inputs.
    std::snprintf(args, sizeof(args), "gabor %.9g %.9g ", v, theta);
    batch.Add(args + base + "_re " + base + "_im");
  }
  EXPECT_EQ(batch.Run("gabor"), 0);
}

TEST(CalibOracle, Rgb2HsvOverEveryColour) {
  // Three int16 values for each of the 2^24 colours, about 96 MiB, removed after the check.
  std::vector<int16_t> hsv(3u << 24);
  for (uint32_t c = 0; c < (1u << 24); ++c) {
    int h, s, v;
    // Red is the top byte of c, green the middle byte, blue the low byte.
    rgb2hsv(c >> 16, (c >> 8) & 255, c & 255, &h, &s, &v);
    // Each result is narrowed to int16, the element type the script reads.
    hsv[3 * c] = static_cast<int16_t>(h);
    hsv[3 * c + 1] = static_cast<int16_t>(s);
    hsv[3 * c + 2] = static_cast<int16_t>(v);
  }
  const std::string path = Temp("hsv.i16");
  Write(path, hsv);
  EXPECT_EQ(Oracle("hsv " + path), 0);
  std::remove(path.c_str());
}

}  // namespace
