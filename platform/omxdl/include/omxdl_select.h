// Choice between the portable and the vector (NEON) kernels of the FFT. The choice is
// made once, on first use, from the processor's features (cpu-features); both give
// identical words. Tests force a processor with platform_cpuForce() and then call
// omxdl_selectKernels() to make the choice again.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Re-reads the processor's features and picks the FFT kernels; returns 1 when the
// vector forms were chosen.
int omxdl_selectKernels(void);

#ifdef __cplusplus
}
#endif
