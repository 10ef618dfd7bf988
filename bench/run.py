#!/usr/bin/env python3
"""Codec benchmark: method 2.0 (our levels) against gzip, bzip2, xz and zstd.

    python3 bench/run.py [--corpus DIR] [--build DIR] [--levels 12345]
                         [--runs 3] [--slow-runs 1] [--out bench/results]

For every file of the corpus and in total it prints, and writes to
OUT/results.md (table), OUT/results.tsv (raw figures) and OUT/results.svg
(compressed size against decoding speed, one point per tool and level):

- compressed size per level, against gzip -9, bzip2 -9, xz -9, zstd -19;
- compression speed, MB/s of input;
- decompression speed, MB/s of output: ours on memory with the CRC-32 of the
  output, against gzip -d, libdeflate-gunzip, bzip2 -d, xz -d and zstd -d
  (to /dev/null);
- peak resident memory of one compression and one decompression
  (/usr/bin/time -f %M), ours streaming file to file.

All times are CPU seconds (user + system), medians of several runs: the
machine is shared, and CPU time is what other programs' load disturbs
least.  The load average at start and end is recorded with the results.
MB = 10^6 bytes.
"""
import argparse
import os
import resource
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import svgplot  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# name, compress argv (stdin -> stdout), decompress argv list [(label, argv)]
PEERS = [
    ("gzip -9", ["gzip", "-9", "-n", "-c"], [("gzip -d", ["gzip", "-d", "-c"]),
                                             ("libdeflate-gunzip", ["libdeflate-gunzip", "-c"])]),
    ("gzip -6", ["gzip", "-6", "-n", "-c"], []),
    ("bzip2 -9", ["bzip2", "-9", "-c"], [("bzip2 -d", ["bzip2", "-d", "-c"])]),
    ("xz -9", ["xz", "-9", "-T1", "-c"], [("xz -d", ["xz", "-d", "-c"])]),
    ("zstd -19", ["zstd", "-19", "-q", "-c"], [("zstd -d", ["zstd", "-d", "-q", "-c"])]),
]


def child_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def timed(argv, stdin_path, stdout_path):
    """Runs argv with files as stdin/stdout; returns CPU seconds of the child."""
    with open(stdin_path, "rb") as fin, open(stdout_path, "wb") as fout:
        before = child_cpu()
        subprocess.run(argv, stdin=fin, stdout=fout, stderr=subprocess.DEVNULL, check=True)
        return child_cpu() - before


def peak_kib(argv, stdin_path=None):
    """Peak resident size of one run, from /usr/bin/time -f %M."""
    fin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
    try:
        r = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdin=fin, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, check=True, text=True)
    finally:
        if stdin_path:
            fin.close()
    return int(r.stderr.strip().splitlines()[-1])


def loadavg():
    return "%.2f %.2f %.2f" % os.getloadavg()


def measure_ours(kelbench, path, levels, runs, slow_runs):
    rows = {}
    for level in levels:
        n = runs if level <= 3 else slow_runs
        out = subprocess.run([kelbench, "measure", str(n), str(level), path], check=True, capture_output=True,
                             text=True).stdout
        f = out.strip().split("\t")
        rows[level] = {"size": int(f[2]), "packed": int(f[3]), "ctime": float(f[4]), "dtime": float(f[5])}
    return rows


def measure_peers(path, runs, slow_runs, tmp):
    res = {}
    size = os.path.getsize(path)
    for name, cargv, dlist in PEERS:
        packed = os.path.join(tmp, "peer.bin")
        n = runs if name.startswith("gzip") else slow_runs
        ctimes = [timed(cargv, path, packed) for _ in range(n)]
        entry = {"packed": os.path.getsize(packed), "ctime": statistics.median(ctimes), "dec": {}}
        for label, dargv in dlist:
            dtimes = []
            for _ in range(max(3, runs)):
                dtimes.append(timed(dargv, packed, os.devnull))
            # Small files: more runs while they are cheap, for a steadier median.
            while len(dtimes) < 9 and sum(dtimes) < 1.0:
                dtimes.append(timed(dargv, packed, os.devnull))
            entry["dec"][label] = statistics.median(dtimes)
        entry["dmem"] = {label: peak_kib(dargv, packed) for label, dargv in dlist}
        entry["cmem"] = peak_kib(cargv, path)
        res[name] = entry
    return res, size


