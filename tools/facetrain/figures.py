"""The detection figures of the shipped face dictionaries, kept in figures.json: what the
evaluations (evaluate.py, evaluate_pd30.py) must reach, and the sentences of the
documents that state them.

figures.json holds, per evaluation, the composites and seed it runs, and per detector
(named as the evaluation's table names it) its recall of upright faces, its recall of
rolled faces and its false positives per image. An evaluation fails when a detector's
recall falls more than "recall drop" below its figure, or its false positives per image
rise more than "false positives rise" plus "false positives rise relative" times its
figure above it; better figures pass. The peers' rows (OpenCV, dlib) are held to the
same margins: when they move, the composites or the peers have changed and the
documents' comparisons no longer hold.

Each evaluation also lists phrases of the documents (paths from the top of the tree)
that state its figures: {DETECTOR.up}, {DETECTOR.rolled} and {DETECTOR.fp} stand for the
figures, written with two decimals unless a format follows (as in {DETECTOR.fp:.1f}).
Line breaks and runs of spaces in a document count as one space.

usage: /usr/bin/python3 figures.py documents FIGURES.json TOP_DIR
  checks that every phrase, with its figures filled in, stands in its document.
"""
import json
import os
import re
import sys

FIELDS = {"up": 0, "rolled": 1, "fp": 2}
PLACEHOLDER = re.compile(r"\{([^{}:]+)\.(up|rolled|fp)(?::([^{}]+))?\}")


def load(path):
    with open(path) as f:
        return json.load(f)


def judge(figures, evaluation, measured, composites, seed):
    """Failures of one evaluation's measured rows against its figures: a list of lines,
    empty when the evaluation passes. measured maps a detector's name to (recall upright,
    recall rolled, false positives per image)."""
    entry = figures["evaluations"][evaluation]
    margins = figures["margins"]
    failures = []
    if (composites, seed) != (entry["composites"], entry["seed"]):
        failures.append(f"{evaluation}: the figures are for {entry['composites']} composites with seed "
                        f"{entry['seed']}, this run made {composites} with seed {seed}")
    for name, (up, rolled, fp) in entry["detectors"].items():
        if name not in measured:
            failures.append(f"{evaluation}: {name} was not evaluated")
            continue
        m_up, m_rolled, m_fp = measured[name]
        for label, want, got in (("recall upright", up, m_up), ("recall rolled", rolled, m_rolled)):
            if got < want - margins["recall drop"]:
                failures.append(f"{evaluation}: {name} {label} {got:.2f}, its figure {want:.2f} less "
                                f"{margins['recall drop']}")
        limit = fp + margins["false positives rise"] + margins["false positives rise relative"] * fp
        if m_fp > limit:
            failures.append(f"{evaluation}: {name} false positives per image {m_fp:.2f}, above {limit:.2f} "
                            f"(its figure {fp:.2f} with the margin)")
    return failures


def exit_status(argv, measured, composites, seed):
    """The exit status of an evaluation run: with `--figures FILE NAME` among argv, 1 when
    the measured rows fail the figures of evaluation NAME (each failure printed), else 0."""
    if "--figures" not in argv:
        return 0
    at = argv.index("--figures")
    failures = judge(load(argv[at + 1]), argv[at + 2], measured, composites, seed)
    for line in failures:
        print("FAILED " + line)
    return 1 if failures else 0


def render(phrase, detectors):
    """The phrase with its placeholders replaced by the detectors' figures."""
    def value(match):
        name, field, fmt = match.group(1), match.group(2), match.group(3) or ".2f"
        return format(detectors[name][FIELDS[field]], fmt)
    return PLACEHOLDER.sub(value, phrase)


def check_documents(figures, top):
    failures = []
    texts = {}
    for evaluation, entry in figures["evaluations"].items():
        for path, phrases in entry["documents"].items():
            if path not in texts:
                with open(os.path.join(top, path)) as f:
                    texts[path] = " ".join(f.read().split())
            for phrase in phrases:
                text = render(phrase, entry["detectors"])
                if text not in texts[path]:
                    failures.append(f"{path} does not say: {text}")
    return failures


def main():
    if len(sys.argv) != 4 or sys.argv[1] != "documents":
        print(__doc__, file=sys.stderr)
        return 2
    failures = check_documents(load(sys.argv[2]), sys.argv[3])
    for line in failures:
        print(line)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
