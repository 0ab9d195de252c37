#!/usr/bin/python3
"""The parts checker and the shape model of the compact face library.

usage: parts_models.py [OUT_DIR] [--seed N] [--labels part_labels.json] [--smoke]
       (default: this directory, seed 40; without labels, synthetic heads only)

Writes, into OUT_DIR:
  parts_checker_data.bin  checker blob ("PART", "CHK1"): a Gaussian mixture (scikit-learn's
                          GaussianMixture, full covariances, at most 5 components) over the
                          nine-value feature of four part points and the face's angles
  parts_shape_data.bin    shape blob ("ALLP", "SHP1"): four point-distribution sub-models
                          of the 55 all-parts points (PCA, at most 30 modes, limits 3 sqrt(l))
  head_points_55.txt      the 55 points on the designed head (u v z per line, face-frame
                          units from the eye midpoint), which the library's tests project
  heldout_faces.txt       with labels: the held-out labelled faces as the checker sees them,
                          one a line: the record's roll, pitch, yaw, then eye A, eye B, nose
                          and mouth (x y, fractions of the face box)
  manifest/parts_models.json
                          seed, settings, inputs, pass rates and the files' SHA-256

Faces. Labelled faces (part_labels.json of ../part_labels.py: accepted training faces,
each with its mirror image; the held-out ones only for the pass rates), their angles
the head model's pose fitted to their four points and their box that pose's canonical
face square. Synthetic heads: the designed head model of ../head (its four pose-fit
points and the 55 points of the labels' layout on its surface), each with a random
shape change of about 5 % per feature, turned by roll, pitch and yaw, projected
orthographically and put into the face box a detector reports (the canonical face
square, with its position and size jittered as the detector's training did). Every point
gets Gaussian noise matched to the part detectors' measured error (POINT_NOISE) and
every angle of the face record Gaussian noise of ANGLE_NOISE degrees (stated: the face
detectors' angle error is not measured).

Angles follow the face record: rollAngle, pitchAngle, yawAngle in radians, a positive
yawAngle with the nose turned to the image's right (the convention of the library's pose
fit). Shape sub-models are chosen by the record's yaw against -22.5 and 22.5 unconverted,
so sub-model 1 serves yaws below 0 and sub-model 2 yaws from 0 up; sub-models 0 and 3
are copies of them.

Deterministic for a seed: the random numbers come from numpy's default_rng(seed), BLAS
runs on one thread. The library's own tests (compactface) check both blobs; CI never
runs this tool.
"""
import hashlib
import json
import math
import os
import struct
import sys

for _v in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_v] = "1"

import numpy as np  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import part_labels  # noqa: E402  (the 55-point layout on the head model of ../head)

FRAME = 169.0
EYE_MID = (84.5, 66.05)
# The part detectors' measured error: median distances of kFaceParts from dlib's
# landmarks on the 20 held-out LFW faces, in eye distances (eye A, eye B, nose, mouth;
# compactface/dictionaries/manifest/evaluation.txt). As Gaussian noise per coordinate in
# box sides: a median distance m is m / sqrt(2 ln 2) standard deviations, and the eye
# distance is 61/169 of the canonical face square.
MEASURED_MEDIAN_ERROR = (0.069, 0.077, 0.110, 0.118)
POINT_NOISE = np.array(MEASURED_MEDIAN_ERROR) * (61.0 / 169.0) / math.sqrt(2 * math.log(2))
ANGLE_NOISE = (5.0, 6.0, 8.0)  # degrees: roll, pitch, yaw of the face record
BOX_SHIFT = 0.04        # box sides (standard deviation of the box centre)
BOX_SCALE = 0.07        # standard deviation of the log box side
ROLL, PITCH, YAW = 30.0, 20.0, 40.0  # uniform ranges (+- degrees) of the synthetic heads
SHAPE_YAW = 45.0        # each shape sub-model covers yaws of one sign up to this
COMPONENTS = 5
MAX_MODES = 30
VARIANCE_KEPT = 0.999
ACCEPT_QUANTILE = 0.02  # the blob's threshold: this share of true faces falls below it
PARTS_EX_THRESHOLD = 11.0  # the threshold the four-part search with a checker uses


