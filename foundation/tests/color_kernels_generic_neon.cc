// The NEON kernels again, as ARM builds them (vld3q/vld4q loads, no x86 shortcuts),
// in namespace ksm_generic for color_kernels_test.cc.
#define KSM_COLOR_NEON_GENERIC 1
#include "foundation/ksm_color_neon.cc"
