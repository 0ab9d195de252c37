// A synthetic 55-point shape model for the shape-fit and locator tests: a centred mean
// face and orthonormal modes orthogonal to the mean's similarity motions (scale and
// rotation of the mean, the two translations), so that a shape built from the model,
// moved by a similarity, fits back to a known answer.
#pragma once

#include <cmath>
#include <random>
#include <vector>

#include "face/face_shape_fit.h"

namespace shape_test {

constexpr int kN = AllPartsProcess::kPointCount;

struct SyntheticModel {
  std::vector<float> basis;  // 2N x K row-major
  std::vector<float> mean;   // 2N
  std::vector<float> eigenvalues;
  ShapeModelDescriptor descriptor;
  int k = 0;
};

inline void Orthonormalise(std::vector<std::vector<double>>& vs) {
  for (size_t i = 0; i < vs.size(); ++i) {
    for (size_t j = 0; j < i; ++j) {
      double dot = 0;
      for (size_t r = 0; r < vs[i].size(); ++r) dot += vs[i][r] * vs[j][r];
      for (size_t r = 0; r < vs[i].size(); ++r) vs[i][r] -= dot * vs[j][r];
    }
    double norm = 0;
    for (double v : vs[i]) norm += v * v;
    norm = std::sqrt(norm);
    for (double& v : vs[i]) v /= norm;
  }
}

// Mean: points on an oval of radii 45 and 58 with a wobble, centred on 0.
inline void Build(SyntheticModel* m, int k, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> mean(2 * kN);
  double sx = 0, sy = 0;
  for (int i = 0; i < kN; ++i) {
    const double t = 2 * M_PI * i / kN;
    mean[2 * i] = 45 * std::cos(t) + 6 * u(rng);
    mean[2 * i + 1] = 58 * std::sin(t) + 6 * u(rng);
    sx += mean[2 * i];
    sy += mean[2 * i + 1];
  }
  for (int i = 0; i < kN; ++i) {
    mean[2 * i] -= sx / kN;
    mean[2 * i + 1] -= sy / kN;
  }
  std::vector<std::vector<double>> vs;
  std::vector<double> rotated(2 * kN), ones_x(2 * kN, 0), ones_y(2 * kN, 0);
  for (int i = 0; i < kN; ++i) {
    rotated[2 * i] = -mean[2 * i + 1];
    rotated[2 * i + 1] = mean[2 * i];
    ones_x[2 * i] = 1;
    ones_y[2 * i + 1] = 1;
  }
  vs.push_back(mean);
  vs.push_back(rotated);
  vs.push_back(ones_x);
  vs.push_back(ones_y);
  for (int j = 0; j < k; ++j) {
    std::vector<double> v(2 * kN);
    for (double& x : v) x = u(rng);
    vs.push_back(v);
  }
  Orthonormalise(vs);
  m->k = k;
  m->basis.assign(2 * kN * k, 0.0f);
  for (int r = 0; r < 2 * kN; ++r)
    for (int j = 0; j < k; ++j) m->basis[r * k + j] = static_cast<float>(vs[4 + j][r]);
  m->mean.assign(mean.begin(), mean.end());
  m->eigenvalues.resize(k);
  for (int j = 0; j < k; ++j) m->eigenvalues[j] = static_cast<float>(100.0 / (1 + j));
  m->descriptor = ShapeModelDescriptor{k, kN, m->basis.data(), m->mean.data(), m->eigenvalues.data(), 0};
}

// The model shape mean + basis * b (double).
inline std::vector<double> Shape(const SyntheticModel& m, const std::vector<double>& b) {
  std::vector<double> s(2 * kN);
  for (int r = 0; r < 2 * kN; ++r) {
    double v = m.mean[r];
    for (int j = 0; j < m.k; ++j) v += static_cast<double>(m.basis[r * m.k + j]) * b[j];
    s[r] = v;
  }
  return s;
}

// Model frame to face-box fractions: about 1/250 of a unit, turned, near the centre.
inline void ToFace(const std::vector<double>& s, double angle, double scale, double tx, double ty,
                   std::vector<double>* out) {
  out->resize(s.size());
  const double a = scale * std::cos(angle), b = scale * std::sin(angle);
  for (size_t i = 0; i < s.size() / 2; ++i) {
    (*out)[2 * i] = a * s[2 * i] - b * s[2 * i + 1] + tx;
    (*out)[2 * i + 1] = a * s[2 * i + 1] + b * s[2 * i] + ty;
  }
}

}  // namespace shape_test
