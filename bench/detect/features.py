"""Feature sets for trained detectors, vectorised with numpy and written from the papers."""

import itertools

import numpy as np

_M = 3  # the largest shift taken from any one array


def _shift(x, dy, dx):
    """View with y[p] = x[p + (dy, dx)], 2 * _M rows and columns smaller than x; arrays made from
    the same number of _shift steps are aligned."""
    h, w = x.shape
    return x[_M + dy : h - _M + dy, _M + dx : w - _M + dx]


def _inner(x):
    return _shift(x, 0, 0)


# --- SPAM ------------------------------------------------------------------------------------

_SPAM_T = 3
_STRAIGHT = [(0, 1), (0, -1), (1, 0), (-1, 0)]
_DIAGONAL = [(1, 1), (-1, -1), (1, -1), (-1, 1)]


def _spam_markov(x, dy, dx):
    """Second-order Markov chain of differences along one direction: Pr(D3 = u | D2 = v, D1 = w),
    343 values."""
    k = 2 * _SPAM_T + 1
    d = np.clip(_inner(x) - _shift(x, dy, dx), -_SPAM_T, _SPAM_T) + _SPAM_T
    d1, d2, d3 = _inner(d), _shift(d, dy, dx), _shift(d, 2 * dy, 2 * dx)
    joint = np.bincount(((d1 * k + d2) * k + d3).ravel(), minlength=k ** 3).reshape(k, k, k).astype(np.float64)
    given = joint.sum(axis=2, keepdims=True)
    return np.divide(joint, given, out=np.zeros_like(joint), where=given > 0).ravel()


def spam686(img):
    """SPAM, second order, T = 3: Pevny, Bas & Fridrich, "Steganalysis by subtractive pixel
    adjacency matrix", IEEE TIFS 5(2), 2010. The 4 straight and the 4 diagonal directions are
    averaged into 343 features each. Colour: the features of R, G and B are averaged."""
    feats = []
    for c in range(img.shape[2]):
        x = img[:, :, c].astype(np.int32)
        straight = np.mean([_spam_markov(x, dy, dx) for dy, dx in _STRAIGHT], axis=0)
        diagonal = np.mean([_spam_markov(x, dy, dx) for dy, dx in _DIAGONAL], axis=0)
        feats.append(np.concatenate([straight, diagonal]))
    return np.mean(feats, axis=0)


# --- Colour rich model (subset) ---------------------------------------------------------------
#
# After Fridrich & Kodovsky, "Rich models for steganalysis of digital images", IEEE TIFS 7(3),
# 2012 (spatial rich model, SRM), and Goljan, Fridrich & Cogranne, "Rich model for steganalysis of
# color images", IEEE WIFS 2014 (CRMQ1). The subset taken:
#  - residuals: 1st order (horizontal, vertical, and min/max over the 4 neighbours), 2nd order
#    (horizontal, vertical, min/max of the two), 3rd order (horizontal, vertical), SQUARE 3x3,
#    EDGE 3x3 (min/max over its 4 orientations) and SQUARE 5x5;
#  - quantisation with q = the residual's c as in SRMQ1 (1, 2, 3, 4, 2, 12), T = 2, and 4D
#    co-occurrences of 4 neighbouring quantised residuals along rows and along columns, the
#    co-occurrences of R, G and B added up; directional residuals give a "parallel" (scan along
#    the residual's direction) and a "perpendicular" set; sign and reversal symmetries merged as in
#    the SRM (min with max by sign for min/max residuals);
#  - colour: the 3D co-occurrence of the R, G and B residuals at the same pixel, T = 3, sign
#    symmetric, for each residual (as CRMQ1 adds to the SRM).
# Not included: the 5x5 EDGE residuals, min/max of the 3rd order and of diagonal pairs, the q
# variants of the full SRM.

_T4, _T3 = 2, 3


def _symmetry_map(n_dims, t, sign):
    """Maps each bin of an n-dimensional co-occurrence of values -t..t to its class under
    reversal of the tuple (and negation when `sign`); returns (map, number of classes)."""
    k = 2 * t + 1
    tuples = list(itertools.product(range(-t, t + 1), repeat=n_dims))
    canon = {}
    out = np.empty(len(tuples), dtype=np.int64)
    for i, tup in enumerate(tuples):
        variants = [tup, tup[::-1]] if n_dims == 4 else [tup]
        if sign:
            variants += [tuple(-v for v in var) for var in variants]
        key = min(variants)
        out[i] = canon.setdefault(key, len(canon))
    return out, len(canon)


_MAP4_SIGN, _N4_SIGN = _symmetry_map(4, _T4, True)
_MAP4_REV, _N4_REV = _symmetry_map(4, _T4, False)
_MAP3_SIGN, _N3_SIGN = _symmetry_map(3, _T3, True)
_MAP3, _N3 = _symmetry_map(3, _T3, False)


def _quant(r, q, t):
    """round(r / q) with halves away from zero (sign symmetric), clipped to -t..t."""
    if q == 1:
        return np.clip(r, -t, t)
    a = (2 * np.abs(r) + q) // (2 * q)
    return np.clip(np.where(r < 0, -a, a), -t, t)


def _cooc4(qs, dy, dx):
    """Counts of 4 consecutive quantised residuals along (dy, dx), added over the channels."""
    k = 2 * _T4 + 1
    total = np.zeros(k ** 4)
    for qc in qs:
        z = qc + _T4
        idx = _inner(z)
        for s in (1, 2, 3):
            idx = idx * k + _shift(z, s * dy, s * dx)
        total += np.bincount(idx.ravel(), minlength=k ** 4)
    return total


def _cooc_colour(qs):
    k = 2 * _T3 + 1
    r, g, b = (qc + _T3 for qc in qs)
    return np.bincount(((r * k + g) * k + b).ravel(), minlength=k ** 3).astype(np.float64)


