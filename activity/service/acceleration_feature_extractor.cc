/*
 * Turns a stream of three-axis acceleration samples into the feature vector of the extractor
 * declared in the header, with one Process call per sample. Each axis goes into an OnlineMedian
 * window that estimates gravity. A delayed raw sample is split against that gravity into a
 * nine-float GVH record, the GVH ring is reduced to a nine-float VAJ record, and featureStage
 * transforms each VAJ channel with the FFT and adds pairwise statistics. All rings and their
 * indices advance together at the end of every Process call, and the first call fills every window
 * with its sample.
 */
#include "activity/service/acceleration_feature_extractor.h"

#include <cmath>
#include <cstring>
#include <new>

#include "activity/service/elfe/math_util.h"
#include "platform/alloc.h"

template <class T>
OnlineMedian<T>::OnlineMedian(int n) : n_(n > 0 ? n : 1) {
  ring_ = static_cast<T*>(platform::Calloc(n_, sizeof(T)));
  sorted_ = static_cast<T*>(platform::Calloc(n_, sizeof(T)));
}

template <class T>
OnlineMedian<T>::~OnlineMedian() {
  platform::Free(ring_);
  platform::Free(sorted_);
}

// Bisection: the position of an equal element, else where v would go (0 .. n).
template <class T>
int OnlineMedian<T>::find(T v) const {
  int lo = 0, hi = n_ - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    if (v > sorted_[mid]) lo = mid + 1;
    else if (v < sorted_[mid]) hi = mid - 1;
    else return mid;
  }
  // When v is larger than every element, lo ends at n_, one past the array; push clamps that only
  // for the leaving value.
  return lo;
}

template <class T>
int OnlineMedian<T>::push(T x) {
  // Non-finite values are refused before either array is touched, so the window always holds its
  // last n_ finite values.
  if (!std::isfinite(x)) return -1;
  // index_ is the slot of the oldest value, which this push replaces; its sorted position must be
  // found before sorted_ changes.
  int from = find(ring_[index_]);
  if (from > n_ - 1) from = n_ - 1;  // the leaving value is always present; stay inside
  const int to = find(x);
  // The leaving value's slot is reused: the elements between it and x's insertion point shift one
  // place toward it. Example: with sorted {1,3,5,7}, leaving 3 (from 1) and x = 6 (to 3), 5 moves
  // to index 1 and 6 goes to index 2, giving {1,5,6,7}.
  if (from < to) {
    std::memmove(sorted_ + from, sorted_ + from + 1, sizeof(T) * (to - 1 - from));
    sorted_[to - 1] = x;
  } else if (from > to) {
    std::memmove(sorted_ + to + 1, sorted_ + to, sizeof(T) * (from - to));
    sorted_[to] = x;
  } else {
    sorted_[to] = x;
  }
  ring_[index_] = x;
  // The ring advances one slot per accepted push and wraps after n_.
  index_ = (index_ + 1) % n_;
  return 0;
}

// Explicit instantiation makes the float member definitions in this file available to other files.
template class OnlineMedian<float>;

AccelerationFeatureExtractorVol11* AccelerationFeatureExtractorVol11::create(int bufSize, int mask,
                                                                             const float* tables) {
  // l3 is the FFT length and must be a power of two from 64 to 65536; integer division means
  // bufSize 128 and 129 both give 64.
  const int l3 = bufSize / 2;
  if (l3 < 64 || (l3 & (l3 - 1)) != 0 || l3 > (1 << 16)) return nullptr;
  // AllocationShouldFail lets a test force allocation failure. An object whose buffers did not all
  // allocate is deleted, so the caller gets either a complete extractor or null.
  AccelerationFeatureExtractorVol11* e =
      platform::AllocationShouldFail() ? nullptr : new (std::nothrow) AccelerationFeatureExtractorVol11(bufSize, mask, tables);
  if (e != nullptr && !e->valid()) {
    delete e;
    e = nullptr;
  }
  return e;
}

