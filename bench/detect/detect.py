#!/usr/bin/python3
"""Detectability benchmark: how well standard steganalysis tells Quillmark's carriers from clean
photographs.

Covers: 512x512 crops of real photographs from Debian's wallpaper packages (covers.py), saved as
24-bit bitmaps as Quillmark converts a user's JPEG. Stego pictures: the same crops through the real
`quillmark-cli hide` in each form (embed.FORMS) at a share of the plain capacity, with random
payloads and passphrases. Detectors: WS, SPA and RS (their payload estimate is the score, over all
crops), SPAM-686 with a linear discriminant and a colour rich model with an FLD ensemble (both
trained on half of the photos and tested on the other half; one photo's crops stay on one side; the
mean over --splits random halvings, as one halving alone moves the AUC by a few hundredths).
Reports AUC and the detection rate at 5 % false alarms as a Markdown table and results.json. The
"clean" row pairs clean crops of the same photo with each other: every detector should give about
0.5 there.

Runs with Debian's python3 (/usr/bin/python3) and installs what it misses with apt-get. Crops, stego
pictures and each picture's detector output are kept in --out and reused by the next run there:
remove OUT/cache after changing a detector, OUT/stego after changing the tool.

  bench/detect/detect.py [--cli build/quillmark-cli] [--crops 120] [--payloads 1,2,5,10,20|low]
                         [--forms plain,strong1,strong2] [--v1-cli OLD-CLI] [--detectors ws,spa,rs,spam,crm]
                         [--out /tmp/quillmark-detect] [--jobs 2] [--quick] [--jpeg-crops] [--splits 10]
                         [--crop-size 512]
"""

import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import covers  # noqa: E402

covers.ensure_packages(["python3-numpy", "python3-scipy", "python3-sklearn", "python3-pil"])

import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402
from multiprocessing import Pool  # noqa: E402
from sklearn.discriminant_analysis import LinearDiscriminantAnalysis  # noqa: E402
from sklearn.metrics import roc_auc_score  # noqa: E402

import embed  # noqa: E402
import ensemble  # noqa: E402
import features  # noqa: E402
import quantitative  # noqa: E402

DETECTORS = {
    "ws": ("score", quantitative.ws),
    "spa": ("score", quantitative.spa),
    "rs": ("score", quantitative.rs),
    "spam": ("features", features.spam686),
    "crm": ("features", features.crm),
}


def _compute(task):
    path, names, cache = task
    img = None
    out = {}
    for name in names:
        f = os.path.join(cache, "%s.%s.npy" % (os.path.basename(path), name))
        if os.path.exists(f):
            out[name] = np.load(f)
            continue
        if img is None:
            img = np.asarray(Image.open(path).convert("RGB"))
        out[name] = np.atleast_1d(np.asarray(DETECTORS[name][1](img), dtype=np.float64))
        np.save(f, out[name])
    return path, out


def measure(cover_values, stego_values):
    """AUC and the share of stego pictures caught when 5 % of the covers raise a false alarm."""
    c, s = np.asarray(cover_values), np.asarray(stego_values)
    auc = roc_auc_score(np.r_[np.zeros(len(c)), np.ones(len(s))], np.r_[c, s])
    threshold = np.quantile(c, 0.95)
    return {"auc": float(auc), "pd_at_5pct_fa": float(np.mean(s > threshold))}