def _merge(counts, mapping, n):
    out = np.bincount(mapping, weights=counts, minlength=n)
    return out / max(out.sum(), 1.0)


def _negate_index(n_dims, t):
    """Index of the bin of the negated tuple, for merging a min co-occurrence with a max one."""
    k = 2 * t + 1
    tuples = np.array(list(itertools.product(range(-t, t + 1), repeat=n_dims)))
    neg = -tuples + t
    return (neg * (k ** np.arange(n_dims - 1, -1, -1))).sum(axis=1)


_NEG4 = _negate_index(4, _T4)
_NEG3 = _negate_index(3, _T3)

_SQ3 = np.array([[-1, 2, -1], [2, -4, 2], [-1, 2, -1]])
_SQ5 = np.array([[-1, 2, -2, 2, -1], [2, -6, 8, -6, 2], [-2, 8, -12, 8, -2],
                 [2, -6, 8, -6, 2], [-1, 2, -2, 2, -1]])
_EDGE3 = [np.array([[-1, 2, -1], [2, -4, 2], [0, 0, 0]])]
for _ in range(3):
    _EDGE3.append(np.rot90(_EDGE3[-1]))


def _filter(x, kernel):
    h, w = kernel.shape
    out = np.zeros_like(_inner(x))
    for i in range(h):
        for j in range(w):
            if kernel[i, j]:
                out += kernel[i, j] * _shift(x, i - h // 2, j - w // 2)
    return out


def _residuals(x):
    """name -> (kind, residual array or (min, max) pair, q). kind: 'h'/'v' directional, 'n'
    non-directional, 'm' min/max."""
    s = lambda dy, dx: _shift(x, dy, dx)
    c = _inner(x)
    r1 = {d: s(*d) - c for d in [(0, 1), (0, -1), (1, 0), (-1, 0)]}
    r2h = s(0, -1) + s(0, 1) - 2 * c
    r2v = s(-1, 0) + s(1, 0) - 2 * c
    r3h = -s(0, 2) + 3 * s(0, 1) - 3 * c + s(0, -1)
    r3v = -s(2, 0) + 3 * s(1, 0) - 3 * c + s(-1, 0)
    edges = [_filter(x, k) for k in _EDGE3]
    r1s = list(r1.values())
    return {
        "1st_h": ("h", r1[(0, 1)], 1), "1st_v": ("v", r1[(1, 0)], 1),
        "1st_minmax4": ("m", (np.minimum.reduce(r1s), np.maximum.reduce(r1s)), 1),
        "2nd_h": ("h", r2h, 2), "2nd_v": ("v", r2v, 2),
        "2nd_minmax": ("m", (np.minimum(r2h, r2v), np.maximum(r2h, r2v)), 2),
        "3rd_h": ("h", r3h, 3), "3rd_v": ("v", r3v, 3),
        "square3x3": ("n", _filter(x, _SQ3), 4),
        "edge3x3_minmax": ("m", (np.minimum.reduce(edges), np.maximum.reduce(edges)), 2),
        "square5x5": ("n", _filter(x, _SQ5), 12),
    }


def crm(img):
    """The colour rich-model subset described above, about 4,000 features."""
    per_channel = [_residuals(img[:, :, c].astype(np.int32)) for c in range(img.shape[2])]
    names = list(per_channel[0])
    feats = []
    done_pairs = set()
    for name in names:
        kind, _, q = per_channel[0][name]
        if kind in "hv":
            base = name[:-2]
            if base in done_pairs:
                continue
            done_pairs.add(base)
            qh = [_quant(rc[base + "_h"][1], q, _T4) for rc in per_channel]
            qv = [_quant(rc[base + "_v"][1], q, _T4) for rc in per_channel]
            parallel = _cooc4(qh, 0, 1) + _cooc4(qv, 1, 0)
            perpendicular = _cooc4(qh, 1, 0) + _cooc4(qv, 0, 1)
            feats += [_merge(parallel, _MAP4_SIGN, _N4_SIGN),
                      _merge(perpendicular, _MAP4_SIGN, _N4_SIGN)]
            qh3 = [_quant(rc[base + "_h"][1], q, _T3) for rc in per_channel]
            qv3 = [_quant(rc[base + "_v"][1], q, _T3) for rc in per_channel]
            feats.append(_merge(_cooc_colour(qh3) + _cooc_colour(qv3), _MAP3_SIGN, _N3_SIGN))
        elif kind == "n":
            qs = [_quant(rc[name][1], q, _T4) for rc in per_channel]
            feats.append(_merge(_cooc4(qs, 0, 1) + _cooc4(qs, 1, 0), _MAP4_SIGN, _N4_SIGN))
            qs3 = [_quant(rc[name][1], q, _T3) for rc in per_channel]
            feats.append(_merge(_cooc_colour(qs3), _MAP3_SIGN, _N3_SIGN))
        else:
            qmin = [_quant(rc[name][1][0], q, _T4) for rc in per_channel]
            qmax = [_quant(rc[name][1][1], q, _T4) for rc in per_channel]
            cmin = _cooc4(qmin, 0, 1) + _cooc4(qmin, 1, 0)
            cmax = _cooc4(qmax, 0, 1) + _cooc4(qmax, 1, 0)
            feats.append(_merge(cmin + cmax[_NEG4], _MAP4_REV, _N4_REV))
            qmin3 = [_quant(rc[name][1][0], q, _T3) for rc in per_channel]
            qmax3 = [_quant(rc[name][1][1], q, _T3) for rc in per_channel]
            feats.append(_merge(_cooc_colour(qmin3) + _cooc_colour(qmax3)[_NEG3], _MAP3, _N3))
    return np.concatenate(feats)
