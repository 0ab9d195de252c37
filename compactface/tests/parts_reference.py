"""Reference values for the facial-parts oracle tests (printed as whitespace-separated
numbers on stdout).

usage: parts_reference.py gmm SEED
         K, then per component: weight, 9 means, 81 precisions, constant; then the number
         of test points and per point: 9 values and scikit-learn's score_samples
       parts_reference.py gmmblob BLOB SEED
         the number of test points and per point: 9 values and score_samples of a
         GaussianMixture built from the checker blob's means and precisions, with the
         weights its constants imply (the points: samples of the mixture and wider ones)
       parts_reference.py similarity SEED
         n, the n P points, the n Q points, then scikit-image's a, b, tx, ty
       parts_reference.py pose PITCH YAW
         the four head-model points projected by OpenCV (x y each), then solvePnP's
         pitch and yaw (radians)
"""
import math
import sys

import numpy as np

HEAD = np.array([[-30.5, 0, 0], [30.5, 0, 0], [0, 34, -38], [0, 68, -13]], dtype=np.float64)


def gmm(seed):
    from sklearn.mixture import GaussianMixture
    rng = np.random.default_rng(seed)
    parts = [rng.normal(0, 0.05, (200, 9)) + rng.normal(0, 0.2, 9) for _ in range(3)]
    data = np.vstack(parts)
    model = GaussianMixture(n_components=3, covariance_type="full", random_state=seed).fit(data)
    out = [model.n_components]
    for k in range(model.n_components):
        p = model.precisions_[k]
        c = math.log(model.weights_[k]) - 4.5 * math.log(2 * math.pi) + 0.5 * np.linalg.slogdet(p)[1]
        out += [model.weights_[k]] + list(model.means_[k]) + list(p.ravel()) + [c]
    test = np.vstack([data[::60], rng.normal(0, 0.2, (4, 9))])
    scores = model.score_samples(test)
    out.append(len(test))
    for x, s in zip(test, scores):
        out += list(x) + [s]
    print(" ".join(repr(float(v)) for v in out))


def gmmblob(path, seed):
    import struct
    from sklearn.mixture import GaussianMixture
    data = open(path, "rb").read()
    body = 20 if data[8:12] == b"CHK1" else 32
    k, d = struct.unpack_from("<ii", data, body)
    at = body + 24
    means = np.frombuffer(data, "<f4", k * d, at).astype(np.float64).reshape(k, d)
    at += 4 * k * d
    prec = np.frombuffer(data, "<f4", k * d * d, at).astype(np.float64).reshape(k, d, d)
    at += 4 * k * d * d
    consts = np.frombuffer(data, "<f4", k, at).astype(np.float64)
    logdet = np.array([np.linalg.slogdet(p)[1] for p in prec])
    weights = np.exp(consts + 0.5 * d * math.log(2 * math.pi) - 0.5 * logdet)
    model = GaussianMixture(n_components=k, covariance_type="full")
    model.weights_ = weights / weights.sum()
    model.means_ = means
    model.precisions_ = prec
    model.precisions_cholesky_ = np.array([np.linalg.cholesky(p) for p in prec])
    model.covariances_ = np.array([np.linalg.inv(p) for p in prec])
    rng = np.random.default_rng(seed)
    model.random_state = seed
    near = model.sample(40)[0]
    wide = near + rng.normal(0, 0.05, near.shape)
    test = np.vstack([near, wide]).astype(np.float32).astype(np.float64)
    # the weights must already sum to one: the constants carry a true density
    out = [len(test)]
    for x, v in zip(test, model.score_samples(test) + math.log(weights.sum())):
        out += list(x) + [v]
    print(" ".join(repr(float(v)) for v in out))


def similarity(seed):
    from skimage.transform import SimilarityTransform
    rng = np.random.default_rng(seed)
    n = 55
    p = rng.uniform(0, 1, (n, 2))
    ang, scale = rng.uniform(-0.5, 0.5), rng.uniform(0.5, 2)
    m = scale * np.array([[math.cos(ang), -math.sin(ang)], [math.sin(ang), math.cos(ang)]])
    q = p @ m.T + rng.uniform(-1, 1, 2) + rng.normal(0, 0.01, (n, 2))
    t = SimilarityTransform()
    t.estimate(p, q)
    a, b, tx, ty = t.params[0, 0], t.params[1, 0], t.params[0, 2], t.params[1, 2]
    print(" ".join(repr(float(v)) for v in [n] + list(p.ravel()) + list(q.ravel()) + [a, b, tx, ty]))


def pose(pitch, yaw):
    import cv2
    rx = np.array([[1, 0, 0], [0, math.cos(pitch), -math.sin(pitch)], [0, math.sin(pitch), math.cos(pitch)]])
    ry = np.array([[math.cos(yaw), 0, math.sin(yaw)], [0, 1, 0], [-math.sin(yaw), 0, math.cos(yaw)]])
    rvec, _ = cv2.Rodrigues(ry @ rx)
    distance, focal = 4000.0, 8000.0  # nearly orthographic, two pixels per model unit
    camera = np.array([[focal, 0, 320], [0, focal, 240], [0, 0, 1]], dtype=np.float64)
    tvec = np.array([0.0, 0.0, distance])
    pts, _ = cv2.projectPoints(HEAD, rvec, tvec, camera, None)
    pts = pts.reshape(-1, 2)
    ok, r, t = cv2.solvePnP(HEAD, pts, camera, None, rvec * 0.5, tvec.copy(), True,
                            flags=cv2.SOLVEPNP_ITERATIVE)
    rot, _ = cv2.Rodrigues(r)
    est_pitch = math.atan2(-rot[1, 2], rot[1, 1])
    est_yaw = math.atan2(-rot[2, 0], rot[0, 0])
    print(" ".join(repr(float(v)) for v in list(pts.ravel()) + [est_pitch, est_yaw]))


def main():
    mode = sys.argv[1]
    if mode == "gmm":
        gmm(int(sys.argv[2]))
    elif mode == "gmmblob":
        gmmblob(sys.argv[2], int(sys.argv[3]))
    elif mode == "similarity":
        similarity(int(sys.argv[2]))
    else:
        pose(float(sys.argv[2]), float(sys.argv[3]))


if __name__ == "__main__":
    main()
