"""Stego pictures made by the real quillmark-cli, at a chosen share of the plain capacity."""

import heapq
import os
import re
import secrets
import shutil
import string
import subprocess
from concurrent.futures import ThreadPoolExecutor

# Form name -> (extra arguments of `quillmark-cli hide`, bytes the form adds to the sealed payload
# around the HE3 container, which tool writes it: "cli" or "v1-cli"). Adding a form is one line here.
# The strong form's first version is written only by tools built before its second: give one as
# --v1-cli (for example, a build of commit 7826232).
FORMS = {
    "plain": ([], 0, "cli"),
    "strong1": (["--strong"], 24 + 16, "v1-cli"),  # nonce and tag of the AEAD frame
    "strong2": (["--strong"], 24 + 16, "cli"),
    # The same, hidden into the JPEG the cover bitmap was decoded from (needs --jpeg-crops): the
    # costs use the JPEG's unrounded values.
    "strong2-jpeg": (["--strong"], 24 + 16, "cli"),
    # Not a tool: the optimum that +-1 embedding with HILL costs could reach (simulated, see
    # simulate_hill), the yardstick for strong2's coding on the same covers.
    "hill-sim": (None, 0, None),
    # The optimum of binary coding with the same costs (a change flips a low bit, the direction is a
    # coin toss), the bound strong2's syndrome-trellis code approaches: the gap to hill-sim is what
    # ternary coding could still gain.
    "hill-sim-binary": (None, 0, None),
    # The optimal simulator when every change moves a whole pixel, its three channels together by +1 or
    # -1 (a change of brightness that keeps its colour), at the sum of the channels' costs.
    "hill-sim-pixel": (None, 0, None),
    # Binary optimum with HILL costs whose changes' directions (free in binary coding) then follow
    # their changed neighbours: the 4-neighbours in the same channel and the pixel's other channels.
    # Needs no change to the format; what clustering the directions alone buys.
    "dir-sim": (None, 0, None),
    # The clustering of modification directions (B. Li, M. Wang, X. Li, S. Tan and J. Huang, "A
    # strategy of clustering modification directions in spatial image steganography", IEEE TIFS
    # 2015), across colour channels as W. Tang, B. Li, W. Luo and J. Huang ("Clustering steganographic
    # modification directions for color components", IEEE SPL 2016): the picture is embedded in 12
    # parts (2 x 2 lattice x channel) one after another, and a change in the direction the changed
    # neighbours lean costs HILL / alpha. Binary optimum per part (a flip costs the cheaper direction).
    "cmd-sim": (None, 0, None),
}
# Forms whose carrier is the cover's JPEG (NAME.jpg beside NAME.bmp) rather than the bitmap.
FROM_JPEG = {"strong2-jpeg"}

TEXT = b"x"
NAME = b"r.bin"
# The salt block's length L is random in 32..255, so the sealed size can be aimed at only within
# about +-112 bytes; its middle is used.
SALT_BLOCK_MEAN = 144


def _info(cli, bmp):
    return subprocess.run([cli, "info", bmp], capture_output=True, text=True, check=True).stdout


def capacity(cli, bmp):
    """The largest sealed payload in bytes, as `quillmark-cli info` prints it."""
    return int(re.search(r"largest sealed payload: (\d+)", _info(cli, bmp)).group(1))


# The payload named LOW is each picture's own low-risk size in the form, as `info` prints it; the
# simulators take the strong form's. A size below the smallest sealed payload the form can make is
# hidden at that smallest size.
LOW = "low"


def low_risk_share(cli, bmp, form):
    """The form's low-risk size of `bmp` as a share (0..1) of its plain capacity."""
    out = _info(cli, bmp)
    which = "plain" if form == "plain" else "strong"
    # A crop decoded from a JPEG has no low-risk size (the JPEG lattice shows any change); `info` then
    # gives the content's own figure as well, the one the other detectors are measured at.
    content = re.search(r"would hide about (\d+) bytes in the plain form and (\d+) bytes in the strong form", out)
    if content:
        low = int(content.group(1 if which == "plain" else 2))
    else:
        low = int(re.search(which + r" form, low-risk size: (\d+)", out).group(1))
    return low / int(re.search(r"largest sealed payload: (\d+)", out).group(1))


