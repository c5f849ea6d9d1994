"""Quantitative detectors of LSB replacement, each an estimate of the share of samples that carry
payload (the embedding rate); written from the papers named at each function. On a colour
picture each estimates every channel on its own and the score is their median: on these
decompressed JPEGs one flat or saturated channel can throw its estimate far off, and the median
keeps it from carrying the score."""

import numpy as np


def _channels(img):
    return [img[:, :, c].astype(np.float64) for c in range(img.shape[2])]


def ws(img):
    """Weighted stego-image analysis: Fridrich & Goljan, "On estimation of secret message length
    in LSB steganography in spatial domain", SPIE 2004, with the improvements of Ker & Boehme,
    "Revisiting weighted stego-image steganalysis", SPIE 2008: the predictor is the kernel
    [-1 2 -1; 2 0 2; -1 2 -1] / 4, the weight 1 / (5 + local variance of the 4 neighbours), and
    saturated samples (0 and 255) are left out."""
    est = []
    for x in _channels(img):
        c = x[1:-1, 1:-1]
        n, s, w, e = x[:-2, 1:-1], x[2:, 1:-1], x[1:-1, :-2], x[1:-1, 2:]
        nw, ne, sw, se = x[:-2, :-2], x[:-2, 2:], x[2:, :-2], x[2:, 2:]
        pred = (2 * (n + s + w + e) - (nw + ne + sw + se)) / 4.0
        mean4 = (n + s + w + e) / 4.0
        var = (n * n + s * s + w * w + e * e) / 4.0 - mean4 * mean4
        weight = 1.0 / (5.0 + var)
        weight[(c == 0) | (c == 255)] = 0.0
        flipped = c + 1 - 2 * np.mod(c, 2)  # c with its least significant bit flipped
        est.append(2.0 * np.sum(weight * (c - flipped) * (c - pred)) / np.sum(weight))
    return float(np.median(est))


def spa(img):
    """Sample pairs analysis: Dumitrescu, Wu & Wang, "Detection of LSB steganography via sample
    pair analysis", IEEE Trans. Signal Processing 51(7), 2003. Pairs of horizontally and of
    vertically adjacent samples; the equations for m = 0..K are added up, as the paper suggests
    for a steadier estimate, and the smaller root of the quadratic is the estimate."""
    K = 126
    est = []
    for x in _channels(img):
        x = x.astype(np.int64)
        u = np.concatenate([x[:, :-1].ravel(), x[:-1, :].ravel()])
        v = np.concatenate([x[:, 1:].ravel(), x[1:, :].ravel()])
        lo, hi = np.minimum(u, v), np.maximum(u, v)
        d = hi - lo
        # C_m: pairs whose values differ by m after dropping the least significant bit.
        cm = np.bincount(np.abs((hi >> 1) - (lo >> 1)), minlength=K + 3)
        dm = np.bincount(d, minlength=2 * K + 4)  # D_n: pairs that differ by n
        odd = d % 2 == 1
        # Of the pairs that differ by 2m+1, X_{2m+1} has the odd value below (it sits in C_{m+1}),
        # Y_{2m+1} the even value below (it stays in C_m); LSB replacement moves pairs between them.
        X = np.count_nonzero(odd & (lo % 2 == 1) & (d <= 2 * K + 1))
        Y = np.count_nonzero(odd & (lo % 2 == 0) & (d <= 2 * K + 1))
        # The equation for m = 0 has 2|C_0| and 2|D_0|; those for m >= 1 telescope onto it.
        a = (2.0 * cm[0] - cm[K + 1]) / 4.0
        b = -(2.0 * dm[0] - dm[2 * K + 2] + 2.0 * Y - 2.0 * X) / 2.0
        c = Y - X
        est.append(_smaller_root(a, b, c))
    return float(np.median(est))


def _smaller_root(a, b, c):
    if abs(a) < 1e-12:
        return -c / b if b else 0.0
    disc = b * b - 4 * a * c
    if disc < 0:
        return -b / (2 * a)  # no real root: the vertex, where the quadratic comes closest to 0
    r = np.sqrt(disc)
    roots = [(-b - r) / (2 * a), (-b + r) / (2 * a)]
    return float(min(roots, key=abs))


def _flip_pos(x):  # F1: 0 <-> 1, 2 <-> 3, ...
    return x ^ 1


def _flip_neg(x):  # F-1: -1 <-> 0, 1 <-> 2, ...
    return ((x + 1) ^ 1) - 1


def _rs_counts(x):
    """Shares of regular and singular groups for the masks M and -M. Groups are 1x4 horizontal runs,
    the mask 0 1 1 0 and the discrimination function the sum of |x[i+1] - x[i]|."""
    h, w = x.shape
    g = x[:, : w - w % 4].reshape(h, -1, 4).reshape(-1, 4)
    f0 = np.abs(np.diff(g, axis=1)).sum(axis=1)
    out = []
    for flip in (_flip_pos, _flip_neg):
        gm = g.copy()
        gm[:, 1:3] = flip(gm[:, 1:3])
        f = np.abs(np.diff(gm, axis=1)).sum(axis=1)
        out += [np.mean(f > f0), np.mean(f < f0)]
    return out  # R_M, S_M, R_-M, S_-M


def rs(img):
    """RS analysis: Fridrich, Goljan & Du, "Reliable detection of LSB steganography in color and
    grayscale images", ACM Multimedia Workshop 2001. The counts of the picture and of the picture
    with every least significant bit flipped give the quadratic of the paper."""
    est = []
    for x in _channels(img):
        x = x.astype(np.int64)
        rm0, sm0, rn0, sn0 = _rs_counts(x)
        rm1, sm1, rn1, sn1 = _rs_counts(x ^ 1)
        d0, d1 = rm0 - sm0, rm1 - sm1
        dn0, dn1 = rn0 - sn0, rn1 - sn1
        z = _smaller_root(2 * (d1 + d0), dn0 - dn1 - d1 - 3 * d0, d0 - dn0)
        est.append(z / (z - 0.5) if z != 0.5 else 1.0)
    return float(np.median(est))