def evaluate(det, values, pairs, photo_of, splits):
    """values: path -> vector; pairs: [(cover path, stego path)]; splits: sets of training photos.
    A trained detector is trained and tested once per split, and the mean is reported with the
    spread of the AUC over the splits: with 60 test pairs one split alone moves the AUC by a few
    hundredths."""
    kind = DETECTORS[det][0]
    if kind == "score":
        return measure([values[c][0] for c, _ in pairs], [values[s][0] for _, s in pairs])
    runs = []
    for k, train_photos in enumerate(splits):
        train = [(c, s) for c, s in pairs if photo_of[c] in train_photos]
        test = [(c, s) for c, s in pairs if photo_of[c] not in train_photos]
        xc = np.array([values[c] for c, _ in train])
        xs = np.array([values[s] for _, s in train])
        tc = np.array([values[c] for c, _ in test])
        ts = np.array([values[s] for _, s in test])
        if det == "spam":
            # More features than training pictures: the shrunk covariance keeps the LDA defined.
            lda = LinearDiscriminantAnalysis(solver="lsqr", shrinkage="auto")
            lda.fit(np.r_[xc, xs], np.r_[np.zeros(len(xc)), np.ones(len(xs))])
            runs.append(measure(lda.decision_function(tc), lda.decision_function(ts)))
        else:
            model = ensemble.FldEnsemble(seed=len(train) + 1000 * k).fit(xc, xs)
            runs.append(measure(model.score(tc), model.score(ts)))
    aucs = [r["auc"] for r in runs]
    return {"auc": float(np.mean(aucs)), "pd_at_5pct_fa": float(np.mean([r["pd_at_5pct_fa"] for r in runs])),
            "auc_spread": float(np.std(aucs)), "splits": len(runs)}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--cli", default="build/quillmark-cli")
    ap.add_argument("--v1-cli", help="a quillmark-cli that writes the strong form's first version")
    ap.add_argument("--crops", type=int, default=120)
    ap.add_argument("--payloads", default="1,2,5,10,20",
                    help="shares of the plain capacity, %%; 'low' is each picture's low-risk size in the form")
    ap.add_argument("--forms", default=",".join(embed.FORMS))
    ap.add_argument("--detectors", default=",".join(DETECTORS))
    ap.add_argument("--out", default="/tmp/quillmark-detect")
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--splits", type=int, default=10,
                    help="train and test SPAM and CRM on this many random halvings of the photos")
    ap.add_argument("--crop-size", type=int, default=covers.CROP,
                    help="crops of this many pixels square (a multiple of 16; use another --out for each)")
    ap.add_argument("--quick", action="store_true", help="few crops, for a check")
    ap.add_argument("--jpeg-crops", action="store_true",
                    help="cut the crops from the JPEGs losslessly and keep them beside the bitmaps "
                         "(for strong2-jpeg; use another --out than a run without)")
    a = ap.parse_args()
    if a.quick:
        a.crops = min(a.crops, 24)
    payloads = [embed.LOW if p == embed.LOW else float(p) for p in a.payloads.split(",")]
    forms = a.forms.split(",")
    dets = a.detectors.split(",")
    for f in forms:
        if f not in embed.FORMS:
            ap.error("unknown form %s (known: %s)" % (f, ", ".join(embed.FORMS)))
    for d in dets:
        if d not in DETECTORS:
            ap.error("unknown detector %s (known: %s)" % (d, ", ".join(DETECTORS)))
    cli = os.path.abspath(a.cli)
    if not os.access(cli, os.X_OK):
        ap.error("%s is not an executable quillmark-cli" % cli)
    clis = {"cli": cli, "v1-cli": os.path.abspath(a.v1_cli) if a.v1_cli else None}
    for f in forms:
        tool = embed.FORMS[f][2]
        if tool is None:
            continue
        if not clis[tool] or not os.access(clis[tool], os.X_OK):
            ap.error("form %s needs --%s" % (f, tool))
    start = time.time()

    if any(f in embed.FROM_JPEG for f in forms) and not a.jpeg_crops:
        ap.error("forms %s need --jpeg-crops" % ", ".join(sorted(embed.FROM_JPEG)))
    if a.crop_size < 64 or a.crop_size % 16:
        ap.error("--crop-size must be a multiple of 16, at least 64")
    crops = covers.make_crops(os.path.join(a.out, "covers"), a.crops, a.seed, jpeg=a.jpeg_crops, size=a.crop_size)
    photo_of = {path: p for path, p in crops}
    photos = sorted(set(photo_of.values()))
    print("%d crops of %d photos" % (len(crops), len(photos)), file=sys.stderr)
    stego = embed.make_stego(clis, crops, forms, payloads, os.path.join(a.out, "stego"), a.jobs)
    t_hide = time.time() - start
    print("stego pictures made in %.0f s" % t_hide, file=sys.stderr)

    cache = os.path.join(a.out, "cache")
    os.makedirs(cache, exist_ok=True)
    paths = [c for c, _ in crops] + [s for v in stego.values() for s in v]
    values = {d: {} for d in dets}
    with Pool(a.jobs) as pool:
        for i, (path, out) in enumerate(pool.imap_unordered(
                _compute, [(p, dets, cache) for p in paths], chunksize=4)):
            for d in dets:
                values[d][path] = out[d]
            if (i + 1) % 100 == 0:
                print("  features of %d / %d pictures" % (i + 1, len(paths)), file=sys.stderr)
    t_feat = time.time() - start - t_hide
    print("detectors ran in %.0f s" % t_feat, file=sys.stderr)

    rng = np.random.default_rng(a.seed)
    splits = [set(rng.permutation(photos)[: len(photos) // 2].tolist()) for _ in range(max(1, a.splits))]
    train_photos = splits[0]

    rows = []
    # Clean against clean: each photo's crops in a random order, paired off; no payload anywhere.
    by_photo = {}
    for path, p in crops:
        by_photo.setdefault(p, []).append(path)
    clean_pairs = []
    for v in by_photo.values():
        v = [v[i] for i in rng.permutation(len(v))]
        clean_pairs += list(zip(v[0::2], v[1::2]))
    for name, pct, pairs in [("clean", None, clean_pairs)] + [
            (f, pct, list(zip([c for c, _ in crops], stego[(f, pct)])))
            for f in forms for pct in payloads]:
        if not pairs:
            continue
        row = {"form": name, "payload_pct": pct}
        if pct == embed.LOW:
            row["mean_aimed_pct"] = 100 * float(np.mean([embed.aimed_share(clis, c, name, embed.LOW) for c, _ in crops]))
        for d in dets:
            row[d] = evaluate(d, values[d], pairs, photo_of, splits)
        rows.append(row)

    elapsed = time.time() - start
    params = {"crops": len(crops), "crop_size": a.crop_size, "photos": len(photos), "train_photos": len(train_photos), "splits": len(splits),
              "forms": forms, "payloads_pct": payloads, "detectors": dets,
              "seconds_total": round(elapsed), "seconds_hiding": round(t_hide),
              "seconds_detectors": round(t_feat), "cli": cli}
    with open(os.path.join(a.out, "results.json"), "w") as f:
        json.dump({"parameters": params, "rows": rows}, f, indent=1)

    print("%d crops (%dx%d) of %d photos; WS, SPA, RS over all crops; SPAM and CRM trained on "
          "the crops of %d photos and tested on the rest%s; %.0f s in all." %
          (len(crops), a.crop_size, a.crop_size, len(photos), len(train_photos),
           "" if len(splits) == 1 else ", mean over %d random halvings (± their spread)" % len(splits),
           elapsed))
    print()
    print("| form | payload (% of plain capacity) | " +
          " | ".join("%s AUC (caught at 5 %% FA)" % d.upper() for d in dets) + " |")
    print("|---|---|" + "---|" * len(dets))
    for row in rows:
        pct = row["payload_pct"]
        if pct is None:
            pct = "-"
        elif pct == embed.LOW:
            pct = "low-risk size (%.2f %% on average)" % row["mean_aimed_pct"]
        else:
            pct = "%g %%" % pct
        cells = [("%.2f" % row[d]["auc"]) + (" ±%.2f" % row[d]["auc_spread"] if len(splits) > 1 and "auc_spread" in row[d] else "")
                 + " (%.0f %%)" % (100 * row[d]["pd_at_5pct_fa"]) for d in dets]
        print("| %s | %s | %s |" % (row["form"], pct, " | ".join(cells)))
    print()
    print("Results: %s" % os.path.join(a.out, "results.json"))


if __name__ == "__main__":
    main()