def he3_size(data):
    """Size of the HE3 container of `data`: the Huffman form when its data section is not longer
    than the input, else the stored form. Any optimal Huffman code has the same data length; the
    code table's length can differ from Quillmark's by a few bits at most."""
    n = len(data)
    counts = [c for c in _counts(data) if c]
    if len(counts) <= 1:
        return 4 + n
    heap = [(c, i, 0) for i, c in enumerate(counts)]  # (weight, tie, sum of leaf depths)
    depth = {i: 0 for i in range(len(counts))}
    members = {i: [i] for i in range(len(counts))}
    heapq.heapify(heap)
    nxt = len(counts)
    while len(heap) > 1:
        w1, a, _ = heapq.heappop(heap)
        w2, b, _ = heapq.heappop(heap)
        for leaf in members[a] + members[b]:
            depth[leaf] += 1
        members[nxt] = members.pop(a) + members.pop(b)
        heapq.heappush(heap, (w1 + w2, nxt, 0))
        nxt += 1
    data_bits = sum(counts[i] * depth[i] for i in range(len(counts)))
    table_bits = sum(depth.values())
    if (data_bits + 7) // 8 > n:
        return 4 + n
    return 11 + 2 * len(counts) + (table_bits + 7) // 8 + (data_bits + 7) // 8


def _counts(data):
    c = [0] * 256
    for b in data:
        c[b] += 1
    return c


def _sealed_size(att, form_overhead):
    record = b"TEXT\0" + TEXT + b"FILE\0" + NAME + b"\0" + att
    return SALT_BLOCK_MEAN + he3_size(record) + form_overhead + 2


def aimed_share(clis, cover, form, share):
    """The share of the plain capacity a hide of `share` (or LOW) really aims at: a tool cannot
    seal less than its smallest payload, a one-byte attachment."""
    if share == LOW:
        share = low_risk_share(clis["cli"], cover, form)
    args, overhead, tool = FORMS[form]
    if tool is None:
        return share
    cap = capacity(clis[tool], cover)
    return max(share, _sealed_size(b"\0", overhead) / cap)


def attachment_for(target, form_overhead):
    """Random bytes whose sealed payload (salt block, container, frame, check bytes) is about
    `target` bytes; random so that compression cannot shrink it."""
    def sealed(att):
        return _sealed_size(att, form_overhead)

    pool = secrets.token_bytes(target + 4096)
    lo, hi = 1, target  # sealed(n) grows with n, apart from a few bytes of Huffman noise
    while lo < hi:
        mid = (lo + hi) // 2
        if sealed(pool[:mid]) < target:
            lo = mid + 1
        else:
            hi = mid
    return pool[:lo]


def random_passphrase():
    alphabet = string.ascii_letters + string.digits
    return "".join(secrets.choice(alphabet) for _ in range(24))


def hill_costs(channel):
    """HILL costs of one channel (B. Li, M. Wang, J. Huang and X. Li, ICIP 2014): the KB residual's
    magnitude averaged over 3 x 3, its reciprocal averaged over 15 x 15, symmetric padding."""
    import numpy as np
    from scipy.ndimage import convolve, uniform_filter
    kb = np.array([[-1, 2, -1], [2, -4, 2], [-1, 2, -1]], dtype=np.float64)
    r = np.abs(convolve(channel.astype(np.float64), kb, mode="reflect"))
    r = uniform_filter(r, 3, mode="reflect")
    with np.errstate(divide="ignore"):
        inv = np.where(r > 0, np.minimum(1.0 / r, 1e10), 1e10)
    return uniform_filter(inv, 15, mode="reflect")