# ---------------------------------------------------------------- the 55 points
# The designed layout of the part labels (part_labels.py): contour 0-10, brows 11-20, eye
# contours 21-32, eye centres 33-34, nose 35-42, mouth 43-53, chin dip 54; each point at
# its depth on the head model's surface.
GROUPS = {"contour": list(range(0, 11)) + [54], "brows": list(range(11, 21)), "eyes": list(range(21, 35)),
          "nose": list(range(35, 43)), "mouth": list(range(43, 54))}


def layout_3d():
    return part_labels.ALL_MODEL.copy()


def mirror_permutation(uv):
    """Index of each point's mirror image (u negated), by the nearest point."""
    m = uv * np.array([-1, 1])
    d = ((m[:, None, :] - uv[None, :, :]) ** 2).sum(-1)
    perm = d.argmin(1)
    assert sorted(perm) == list(range(len(uv))) and np.all(perm[perm] == np.arange(len(uv)))
    return perm


FOUR = np.array([[-30.5, 0, 0], [30.5, 0, 0], [0, 34, -38], [0, 68, -13]], dtype=np.float64)


def variation(rng):
    """One random head: scale factors for its features."""
    return {"eyes": rng.normal(0, 0.05), "nose": rng.normal(0, 0.06), "nose depth": rng.normal(0, 0.12),
            "mouth": rng.normal(0, 0.05), "mouth width": rng.normal(0, 0.08),
            "contour width": rng.normal(0, 0.06), "contour height": rng.normal(0, 0.05),
            "brows": rng.normal(0, 2.0)}


def vary_55(p, g):
    p = p.copy()
    e = GROUPS["eyes"]
    p[e, 0] *= 1 + g["eyes"]
    n = GROUPS["nose"]
    p[n, 1] *= 1 + g["nose"]
    p[n, 2] *= 1 + g["nose depth"]
    m = GROUPS["mouth"]
    p[m, 0] *= 1 + g["mouth width"]
    p[m, 1] = 68 * (1 + g["mouth"]) + (p[m, 1] - 68)
    c = GROUPS["contour"]
    p[c, 0] *= 1 + g["contour width"]
    p[c, 1] *= 1 + g["contour height"]
    p[GROUPS["brows"], 1] += g["brows"]
    return p


def vary_4(g):
    p = FOUR.copy()
    p[:2, 0] *= 1 + g["eyes"]
    p[2, 1] *= 1 + g["nose"]
    p[2, 2] *= 1 + g["nose depth"]
    p[3, 1] *= 1 + g["mouth"]
    return p


def project(p, roll, pitch, yaw):
    """Points (u, v, z) turned by pitch about x, then yaw about y, projected
    orthographically and turned in the image by roll (radians; a positive yaw here moves
    the nose to the image's left). Face-frame units around the eye midpoint."""
    u, v, z = p[:, 0], p[:, 1], p[:, 2]
    y1 = v * math.cos(pitch) - z * math.sin(pitch)
    z1 = v * math.sin(pitch) + z * math.cos(pitch)
    x2 = u * math.cos(yaw) + z1 * math.sin(yaw)
    return np.column_stack([x2 * math.cos(roll) - y1 * math.sin(roll),
                            x2 * math.sin(roll) + y1 * math.cos(roll)])


# ---------------------------------------------------------------- the checker
def feature(pts, roll, pitch, yaw):
    """The nine values of four points (fractions of the face box) and record angles."""
    a, b, c, d = pts
    o, e = (b, a) if yaw < 0 else (a, b)
    f = np.array([e[0] - o[0], e[1] - o[1], c[0] - o[0], c[1] - o[1], d[0] - o[0], d[1] - o[1],
                  roll / math.pi, pitch / math.pi, yaw / math.pi])
    if yaw < 0:
        f[[0, 2, 4, 6, 8]] *= -1
    return f


