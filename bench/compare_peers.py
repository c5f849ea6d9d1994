#!/usr/bin/env python3
"""Quillmark against two peers, steghide and stegosuite, on the same machine in the same run.

Cases: 100 KiB of English-like text into a 1920 x 1080 BMP, and 1 MiB of random bytes into a
4000 x 3000 BMP; each is hidden and read back, as a file for every tool (Quillmark's text box holds
at most 32,000 characters). Every run starts from a fresh copy of the carrier
(the copy is not timed), and the tools take turns in rounds. Prints a table of median wall-clock times, the peers' time as a multiple of
Quillmark's, and Quillmark's peak memory against the carrier's raw RGB size. With --stages BENCH
(build/bench/quillmark_bench_ops) it also prints the per-stage split of the same two cases.

The peers are Debian packages with formats of their own; they are only timed here. Missing ones are
installed with apt-get when running as root (--no-install skips that), else left out of the table.

  bench/compare_peers.py --quillmark build/quillmark-cli [--before OLD-CLI] [--stages build/bench/quillmark_bench_ops]
                         [--runs 5] [--peer-runs 3] [--timeout 300] [--photo PHOTO.png [--photo-bmp PHOTO.bmp]]
"""
import argparse
import json
import os
import random
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

PASSPHRASE = "Bench mark 2026!"
CASES = [
    {"name": "100 KiB text into 1920x1080", "w": 1920, "h": 1080, "size": 100 * 1024, "text": True},
    {"name": "1 MiB random into 4000x3000", "w": 4000, "h": 3000, "size": 1024 * 1024, "text": False},
]
WORDS = ("the of and to a in is you that it he was for on are as with his they at be this have from or one "
         "had by word but not what all were we when your can said there use an each which she do how their "
         "if will up other about out many then them these so some her would make like him into time has look "
         "garden letter window evening morning question thought picture quickly together journey").split()


def make_bmp(path, w, h, rng):
    stride = (w * 3 + 3) & ~3
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", 54 + stride * h, 0, 0, 54))
        f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, stride * h, 3780, 3780, 0, 0))
        pad = b"\0" * (stride - w * 3)
        for _ in range(h):
            f.write(rng.randbytes(w * 3) + pad)


def make_text(size, rng):
    out, words = [], 0
    length = 0
    while length < size:
        w = WORDS[int(rng.random() ** 3 * len(WORDS))]
        if words == 0:
            w = w.capitalize()
        words += 1
        if words > 4 + rng.randrange(15):
            w += ". " if rng.randrange(6) else ".\n"
            words = 0
        else:
            w += " "
        out.append(w)
        length += len(w)
    return "".join(out)[:size].encode("ascii")


def ensure_peer(name, install):
    if shutil.which(name):
        return True
    if install and os.geteuid() == 0:
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(["apt-get", "install", "-y", "-q", "--no-install-recommends", name], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return shutil.which(name) is not None


def timed(cmd, timeout, cwd=None):
    """Wall seconds, the child's own peak RSS in KiB (from wait4), whether it succeeded, its last error line."""
    start = time.perf_counter()
    # A session of its own, so that a timeout ends the tool and whatever it started (java under a script).
    p = subprocess.Popen(cmd, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         start_new_session=True)
    timer = threading.Timer(timeout, lambda: os.killpg(p.pid, signal.SIGKILL))
    timer.start()
    err = p.stderr.read()
    _, status, usage = os.wait4(p.pid, 0)
    seconds = time.perf_counter() - start
    timed_out = not timer.is_alive()
    timer.cancel()
    p.returncode = os.waitstatus_to_exitcode(status)
    ok = p.returncode == 0 and not timed_out
    last = ["timed out"] if timed_out else err.decode(errors="replace").strip().splitlines()[-1:]
    return seconds, usage.ru_maxrss, ok, [] if ok else last


class Tool:
    def __init__(self, name, hide, read, check):
        self.name, self.hide, self.read, self.check = name, hide, read, check


def quillmark_tool(binary, work, case, payload_path, keyfile, name="Quillmark"):
    out_dir = os.path.join(work, "q-out")

    def hide(carrier):
        args = [binary, "hide", carrier, "--passphrase-file", keyfile, "--yes"]
        # The text box holds at most 32,000 characters, so 100 KiB of text travels as an attached file,
        # as it does for the peers.
        args += ["--attach", payload_path]
        return args

    def read(carrier):
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)
        return [binary, "read", carrier, "--passphrase-file", keyfile, "--out-dir", out_dir, "--yes",
                "--text-out", os.path.join(out_dir, "text.txt")]

    def check():
        got = open(os.path.join(out_dir, os.path.basename(payload_path)), "rb").read()
        return got == open(payload_path, "rb").read()

    return Tool(name, hide, read, check)