def simulate_hill(cover, out, share, binary=False, pixel=False):
    """The optimal +-1 embedding simulator (Filler and Fridrich's Gibbs form: change by +1 or -1 each
    with probability exp(-l rho) / (1 + 2 exp(-l rho)), l chosen so that the changes' ternary
    entropy carries share x 3 W H bits), with HILL costs per channel and no change that wraps.
    binary: the low bit flips with probability exp(-l rho) / (1 + exp(-l rho)), by +1 or -1 alike."""
    import numpy as np
    from PIL import Image
    x = np.asarray(Image.open(cover).convert("RGB")).astype(np.int16)
    rho = np.stack([hill_costs(x[:, :, c]) for c in range(3)], axis=2)
    bits = share * x.size
    rng = np.random.default_rng(int.from_bytes(secrets.token_bytes(8), "little"))
    if binary:
        change = _coin_directions(rng, x, _binary_flips(rng, rho, bits))
        Image.fromarray((x + change).astype(np.uint8)).save(out)
        return out
    if pixel:
        rho = rho.sum(axis=2)

    def probs(lam):
        e = np.exp(-lam * rho)
        return e / (1 + 2 * e)

    def entropy(p):
        q = 1 - 2 * p
        with np.errstate(divide="ignore", invalid="ignore"):
            h = -2 * np.where(p > 0, p * np.log2(p), 0) - np.where(q > 0, q * np.log2(q), 0)
        return h.sum()

    p = probs(_lambda_for(lambda lam: entropy(probs(lam)), bits))
    u = rng.random(rho.shape)
    change = np.where(u < p, 1, np.where(u < 2 * p, -1, 0))
    if pixel:
        change = np.repeat(change[:, :, None], 3, axis=2)
        top, bottom = (x == 255).any(axis=2), (x == 0).any(axis=2)
        change[top[:, :, None].repeat(3, axis=2) & (change == 1)] = -1
        change[bottom[:, :, None].repeat(3, axis=2) & (change == -1)] = 1
    change[(x == 255) & (change == 1)] = -1
    change[(x == 0) & (change == -1)] = 1
    Image.fromarray((x + change).astype(np.uint8)).save(out)
    return out


def _lambda_for(carried, bits):
    """The l at which the changes carry `bits` (carried(l) falls as l grows), by geometric bisection.
    Costs span from about 1e-3 to 1e10, so l may need to be tiny; a payload the costs cannot carry at
    all is an error rather than a simulation of a smaller one."""
    lo, hi = 1e-20, 1e6
    if carried(lo) < 0.999 * bits:
        raise RuntimeError("the costs carry at most %.0f of the %.0f bits asked for" % (carried(lo), bits))
    for _ in range(100):
        mid = (lo * hi) ** 0.5
        if carried(mid) > bits:
            lo = mid
        else:
            hi = mid
    return (lo * hi) ** 0.5


def _binary_flips(rng, rho, bits):
    """Optimal binary simulation: sample i flips with probability e^(-l rho) / (1 + e^(-l rho)), l
    chosen so that the flips' binary entropy carries `bits`."""
    import numpy as np

    def entropy(f):
        g = 1 - f
        with np.errstate(divide="ignore", invalid="ignore"):
            return (-np.where(f > 0, f * np.log2(f), 0) - np.where(g > 0, g * np.log2(g), 0)).sum()

    def probs(lam):
        e = np.exp(-lam * rho)
        return e / (1 + e)

    return rng.random(rho.shape) < probs(_lambda_for(lambda lam: entropy(probs(lam)), bits))


def _coin_directions(rng, x, flip):
    """+1 or -1 by a coin toss where flip is set, the way that does not wrap at 0 and 255."""
    import numpy as np
    change = np.where(flip, np.where(rng.random(x.shape) < 0.5, 1, -1), 0).astype(np.int16)
    change[(x == 255) & (change == 1)] = -1
    change[(x == 0) & (change == -1)] = 1
    return change


def _lean(change, c):
    """Sum of the changes of channel c's 4-neighbours and of the same pixel's other channels."""
    import numpy as np
    ch = np.pad(change[:, :, c], 1)
    s = ch[:-2, 1:-1] + ch[2:, 1:-1] + ch[1:-1, :-2] + ch[1:-1, 2:]
    return s + change.sum(axis=2) - change[:, :, c]


def simulate_cmd(cover, out, share, alpha=9.0):
    import numpy as np
    from PIL import Image
    x = np.asarray(Image.open(cover).convert("RGB")).astype(np.int16)
    rho = np.stack([hill_costs(x[:, :, c]) for c in range(3)], axis=2)
    rng = np.random.default_rng(int.from_bytes(secrets.token_bytes(8), "little"))
    change = np.zeros_like(x)
    bits = share * x.size / 12
    for a, b in [(0, 0), (0, 1), (1, 0), (1, 1)]:
        for c in range(3):
            v = x[a::2, b::2, c]
            lean = _lean(change, c)[a::2, b::2]
            rp = rho[a::2, b::2, c].copy()
            rm = rp.copy()
            rp[lean > 0] /= alpha
            rm[lean < 0] /= alpha
            rp[v == 255] = np.inf
            rm[v == 0] = np.inf
            flip = _binary_flips(rng, np.minimum(rp, rm), bits)
            coin = np.where(rng.random(v.shape) < 0.5, 1, -1)
            d = np.where(rp < rm, 1, np.where(rm < rp, -1, coin))
            change[a::2, b::2, c] = np.where(flip, d, 0)
    Image.fromarray((x + change).astype(np.uint8)).save(out)
    return out