def synthetic_face(rng):
    """Four points in fractions of the face box and the face record's angles."""
    g = variation(rng)
    roll, pitch, yaw = (math.radians(rng.uniform(-r, r)) for r in (ROLL, PITCH, YAW))
    img = project(vary_4(g), roll, pitch, yaw)
    # the canonical square's centre, 18.45 units below the eye midpoint on the face
    centre = project(np.array([[0.0, FRAME / 2 - EYE_MID[1], 0.0]]), roll, pitch, yaw)[0]
    side = FRAME * math.exp(rng.normal(0, BOX_SCALE))
    centre = centre + rng.normal(0, BOX_SHIFT, 2) * FRAME
    pts = (img - centre) / side + 0.5 + rng.normal(0, POINT_NOISE[:, None], (4, 2))
    noise = [math.radians(rng.normal(0, s)) for s in ANGLE_NOISE]
    # the face record: roll and yaw with the library's signs
    return pts, (-roll + noise[0], pitch + noise[1], -yaw + noise[2])


def features(rng, n):
    out = np.empty((n, 9))
    faces = []
    for i in range(n):
        pts, ang = synthetic_face(rng)
        out[i] = feature(pts, *ang)
        faces.append((pts, ang))
    return out, faces


def load_labels(path):
    """Accepted labelled faces of part_labels.py: (four points, 55 points, held out)."""
    with open(path) as f:
        d = json.load(f)
    if d["all_types"] != part_labels.ALL_TYPES or \
            np.abs(np.array(d["all_model"]) - part_labels.ALL_MODEL).max() > 1e-3:
        raise SystemExit("the labels were made with another all-parts layout")
    return [(np.array(f["four"], dtype=np.float64), np.array(f["all"], dtype=np.float64), f["heldout"])
            for f in d["faces"] if f["checked"] == "accepted"]


def fit_angles(four):
    """Roll, pitch and yaw (as project() counts them), scale and shift that put the four
    head-model points best onto the four labelled points."""
    from scipy.optimize import least_squares
    (ax, ay), (bx, by) = four[0], four[1]
    x0 = [math.atan2(by - ay, bx - ax), 0.0, 0.0, math.hypot(bx - ax, by - ay) / 61.0, (ax + bx) / 2, (ay + by) / 2]

    def residual(q):
        return (project(FOUR, q[0], q[1], q[2]) * q[3] + q[4:6] - four).ravel()
    q = least_squares(residual, x0, bounds=([-math.pi, -1.2, -1.2, 1e-3, -np.inf, -np.inf],
                                            [math.pi, 1.2, 1.2, np.inf, np.inf, np.inf])).x
    return q[0], q[1], q[2], q[3], q[4:6]


def mirrored_four(four):
    m = four * np.array([-1, 1])
    return m[[1, 0, 2, 3]]


def labelled_face(four, rng=None):
    """Four points in fractions of the canonical face square of the fitted pose, and the
    face record's angles; with rng, the box jitter and noise of the synthetic faces."""
    roll, pitch, yaw, scale, shift = fit_angles(four)
    centre = project(np.array([[0.0, FRAME / 2 - EYE_MID[1], 0.0]]), roll, pitch, yaw)[0] * scale + shift
    side = FRAME * scale
    if rng is None:
        return (four - centre) / side + 0.5, (-roll, pitch, -yaw)
    side *= math.exp(rng.normal(0, BOX_SCALE))
    centre = centre + rng.normal(0, BOX_SHIFT, 2) * FRAME * scale
    pts = (four - centre) / side + 0.5 + rng.normal(0, POINT_NOISE[:, None], (4, 2))
    noise = [math.radians(rng.normal(0, s)) for s in ANGLE_NOISE]
    return pts, (-roll + noise[0], pitch + noise[1], -yaw + noise[2])


def labelled_features(rng, faces, copies):
    """Each labelled face and its mirror image, `copies` noisy times each."""
    out = []
    for four, _, _ in faces:
        for f in (four, mirrored_four(four)):
            for _ in range(copies):
                pts, ang = labelled_face(f, rng)
                out.append(feature(pts, *ang))
    return np.array(out).reshape(-1, 9)


