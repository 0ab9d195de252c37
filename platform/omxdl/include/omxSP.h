// Fixed-point real FFT of the OpenMAX DL signal-processing domain (32-bit data), as
// the audio effects call it. This host has no OpenMAX DL, so this is our own
// implementation of the documented semantics:
//
//  - omxSP_FFTGetBufSize_R_S32(order, &size): bytes of the spec structure (OMXFFTSpec_R_S32) for
//    a 2^order-point transform, order 1..12.
//  - omxSP_FFTInit_R_S32(spec, order): prepares that structure. The structure holds
//    byte offsets from its own start, never pointers, so a caller may keep it inside a
//    work area that is copied or moved.
//  - omxSP_FFTFwd_RToCCS_S32_Sfs(src, dst, spec, sf): N real samples to N/2 + 1 complex
//    bins in CCS order (Re0, Im0 = 0, Re1, Im1, ..., Re(N/2), Im(N/2) = 0: N + 2 words),
//    dst[k] = round(sum_n src[n] e^(-2 pi i k n / N) / 2^sf), saturated to int32.
//  - omxSP_FFTInv_CCSToR_S32_Sfs(src, dst, spec, sf): the inverse, including the 1/N:
//    dst[n] = round((1/N) sum_k X[k] e^(2 pi i k n / N) / 2^sf), saturated; the
//    imaginary parts of bins 0 and N/2 are ignored.
//
// src and dst must be 32-byte aligned and may be the same buffer; sf is 0..32. Failures
// return OMX_Sts_BadArgErr and leave dst untouched.
//
// Precision: the transforms keep a block exponent (every stage rescales just enough to
// stay 2 bits below overflow) with Q31 twiddles and round-to-nearest, so the error
// against the exact result, before the final rounding, stays below
// 2^-26 * (largest magnitude of the exact output) + 1 for every order up to 12.
#ifndef PLATFORM_OMXDL_OMXSP_H_
#define PLATFORM_OMXDL_OMXSP_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t OMX_S32;
typedef int OMX_INT;
typedef OMX_INT OMXResult;
typedef void OMXFFTSpec_R_S32;

enum {
  OMX_Sts_NoErr = 0,
  OMX_Sts_Err = -2,
  OMX_Sts_BadArgErr = -5,
};

OMXResult omxSP_FFTGetBufSize_R_S32(OMX_INT order, OMX_INT* pSize);
OMXResult omxSP_FFTInit_R_S32(OMXFFTSpec_R_S32* pFFTSpec, OMX_INT order);
OMXResult omxSP_FFTFwd_RToCCS_S32_Sfs(const OMX_S32* pSrc, OMX_S32* pDst,
                                      const OMXFFTSpec_R_S32* pFFTSpec, OMX_INT scaleFactor);
OMXResult omxSP_FFTInv_CCSToR_S32_Sfs(const OMX_S32* pSrc, OMX_S32* pDst,
                                      const OMXFFTSpec_R_S32* pFFTSpec, OMX_INT scaleFactor);

#ifdef __cplusplus
}
#endif

#endif  // PLATFORM_OMXDL_OMXSP_H_