def steghide_tool(work, payload_path):
    out = os.path.join(work, "s-out.bin")
    # steghide recurses deeply on larger payloads and needs an unlimited stack.
    wrap = ["prlimit", "--stack=unlimited"] if shutil.which("prlimit") else []

    def hide(carrier):
        return wrap + ["steghide", "embed", "-q", "-f", "-cf", carrier, "-ef", payload_path, "-p", PASSPHRASE]

    def read(carrier):
        return wrap + ["steghide", "extract", "-q", "-f", "-sf", carrier, "-xf", out, "-p", PASSPHRASE]

    return Tool("steghide", hide, read, lambda: open(out, "rb").read() == open(payload_path, "rb").read())


def stegosuite_tool(work, payload_path):
    # It saves in the carrier's own form (BMP or PNG).
    def hide(carrier):
        out = carrier + ".emb" + os.path.splitext(carrier)[1]
        return ["stegosuite", "embed", "-k", PASSPHRASE, "-f", payload_path, "-o", out, carrier]

    def read(carrier):
        return ["stegosuite", "extract", "-k", PASSPHRASE, carrier + ".emb" + os.path.splitext(carrier)[1]]

    def check():
        got = os.path.join(work, "peer", os.path.basename(payload_path))
        return os.path.exists(got) and open(got, "rb").read() == open(payload_path, "rb").read()

    return Tool("stegosuite", hide, read, check)


def peak_kib(cmd, cwd, timeout):
    """The command's peak resident memory in KiB, through GNU time, or None. wait4's figure for a child of
    this script is no good for a small tool: Linux keeps the largest resident size a process ever had,
    and before its exec the child was a copy of this Python process."""
    if not os.path.exists("/usr/bin/time"):
        return None
    with tempfile.NamedTemporaryFile(mode="r", suffix=".rss") as out:
        _, _, ok, _ = timed(["/usr/bin/time", "-f", "%M", "-o", out.name] + cmd, timeout, cwd=cwd)
        try:
            return int(out.read().split()[-1]) if ok else None
        except (ValueError, IndexError):
            return None