def pass_rates(rng, faces, m64, p64, c64, threshold):
    """Acceptance of true sets, sets with the eyes or the nose and mouth exchanged, and
    sets with one part moved by 0.1 or 0.2 of the box in a random direction."""
    cases = {"true": [], "eyes exchanged": [], "nose and mouth exchanged": [],
             "one part shifted 0.1 box": [], "one part shifted 0.2 box": []}
    for pts, ang in faces:
        cases["true"].append(feature(pts, *ang))
        cases["eyes exchanged"].append(feature(pts[[1, 0, 2, 3]], *ang))
        cases["nose and mouth exchanged"].append(feature(pts[[0, 1, 3, 2]], *ang))
        for dist, name in ((0.1, "one part shifted 0.1 box"), (0.2, "one part shifted 0.2 box")):
            q = pts.copy()
            a = rng.uniform(0, 2 * math.pi)
            q[rng.integers(4)] += dist * np.array([math.cos(a), math.sin(a)])
            cases[name].append(feature(q, *ang))
    rates = {}
    for name, fs in cases.items():
        ll = log_density(np.array(fs), m64, p64, c64)
        rates[name] = {"accepted at the blob's threshold": round(float(np.mean(ll > threshold)), 4),
                       "accepted at 11.0": round(float(np.mean(ll > PARTS_EX_THRESHOLD)), 4)}
    return rates


def log_density(x, means, precisions, constants):
    """The library's logLikelihood in double precision."""
    v = []
    for mu, p, c in zip(means, precisions, constants):
        dlt = x - mu
        v.append(c - 0.5 * np.einsum("ni,ij,nj->n", dlt, p, dlt))
    v = np.array(v)
    m = v.max(0)
    return np.log(np.exp(v - m).sum(0)) + m


def train_checker(rng, n_train, n_test, seed, labelled, copies):
    from sklearn.mixture import GaussianMixture
    x, _ = features(rng, n_train)
    train = [f for f in labelled if not f[2]]
    held = [f for f in labelled if f[2]]
    if train:
        x = np.vstack([x, labelled_features(rng, train, copies)])
    gm = GaussianMixture(n_components=COMPONENTS, covariance_type="full", random_state=seed,
                         max_iter=500, reg_covar=1e-6).fit(x)
    means = gm.means_.astype(np.float32)
    precisions = gm.precisions_.astype(np.float32)
    consts = []
    for k in range(COMPONENTS):
        logdet = np.linalg.slogdet(precisions[k].astype(np.float64))[1]
        consts.append(math.log(gm.weights_[k]) - 4.5 * math.log(2 * math.pi) + 0.5 * logdet)
    consts = np.array(consts, dtype=np.float32)
    m64, p64, c64 = means.astype(np.float64), precisions.astype(np.float64), consts.astype(np.float64)

    # the threshold from held-out synthetic faces; pass rates on them and on the
    # held-out labelled faces as labelled (no noise added)
    xt, faces = features(rng, n_test)
    true_ll = log_density(xt, m64, p64, c64)
    threshold = float(np.float32(np.quantile(true_ll, ACCEPT_QUANTILE)))
    info = {"components": COMPONENTS, "training features": len(x), "synthetic training faces": n_train,
            "labelled training faces": len(train), "noisy copies of each labelled face and its mirror image": copies,
            "held-out synthetic faces": n_test, "held-out labelled faces": len(held),
            "threshold": threshold, "threshold rule": f"{ACCEPT_QUANTILE} quantile of held-out synthetic true faces",
            "weights": [round(float(w), 6) for w in gm.weights_], "converged": bool(gm.converged_),
            "held-out synthetic pass rates": pass_rates(rng, faces, m64, p64, c64, threshold),
            "held-out synthetic true log-likelihood quartiles":
                [round(float(q), 3) for q in np.quantile(true_ll, [0.25, 0.5, 0.75])]}
    if held:
        lf = [labelled_face(four) for four, _, _ in held]
        info["held-out labelled pass rates"] = pass_rates(rng, lf, m64, p64, c64, threshold)
        info["held-out labelled true log-likelihoods"] = sorted(
            round(float(v), 2) for v in log_density(np.array([feature(pts, *ang) for pts, ang in lf]), m64, p64, c64))
    return means, precisions, consts, threshold, info


def checker_blob(means, precisions, consts, threshold, version):
    body = struct.pack("<ii3If", len(means), 9, 0, 0, 0, threshold)
    body += means.astype("<f4").tobytes() + precisions.astype("<f4").tobytes() + consts.astype("<f4").tobytes()
    return blob("PART", "CHK1", version, body)