// The mask is decoded by division: bit 0 chooses mean or central-median gravity, bits 1-2 choose
// the V-triplet mode, and bits 3 to 8 are single flags. Example: mask 13 gives bit0_ 1, mode_ 2,
// bit3_ 1 and all others 0. With B = 256 the lengths are L1 = 63, L2 = 127 and L3 = 128.
AccelerationFeatureExtractorVol11::AccelerationFeatureExtractorVol11(int bufSize, int mask, const float* tables)
    : mask_(mask),
      bit0_(mask % 2),
      mode_((mask / 2) % 4),
      bit3_((mask / 8) % 2),
      bit4_((mask / 16) % 2),
      bit5_((mask / 32) % 2),
      bit6_((mask / 64) % 2),
      bit7_((mask / 128) % 2),
      bit8_((mask / 256) % 2),
      bufSize_(bufSize),
      l1_(bufSize / 4 - 1),
      l2_(bufSize / 2 - 1),
      l3_(bufSize / 2),
      tables_(tables) {
  for (int a = 0; a < 3; ++a) {
    // Each axis gets its own L2-sample median window. A window whose arrays failed to allocate is
    // deleted, so valid() sees null.
    median_[a] = platform::New<OnlineMedian<float>>(l2_);
    if (median_[a] != nullptr && !median_[a]->valid()) {
      delete median_[a];
      median_[a] = nullptr;
    }
  }
  delay_ = static_cast<float*>(platform::Calloc(l1_ * 3, sizeof(float)));
  gvh_ = static_cast<float*>(platform::Calloc(l2_ * 9, sizeof(float)));
  vaj_ = static_cast<float*>(platform::Calloc(l3_ * 9, sizeof(float)));
  int err = -1;
  // err is preset to -1, and the FFT object is kept only if its constructor reports 0 through err.
  fft_ = platform::New<elfe::FFTUtil>(static_cast<unsigned>(l3_), &err);
  if (fft_ != nullptr && err != 0) {
    delete fft_;
    fft_ = nullptr;
  }
  // work_ is the only buffer that is not zeroed; it serves as scratch for RealToPerm.
  work_ = static_cast<elfe::ComplexNumber*>(platform::Malloc(sizeof(elfe::ComplexNumber) * (l3_ + 1)));
  windowed_ = static_cast<float*>(platform::Calloc(l3_, sizeof(float)));
  spectrum_ = static_cast<float*>(platform::Calloc(l3_, sizeof(float)));
  channels_ = static_cast<float*>(platform::Calloc(9 * l3_, sizeof(float)));
}

bool AccelerationFeatureExtractorVol11::valid() const {
  return median_[0] && median_[1] && median_[2] && delay_ && gvh_ && vaj_ && fft_ && work_ && windowed_ &&
         spectrum_ && channels_;
}

AccelerationFeatureExtractorVol11::~AccelerationFeatureExtractorVol11() {
  for (OnlineMedian<float>* m : median_) delete m;
  platform::Free(delay_);
  platform::Free(gvh_);
  platform::Free(vaj_);
  delete fft_;
  platform::Free(work_);
  platform::Free(windowed_);
  platform::Free(spectrum_);
  platform::Free(channels_);
}

namespace {
// Squares summed in single precision, the root in double; a non-positive square is 0.
float norm3(float x, float y, float z) {
  const float s = x * x + y * y + z * z;
  return s > 0.0f ? static_cast<float>(std::sqrt(static_cast<double>(s))) : 0.0f;
}
}  // namespace