def measure(tools, base_carrier, work, timeout):
    """Median hide and read times of each (tool, runs), each hide on a fresh carrier copy; then one more
    hide and read per tool, not timed, for the peak memory. The runs are interleaved in rounds, every
    tool in every round in a shuffled order, so that the slow and fast spells of a shared machine fall on
    all of them alike and the ratios compare like with like."""
    peer_dir = os.path.join(work, "peer")
    results = {tool.name: {"hides": [], "reads": [], "failure": None} for tool, _ in tools}

    def fresh_carrier():
        shutil.rmtree(peer_dir, ignore_errors=True)
        os.makedirs(peer_dir)
        carrier = os.path.join(peer_dir, "carrier" + os.path.splitext(base_carrier)[1])
        shutil.copyfile(base_carrier, carrier)
        os.sync()  # the copy's own writeback is not charged to the tool timed next
        return carrier

    def once(tool, r):
        carrier = fresh_carrier()
        t, _, ok, err = timed(tool.hide(carrier), timeout, cwd=peer_dir)
        if not ok:
            r["failure"] = "hide failed: " + " ".join(err)
            return
        r["hides"].append(t)
        t, _, ok, err = timed(tool.read(carrier), timeout, cwd=peer_dir)
        if not ok or not tool.check():
            r["failure"] = "read failed: " + (" ".join(err) if not ok else "wrong bytes")
            return
        r["reads"].append(t)

    rounds = max([1] + [runs for tool, runs in tools if not tool.name.startswith("Quillmark")])
    # The order within a round is drawn anew: in a fixed order, a machine whose slow spells come and go
    # at a steady pace can fall on the same tool every time (seen here: one build 40% slower than the
    # other, then the other way round, with the same code on the path timed).
    order_rng = random.Random(17)
    for k in range(rounds):
        for tool, runs in order_rng.sample(tools, len(tools)):
            r = results[tool.name]
            for _ in range(runs // rounds + (1 if k < runs % rounds else 0)):
                if r["failure"] is None:
                    once(tool, r)
    med = lambda v: statistics.median(v) if v else None
    out = {}
    for tool, runs in tools:
        r = results[tool.name]
        rss = None
        if runs and r["failure"] is None:
            carrier = fresh_carrier()
            peaks = [peak_kib(tool.hide(carrier), peer_dir, timeout), peak_kib(tool.read(carrier), peer_dir, timeout)]
            rss = max([m for m in peaks if m] or [0]) or None
        out[tool.name] = {"hide": med(r["hides"]), "read": med(r["reads"]), "hide_all": r["hides"],
                          "read_all": r["reads"], "rss_kib": rss, "failure": r["failure"]}
    return out


def fmt_s(t):
    return "-" if t is None else (f"{t * 1000:.0f} ms" if t < 1 else f"{t:.2f} s")


def stages(bench, runs):
    """The per-stage medians (ms) of quillmark_bench_ops for both cases."""
    out = subprocess.run([bench, "--benchmark_filter=Stage|ReadFileBytes|WriteFileBytes|WriteInPlaceBytes|Erase",
                          f"--benchmark_repetitions={runs}", "--benchmark_report_aggregates_only=true",
                          "--benchmark_min_time=0.1", "--benchmark_format=json"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True).stdout
    table = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        name, case = b["run_name"].split("/")[0].replace("BM_", ""), int(b["run_name"].split("case:")[1][0])
        if "reused_memory:1" in b["run_name"]:
            name += "Reused"
        table.setdefault(name, {})[case] = b["real_time"] if b["time_unit"] == "ms" else b["real_time"] / 1e6
    return table


def photo_case(a, work, keyfile, peers, rng):
    """The PNG case: Quillmark on the PNG photograph (changed in place, as PNG) and on its bitmap, and
    stegosuite on the PNG; then the sizes of the carriers Quillmark leaves."""
    case = {"name": "1 MiB random into a 12 MP PNG photo", "size": 1024 * 1024, "text": False}
    payload = os.path.join(work, "payload.bin")
    open(payload, "wb").write(rng.randbytes(case["size"]))
    png = os.path.join(work, "photo.png")
    shutil.copyfile(a.photo, png)
    runs = [("PNG", png, [(quillmark_tool(os.path.abspath(a.quillmark), work, case, payload, keyfile), a.runs)]
             + ([(stegosuite_tool(work, payload), a.peer_runs)] if "stegosuite" in peers else []))]
    if a.photo_bmp:
        bmp = os.path.join(work, "photo.bmp")
        shutil.copyfile(a.photo_bmp, bmp)
        runs.append(("BMP", bmp, [(quillmark_tool(os.path.abspath(a.quillmark), work, case, payload, keyfile),
                                   a.runs)]))
    ours = None
    for form, base, tools in runs:
        measured = measure(tools, base, work, a.timeout)
        ours = ours or measured["Quillmark"]
        for tool, _ in tools:
            r = measured[tool.name]
            # Against Quillmark on the PNG; its bitmap run is there for its own times.
            ratio = lambda k: "-" if tool.name == "Quillmark" or not (r[k] and ours[k]) else f"{r[k] / ours[k]:.0f}x"
            note = f" ({r['failure']})" if r["failure"] else ""
            print(f"| {case['name']}, {form} carrier | {tool.name}{note} | {fmt_s(r['hide'])} | {fmt_s(r['read'])} | "
                  f"{ratio('hide')} | {ratio('read')} | - |", flush=True)
        # The carrier as Quillmark leaves it, once more on a fresh copy.
        copy = os.path.join(work, "sized" + os.path.splitext(base)[1])
        shutil.copyfile(base, copy)
        subprocess.run(quillmark_tool(os.path.abspath(a.quillmark), work, case, payload, keyfile).hide(copy),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        print(f"|   size after a hide, {form} | {os.path.getsize(copy) / 1e6:.1f} MB |||||", flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--quillmark", required=True)
    ap.add_argument("--before", help="an earlier quillmark-cli, timed in the same run for comparison")
    ap.add_argument("--stages", help="quillmark_bench_ops, for the per-stage split")
    ap.add_argument("--runs", type=int, default=5, help="runs of Quillmark per case")
    ap.add_argument("--peer-runs", type=int, default=3, help="runs of each peer per case")
    ap.add_argument("--timeout", type=float, default=300)
    ap.add_argument("--no-install", action="store_true")
    ap.add_argument("--only", choices=["0", "1"], help="run one case")
    ap.add_argument("--stages-only", action="store_true", help="print only the per-stage split")
    ap.add_argument("--photo", help="a 4000 x 3000 photograph as 8-bit RGB PNG: adds the PNG case, 1 MiB of "
                                    "random bytes hidden in it by Quillmark and stegosuite")
    ap.add_argument("--photo-bmp", help="the same pixels as a 24-bit BMP, timed with Quillmark beside the PNG")
    a = ap.parse_args()
    if a.stages_only:
        a.runs = 0

    rng = random.Random(2026)
    peers = [] if a.stages_only else [p for p in ("steghide", "stegosuite") if ensure_peer(p, not a.no_install)]
    if not a.stages_only and not os.path.exists("/usr/bin/time"):
        ensure_peer("time", not a.no_install)  # GNU time, for the peak memory
    with tempfile.TemporaryDirectory(prefix="quillmark-peers-") as work:
        keyfile = os.path.join(work, "key.txt")
        open(keyfile, "w").write(PASSPHRASE + "\n")
        if not a.stages_only:
            print("| case | tool | hide | read | hide vs Quillmark | read vs Quillmark | peak memory |")
            print("|---|---|---|---|---|---|---|")
        for i, case in enumerate(CASES):
            if a.stages_only or (a.only is not None and int(a.only) != i):
                continue
            base = os.path.join(work, f"carrier-{i}.bmp")
            make_bmp(base, case["w"], case["h"], rng)
            payload = os.path.join(work, "message.txt" if case["text"] else "payload.bin")
            open(payload, "wb").write(make_text(case["size"], rng) if case["text"] else rng.randbytes(case["size"]))
            tools = [(quillmark_tool(os.path.abspath(a.quillmark), work, case, payload, keyfile), a.runs)]
            if a.before:
                tools.append((quillmark_tool(os.path.abspath(a.before), work, case, payload, keyfile,
                                             "Quillmark before"), a.runs))
            if "steghide" in peers:
                tools.append((steghide_tool(work, payload), a.peer_runs))
            if "stegosuite" in peers:
                tools.append((stegosuite_tool(work, payload), a.peer_runs))
            raw = case["w"] * case["h"] * 3
            measured = measure(tools, base, work, a.timeout)
            ours = measured["Quillmark"]
            for tool, runs in tools:
                r = measured[tool.name]
                def ratio(k):
                    if not (r[k] and ours and ours[k]) or tool.name == "Quillmark":
                        return "-"
                    x = r[k] / ours[k]
                    return f"{x:.1f}x" if x < 10 else f"{x:.0f}x"
                mem = "-" if not r["rss_kib"] else f"{r['rss_kib'] / 1024:.0f} MiB ({r['rss_kib'] * 1024 / raw:.2f}x raw RGB)"
                note = f" ({r['failure']})" if r["failure"] else ""
                spread = lambda k: "" if len(r[k + "_all"]) < 2 else \
                    f" [{fmt_s(min(r[k + '_all']))}-{fmt_s(max(r[k + '_all']))}]"
                print(f"| {case['name']} | {tool.name}{note} | {fmt_s(r['hide'])}{spread('hide')} | "
                      f"{fmt_s(r['read'])}{spread('read')} | {ratio('hide')} | {ratio('read')} | {mem} |", flush=True)

        if a.photo and not a.stages_only:
            photo_case(a, work, keyfile, peers, rng)

    if a.stages:
        s = stages(a.stages, 5)
        print("\nPer-stage medians (ms), from", a.stages)
        print("| stage | " + " | ".join(c["name"] for c in CASES) + " |")
        print("|---|" + "---|" * len(CASES))
        for key, label in [("StageDecode", "decode, fresh memory"),
                           ("ReadFileBytes", "  (reading the carrier's bytes alone, fresh memory)"),
                           ("StageDecodeReused", "decode, memory reused"),
                           ("ReadFileBytesReused", "  (reading the carrier's bytes alone, memory reused)"),
                           ("StageSeal", "seal, fresh memory"), ("StageSealReused", "seal, memory reused"),
                           ("StagePlaceWrite", "placement, hide"),
                           ("StageSave", "save"), ("WriteFileBytes", "  (writing the same bytes alone)"),
                           ("StageDecodeBits", "decode for a read (low bits only), fresh memory"),
                           ("StagePlaceRead", "placement, read"), ("StageUnseal", "unseal, fresh memory"),
                           ("StageUnsealReused", "unseal, memory reused"),
                           ("Erase", "erase, whole"), ("StageEraseSave", "erase's save in place"),
                           ("WriteInPlaceBytes", "  (writing the same bytes in place alone)")]:
            if key in s:
                print(f"| {label} | " + " | ".join(f"{s[key].get(i, float('nan')):.2f}" for i in range(len(CASES))) + " |")


if __name__ == "__main__":
    sys.exit(main())
