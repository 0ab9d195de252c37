#!/usr/bin/python3
"""Makes the face engine's model description from the trees that `facetrain --engine`
trained: the neutral catalogue of tools/face/emit_models.py with every trained tree put
in place of the neutral tree of the same name (a detection dictionary, or the tree of a
part-search entry such as "FourParts4"), or, for a tree given as "patch" (a list of
{"node", "bias", "table"}), those nodes' tables and biases put into it.

usage: /usr/bin/python3 engine_description.py TREES.json [MORE_TREES.json ...] OUT.json

The output is deterministic (one tree, model or list per line) and is what
`emit_models.py --from-json` reads.
"""
import importlib.util
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def load_emitter():
    spec = importlib.util.spec_from_file_location(
        "emit_models", os.path.join(HERE, "..", "face", "emit_models.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    trained_paths, out = sys.argv[1:-1], sys.argv[-1]
    emitter = load_emitter()
    desc = emitter.neutral_catalogue()
    trained = {}
    for path in trained_paths:
        with open(path) as f:
            for t in json.load(f)["trees"]:
                if t["name"] in trained:
                    sys.exit("engine_description: %s trained twice" % t["name"])
                trained[t["name"]] = t
    entries = {e["tree"]["name"]: e for m in desc["partSearchModels"] for e in m["entries"]}
    for name in sorted(set(trained) & set(entries)):
        tree = trained.pop(name)
        old = entries[name]["tree"]
        for key in ("scoreScale", "defaultThreshold", "packed", "side"):
            if tree[key] != old[key]:
                sys.exit("engine_description: %s has %s %s, not %s" % (name, key, tree[key], old[key]))
        entries[name]["tree"] = tree
    names = [t["name"] for t in desc["trees"]]
    unknown = sorted(set(trained) - set(names))
    if unknown:
        sys.exit("engine_description: no neutral tree named %s" % ", ".join(unknown))
    trees = []
    for t in desc["trees"]:
        new = trained.get(t["name"], t)
        if "patch" in new:  # node tables and biases put into the neutral tree
            for p in new["patch"]:
                node = t["nodes"][p["node"]]
                if "twin" in node["table"]:
                    sys.exit("engine_description: node %d of %s is a mirror twin" % (p["node"], t["name"]))
                count = node["table"].get("count")
                if count is not None and len(p["table"]["nodes"]) != count:
                    sys.exit("engine_description: node %d of %s needs %d nodes" % (p["node"], t["name"], count))
                node["table"] = p["table"]
                node["bias"] = p["bias"]
            new = t
        trees.append(new)
    desc["trees"] = trees
    lines = ["{"]
    keys = list(desc)
    for i, key in enumerate(keys):
        lines.append(' "%s": [' % key)
        items = desc[key]
        for j, item in enumerate(items):
            lines.append("  " + json.dumps(item, sort_keys=True, separators=(",", ":")) +
                         ("," if j + 1 < len(items) else ""))
        lines.append(" ]" + ("," if i + 1 < len(keys) else ""))
    lines.append("}")
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
