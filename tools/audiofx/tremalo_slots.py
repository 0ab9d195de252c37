"""Slot format of the tremalo phase equaliser and its coefficient blocks.

A slot holds a 2048-tap filter as 4 partitions of 512 taps. Each partition is zero-padded
to 1024 points and transformed; bin k (0..511) is stored as one int32 whose upper half is
the real part and whose lower half is the imaginary part of C[k] = 4096 * conj(H[k]), and
the lower half of bin 0 holds the real part of the Nyquist bin (bin 512). With the block's
fixed-point scaling (input >> 9, spectrum * C / 2^16, output << 13), a coefficient of 4096
is unity gain.

Coefficient block (what the effect controller passes to tremalo_update_coef):
  offset 0  4 bytes  kind tag 0x4C 0x50 0x53 0x50
  offset 4  int16    type: 3 plain, 4 scrambled
  offset 6  uint16   count of int32 coefficients: 512, 1024, 1536 or 2048
  offset 8  5 bytes  not read (zero)
  offset 13 1 byte   check byte: (count & 0xFF) + every byte of every plain word, mod 256;
                     for type 4 it is also the keystream seed
  offset 14 2 bytes  not read (zero)
  offset 16 4*count  coefficients, little-endian int32 in slot format

Keystream of type 4 (all arithmetic modulo 2^32):
  state = check byte + KEY_SEED_OFFSET
  for every word: key = state + (state >> KEY_SHIFT); stored = plain ^ key;
                  state = state * KEY_MULTIPLIER + KEY_ADDEND
The block reads the same constants (audiofx/tremalo/tremalo.cc).
"""
import struct

import numpy as np

PARTITIONS = 4
PARTITION_TAPS = 512
FFT_POINTS = 1024
SLOT_WORDS = 2048
UNITY = 4096

KIND_TAG = bytes([0x4C, 0x50, 0x53, 0x50])
TYPE_PLAIN = 3
TYPE_SCRAMBLED = 4
KEY_SEED_OFFSET = 0x3C6EF372
KEY_SHIFT = 11
KEY_MULTIPLIER = 1664525
KEY_ADDEND = 1013904223


def taps_to_slot(taps):
    """2048 taps (float, unity = 1.0) -> 2048 slot words (uint32 values)."""
    taps = np.asarray(taps, dtype=np.float64)
    assert len(taps) == PARTITIONS * PARTITION_TAPS
    words = np.zeros(SLOT_WORDS, dtype=np.uint32)
    for p in range(PARTITIONS):
        seg = np.zeros(FFT_POINTS)
        seg[:PARTITION_TAPS] = taps[p * PARTITION_TAPS:(p + 1) * PARTITION_TAPS]
        h = np.fft.rfft(seg)
        cr = np.clip(np.round(UNITY * h.real), -32768, 32767).astype(np.int64)
        ci = np.clip(np.round(-UNITY * h.imag), -32768, 32767).astype(np.int64)
        ci[0] = cr[512]  # bin 0 has no imaginary part; the Nyquist real part goes there
        for k in range(512):
            words[p * 512 + k] = ((int(cr[k]) & 0xFFFF) << 16) | (int(ci[k]) & 0xFFFF)
    return words


def slot_to_taps(words):
    """The 2048-tap filter that a slot implements (exact, unity = 1.0)."""
    words = np.asarray(words, dtype=np.uint32)
    taps = np.zeros(PARTITIONS * PARTITION_TAPS)
    for p in range(PARTITIONS):
        w = words[p * 512:(p + 1) * 512].astype(np.int64)
        cr = ((w >> 16) & 0xFFFF).astype(np.int64)
        ci = (w & 0xFFFF).astype(np.int64)
        cr = np.where(cr >= 32768, cr - 65536, cr)
        ci = np.where(ci >= 32768, ci - 65536, ci)
        spec = np.zeros(513, dtype=np.complex128)
        spec[:512] = cr - 1j * ci  # H = conj(C) / 4096
        spec[0] = cr[0]
        spec[512] = ci[0]
        seg = np.fft.irfft(spec / UNITY, FFT_POINTS)
        # Linear convolution of 512-sample blocks: the partition's taps are seg[:512], and
        # seg[512:] carries what does not fit (near zero for a well-formed slot).
        taps[p * PARTITION_TAPS:(p + 1) * PARTITION_TAPS] = seg[:PARTITION_TAPS]
    return taps


def make_block(words, block_type):
    words = [int(w) & 0xFFFFFFFF for w in words]
    count = len(words)
    assert count in (512, 1024, 1536, 2048)
    check = count & 0xFF
    for w in words:
        check = (check + (w & 0xFF) + ((w >> 8) & 0xFF) + ((w >> 16) & 0xFF) + (w >> 24)) & 0xFF
    body = words
    if block_type == TYPE_SCRAMBLED:
        state = (check + KEY_SEED_OFFSET) & 0xFFFFFFFF
        body = []
        for w in words:
            key = (state + (state >> KEY_SHIFT)) & 0xFFFFFFFF
            body.append(w ^ key)
            state = (state * KEY_MULTIPLIER + KEY_ADDEND) & 0xFFFFFFFF
    head = KIND_TAG + struct.pack("<hH", block_type, count) + bytes(5) + bytes([check]) + bytes(2)
    return head + struct.pack("<%dI" % count, *body)