def r_peers(results, f):
    return results[f]["peers"]


def mbps(nbytes, seconds):
    return nbytes / 1e6 / seconds if seconds > 0 else float("inf")


def svg_plot(points, path):
    """points: (label, total packed relative to gzip -9, decode MB/s, ours?)"""
    svgplot.scatter(points, path, "Corpus total: compressed size vs decoding speed",
                    "decoding speed, MB/s of output (CPU time, log scale)",
                    "compressed size / gzip -9 (smaller is better)", "method 2.0 levels", ystep=0.05)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--corpus", default="/tmp/corpus")
    ap.add_argument("--build", default=os.path.join(ROOT, "build-enc"))
    ap.add_argument("--levels", default="12345")
    ap.add_argument("--runs", type=int, default=3, help="runs of fast codecs (gzip, our levels 1-3)")
    ap.add_argument("--slow-runs", type=int, default=1, help="compression runs of slow codecs")
    ap.add_argument("--out", default=os.path.join(HERE, "results"))
    ap.add_argument("--no-peers", action="store_true")
    ap.add_argument("--peers", default="", help="only these peers, comma-separated (e.g. 'gzip -9,gzip -6')")
    args = ap.parse_args()
    if args.peers:
        wanted = [p.strip() for p in args.peers.split(",")]
        PEERS[:] = [p for p in PEERS if p[0] in wanted]
        if "gzip -9" not in wanted:
            sys.exit("--peers must include gzip -9, the reference of the tables")

    kelbench = os.path.join(args.build, "bin", "kelbench")
    if not os.path.exists(kelbench):
        kelbench = os.path.join(args.build, "bench", "kelbench")
    levels = [int(c) for c in args.levels if c in "12345"]
    files = sorted(f for f in os.listdir(args.corpus) if not f.startswith("."))
    os.makedirs(args.out, exist_ok=True)
    load_start = loadavg()
    started = time.time()

    results = {}
    with tempfile.TemporaryDirectory() as tmp:
        for name in files:
            path = os.path.join(args.corpus, name)
            ours = measure_ours(kelbench, path, levels, args.runs, args.slow_runs)
            packed = os.path.join(tmp, "ours.bin")
            mem = {}
            for level in (min(levels), 3 if 3 in levels else max(levels), max(levels)):
                if level in mem:
                    continue
                cm = peak_kib([kelbench, "pack", str(level), path, packed])
                dm = peak_kib([kelbench, "unpack", packed, str(os.path.getsize(path)), os.devnull])
                mem[level] = (cm, dm)
            peers, size = ({}, os.path.getsize(path)) if args.no_peers else measure_peers(
                path, args.runs, args.slow_runs, tmp)
            results[name] = {"size": size, "ours": ours, "peers": peers, "mem": mem}
            print("%-34s done" % name, file=sys.stderr)

    write_report(args, results, levels, load_start, loadavg(), time.time() - started)


