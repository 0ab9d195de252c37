"""Reference transforms for the FFT tests, computed by numpy in double precision.

Input file: records of little-endian int32 words: direction (0 forward, 1 inverse),
order, scale factor, then the data (2^order real samples, or 2^order + 2 CCS words).
Output file: for each record, the exact result divided by 2^scale factor, as float64
(CCS order for the forward transform).
"""
import sys

import numpy as np


def main(src, dst):
    words = np.fromfile(src, dtype="<i4")
    out = []
    pos = 0
    while pos < len(words):
        direction, order, sf = (int(v) for v in words[pos:pos + 3])
        pos += 3
        n = 1 << order
        if direction == 0:
            x = words[pos:pos + n].astype(np.float64)
            pos += n
            spec = np.fft.rfft(x)
            res = np.empty(n + 2)
            res[0::2] = spec.real
            res[1::2] = spec.imag
        else:
            c = words[pos:pos + n + 2].astype(np.float64)
            pos += n + 2
            spec = c[0::2] + 1j * c[1::2]
            spec[0] = spec[0].real
            spec[-1] = spec[-1].real
            res = np.fft.irfft(spec, n)
        out.append(res / float(2 ** sf))
    np.concatenate(out).astype("<f8").tofile(dst)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