def blob(magic, fmt, version, body):
    head = magic.encode() + b"\0\0\0\0" + fmt.encode() + version.encode() + struct.pack("<I", 0)
    size = len(head) + len(body) + 4
    data = bytearray(head + body + struct.pack("<I", size))
    data[4:8] = struct.pack("<I", size)
    return bytes(data)


# ---------------------------------------------------------------- the shape model
def fit_similarity(q, p):
    """Least-squares similarity taking the points p onto q (n x 2 each); returns T(p)."""
    pc, qc = p - p.mean(0), q - q.mean(0)
    w = (pc ** 2).sum()
    a = (pc * qc).sum() / w
    b = (pc[:, 0] * qc[:, 1] - pc[:, 1] * qc[:, 0]).sum() / w
    r = np.array([[a, -b], [b, a]])
    return pc @ r.T + q.mean(0)


def to_model_frame(uv):
    """Face-frame units around the eye midpoint to fractions of the 169-unit frame."""
    return (uv + np.array(EYE_MID)) / FRAME


def train_shape(base, perm, yaw_sign, n_yaw):
    """PCA of the base heads and their mirror images, turned over one sign of yaw. A base
    head is (3-D points, pitches, yaw) in radians as project() counts them: synthetic
    heads come frontal with a sweep of pitches, labelled ones at their fitted pose."""
    shapes = []
    yaws = np.radians(np.linspace(0, SHAPE_YAW, n_yaw))
    for head, pitches, yaw0 in base:
        for mirrored in (False, True):
            h, y0 = (head[perm] * np.array([-1, 1, 1]), -yaw0) if mirrored else (head, yaw0)
            for y in yaws:
                for p in pitches:
                    # the record's yaw is the projection's negated
                    s = project(h, 0.0, p, y0 - yaw_sign * y)
                    shapes.append(to_model_frame(s))
    shapes = np.array(shapes)
    mean = shapes.mean(0)
    for _ in range(10):  # generalised Procrustes, the gauge held by the first mean
        aligned = np.array([fit_similarity(mean, s) for s in shapes])
        new = fit_similarity(shapes.mean(0), aligned.mean(0))
        if np.abs(new - mean).max() < 1e-12:
            break
        mean = new
    r = (aligned - mean).reshape(len(shapes), 110)
    cov = r.T @ r / len(r)
    lam, vec = np.linalg.eigh(cov)
    lam, vec = lam[::-1], vec[:, ::-1]
    lam = np.maximum(lam, 0)
    share = np.cumsum(lam) / lam.sum()
    k = int(min(MAX_MODES, np.searchsorted(share, VARIANCE_KEPT) + 1))
    # a fixed sign for each mode: its largest entry positive
    for j in range(k):
        if vec[np.abs(vec[:, j]).argmax(), j] < 0:
            vec[:, j] *= -1
    modes = vec[:, :k]
    limits = 3 * np.sqrt(lam[:k])
    return {"modeCount": k, "modes": modes, "mean": mean.reshape(110), "limits": limits,
            "shapes": len(shapes), "variance kept": round(float(share[k - 1]), 6),
            "eigenvalues": [float(f"{v:.4g}") for v in lam[:k]]}


def shape_blob(models, version):
    body = b""
    for m in models:
        k = m["modeCount"]
        modes = np.zeros(3300, dtype="<f4")
        modes[:110 * k] = m["modes"].astype("<f4").ravel()  # row-major, row stride k
        limits = np.zeros(30, dtype="<f4")
        limits[:k] = m["limits"]
        body += struct.pack("<i", k) + modes.tobytes() + m["mean"].astype("<f4").tobytes() + limits.tobytes()
    return blob("ALLP", "SHP1", version, body)