def write_report(args, results, levels, load_start, load_end, elapsed):
    files = sorted(results)
    peer_names = [p[0] for p in PEERS] if not args.no_peers else []
    lines = []
    P = lines.append
    P("# Method 2.0 codec benchmark")
    P("")
    try:
        commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True,
                                text=True).stdout.strip()
    except OSError:
        commit = "?"
    P("Code: commit %s. Machine: %d cores, %s." % (commit, os.cpu_count(), os.uname().release))
    P("")
    P("Corpus: %s (%d files, %s bytes). Load average at start %s, at end %s; %.0f s. "
      "Times are CPU seconds (user + system), medians of %d runs for gzip and our levels 1-3, "
      "%d compression run(s) for the slower codecs and levels 4-5, at least 3 decompression runs each. "
      "MB = 10^6 bytes." % (args.corpus, len(files), format(sum(r["size"] for r in results.values()), ","),
                            load_start, load_end, elapsed, args.runs, args.slow_runs))
    P("")
    # sizes
    head = ["file", "MB"] + ["L%d" % l for l in levels] + peer_names
    P("## Compressed size, relative to gzip -9 (and bytes in the totals row)")
    P("")
    P("| " + " | ".join(head) + " |")
    P("|" + "---|" * len(head))
    tot = {k: 0 for k in head[2:]}
    tot_size = 0
    for f in files:
        r = results[f]
        tot_size += r["size"]
        base = r["peers"]["gzip -9"]["packed"] if peer_names else None
        row = [f, "%.1f" % (r["size"] / 1e6)]
        for l in levels:
            v = r["ours"][l]["packed"]
            tot["L%d" % l] += v
            row.append("%.3f" % (v / base) if base else str(v))
        for p in peer_names:
            v = r["peers"][p]["packed"]
            tot[p] += v
            row.append("%.3f" % (v / base))
        P("| " + " | ".join(row) + " |")
    if peer_names:
        g = tot["gzip -9"]
        P("| **total, relative** | %.1f | " % (tot_size / 1e6) + " | ".join("**%.3f**" % (tot[k] / g) for k in head[2:]) + " |")
    P("| **total, bytes** | | " + " | ".join(format(tot[k], ",") for k in head[2:]) + " |")
    P("")
    # ratios
    P("## Compression ratio (original / compressed)")
    P("")
    P("| " + " | ".join(head) + " |")
    P("|" + "---|" * len(head))
    for f in files:
        r = results[f]
        row = [f, "%.1f" % (r["size"] / 1e6)]
        row += ["%.3f" % (r["size"] / r["ours"][l]["packed"]) for l in levels]
        row += ["%.3f" % (r["size"] / r["peers"][p]["packed"]) for p in peer_names]
        P("| " + " | ".join(row) + " |")
    P("")
    # compression speed
    P("## Compression speed, MB/s of input (CPU time)")
    P("")
    P("| " + " | ".join(head) + " |")
    P("|" + "---|" * len(head))
    ctot = {k: 0.0 for k in head[2:]}
    for f in files:
        r = results[f]
        row = [f, "%.1f" % (r["size"] / 1e6)]
        for l in levels:
            t = r["ours"][l]["ctime"]
            ctot["L%d" % l] += t
            row.append("%.2f" % mbps(r["size"], t))
        for p in peer_names:
            t = r["peers"][p]["ctime"]
            ctot[p] += t
            row.append("%.2f" % mbps(r["size"], t))
        P("| " + " | ".join(row) + " |")
    P("| **sum of files** | %.1f | " % (tot_size / 1e6) + " | ".join("**%.2f**" % mbps(tot_size, ctot[k]) for k in head[2:]) + " |")
    P("")
    # decompression speed
    dec_names = [d[0] for p in PEERS for d in p[2]] if peer_names else []
    dhead = ["file", "MB"] + ["L%d" % l for l in levels] + dec_names
    P("## Decompression speed, MB/s of output (CPU time; ours on memory with CRC-32, peers to /dev/null)")
    P("")
    P("| " + " | ".join(dhead) + " |")
    P("|" + "---|" * len(dhead))
    dtot = {k: 0.0 for k in dhead[2:]}
    for f in files:
        r = results[f]
        row = [f, "%.1f" % (r["size"] / 1e6)]
        for l in levels:
            t = r["ours"][l]["dtime"]
            dtot["L%d" % l] += t
            row.append("%.0f" % mbps(r["size"], t))
        for p in PEERS if peer_names else []:
            for label, _ in p[2]:
                t = r["peers"][p[0]]["dec"][label]
                dtot[label] += t
                row.append("%.0f" % mbps(r["size"], t))
        P("| " + " | ".join(row) + " |")
    P("| **sum of files** | %.1f | " % (tot_size / 1e6) + " | ".join("**%.0f**" % mbps(tot_size, dtot[k]) for k in dhead[2:]) + " |")
    P("")
    # memory
    P("## Peak resident memory, MiB (max over the files)")
    P("")
    mem_levels = sorted({l for r in results.values() for l in r["mem"]})
    row = []
    for l in mem_levels:
        row.append("L%d compress %.1f" % (l, max(r["mem"][l][0] for r in results.values()) / 1024))
        row.append("L%d decompress %.1f" % (l, max(r["mem"][l][1] for r in results.values()) / 1024))
    for p in PEERS if peer_names else []:
        row.append("%s compress %.1f" % (p[0], max(r["peers"][p[0]]["cmem"] for r in results.values()) / 1024))
        for label, _ in p[2]:
            row.append("%s %.1f" % (label, max(r["peers"][p[0]]["dmem"][label] for r in results.values()) / 1024))
    for item in row:
        P("- " + item)
    P("")
    # goals
    if peer_names:
        P("## Goals")
        P("")
        g = tot["gzip -9"]
        best = max(levels)
        P("- best level (L%d) total / gzip -9: %.3f (goal <= 0.80)" % (best, tot["L%d" % best] / g))
        if 3 in levels and "gzip -6" in ctot:
            P("- default level (L3) total / gzip -9: %.3f (goal <= 0.88); compression %.2f MB/s vs gzip -6 %.2f MB/s"
              % (tot["L3"] / g, mbps(tot_size, ctot["L3"]), mbps(tot_size, ctot["gzip -6"])))
        for f in files:
            if f.startswith("wav") and "xz -9" in r_peers(results, f):
                r = results[f]
                ours = r["ours"][best]["packed"]
                P("- %s: L%d %s bytes (ratio %.3f) vs xz -9 %s, zstd -19 %s" % (
                    f, best, format(ours, ","), r["size"] / ours, format(r["peers"]["xz -9"]["packed"], ","),
                    format(r["peers"]["zstd -19"]["packed"], ",")))
        slower = []
        for f in files:
            r = results[f]
            lib = r["peers"]["gzip -9"]["dec"]["libdeflate-gunzip"]
            for l in levels:
                if r["ours"][l]["dtime"] > lib:
                    slower.append("%s L%d (%.0f vs %.0f MB/s)" % (f, l, mbps(r["size"], r["ours"][l]["dtime"]),
                                                                   mbps(r["size"], lib)))
        P("- decoding slower than libdeflate-gunzip: " + ("; ".join(slower) if slower else "none"))
        P("")
    text = "\n".join(lines) + "\n"
    print(text)
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(text)
    with open(os.path.join(args.out, "results.tsv"), "w") as f:
        f.write("file\tcodec\tsize\tpacked\tcompress_cpu_s\tdecompress_cpu_s\n")
        for name in files:
            r = results[name]
            for l in levels:
                o = r["ours"][l]
                f.write("%s\tL%d\t%d\t%d\t%.6f\t%.6f\n" % (name, l, r["size"], o["packed"], o["ctime"], o["dtime"]))
            for p in PEERS if peer_names else []:
                e = r["peers"][p[0]]
                d = min(e["dec"].values()) if e["dec"] else 0
                f.write("%s\t%s\t%d\t%d\t%.6f\t%.6f\n" % (name, p[0], r["size"], e["packed"], e["ctime"], d))
    if peer_names:
        points = []
        g = tot["gzip -9"]
        for l in levels:
            points.append(("L%d" % l, tot["L%d" % l] / g, mbps(tot_size, dtot["L%d" % l]), True))
        for p in PEERS:
            for label, _ in p[2]:
                points.append(("%s / %s" % (p[0], label.split()[0]), tot[p[0]] / g, mbps(tot_size, dtot[label]), False))
        svg_plot(points, os.path.join(args.out, "results.svg"))


if __name__ == "__main__":
    main()
