// Filter coefficients of the detectors, rows (gain, a1, a2, b0, b1, b2) per
// second-order section in cascade order (see am_filter_iir.h).
#pragma once

namespace aml {

// Walk: band-pass of each acceleration axis, 8th order, 0.5 to 4.0 Hz at 16 Hz,
// 0.5 dB ripple, peak gain 1.
constexpr unsigned kWalkBandPassSections = 4;
constexpr float kWalkBandPass[] = {
    0.124062352f, -1.63546157f,  0.725563049f, 1.0f, 0.0f, -1.0f,
    1.0f,         -0.650555849f, 0.388346314f, 1.0f, 0.0f, -1.0f,
    0.337419093f, -1.91156638f,  0.947417557f, 1.0f, 0.0f, -1.0f,
    1.0f,         0.037855275f,  0.752332866f, 1.0f, 0.0f, -1.0f,
};

// Detection low-pass of the walk and jump detectors: 10th order, -3 dB near 0.39 Hz,
// DC gain 1.
constexpr unsigned kDetectionLowPassSections = 5;
constexpr float kDetectionLowPass[] = {
    0.216095954f, -1.71865976f, 0.738875508f, 0.0233874135f, 0.0467748269f, 0.0233874135f,
    0.218893483f, -1.74090922f, 0.761386633f, 0.0233874135f, 0.0467748269f, 0.0233874135f,
    0.224419683f, -1.78486025f, 0.805854619f, 0.0233874135f, 0.0467748269f, 0.0233874135f,
    0.232498586f, -1.84911358f, 0.870863736f, 0.0233874135f, 0.0467748269f, 0.0233874135f,
    0.242772594f, -1.93082511f, 0.953536391f, 0.0233874135f, 0.0467748269f, 0.0233874135f,
};

// Jump: band-pass of the acceleration magnitude, 6th order, about 0.97 to 1.55 Hz at
// 16 Hz, peak gain 1.
constexpr unsigned kJumpBandPassSections = 3;
constexpr float kJumpBandPass[] = {
    1.0f,          -1.66937554f, 0.883770287f, 0.0581148565f, 0.0f, -0.0581148565f,
    0.0103304945f, -1.80449879f, 0.951633275f, 1.0f,          0.0f, -1.0f,
    1.0f,          -1.60169888f, 0.929949582f, 1.0f,          0.0f, -1.0f,
};

}  // namespace aml