void AccelerationFeatureExtractorVol11::Process(const float* acc, float* gvhOut, float* vajOut, float* features) {
  // On the first sample every window is primed with that sample. L2 - 1 pushes here plus the push
  // below fill each median window, and every delay slot gets the sample, so the outputs start from
  // a steady state rather than from zeros.
  if (first_) {
    for (int a = 0; a < 3; ++a)
      for (int k = 0; k < l2_ - 1; ++k) median_[a]->push(acc[a]);
    for (int k = 0; k < l1_; ++k) std::memcpy(delay_ + 3 * k, acc, 3 * sizeof(float));
  }
  for (int a = 0; a < 3; ++a) median_[a]->push(acc[a]);

  float g[3];
  for (int a = 0; a < 3; ++a) {
    float s = 0.0f;
    // With bit0_ set, gravity is the plain mean of the window in arrival order. With it clear,
    // gravity is the mean of the seven sorted values around the median: L2 = 127 gives m = 63 and
    // indices 60 .. 66.
    if (bit0_) {
      const float* r = median_[a]->ring();
      for (int k = 0; k < l2_; ++k) s += r[k];
      g[a] = s / static_cast<float>(l2_);
    } else {
      const float* srt = median_[a]->sorted();
      const int m = l2_ >> 1;
      for (int k = m - 3; k <= m + 3; ++k) s += srt[k];
      g[a] = s / 7.0f;
    }
  }
  // delayIndex_ holds the sample pushed L1 calls ago, which is the middle of the median window.
  // With B = 256 that sample is 63 samples old, and the centre of the 127-sample window is also 63
  // samples back.
  const float* a = delay_ + 3 * delayIndex_;
  float gg = 0.0f, aa = 0.0f, ga = 0.0f;
  for (int k = 0; k < 3; ++k) {
    gg += g[k] * g[k];
    aa += a[k] * a[k];
    ga += g[k] * a[k];
  }
  // cosv is the cosine of the angle between g and a, computed in double; it stays 0 when either
  // vector is zero.
  float cosv = 0.0f;
  if (aa > 0.0f && gg > 0.0f)
    cosv = static_cast<float>(ga / (std::sqrt(static_cast<double>(gg)) * std::sqrt(static_cast<double>(aa))));

  // A GVH record holds g, then a V triplet chosen by mode_, then an H triplet built from a and
  // cosv as chosen by bit3_.
  float* rec = gvh_ + 9 * gvhIndex_;
  for (int k = 0; k < 3; ++k) {
    rec[k] = g[k];
    switch (mode_) {
      case 0: rec[3 + k] = cosv * g[k]; break;
      case 1: rec[3 + k] = static_cast<float>(g[k] * (1.0 - cosv)); break;
      case 2: rec[3 + k] = cosv * a[k]; break;
      default: rec[3 + k] = a[k]; break;
    }
    rec[6 + k] = bit3_ ? static_cast<float>(a[k] * (1.0 - cosv)) : a[k] - cosv * g[k];
  }
  if (gvhOut != nullptr) std::memcpy(gvhOut, rec, 9 * sizeof(float));
  // On the first call the record is copied into every other GVH slot, so the window means below
  // see no zero records.
  if (first_)
    for (int k = 0; k < l2_; ++k)
      if (k != gvhIndex_) std::memcpy(gvh_ + 9 * k, rec, 9 * sizeof(float));

  float* v = vaj_ + 9 * vajIndex_;
  // gvhIndex_ holds the newest record, so index + 1 is the oldest, and adding L2/2 reaches the
  // window centre; before is the record one step older. With L2 = 127 the centre lies 63 records
  // after the oldest.
  const float* centre = gvh_ + 9 * ((gvhIndex_ + l2_ / 2 + 1) % l2_);
  const float* before = gvh_ + 9 * ((gvhIndex_ + l2_ / 2) % l2_);
  // For each triplet, the VAJ record stores the norm of the triplet's mean over all L2 records,
  // the norm of the centre record and the norm of the change into the centre.
  for (int t = 0; t < 3; ++t) {
    float m[3];
    for (int e = 0; e < 3; ++e) {
      float s = 0.0f;
      for (int k = 0; k < l2_; ++k) s += gvh_[9 * k + 3 * t + e];
      m[e] = s / static_cast<float>(l2_);
    }
    v[t] = norm3(m[0], m[1], m[2]);
    const float* c = centre + 3 * t;
    const float* p = before + 3 * t;
    v[3 + t] = norm3(c[0], c[1], c[2]);
    v[6 + t] = norm3(c[0] - p[0], c[1] - p[1], c[2] - p[2]);
  }
  if (vajOut != nullptr) std::memcpy(vajOut, v, 9 * sizeof(float));
  if (first_)
    for (int k = 0; k < l3_; ++k)
      if (k != vajIndex_) std::memcpy(vaj_ + 9 * k, v, 9 * sizeof(float));

  // featureStage reads vaj_ before the indices advance, so at that point vajIndex_ still marks the
  // newest record.
  if (features != nullptr) featureStage(features);

  // The current sample goes into the delay slot just read, which makes it the oldest again. Then
  // all three rings advance and first_ is cleared.
  std::memcpy(delay_ + 3 * delayIndex_, acc, 3 * sizeof(float));
  delayIndex_ = (delayIndex_ + 1) % l1_;
  gvhIndex_ = (gvhIndex_ + 1) % l2_;
  vajIndex_ = (vajIndex_ + 1) % l3_;
  first_ = 0;
}

