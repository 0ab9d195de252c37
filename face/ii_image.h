// Plain-buffer picture primitives shared by the face engine and the saliency code:
// scaling and rotating 8-bit single-channel pictures given as pointer, width, height
// and row stride, and a fixed-point sine and cosine (angles in 1/1024 radian, a full
// turn is 6433 units; 1024 = 1.0 in results).
//
// Sides below 1 and strides shorter than a row leave the destination untouched. A
// process-wide working buffer may be reserved for the intermediate pictures of large
// reductions; it has no lock, so scalings that use it must not run at the same time.
// A reservation too small for a scaling is not used (that scaling allocates its own).
#pragma once

#include <cstdint>

extern "C" {

extern uint8_t* _ms_buf;
extern unsigned _ms_buf_size;

int IISin(int angle);
int IICos(int angle);
void IIScaleImage(uint8_t* dst, int dstWidth, int dstHeight, int dstStride, const uint8_t* src, int srcWidth,
                  int srcHeight, int srcStride);
void IIScaleImageStep(uint8_t* dst, int dstWidth, int dstHeight, int dstStride, const uint8_t* src, int srcWidth,
                      int srcHeight, int srcStride);
void IIRotateImage(uint8_t* dst, int dstWidth, int dstHeight, int dstStride, const uint8_t* src, int srcWidth,
                   int srcHeight, int srcStride, int angle);
// 1 reserved anew, 2 the present buffer is larger and kept, 0 no memory.
int IIReserveWorkingMemory(int width, int height, int count);
void IIFreeWorkingMemory();
unsigned IIGetCurrentWorkingMemorySize();
void IICopyImage(uint8_t* dst, int width, int height, int dstStride, const uint8_t* src, int srcStride,
                 int bytesPerPixel);

}  // extern "C"