def main():
    args = sys.argv[1:]
    opts = {k: args[args.index(k) + 1] for k in ("--seed", "--labels") if k in args}
    seed = int(opts.get("--seed", 40))
    smoke = "--smoke" in args
    pos = [a for i, a in enumerate(args) if not a.startswith("--") and (i == 0 or args[i - 1] not in opts)]
    out = pos[0] if pos else HERE
    os.makedirs(os.path.join(out, "manifest"), exist_ok=True)
    rng = np.random.default_rng(seed)
    labelled = load_labels(opts["--labels"]) if "--labels" in opts else []
    n_train, n_test, copies = (2000, 500, 5) if smoke else (20000, 4000, 40)
    means, precisions, consts, threshold, chk_info = train_checker(rng, n_train, n_test, seed, labelled, copies)

    base3d = layout_3d()
    perm = mirror_permutation(base3d[:, :2])
    n_heads = 8 if smoke else 60
    n_pitch, n_yaw = (3, 4) if smoke else (5, 10)
    pitches = np.radians(np.linspace(-PITCH, PITCH, n_pitch))
    base = [(base3d, pitches, 0.0)] + [(vary_55(base3d, variation(rng)), pitches, 0.0) for _ in range(n_heads - 1)]
    for four, _, held in labelled:
        if not held:
            _, pitch, yaw, _, _ = fit_angles(four)
            base.append((base3d, [pitch], yaw))
    neg = train_shape(base, perm, -1, n_yaw)
    pos_ = train_shape(base, perm, +1, n_yaw)
    models = [neg, neg, pos_, pos_]

    files = {
        "parts_checker_data.bin": checker_blob(means, precisions, consts, threshold, "GM01"),
        "parts_shape_data.bin": shape_blob(models, "PC01"),
        "head_points_55.txt": "".join(f"{u:.6f} {v:.6f} {z:.6f}\n" for u, v, z in base3d).encode(),
    }
    held = [labelled_face(four) for four, _, h in labelled if h]
    if held:
        files["heldout_faces.txt"] = "".join(
            " ".join(f"{v:.6f}" for v in list(ang) + list(pts.ravel())) + "\n" for pts, ang in held).encode()
    for name, data in files.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    inputs = {"head model": "tools/facetrain/head/head_model.py (designed, no data)",
              "55-point layout": "tools/facetrain/part_labels.py (designed, on the head model)"}
    if "--labels" in opts:
        with open(opts["--labels"], "rb") as f:
            inputs["labels"] = {"file": os.path.basename(opts["--labels"]), "sha256": hashlib.sha256(f.read()).hexdigest(),
                                "made by": "tools/facetrain/prepare_data.py DATA --seed 20261214 (part_labels.py)",
                                "accepted faces": len(labelled),
                                "held out": sum(1 for f in labelled if f[2])}
    else:
        inputs["labels"] = "none: synthetic heads only"
    manifest = {
        "tool": "tools/facetrain/parts_models/parts_models.py",
        "seed": seed, "smoke": smoke, "inputs": inputs,
        "noise": {"point, box sides (eye A, eye B, nose, mouth), measured": [round(float(v), 5) for v in POINT_NOISE],
                  "measured from": "median errors of kFaceParts beside dlib, eye distances: "
                                   + ", ".join(str(v) for v in MEASURED_MEDIAN_ERROR)
                                   + " (compactface/dictionaries/manifest/evaluation.txt)",
                  "record angles, degrees (stated)": ANGLE_NOISE,
                  "box centre, box sides (stated)": BOX_SHIFT, "log box side (stated)": BOX_SCALE},
        "synthetic pose ranges, degrees": {"roll": ROLL, "pitch": PITCH, "yaw": YAW},
        "checker": chk_info,
        "shape": {"yaw range, degrees": SHAPE_YAW, "synthetic heads": n_heads,
                  "labelled heads": sum(1 for f in labelled if not f[2]), "mirrored": True,
                  "sub-models": {str(k): {kk: v for kk, v in m.items() if kk in ("modeCount", "shapes", "variance kept", "eigenvalues")}
                                 for k, m in enumerate(models)},
                  "sub-model use": "0 and 1: record yaw below 0 (1 trained, 0 a copy); 2 and 3: from 0 (2 trained, 3 a copy)"},
        "versions": {"numpy": np.__version__, "scikit-learn": __import__("sklearn").__version__,
                     "scipy": __import__("scipy").__version__},
        "sha256": {name: hashlib.sha256(data).hexdigest() for name, data in files.items()},
    }
    with open(os.path.join(out, "manifest", "parts_models.json"), "w") as f:
        json.dump(manifest, f, indent=2, sort_keys=True)
        f.write("\n")
    print(json.dumps({k: v for k, v in chk_info.items() if "rates" in k}, indent=1))


if __name__ == "__main__":
    main()
