#!/usr/bin/env python3
"""Checks that every *_neon.cc file of the build is compiled with the target's vector
unit on: NEON (__ARM_NEON) for ARM, SSSE3 and SSE4.1 (what SIMDe maps NEON onto) for x86.

Each file's own compile command from compile_commands.json is re-run as a preprocessor
pass that prints the predefined macros, so the check sees exactly the flags the build uses.
"""
import json
import shlex
import subprocess
import sys


def macros(entry):
    args = entry.get("arguments") or shlex.split(entry["command"])
    # Drop the compiler launcher (ccache) and everything that writes files.
    if args and args[0].endswith("ccache"):
        args = args[1:]
    kept, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD"):
            continue
        kept.append(a)
    out = subprocess.run(kept + ["-dM", "-E", "-o", "-"], cwd=entry["directory"],
                         capture_output=True, text=True, check=True).stdout
    return {line.split()[1] for line in out.splitlines() if line.startswith("#define ")}


def main():
    with open(sys.argv[1]) as f:
        entries = json.load(f)
    vector_files = [e for e in entries if e["file"].endswith("_neon.cc")]
    if not vector_files:
        print("no *_neon.cc file in the build")
        return 1
    failures = 0
    for e in vector_files:
        defined = macros(e)
        if "__arm__" in defined:
            wanted = ["__ARM_NEON"]
        elif "__x86_64__" in defined or "__i386__" in defined:
            wanted = ["__SSSE3__", "__SSE4_1__"]
        else:
            wanted = []
        missing = [m for m in wanted if m not in defined]
        if missing:
            failures += 1
            print("%s: compiled without %s" % (e["file"], ", ".join(missing)))
    print("%d vector files checked" % len(vector_files))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
