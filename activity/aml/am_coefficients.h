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

// Stairs: low-pass of the pressure, 4th order, -3 dB near 0.135 Hz, DC gain 1.
constexpr unsigned kStairsPressureSections = 2;
constexpr float kStairsPressure[] = {
    0.23858355f,  -1.90742302f, 0.909913778f, 0.00260990695f, 0.0052198139f, 0.00260990695f,
    0.245049343f, -1.95911562f, 0.961673796f, 0.00260990695f, 0.0052198139f, 0.00260990695f,
};
// Stairs: detection low-pass, 3rd order, -3 dB near 0.075 Hz.
constexpr unsigned kStairsDetectionSections = 2;
constexpr float kStairsDetection[] = {
    0.493125618f, -0.97250247f, 0.0f,         0.0278808661f,   0.0278808661f,  0.0f,
    0.246515557f, -1.9717412f,  0.972507715f, 0.000777342706f, 0.00155468541f, 0.000777342706f,
};

// Sit: gravity low-pass of each axis, 10th order, -3 dB near 0.56 Hz. Its detection
// low-pass is kDetectionLowPass.
constexpr unsigned kSitGravitySections = 5;
constexpr float kSitGravity[] = {
    0.203565225f, -1.60902572f, 0.648017943f, 0.04788661f, 0.0957732201f, 0.04788661f,
    0.207133561f, -1.63723063f, 0.676906347f, 0.04788661f, 0.0957732201f, 0.04788661f,
    0.214278147f, -1.69370306f, 0.734747231f, 0.04788661f, 0.0957732201f, 0.04788661f,
    0.224958017f, -1.77811921f, 0.821209133f, 0.04788661f, 0.0957732201f, 0.04788661f,
    0.238959089f, -1.88878679f, 0.934558511f, 0.04788661f, 0.0957732201f, 0.04788661f,
};

// Turn: gravity low-pass of each axis, 5th order, -3 dB near 0.065 Hz.
constexpr unsigned kTurnGravitySections = 3;
constexpr float kTurnGravity[] = {
    0.494014353f, -0.97605741f, 0.0f,         0.0242326707f,   0.0242326707f,  0.0f,
    0.245157778f, -1.96097434f, 0.961550176f, 0.000587222341f, 0.00117444468f, 0.000587222341f,
    0.24810569f,  -1.98455405f, 0.985136867f, 0.000587222341f, 0.00117444468f, 0.000587222341f,
};
// Turn: slow low-pass that follows the gyroscope bias, -3 dB near 0.0026 Hz.
constexpr unsigned kTurnSlowSections = 2;
constexpr float kTurnSlow[] = {
    0.249764189f, -1.99811304f, 0.998114109f, 1.04369462e-06f, 2.08738925e-06f, 1.04369462e-06f,
    0.249902233f, -1.99921739f, 0.999218404f, 1.04369462e-06f, 2.08738925e-06f, 1.04369462e-06f,
};
// Turn: fast low-pass of the vertical rate, 9th order, -3 dB near 0.225 Hz.
constexpr unsigned kTurnFastSections = 5;
constexpr float kTurnFast[] = {
    0.478853434f, -0.915413737f, 0.0f,         0.0883216858f,  0.0883216858f, 0.0f,
    0.230426341f, -1.83981574f,  0.847005665f, 0.00780072017f, 0.0156014403f, 0.00780072017f,
    0.233730376f, -1.86619651f,  0.873489559f, 0.00780072017f, 0.0156014403f, 0.00780072017f,
    0.238980368f, -1.90811455f,  0.915571392f, 0.00780072017f, 0.0156014403f, 0.00780072017f,
    0.245751664f, -1.9621793f,   0.969847441f, 0.00780072017f, 0.0156014403f, 0.00780072017f,
};
// Turn: detection low-pass, 2nd order, -3 dB near 0.34 Hz.
constexpr unsigned kTurnDetectionSections = 1;
constexpr float kTurnDetection[] = {
    0.227596924f, -1.81272876f, 0.828821898f, 0.0176772065f, 0.0353544131f, 0.0176772065f,
};

// Elevator (and general motion): long-term low-pass of the gravity, 5th order,
// -3 dB near 0.0185 Hz.
constexpr unsigned kElevatorGravitySections = 3;
constexpr float kElevatorGravity[] = {
    0.498189181f, -0.992756724f, 0.0f,         0.00726958876f,  0.00726958876f,  0.0f,
    0.248535022f, -1.98825395f,  0.988306463f, 5.28469209e-05f, 0.000105693842f, 5.28469209e-05f,
    0.249436364f, -1.99546456f,  0.995517254f, 5.28469209e-05f, 0.000105693842f, 5.28469209e-05f,
};
// Elevator: detection low-pass, 9th order, -3 dB near 0.45 Hz.
constexpr unsigned kElevatorDetectionSections = 5;
constexpr float kElevatorDetection[] = {
    0.459365338f, -0.837461412f, 0.0f,         0.17691648f,    0.17691648f,    0.0f,
    0.212934136f, -1.6901437f,   0.716802537f, 0.0312994383f, 0.0625988767f, 0.0312994383f,
    0.218655556f, -1.73555696f,  0.762932062f, 0.0312994383f, 0.0625988767f, 0.0312994383f,
    0.228043288f, -1.81007099f,  0.838621557f, 0.0312994383f, 0.0625988767f, 0.0312994383f,
    0.240721136f, -1.91070032f,  0.940838039f, 0.0312994383f, 0.0625988767f, 0.0312994383f,
};

}  // namespace aml
