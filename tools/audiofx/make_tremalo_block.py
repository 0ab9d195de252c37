#!/usr/bin/python3
"""Writes a tremalo coefficient block (the controller's parameter 5), plain or scrambled.

  make_tremalo_block.py --taps taps.f64 --type 4 out.bin     taps: 2048 float64, unity 1.0
  make_tremalo_block.py --slot 2 --rate 48000 --type 3 out.bin    a built-in slot

The block format and the keystream constants are documented in tremalo_slots.py.
"""
import argparse
import os
import re
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tremalo_slots  # noqa: E402


def builtin_slot(rate, slot):
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    text = open(os.path.join(root, "audiofx", "tremalo", "tremalo_coef.cc")).read()
    table = text.split("tremalo_coef_%d[" % (rate // 1000))[1].split("};")[0]
    words = [int(v) & 0xFFFFFFFF for v in re.findall(r"-?\d+", table.split("{", 1)[1])]
    return words[slot * 2048:(slot + 1) * 2048]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--taps")
    ap.add_argument("--slot", type=int)
    ap.add_argument("--rate", type=int, default=48000)
    ap.add_argument("--type", type=int, choices=(3, 4), default=4)
    ap.add_argument("--count", type=int, default=2048)
    ap.add_argument("out")
    args = ap.parse_args()
    if args.taps:
        words = tremalo_slots.taps_to_slot(np.fromfile(args.taps, dtype="<f8"))
    else:
        words = builtin_slot(args.rate, args.slot)
    block = tremalo_slots.make_block(list(words)[:args.count], args.type)
    with open(args.out, "wb") as f:
        f.write(block)


if __name__ == "__main__":
    main()
