"""Writes a designer's generated files, or with --check compares a fresh design with the
committed files (exit status 1 and one line per file that differs)."""
import os
import sys


def write_or_check(outputs, argv=None):
    """outputs: (path, text) pairs. Returns the designer's exit status."""
    argv = sys.argv[1:] if argv is None else argv
    if "--check" in argv:
        bad = [p for p, t in outputs if not os.path.exists(p) or open(p).read() != t]
        for p in bad:
            print("differs from a fresh design: " + p)
        return 1 if bad else 0
    for p, t in outputs:
        with open(p, "w") as f:
            f.write(t)
    return 0