void AccelerationFeatureExtractorVol11::featureStage(float* features) {
  using elfe::MathUtil;
  // Each of the nine VAJ channels yields a 21-value block at features[21c]: 16 bands in 0-15, DC
  // or mean in 16, spread in 17, centroid in 18, minimum in 19 and maximum in 20. bit6_ removes
  // the channel mean before windowing and leaves bin 0 out of s.
  const int n = l3_, h = n / 2, b = bit6_;
  const float* perm = windowed_;  // the spectrum overwrites the windowed input
  for (int c = 0; c < 9; ++c) {
    float* x = channels_ + c * n;
    // Starting at vajIndex_ + 1 copies the ring oldest first, so x[n-1] is the newest record.
    for (int i = 0; i < n; ++i) x[i] = vaj_[9 * ((vajIndex_ + 1 + i) % n) + c];
    float mn = 1e37f, mx = -1e37f, sum = 0.0f;
    for (int i = 0; i < n; ++i) {
      if (x[i] < mn) mn = x[i];
      if (x[i] > mx) mx = x[i];
      sum += x[i];
    }
    const float offset = b ? -sum / static_cast<float>(n) : 0.0f;
    // A periodic Hann window whose weights run from i + 1 = 1 to N: the newest
    // record gets weight 0, the oldest a small positive one.
    for (int i = 0; i < n; ++i) {
      const double w = 0.5 - 0.5 * std::cos(2.0 * (i + 1) * 3.1415926 / n);
      windowed_[i] = static_cast<float>((x[i] + offset) * w);
    }
    // The transform works in place. mag reads perm[0] as bin 0, perm[1] as bin h, and the pair 2k,
    // 2k+1 as the real and imaginary parts of every other bin.
    fft_->RealToPerm(windowed_, windowed_, work_);
    float* s = spectrum_;
    auto mag = [&](int k) -> float {
      if (k == 0) return std::fabs(perm[0]);
      if (k == h) return std::fabs(perm[1]);
      return static_cast<float>(std::sqrt(static_cast<double>(perm[2 * k]) * perm[2 * k] +
                                          static_cast<double>(perm[2 * k + 1]) * perm[2 * k + 1]));
    };
    // s holds the magnitudes of bins b .. h at s[0 .. h-b]. In both cases the sums below cover
    // bins 1 .. h, each weighted by its index j into s.
    for (int k = b; k <= h; ++k) s[k - b] = mag(k);
    double total = 0.0, weighted = 0.0;
    for (int j = 1 - b; j <= h - b; ++j) {
      total += s[j];
      weighted += s[j] * static_cast<float>(j);
    }
    // spread is the population standard deviation of those h magnitudes around their mean; the
    // centroid is the magnitude-weighted mean index.
    const double mean = total / h;
    double spread = 0.0;
    for (int j = 1 - b; j <= h - b; ++j) spread += (s[j] - mean) * (s[j] - mean);
    float* blk = features + 21 * c;
    blk[17] = static_cast<float>(spread > 0.0 ? std::sqrt(spread / h) : 0.0);
    blk[18] = static_cast<float>(total > 0.0 ? weighted / total : 0.0);
    blk[19] = mn;
    blk[20] = mx;
    if (b) {
      blk[16] = sum / static_cast<float>(n);
    } else {
      // Without the mean shift, the DC magnitude becomes value 16 of the block and is then zeroed,
      // so the bands do not count it.
      blk[16] = s[0];
      s[0] = 0.0f;
    }
    if (bit5_) {
      // Bands by bin number: 4 single bins, 4 pairs, 4 groups of four, 4 of eight.
      auto band = [&](int firstBin, int width) {
        return static_cast<float>(MathUtil::Average(s + firstBin - b, static_cast<unsigned>(width), nullptr));
      };
      for (int e = 0; e < 4; ++e) {
        blk[e] = band(1 + e, 1);
        blk[4 + e] = band(5 + 2 * e, 2);
        blk[8 + e] = band(13 + 4 * e, 4);
        blk[12 + e] = n >= 128 ? band(29 + 8 * e, 8) : 0.0f;
      }
    } else {
      // Otherwise, 16 equal bands of n/32 entries cover s[0 .. n/2 - 1]; with n = 128 each band is
      // 4 entries wide.
      const int w = n / 32;
      for (int e = 0; e < 16; ++e)
        blk[e] = static_cast<float>(MathUtil::Average(s + e * w, static_cast<unsigned>(w), nullptr));
    }
  }

  float means[9];
  for (int c = 0; c < 9; ++c) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += channels_[c * n + i];
    means[c] = sum / static_cast<float>(n);
  }
  float p[9][9];
  // Pair values start after the nine 21-value blocks (9 x 21 = 189): 45 values for r ≤ c, then 36
  // for r < c, ending at 270.
  int out = 189;
  for (int r = 0; r < 9; ++r)
    for (int c = r; c < 9; ++c) {
      const float* xr = channels_ + r * n;
      const float* xc = channels_ + c * n;
      float acc = 0.0f;
      // With bit4_ set, the value is the root mean square of the product of the two channels; with
      // it clear, it is the covariance with population normalisation. The diagonal entries feed
      // the normalised values below.
      if (bit4_) {
        for (int i = 0; i < n; ++i) {
          const float q = xr[i] * xc[i];
          acc += q * q;
        }
        p[r][c] = static_cast<float>(std::sqrt(static_cast<double>(acc / static_cast<float>(n))));
      } else {
        for (int i = 0; i < n; ++i) acc += (xr[i] - means[r]) * (xc[i] - means[c]);
        p[r][c] = acc / static_cast<float>(n);
      }
      features[out++] = p[r][c];
    }
  for (int r = 0; r < 9; ++r)
    for (int c = r + 1; c < 9; ++c) {
      float q = 0.0f;
      // With bit4_ set, the value is the squared pair value over the product of the two diagonal
      // values; with it clear, it is the correlation coefficient. A zero diagonal gives 0.
      if (bit4_) {
        const float d = p[r][r] * p[c][c];
        q = d > 0.0f ? p[r][c] * p[r][c] / d : 0.0f;
      } else if (p[r][r] > 0.0f && p[c][c] > 0.0f) {
        q = static_cast<float>(p[r][c] / (std::sqrt(static_cast<double>(p[r][r])) * std::sqrt(static_cast<double>(p[c][c]))));
      }
      features[out++] = q;
    }

  // Normalisation runs only when all of these conditions hold. tables holds means and then scales,
  // for B = 256 at offset 0 and for B = 128 at offset 540, and each feature becomes (value - mean)
  // x scale.
  if (bit8_ && mask_ == 375 && tables_ != nullptr && (bufSize_ == 256 || bufSize_ == 128)) {
    const float* mean = tables_ + (bufSize_ == 256 ? 0 : 2 * kFeatureCount);
    const float* scale = mean + kFeatureCount;
    for (int i = 0; i < kFeatureCount; ++i) features[i] = (features[i] - mean[i]) * scale[i];
  }
}
