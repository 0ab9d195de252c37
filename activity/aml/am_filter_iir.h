// A cascade of second-order IIR sections, single precision.
//
// Each section is a direct-form-II biquad with an input gain g:
//   w = g*x - a1*w1 - a2*w2;   y = b0*w + b1*w1 + b2*w2
// where w1 and w2 are the newest and second newest values of the section's delay
// line. The output of one section is the input of the next. Coefficients are given
// in rows of six per section, in cascade order: (g, a1, a2, b0, b1, b2). A
// first-order section has a2 = b2 = 0. The order of the float operations is fixed
// here so that every user of a filter gets the same result on every target.
#pragma once

#include "activity/aml/am_containers.h"

namespace aml {

template <class T>
class amFilterIIR;

template <>
class amFilterIIR<float> {
 public:
  amFilterIIR() = default;
  amFilterIIR(const amFilterIIR&) = delete;
  amFilterIIR& operator=(const amFilterIIR&) = delete;

  // Builds S sections from c (at least 6*S values). The delay lines are not cleared
  // here: call clear() before use. Returns 1, or 0 at the first failed allocation.
  int alloc(unsigned sections, const amVector<float>& c) {
    return alloc(sections, c.data(), c.size());
  }
  int alloc(unsigned sections, const float* c, unsigned count) {
    free();
    if (c == nullptr || count < 6u * sections) return 0;
    sections_ = sections;
    if (!gain_.alloc(sections) || !den_.alloc(sections) || !num_.alloc(sections) ||
        !delay_.alloc(sections)) {
      free();
      return 0;
    }
    for (unsigned s = 0; s < sections; ++s) {
      if (!den_[s].alloc(2) || !num_[s].alloc(3) || !delay_[s].alloc(2)) {
        free();
        return 0;
      }
      const float* row = c + 6u * s;
      gain_[s] = row[0];
      den_[s][0] = row[1];
      den_[s][1] = row[2];
      num_[s][0] = row[3];
      num_[s][1] = row[4];
      num_[s][2] = row[5];
    }
    return 1;
  }

  void free() {
    sections_ = 0;
    gain_.free();
    den_.free();
    num_.free();
    delay_.free();
  }

  // Zeroes every section's delay line.
  void clear() {
    for (unsigned s = 0; s < sections_; ++s) delay_[s].clear();
  }

  // Sets every section's delay line to the state it reaches after a constant input x
  // forever, so that the cascade starts settled at x. The fixed point of a section,
  // w = g*x / (1 + a1 + a2), is computed in double: in float the sum 1 + a1 + a2 of a
  // slow section loses most of its digits.
  void settle(float x) {
    double in = x;
    for (unsigned s = 0; s < sections_; ++s) {
      const double a1 = den_[s][0], a2 = den_[s][1];
      const double w = static_cast<double>(gain_[s]) * in / (1.0 + a1 + a2);
      delay_[s].clear();
      delay_[s].push(static_cast<float>(w));
      delay_[s].push(static_cast<float>(w));
      in = (static_cast<double>(num_[s][0]) + num_[s][1] + num_[s][2]) * w;
    }
  }

  float filter(float x) {
    for (unsigned s = 0; s < sections_; ++s) {
      amFIFO<float>& d = delay_[s];
      const float w1 = d.newest(1);
      const float w2 = d.newest(2);
      const float a1 = den_[s][0], a2 = den_[s][1];
      const float b0 = num_[s][0], b1 = num_[s][1], b2 = num_[s][2];
      float w = gain_[s] * x;
      w = w - a1 * w1;
      w = w - a2 * w2;
      float y = b0 * w;
      y = y + b1 * w1;
      y = y + b2 * w2;
      d.push(w);
      x = y;
    }
    return x;
  }

  unsigned sections() const { return sections_; }

 private:
  unsigned sections_ = 0;
  amVector<float> gain_;
  amVector<amVector<float> > den_;
  amVector<amVector<float> > num_;
  amVector<amFIFO<float> > delay_;
};

}  // namespace aml