def simulate_dir(cover, out, share, sweeps=4):
    import numpy as np
    from PIL import Image
    x = np.asarray(Image.open(cover).convert("RGB")).astype(np.int16)
    rho = np.stack([hill_costs(x[:, :, c]) for c in range(3)], axis=2)
    rng = np.random.default_rng(int.from_bytes(secrets.token_bytes(8), "little"))
    change = _coin_directions(rng, x, _binary_flips(rng, rho, share * x.size))
    for _ in range(sweeps):
        for a, b in [(0, 0), (0, 1), (1, 0), (1, 1)]:
            for c in range(3):
                v = x[a::2, b::2, c]
                lean = _lean(change, c)[a::2, b::2]
                cur = change[a::2, b::2, c]
                want = np.where(lean > 0, 1, np.where(lean < 0, -1, cur))
                want = np.where((want == 1) & (v == 255), -1, want)
                want = np.where((want == -1) & (v == 0), 1, want)
                change[a::2, b::2, c] = np.where(cur != 0, want, 0)
    Image.fromarray((x + change).astype(np.uint8)).save(out)
    return out


def hide(clis, cover, out, form, share, workdir):
    """Writes `out`: `cover` with a random payload of `share` (0..1) of the plain capacity hidden
    by `quillmark-cli hide` in the given form, under a random passphrase. clis maps "cli" and
    "v1-cli" to tools."""
    if os.path.exists(out):
        return out
    args, overhead, tool = FORMS[form]
    if share == LOW:
        share = low_risk_share(clis["cli"], cover, form)
    if form == "cmd-sim":
        return simulate_cmd(cover, out, share)
    if form == "dir-sim":
        return simulate_dir(cover, out, share)
    if tool is None:
        return simulate_hill(cover, out, share, binary=form == "hill-sim-binary", pixel=form == "hill-sim-pixel")
    cli = clis[tool]
    target = max(1, round(share * capacity(cli, cover)))
    tmp = os.path.join(workdir, "tmp_%s" % secrets.token_hex(8))
    os.makedirs(tmp)
    try:
        paths = {k: os.path.join(tmp, k) for k in ("text", "key", "carrier.bmp", "carrier.jpg")}
        att = os.path.join(tmp, NAME.decode())
        with open(paths["text"], "wb") as f:
            f.write(TEXT)
        with open(att, "wb") as f:
            f.write(attachment_for(target, overhead))
        if form in FROM_JPEG:
            source = os.path.splitext(cover)[0] + ".jpg"
            if not os.path.exists(source):
                raise RuntimeError("form %s needs the crops' JPEGs: run with --jpeg-crops" % form)
            carrier = paths["carrier.jpg"]
        else:
            source, carrier = cover, paths["carrier.bmp"]
        shutil.copyfile(source, carrier)
        for _ in range(5):  # a random passphrase is refused only in the rarest of cases
            with open(paths["key"], "w") as f:
                f.write(random_passphrase() + "\n")
            if os.path.exists(paths["carrier.bmp"]) and carrier != paths["carrier.bmp"]:
                os.remove(paths["carrier.bmp"])
            r = subprocess.run([cli, "hide", carrier, "--text-file", paths["text"],
                                "--attach", att, "--passphrase-file", paths["key"]] + args,
                               capture_output=True, text=True)
            if r.returncode == 0:
                break
        else:
            raise RuntimeError("hide failed on %s: %s" % (cover, r.stderr.strip()))
        os.replace(paths["carrier.bmp"], out)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return out


def make_stego(clis, crops, forms, payloads, folder, jobs):
    """Returns {(form, payload percent or LOW): [stego path per crop]}."""
    os.makedirs(folder, exist_ok=True)
    tasks, result = [], {}
    for form in forms:
        for pct in payloads:
            paths = []
            for cover, _ in crops:
                base = os.path.splitext(os.path.basename(cover))[0]
                out = os.path.join(folder, "%s_%s_%s.bmp" % (base, form, pct if pct == LOW else "%g" % pct))
                paths.append(out)
                tasks.append((cover, out, form, LOW if pct == LOW else pct / 100.0))
            result[(form, pct)] = paths
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        list(pool.map(lambda t: hide(clis, t[0], t[1], t[2], t[3], folder), tasks))
    return result
