#!/usr/bin/env python3
"""Process-against-process comparisons of kelpak with its peers (bench/run-all.sh runs it).

    python3 bench/compare.py --bin build/bin --corpus DIR --work TMPFS_DIR --out bench/results
                             [--quick] [--codec-tsv OUT/results.tsv] [--tree /usr/include]
                             [--small-files 100000] [--runs 3] [--only b,c,d,e,f,g]

b. packing the corpus folder: kelpak a -m3 -s and -m5 -s with 1 and 2 threads (when
   kelpak a takes -j), wall / CPU / peak RSS, against tar | gzip -6 and tar czf; the
   archives made with 1 and 2 threads are compared byte for byte;
c. the default installer of a source tree (a copy of /usr/include) against tar czf;
d. decoding per corpus file: kelpak t of a one-file archive (default level) against
   libdeflate-gunzip -c F.gz (gzip -9) and gzip -d -c, CPU medians;
e. self-extractors of the corpus folder: our Linux installer (size and extraction) and
   Windows installer (size), makeself with gzip -9 and xz -9, the 7-Zip-style console
   SFX with 7z -mx9;
f. many small files: a generated tree, extracted by our installer, by kelpak x and by
   tar xf;
g. sealed installers of the corpus folder and the tree: extraction against the
   installer's own --check and --list, and tar xzf.

Every command runs under bench/cputime (wall time; CPU = user + sys of the whole process
tree, in microseconds; peak RSS of the largest single process). Medians of --runs runs.
The work folder should be a tmpfs, so that no disk enters the figures. Writes
OUT/comparisons.md (tables and a summary), OUT/comparisons.tsv (every figure),
OUT/sfx.svg (installer size against extraction speed) and OUT/readme-snippet.md
(README's "How it compares" section). MB = 10^6 bytes.
"""
import argparse
import filecmp
import json
import math
import os
import platform
import random
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import svgplot  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SFX7 = "/usr/lib/p7zip/7zCon.sfx"
CPUTIME = "cputime"  # bench/cputime.cpp, set from --bin
MS_DATE = "Thu Jan  1 00:00:00 UTC 1970"

TSV = []  # (section, item, metric, value)

# The self-extractors' names in the picture and in README's table.
SHORT = {"kelpak a --sfx=linux (Linux installer)": "kelpak --sfx=linux (default)",
         "kelpak a --sfx=linux -m5 (Linux installer)": "kelpak --sfx=linux -m5",
         "7z a -mx9 -sfx7zCon.sfx (7-Zip-style console SFX)": "7-Zip-style console SFX, -mx9",
         "makeself --gzip --complevel 9": "makeself, gzip -9",
         "makeself --xz --complevel 9": "makeself, xz -9"}


def record(section, item, metric, value):
    TSV.append((section, item, metric, value))


def log(msg):
    print("[%s] %s" % (time.strftime("%H:%M:%S"), msg), file=sys.stderr, flush=True)


class Failed(Exception):
    pass


def timed_once(cmd, cwd, work, ok_codes=(0,)):
    """One run of cmd (argv list, or a shell string for pipelines) under bench/cputime.
    Returns (wall s, CPU s, peak RSS KiB, exit code): CPU is user + system of the whole
    process tree, peak RSS the largest single process of it."""
    tf = os.path.join(work, ".time")
    argv = [CPUTIME, tf] + (["sh", "-c", cmd] if isinstance(cmd, str) else cmd)
    errf = os.path.join(work, ".stderr")
    with open(errf, "wb") as err:
        rc = subprocess.run(argv, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err).returncode
    if rc not in ok_codes:
        sys.stderr.write(open(errf, errors="replace").read()[-2000:])
        raise Failed("%s exited %d" % (cmd, rc))
    wall, cpu, rss = open(tf).read().split()
    return float(wall), float(cpu), int(rss), rc


def measure(cmd, runs, cwd, work, prep=None, ok_codes=(0,)):
    walls, cpus, rss, rc = [], [], 0, 0
    for _ in range(runs):
        if prep:
            prep()
        w, c, m, rc = timed_once(cmd, cwd, work, ok_codes)
        walls.append(w)
        cpus.append(c)
        rss = max(rss, m)
    return {"wall": statistics.median(walls), "cpu": statistics.median(cpus), "rss": rss, "walls": walls,
            "runs": runs, "rc": rc}


def rmtree(path):
    if os.path.lexists(path):
        shutil.rmtree(path)


def same_tree(a, b):
    """Every file of a is in b with the same bytes, and b holds nothing else."""
    r = subprocess.run(["diff", "-r", "-q", a, b], capture_output=True, text=True)
    if r.returncode != 0:
        raise Failed("extracted tree %s differs from %s:\n%s" % (b, a, r.stdout[:2000]))


def tree_bytes(path):
    total, files = 0, 0
    for dp, _, fs in os.walk(path):
        for f in fs:
            total += os.lstat(os.path.join(dp, f)).st_size
            files += 1
    return total, files


def mb(n):
    return n / 1e6


def fmt_int(n):
    return format(int(n), ",")


def table(P, head, rows):
    P("| " + " | ".join(head) + " |")
    P("|" + "|".join("---" if i == 0 else "---:" for i in range(len(head))) + "|")
    for r in rows:
        P("| " + " | ".join(str(c).replace("|", "\\|") for c in r) + " |")
    P("")


def tool_version(argv):
    try:
        r = subprocess.run(argv, capture_output=True, text=True)
        return (r.stdout + r.stderr).strip().splitlines()[0]
    except (OSError, IndexError):
        return "?"


# ----------------------------------------------------------------------------- b
def threads_supported(kelpak, work):
    d = os.path.join(work, "probe")
    rmtree(d)
    os.makedirs(d)
    with open(os.path.join(d, "f.txt"), "w") as f:
        f.write("probe\n")
    r = subprocess.run([kelpak, "a", "-j", "1", "p.kel", "f.txt"], cwd=d, capture_output=True)
    rmtree(d)
    return r.returncode == 0


def bench_packing(a, res):
    log("b: packing speed")
    parent, name = os.path.dirname(a.corpus), os.path.basename(a.corpus)
    size, nfiles = tree_bytes(a.corpus)
    out = os.path.join(a.work, "b")
    os.makedirs(out, exist_ok=True)
    threads = threads_supported(a.kelpak, a.work)
    res["b_threads"] = threads
    rows = []
    for level in (3, 5):
        runs = a.runs if level == 3 else max(1, a.runs - 1)
        paths = {}
        for j in ((1, 2) if threads else (None,)):
            arc = os.path.join(out, "m%d-j%s.kel" % (level, j or "default"))
            cmd = [a.kelpak, "a", "-m%d" % level, "-s"] + (["-j", str(j)] if j else []) + [arc, name + "/"]
            m = measure(cmd, runs, parent, a.work, prep=lambda p=arc: os.path.exists(p) and os.unlink(p))
            m["size"] = os.path.getsize(arc)
            label = "kelpak a -m%d -s%s" % (level, " -j %d" % j if j else " (default threads)")
            rows.append((label, m))
            paths[j] = arc
            log("  %s: wall %.2f s, CPU %.2f s" % (label, m["wall"], m["cpu"]))
        if threads:
            same = filecmp.cmp(paths[1], paths[2], shallow=False)
            res["b_identical_m%d" % level] = same
            record("b", "kelpak -m%d" % level, "identical_j1_j2", int(same))
    arc = os.path.join(out, "c.tar.gz")
    for label, cmd in (("tar cf - | gzip -6", "tar cf - %s | gzip -6 > %s" % (name, arc)),
                       ("tar czf", "tar czf %s %s" % (arc, name))):
        m = measure(cmd, a.runs, parent, a.work)
        m["size"] = os.path.getsize(arc)
        rows.append((label, m))
        log("  %s: wall %.2f s, CPU %.2f s" % (label, m["wall"], m["cpu"]))
    rmtree(out)
    res["b"] = rows
    res["b_input"] = (size, nfiles)
    for label, m in rows:
        for k in ("size", "wall", "cpu", "rss"):
            record("b", label, k, m[k])


# ----------------------------------------------------------------------------- c
def bench_tree(a, res):
    log("c: installer of a source tree (%s)" % a.tree)
    w = os.path.join(a.work, "c")
    rmtree(w)
    os.makedirs(w)
    src = os.path.join(w, "include")
    subprocess.run(["cp", "-a", a.tree, src], check=True)
    # kelpak leaves symbolic links out (and says so, exit 1); the copy holds none, so that
    # the three tools pack the same files and the extracted tree can be compared.
    links = subprocess.run(["find", src, "-type", "l", "-print", "-delete"], check=True, capture_output=True,
                           text=True).stdout.split()
    size, nfiles = tree_bytes(src)
    res["c_input"] = (a.tree, size, nfiles)
    res["c_links"] = len(links)
    rows = []
    for label, out, cmd, ok in (
            ("kelpak a --sfx setup.exe (Windows installer)", "setup.exe",
             [a.kelpak, "a", "--sfx", "setup.exe", "include/"], (0, 1)),
            ("kelpak a --sfx=linux setup.run (Linux installer)", "setup.run",
             [a.kelpak, "a", "--sfx=linux", "setup.run", "include/"], (0,)),
            ("tar czf", "include.tar.gz", ["tar", "czf", "include.tar.gz", "include"], (0,))):
        p = os.path.join(w, out)
        m = measure(cmd, a.runs, w, a.work, prep=lambda p=p: os.path.exists(p) and os.unlink(p), ok_codes=ok)
        m["size"] = os.path.getsize(p)
        if m["rc"] == 1:
            # The Windows installer leaves out names that differ only in letter case.
            os.unlink(p)
            r = subprocess.run(cmd, cwd=w, capture_output=True, text=True)
            m["note"] = "exit 1: " + "; ".join(l.split(": ", 1)[-1] for l in r.stderr.splitlines()[-1:])
            m["skipped"] = sum(1 for l in r.stderr.splitlines() if "letter case" in l)
        rows.append((label, m))
        log("  %s: %s bytes, wall %.2f s" % (label, fmt_int(m["size"]), m["wall"]))
    # The Linux installer puts the tree back exactly.
    dest = os.path.join(w, "dest")
    m = measure([os.path.join(w, "setup.run"), "--yes", "--quiet", "--target", dest], 1, w, a.work)
    same_tree(src, dest)
    res["c_extract"] = m
    rmtree(w)
    res["c"] = rows
    for label, m in rows:
        for k in ("size", "wall", "cpu", "rss"):
            record("c", label, k, m[k])


# ----------------------------------------------------------------------------- d
def bench_decoding(a, res):
    log("d: decoding, process against process")
    w = os.path.join(a.work, "d")
    rmtree(w)
    os.makedirs(w)
    rows = []
    runs = max(5, a.drun)
    for f in sorted(os.listdir(a.corpus)):
        src = os.path.join(a.corpus, f)
        size = os.path.getsize(src)
        kel, gz = os.path.join(w, f + ".kel"), os.path.join(w, f + ".gz")
        subprocess.run([a.kelpak, "a", kel, src], check=True, stdout=subprocess.DEVNULL)
        with open(gz, "wb") as out:
            subprocess.run(["gzip", "-9", "-n", "-c", src], check=True, stdout=out)
        ours = measure([a.kelpak, "t", kel], runs, w, a.work)
        lib = measure("libdeflate-gunzip -c %s > /dev/null" % gz, runs, w, a.work)
        gzd = measure("gzip -d -c %s > /dev/null" % gz, runs, w, a.work)
        row = {"file": f, "size": size, "kel": os.path.getsize(kel), "gz": os.path.getsize(gz), "ours": ours,
               "libdeflate": lib, "gzip": gzd}
        rows.append(row)
        for k in ("ours", "libdeflate", "gzip"):
            record("d", f, k + "_cpu", row[k]["cpu"])
            record("d", f, k + "_rss", row[k]["rss"])
        record("d", f, "kel_bytes", row["kel"])
        record("d", f, "gz_bytes", row["gz"])
        os.unlink(kel)
        os.unlink(gz)
        log("  %s: kelpak t %.3f s, libdeflate-gunzip %.3f s CPU" % (f, ours["cpu"], lib["cpu"]))
    rmtree(w)
    res["d"] = rows
    res["d_runs"] = runs


# ----------------------------------------------------------------------------- e
def bench_sfx(a, res):
    log("e: self-extractors")
    parent, name = os.path.dirname(a.corpus), os.path.basename(a.corpus)
    size, nfiles = tree_bytes(a.corpus)
    w = os.path.join(a.work, "e")
    rmtree(w)
    os.makedirs(w)
    dest = os.path.join(w, "dest")
    clear = lambda: rmtree(dest)
    rows = []

    def make(label, cmd, path, cwd=parent, ok=(0,)):
        if os.path.exists(path):
            os.unlink(path)
        m = measure(cmd, 1, cwd, a.work, ok_codes=ok)
        log("  made %s: %s bytes, wall %.1f s, CPU %.1f s" % (label, fmt_int(os.path.getsize(path)), m["wall"], m["cpu"]))
        return m

    def extract(label, path, cmd, root, make_m, note=""):
        m = measure(cmd, a.runs, w, a.work, prep=clear)
        same_tree(a.corpus, root)
        rmtree(dest)
        m["size"] = os.path.getsize(path)
        m["make"] = make_m
        m["note"] = note
        rows.append((label, m))
        log("  %s: extraction wall %.2f s, CPU %.2f s, %d KiB" % (label, m["wall"], m["cpu"], m["rss"]))

    for level in (None, 5):
        tag = "" if level is None else " -m5"
        run_path = os.path.join(w, "setup%s.run" % ("" if level is None else "-m5"))
        exe_path = os.path.join(w, "setup%s.exe" % ("" if level is None else "-m5"))
        lvl = [] if level is None else ["-m%d" % level]
        mm = make("linux" + tag, [a.kelpak, "a", "--sfx=linux"] + lvl + [run_path, name + "/"], run_path)
        extract("kelpak a --sfx=linux%s (Linux installer)" % tag, run_path,
                [run_path, "--yes", "--quiet", "--target", dest], dest, mm)
        me = make("windows" + tag, [a.kelpak, "a", "--sfx"] + lvl + [exe_path, name + "/"], exe_path)
        res.setdefault("e_exe", []).append(("kelpak a --sfx%s (Windows installer)" % tag, os.path.getsize(exe_path), me))
        os.unlink(exe_path)
        os.unlink(run_path)

    p = os.path.join(w, "c-7z.sfx")
    mm = make("7z sfx", ["7z", "a", "-mx9", "-bd", "-bso0", "-bsp0", "-sfx" + SFX7, p, name], p)
    os.chmod(p, 0o755)
    extract("7z a -mx9 -sfx7zCon.sfx (7-Zip-style console SFX)", p, [p, "-o" + dest, "-y"],
            os.path.join(dest, name), mm)
    os.unlink(p)
    for comp in ("gzip", "xz"):
        p = os.path.join(w, "c-%s.run" % comp)
        mm = make("makeself " + comp, ["makeself", "--" + comp, "--complevel", "9", "--nox11", "--tar-quietly",
                                       "--quiet", "--packaging-date", MS_DATE, a.corpus, p, "corpus", "true"], p)
        extract("makeself --%s --complevel 9" % comp, p, [p, "--quiet", "--noexec", "--nox11", "--target", dest],
                dest, mm)
        os.unlink(p)
    rmtree(w)
    res["e"] = rows
    res["e_input"] = (size, nfiles)
    for label, m in rows:
        for k in ("size", "wall", "cpu", "rss"):
            record("e", label, "extract_" + k if k != "size" else k, m[k])
        record("e", label, "make_wall", m["make"]["wall"])
        record("e", label, "make_cpu", m["make"]["cpu"])
    for label, sz, m in res["e_exe"]:
        record("e", label, "size", sz)
        record("e", label, "make_wall", m["wall"])


# ----------------------------------------------------------------------------- f
WORDS = ("the of and to in is that for it as with was on be by this are from at or an which not have "
         "file folder size name data value error return index count buffer stream entry archive module "
         "install setup path table option switch level window block header offset length string number").split()


def make_small_tree(root, folders, per_folder, seed=15):
    """folders x per_folder text files of 0-2,000 bytes; the same bytes on every run."""
    rng = random.Random(seed)
    total = 0
    for d in range(folders):
        dp = os.path.join(root, "d%03d" % d)
        os.makedirs(dp)
        for i in range(per_folder):
            n = rng.randint(0, 2000)
            words = []
            length = 0
            while length < n:
                wd = rng.choice(WORDS)
                words.append(wd)
                length += len(wd) + 1
                if rng.random() < 0.08:
                    words.append("%d\n" % rng.randint(0, 99999))
                    length += 7
            text = " ".join(words).encode()[:n]
            with open(os.path.join(dp, "f%04d.txt" % i), "wb") as f:
                f.write(text)
            total += len(text)
    return total


# ----------------------------------------------------------------------------- g
def bench_sealed(a, res):
    """A sealed installer extracts in one pass: its extraction against its own --check
    (which decodes and tests every entry), --list (the seal check and a walk over the
    headers, an upper bound of what the seal check costs) and tar xzf of the same files."""
    log("g: sealed installers, extraction against --check")
    w = os.path.join(a.work, "g")
    rmtree(w)
    os.makedirs(w)
    tree = os.path.join(w, "include")
    subprocess.run(["cp", "-a", a.tree, tree], check=True)
    subprocess.run(["find", tree, "-type", "l", "-delete"], check=True)
    rows = []
    for name, src in (("corpus", a.corpus), ("tree", tree)):
        parent, base = os.path.split(src.rstrip("/"))
        run = os.path.join(w, name + ".run")
        tgz = os.path.join(w, name + ".tar.gz")
        subprocess.run([a.kelpak, "a", "--sfx=linux", run, base + "/"], cwd=parent, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["tar", "czf", tgz, base], cwd=parent, check=True)
        dest = os.path.join(w, "dest")
        clear = lambda: (rmtree(dest), os.makedirs(dest))
        m = {"size": os.path.getsize(run)}
        m["check"] = measure([run, "--check", "--quiet"], a.runs, w, a.work)
        m["list"] = measure([run, "--list"], a.runs, w, a.work)
        m["extract"] = measure([run, "--yes", "--quiet", "--target", dest], a.runs, w, a.work, prep=clear)
        same_tree(src, dest)
        m["tar"] = measure(["tar", "xzf", tgz, "-C", dest], a.runs, w, a.work, prep=clear)
        rows.append((name, m))
        log("  %s: extraction %.2f s CPU, --check %.2f s, --list %.2f s, tar xzf %.2f s" % (
            name, m["extract"]["cpu"], m["check"]["cpu"], m["list"]["cpu"], m["tar"]["cpu"]))
        for k in ("extract", "check", "list", "tar"):
            record("g", name, k + " cpu", m[k]["cpu"])
            record("g", name, k + " wall", m[k]["wall"])
    rmtree(w)
    res["g"] = rows


def bench_small(a, res):
    folders = max(1, a.small_files // 1000)
    per = min(1000, a.small_files)
    log("f: %d small files" % (folders * per))
    w = os.path.join(a.work, "f")
    rmtree(w)
    os.makedirs(w)
    tree = os.path.join(w, "tree")
    total = make_small_tree(tree, folders, per)
    res["f_input"] = (folders * per, folders, total)
    run, tar = os.path.join(w, "small.run"), os.path.join(w, "small.tar")
    dest = os.path.join(w, "dest")
    clear = lambda: rmtree(dest)
    pack = {}
    pack["run"] = measure([a.kelpak, "a", "--sfx=linux", "-s", run, "tree/"], 1, w, a.work)
    pack["tar"] = measure(["tar", "cf", tar, "tree"], 1, w, a.work)
    pack["run"]["size"], pack["tar"]["size"] = os.path.getsize(run), os.path.getsize(tar)
    rows = []
    for label, cmd, root, prep in (
            ("installer --yes --quiet --target", [run, "--yes", "--quiet", "--target", dest], dest, clear),
            ("kelpak x -y -o", [a.kelpak, "x", "-y", "-o", dest, run], dest, clear),
            ("tar xf (uncompressed tar)", ["tar", "xf", tar, "-C", dest], os.path.join(dest, "tree"),
             lambda: (rmtree(dest), os.makedirs(dest)))):
        m = measure(cmd, a.runs, w, a.work, prep=prep)
        same_tree(tree, root)
        rows.append((label, m))
        log("  %s: wall %.2f s, CPU %.2f s" % (label, m["wall"], m["cpu"]))
    rmtree(w)
    res["f"] = rows
    res["f_pack"] = pack
    for label, m in rows:
        for k in ("wall", "cpu", "rss"):
            record("f", label, k, m[k])
    for k, m in pack.items():
        for x in ("size", "wall", "cpu"):
            record("f", "pack " + k, x, m[x])


# ----------------------------------------------------------------------------- report
def read_codec(path):
    """run.py's results.tsv: totals per codec (packed bytes, compress CPU, fastest decoder CPU)."""
    if not path or not os.path.exists(path):
        return None
    tot = {}
    size = {}
    per = {}
    with open(path) as f:
        next(f)
        for line in f:
            file, codec, s, packed, ct, dt = line.rstrip("\n").split("\t")
            per[(file, codec)] = int(packed)
            t = tot.setdefault(codec, [0, 0.0, 0.0])
            t[0] += int(packed)
            t[1] += float(ct)
            t[2] += float(dt)
            size[file] = int(s)
    return {"tot": tot, "size": sum(size.values()), "files": len(size), "per": per, "sizes": size}


def svg_sfx(points, path, title):
    """points: (label, size relative to makeself gzip -9, extraction MB/s, ours?)"""
    svgplot.scatter(points, path, title,
                    "extraction speed, MB/s of files written (CPU time, log scale)",
                    "installer size / makeself gzip -9 (smaller is better)", "kelpak installers",
                    size=(760, 420), margins=(70, 250, 40, 60), xpad=(0.7, 1.4), ypad=0.05, legend_gap=20)


def write_report(a, res, meta):
    lines = []
    P = lines.append
    snippet = []
    S = snippet.append
    codec = read_codec(a.codec_tsv)
    P("# Kelpak against its peers, process against process")
    P("")
    P("%s run of `bench/run-all.sh%s`, %s to %s UTC. Code: commit %s. Machine: %s, %d cores, %s RAM, "
      "Linux %s. Load average (1, 5, 15 min) at start %s, at end %s. The machine is shared with other work, "
      "so wall times are noisy; CPU times (user + system) are the comparable figures, except for thread "
      "scaling, which only wall time shows. Work folder on a tmpfs (%s): no disk in the figures. "
      "MB = 10^6 bytes, MiB = 2^20." % (
          "Quick" if a.quick else "Full", " --quick" if a.quick else "", meta["start"], meta["end"], meta["commit"],
          meta["cpu"], os.cpu_count(), meta["mem"], platform.release(), meta["load_start"], meta["load_end"],
          a.work))
    P("")
    P("Tools: " + "; ".join(meta["versions"]) + ".")
    P("")
    if len(set(res["when"].values())) > 1 or set(res["when"]) != set(a.only.split(",")):
        P("Sections measured at different times: " + "; ".join("%s: %s" % kv for kv in sorted(res["when"].items()))
          + ".")
        P("")
    summary_at = len(lines)

    summary = []  # (what, ours, peers)
    if "b" in res:
        size, nfiles = res["b_input"]
        P("## b. Packing the corpus folder (%s files, %s bytes)" % (nfiles, fmt_int(size)))
        P("")
        P("`kelpak a -mN -s [-j T] out.kel corpus/` against `tar cf - corpus | gzip -6 > out` and "
          "`tar czf out corpus`; median of %d runs (-m3, tar) and %d (-m5); peak RSS is the largest process." %
          (a.runs, max(1, a.runs - 1)))
        P("")
        rows = []
        for label, m in res["b"]:
            rows.append((label, fmt_int(m["size"]), "%.3f" % (m["size"] / res["b"][-1][1]["size"]),
                         "%.2f" % m["wall"], "%.1f" % (mb(size) / m["wall"]), "%.2f" % m["cpu"],
                         "%.1f" % (mb(size) / m["cpu"]), "%.1f" % (m["rss"] / 1024)))
        table(P, ["command", "bytes", "size / tar czf", "wall s", "MB/s (wall)", "CPU s", "MB/s (CPU)",
                  "peak RSS MiB"], rows)
        by = dict(res["b"])
        if res["b_threads"]:
            for level in (3, 5):
                j1, j2 = by["kelpak a -m%d -s -j 1" % level], by["kelpak a -m%d -s -j 2" % level]
                ratio = j1["wall"] / j2["wall"]
                record("b", "kelpak -m%d" % level, "speedup_j2_j1_wall", ratio)
                P("- -m%d: 2 threads / 1 thread speed (wall) %.2fx, CPU %.2f s vs %.2f s; archives byte-identical "
                  "(cmp): %s" % (level, ratio, j2["cpu"], j1["cpu"], "yes" if res["b_identical_m%d" % level] else
                                 "**NO**"))
            P("")
            m3 = "%.1f / %.1f" % (mb(size) / by["kelpak a -m3 -s -j 1"]["wall"], mb(size) / by["kelpak a -m3 -s -j 2"]["wall"])
            m5 = "%.1f / %.1f" % (mb(size) / by["kelpak a -m5 -s -j 1"]["wall"], mb(size) / by["kelpak a -m5 -s -j 2"]["wall"])
            summary.append(("packing, MB/s wall, 1 / 2 threads", "-m3: %s; -m5: %s" % (m3, m5),
                            "tar cf - \\| gzip -6: %.1f" % (mb(size) / by["tar cf - | gzip -6"]["wall"])))
        else:
            P("- This kelpak takes no `-j`: only its default (one run per level) is measured; no thread scaling.")
            P("")
            summary.append(("packing, MB/s wall (default threads)",
                            "-m3: %.1f; -m5: %.1f" % (mb(size) / by["kelpak a -m3 -s (default threads)"]["wall"],
                                                      mb(size) / by["kelpak a -m5 -s (default threads)"]["wall"]),
                            "tar cf - \\| gzip -6: %.1f" % (mb(size) / by["tar cf - | gzip -6"]["wall"])))
    if "c" in res:
        tree, size, nfiles = res["c_input"]
        P("## c. Default installer of a source tree: a copy of %s (%s files, %s bytes)" %
          (tree, fmt_int(nfiles), fmt_int(size)))
        P("")
        P("Symbolic links are left out of the copy (%d here), since kelpak does not store them. "
          % res.get("c_links", 0) + "Median of %d runs; the Linux installer was extracted once more (`--yes --quiet --target`, %.2f s wall, "
          "%.2f s CPU) and compared with the tree (`diff -r`)." % (a.runs, res["c_extract"]["wall"],
                                                                  res["c_extract"]["cpu"]))
        P("")
        rows = []
        tgz = res["c"][-1][1]["size"]
        for label, m in res["c"]:
            rows.append((label, fmt_int(m["size"]), "%.3f" % (m["size"] / tgz), "%.2f" % m["wall"], "%.2f" % m["cpu"],
                         "%.1f" % (m["rss"] / 1024), m.get("note", "")))
        table(P, ["command", "bytes", "size / tar czf", "wall s", "CPU s", "peak RSS MiB", "note"], rows)
        c = dict(res["c"])
        summary.append(("installer of %s (%s MB), MB / s CPU" % (tree, "%.0f" % mb(size)),
                        "Linux %.1f / %.1f; Windows %.1f / %.1f" % (
                            mb(c["kelpak a --sfx=linux setup.run (Linux installer)"]["size"]),
                            c["kelpak a --sfx=linux setup.run (Linux installer)"]["cpu"],
                            mb(c["kelpak a --sfx setup.exe (Windows installer)"]["size"]),
                            c["kelpak a --sfx setup.exe (Windows installer)"]["cpu"]),
                        "tar czf %.1f / %.1f" % (mb(tgz), c["tar czf"]["cpu"])))
    if "d" in res:
        P("## d. Decoding per corpus file, process against process")
        P("")
        P("`kelpak t F.kel` (one-file archive, default level -m3: decodes and checks the CRC, writes nothing) "
          "against `libdeflate-gunzip -c F.gz > /dev/null` and `gzip -d -c F.gz > /dev/null` (F.gz from "
          "`gzip -9 -n`). CPU seconds, medians of %d runs; speed = original bytes / CPU s; the last column is "
          "our speed over libdeflate-gunzip's (above 1: faster). Process start counts on both sides." %
          res["d_runs"])
        P("")
        rows = []
        t = {"size": 0, "kel": 0, "gz": 0, "ours": 0.0, "libdeflate": 0.0, "gzip": 0.0}
        for r in res["d"]:
            for k in ("size", "kel", "gz"):
                t[k] += r[k]
            for k in ("ours", "libdeflate", "gzip"):
                t[k] += r[k]["cpu"]
            rows.append((r["file"], "%.1f" % mb(r["size"]), "%.3f" % (r["kel"] / r["gz"]),
                         "%.3f" % r["ours"]["cpu"], "%.0f" % (mb(r["size"]) / r["ours"]["cpu"]),
                         "%.0f" % (mb(r["size"]) / r["libdeflate"]["cpu"]), "%.0f" % (mb(r["size"]) / r["gzip"]["cpu"]),
                         "%.2f" % (r["libdeflate"]["cpu"] / r["ours"]["cpu"])))
        rows.append(("**sum of files**", "%.1f" % mb(t["size"]), "%.3f" % (t["kel"] / t["gz"]), "%.3f" % t["ours"],
                     "**%.0f**" % (mb(t["size"]) / t["ours"]), "**%.0f**" % (mb(t["size"]) / t["libdeflate"]),
                     "%.0f" % (mb(t["size"]) / t["gzip"]), "**%.2f**" % (t["libdeflate"] / t["ours"])))
        table(P, ["file", "MB", "size / gzip -9", "kelpak t CPU s", "kelpak t MB/s", "libdeflate-gunzip MB/s",
                  "gzip -d MB/s", "ours / libdeflate"], rows)
        slower = [r["file"] for r in res["d"] if r["ours"]["cpu"] > r["libdeflate"]["cpu"]]
        P("- files where kelpak t is slower than libdeflate-gunzip: %s" % (", ".join(slower) if slower else "none"))
        P("- peak RSS, max over the files: kelpak t %.1f MiB, libdeflate-gunzip %.1f MiB, gzip -d %.1f MiB" % tuple(
            max(r[k]["rss"] for r in res["d"]) / 1024 for k in ("ours", "libdeflate", "gzip")))
        P("")
        record("d", "total", "ours_mbps", mb(t["size"]) / t["ours"])
        record("d", "total", "libdeflate_mbps", mb(t["size"]) / t["libdeflate"])
        summary.append(("decoding, process against process, MB/s CPU (sum of files)",
                        "kelpak t: %.0f" % (mb(t["size"]) / t["ours"]),
                        "libdeflate-gunzip: %.0f; gzip -d: %.0f" % (mb(t["size"]) / t["libdeflate"],
                                                                   mb(t["size"]) / t["gzip"])))
    points = []
    if "e" in res:
        size, nfiles = res["e_input"]
        P("## e. Self-extractors of the corpus folder (%s files, %s bytes)" % (nfiles, fmt_int(size)))
        P("")
        P("Extraction into an empty folder on the tmpfs, median of %d runs, every run's tree checked with "
          "`diff -r` after the last; our Linux installer `setup.run --yes --quiet --target DEST`, 7-Zip-style "
          "`c.sfx -oDEST -y`, makeself `c.run --quiet --noexec --nox11 --target DEST` (its peak RSS is the "
          "largest process of its pipeline). Our Windows installer is the same archive behind the Windows "
          "module and cannot run here: size only. 'made in' is one run of the packing command." % a.runs)
        P("")
        ref = dict(res["e"])["makeself --gzip --complevel 9"]["size"]
        rows = []
        for label, m in res["e"]:
            rows.append((label, fmt_int(m["size"]), "%.3f" % (m["size"] / ref), "%.2f" % m["wall"],
                         "%.2f" % m["cpu"], "%.0f" % (mb(size) / m["cpu"]), "%.1f" % (m["rss"] / 1024),
                         "%.1f / %.1f" % (m["make"]["wall"], m["make"]["cpu"])))
            ours = label.startswith("kelpak")
            short = SHORT.get(label, label)
            points.append((short, m["size"] / ref, mb(size) / m["cpu"], ours))
        for label, sz, mm in res["e_exe"]:
            rows.append((label, fmt_int(sz), "%.3f" % (sz / ref), "", "", "", "", "%.1f / %.1f" % (mm["wall"], mm["cpu"])))
        table(P, ["installer", "bytes", "size / makeself gzip", "extract wall s", "extract CPU s",
                  "extract MB/s (CPU)", "peak RSS MiB", "made in, wall / CPU s"], rows)
        e = dict(res["e"])
        ours = e["kelpak a --sfx=linux (Linux installer)"]
        summary.append(("installer of the corpus: MB, extraction CPU s",
                        "Linux %.1f, %.2f s; -m5 %.1f, %.2f s; Windows %.1f" % (
                            mb(ours["size"]), ours["cpu"], mb(e["kelpak a --sfx=linux -m5 (Linux installer)"]["size"]),
                            e["kelpak a --sfx=linux -m5 (Linux installer)"]["cpu"], mb(res["e_exe"][0][1])),
                        "; ".join("%s %.1f, %.2f s" % (k, mb(e[k]["size"]), e[k]["cpu"]) for k in (
                            "makeself --gzip --complevel 9", "makeself --xz --complevel 9",
                            "7z a -mx9 -sfx7zCon.sfx (7-Zip-style console SFX)"))))
        svg_sfx(points, os.path.join(a.out, "sfx.svg"), "Self-extractors of the corpus: size vs extraction speed")
        P("![installer size against extraction speed](sfx.svg)")
        P("")
    if "f" in res:
        n, folders, total = res["f_input"]
        pk = res["f_pack"]
        P("## f. Many small files (%s files in %d folders, %s bytes of text)" % (fmt_int(n), folders, fmt_int(total)))
        P("")
        P("Made by `bench/compare.py` (seeded, the same bytes every run: 0-2,000 bytes of words per file). "
          "Packed once: `kelpak a --sfx=linux -s small.run tree/` %s bytes in %.2f s wall (%.2f s CPU); "
          "`tar cf small.tar tree` %s bytes in %.2f s. Extraction into an empty folder on the tmpfs, median of "
          "%d runs, checked with `diff -r`." % (fmt_int(pk["run"]["size"]), pk["run"]["wall"], pk["run"]["cpu"],
                                                fmt_int(pk["tar"]["size"]), pk["tar"]["wall"], a.runs))
        P("")
        rows = [(label, "%.2f" % m["wall"], "%.2f" % m["cpu"], "%.0f" % (n / m["wall"]), "%.1f" % (m["rss"] / 1024))
                for label, m in res["f"]]
        table(P, ["extraction", "wall s", "CPU s", "files/s (wall)", "peak RSS MiB"], rows)
        f = dict(res["f"])
        summary.append(("%s small files: extraction wall / CPU s" % fmt_int(n),
                        "installer %.2f / %.2f; kelpak x %.2f / %.2f" % (
                            f["installer --yes --quiet --target"]["wall"], f["installer --yes --quiet --target"]["cpu"],
                            f["kelpak x -y -o"]["wall"], f["kelpak x -y -o"]["cpu"]),
                        "tar xf %.2f / %.2f" % (f["tar xf (uncompressed tar)"]["wall"],
                                                f["tar xf (uncompressed tar)"]["cpu"])))
    if "g" in res:
        P("## g. Sealed installers: one pass")
        P("")
        P("The default Linux installer of the corpus folder and of a copy of %s (without its links): "
          "extraction (`--yes --quiet --target DEST`, into an empty folder) against the installer's own "
          "`--check --quiet`, which decodes and tests every entry; `--list` checks the seal and walks the "
          "headers, the most the seal check can cost; `tar xzf` of the same files. Median of %d runs; CPU s "
          "(wall s)." % (a.tree if hasattr(a, "tree") else "/usr/include", a.runs))
        P("")
        rows = []
        for name, m in res["g"]:
            cell = lambda k: "%.2f (%.2f)" % (m[k]["cpu"], m[k]["wall"])
            rows.append((name, fmt_int(m["size"]), cell("extract"), cell("check"), cell("list"), cell("tar"),
                         "%.2f" % (m["extract"]["cpu"] / m["check"]["cpu"]),
                         "%.1f %%" % (100 * m["list"]["cpu"] / m["extract"]["cpu"])))
        table(P, ["installer", "bytes", "extraction", "--check", "--list", "tar xzf", "extraction / --check",
                  "--list / extraction"], rows)
        g = dict(res["g"])
        summary.append(("sealed installer: extraction CPU / its own --check",
                        "; ".join("%s %.2f" % (n, m["extract"]["cpu"] / m["check"]["cpu"]) for n, m in res["g"]),
                        "; ".join("tar xzf %s %.2f s" % (n, m["tar"]["cpu"]) for n, m in res["g"])))
    if codec:
        tot, size = codec["tot"], codec["size"]
        g = tot["gzip -9"][0]
        ours = " ".join("L%s %.3f" % (k[1:], v[0] / g) for k, v in sorted(tot.items()) if k.startswith("L"))
        peers = "; ".join("%s %.3f" % (k, v[0] / g) for k, v in tot.items() if not k.startswith("L"))
        summary.insert(0, ("codec, size / gzip -9 (sum of %d files, bench/run.py)" % codec["files"], ours, peers))

    block = ["## Summary", "", "| | kelpak | peers |", "|---|---|---|"]
    block += ["| %s | %s | %s |" % s for s in summary]
    block += [""]
    lines[summary_at:summary_at] = block
    text = "\n".join(lines) + "\n"
    with open(os.path.join(a.out, "comparisons.md"), "w") as fh:
        fh.write(text)
    with open(os.path.join(a.out, "comparisons.tsv"), "w") as fh:
        fh.write("section\titem\tmetric\tvalue\n")
        for s, i, m, v in TSV:
            fh.write("%s\t%s\t%s\t%s\n" % (s, i, m, ("%.6g" % v) if isinstance(v, float) else v))
    write_snippet(a, res, codec, meta, S)
    with open(os.path.join(a.out, "readme-snippet.md"), "w") as fh:
        fh.write("\n".join(snippet) + "\n")
    print(text)


def write_snippet(a, res, codec, meta, S):
    """README's "How it compares" section, from these results."""
    rel = os.path.relpath(a.out, ROOT)
    S("## How it compares")
    S("")
    S("Measured by `bench/run-all.sh` (commit %s, %s; 2 shared cores: CPU times, which the other load disturbs "
      "least, except where threads are compared). Full tables: [%s/comparisons.md](%s/comparisons.md) and "
      "[%s/results.md](%s/results.md); `bench/README.md` says what each figure means." %
      (meta["commit"], meta["start"][:10], rel, rel, rel, rel))
    S("")
    if codec:
        tot, size = codec["tot"], codec["size"]
        g = tot["gzip -9"][0]
        levels = sorted(k for k in tot if k.startswith("L"))
        peers = [k for k in ("gzip -9", "bzip2 -9", "xz -9", "zstd -19") if k in tot]
        S("The %d-file corpus (%.1f MB of real data), each file packed on its own: size relative to `gzip -9`, "
          "and decoding speed in MB/s of output per CPU second (`bench/run.py`: our decoder on memory with the "
          "CRC-32 of the output, the peers' programs to /dev/null; gzip -9 decoded by libdeflate-gunzip):"
          % (codec["files"], mb(size)))
        S("")
        head = ["kelpak -m%s%s" % (l[1:], " (default)" if l == "L3" else "") for l in levels] + peers
        S("| | " + " | ".join(head) + " |")
        S("|---" * (len(head) + 1) + "|")
        S("| size | " + " | ".join("%.3f" % (tot[k][0] / g) for k in levels + peers) + " |")
        S("| decoding, MB/s | " + " | ".join("%.0f" % (mb(size) / tot[k][2]) if tot[k][2] else ""
                                             for k in levels + peers) + " |")
        S("")
    if "d" in res:
        s = sum(r["size"] for r in res["d"])
        S("Process against process, the same files: `kelpak t` of one-file archives (default level) decodes "
          "%.0f MB/s (CPU), `libdeflate-gunzip` %.0f MB/s and `gzip -d` %.0f MB/s on `gzip -9` files." % (
              mb(s) / sum(r["ours"]["cpu"] for r in res["d"]), mb(s) / sum(r["libdeflate"]["cpu"] for r in res["d"]),
              mb(s) / sum(r["gzip"]["cpu"] for r in res["d"])))
        S("")
    if "b" in res:
        size, _ = res["b_input"]
        by = dict(res["b"])
        if res["b_threads"]:
            S("Packing the corpus folder (`kelpak a -s`), MB/s of input by wall clock, 1 and 2 threads (the "
              "archives %s): -m3 %.1f / %.1f, -m5 %.1f / %.1f; `tar cf - | gzip -6` %.1f." % (
                  "byte-identical" if res["b_identical_m3"] and res["b_identical_m5"] else "NOT identical",
                  mb(size) / by["kelpak a -m3 -s -j 1"]["wall"], mb(size) / by["kelpak a -m3 -s -j 2"]["wall"],
                  mb(size) / by["kelpak a -m5 -s -j 1"]["wall"], mb(size) / by["kelpak a -m5 -s -j 2"]["wall"],
                  mb(size) / by["tar cf - | gzip -6"]["wall"]))
            if by["kelpak a -m3 -s -j 2"]["wall"] > by["kelpak a -m3 -s -j 1"]["wall"]:
                S("Two threads were slower than one in that run: the 2 cores were shared with other work "
                  "(%s)." % res["when"].get("b", "").split(", ")[-1])
        else:
            S("Packing the corpus folder (`kelpak a -s`), MB/s of input by wall clock: -m3 %.1f, -m5 %.1f; "
              "`tar cf - | gzip -6` %.1f." % (
                  mb(size) / by["kelpak a -m3 -s (default threads)"]["wall"],
                  mb(size) / by["kelpak a -m5 -s (default threads)"]["wall"],
                  mb(size) / by["tar cf - | gzip -6"]["wall"]))
        S("")
    if "e" in res:
        size, _ = res["e_input"]
        e = dict(res["e"])
        S("Installers of the corpus folder: size, and extraction into a tmpfs folder (CPU s, peak RSS):")
        S("")
        S("| installer | MB | size / makeself gzip | extraction CPU s | extraction wall s | peak RSS MiB |")
        S("|---|---:|---:|---:|---:|---:|")
        ref = e["makeself --gzip --complevel 9"]["size"]
        for label, m in res["e"]:
            name = SHORT.get(label, label)
            S("| %s | %.1f | %.3f | %.2f | %.2f | %.1f |" % (name, mb(m["size"]), m["size"] / ref, m["cpu"], m["wall"],
                                                          m["rss"] / 1024))
        for label, sz, _ in res["e_exe"]:
            S("| kelpak --sfx%s (Windows) | %.1f | %.3f | | | |" % (label.split("--sfx")[1].split(" (")[0], mb(sz),
                                                                    sz / ref))
        S("")
    if "c" in res:
        tree, size, nfiles = res["c_input"]
        c = dict(res["c"])
        S("A copy of %s (%.0f MB in %s files): the default Linux installer %.1f MB, the Windows one %.1f MB, "
          "`tar czf` %.1f MB." % (tree, mb(size), fmt_int(nfiles),
                                  mb(c["kelpak a --sfx=linux setup.run (Linux installer)"]["size"]),
                                  mb(c["kelpak a --sfx setup.exe (Windows installer)"]["size"]),
                                  mb(c["tar czf"]["size"])))
        S("")
    if "f" in res:
        n = res["f_input"][0]
        f = dict(res["f"])
        S("%s small files: the installer extracts them in %.2f s (CPU), `tar xf` of an uncompressed tar in %.2f s." % (
            fmt_int(n), f["installer --yes --quiet --target"]["cpu"], f["tar xf (uncompressed tar)"]["cpu"]))
        S("")
    if codec:
        best = max(k for k in codec["tot"] if k.startswith("L"))
        wavs = ["%s %.2f:1 (xz -9 %.2f:1)" % (f, codec["sizes"][f] / codec["per"][(f, best)],
                                            codec["sizes"][f] / codec["per"][(f, "xz -9")])
                for f in sorted(codec["sizes"]) if f.startswith("wav") and (f, "xz -9") in codec["per"]]
        if wavs:
            S("Sound is where the audio mode pays (-m%s): %s." % (best[1:], "; ".join(wavs)))
    mods = meta.get("modules") or module_sizes(a)
    if mods:
        S("The self-extracting modules are %s." % " and ".join(
            "%.1f KiB (%s, %s bytes)" % (n / 1024, k, fmt_int(n)) for k, n in mods))
    S("")
    if "e" in res:
        S("![installer size against extraction speed](%s/sfx.svg)" % rel)
        S("")
    if codec:
        S("![compressed size against decoding speed](%s/results.svg)" % rel)
        S("")


def module_sizes(a):
    """The self-extracting modules that kelpak puts in front of its archives."""
    out = []
    for kind, path in (("Linux", os.path.join(a.bin, "kelsfx")), ("Windows", os.path.join(a.bin, "kelsfx.exe")),
                       ("Windows", os.path.join(ROOT, "build", "kelsfx.exe"))):
        if os.path.exists(path) and kind not in [k for k, _ in out]:
            out.append((kind, os.path.getsize(path)))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.path.join(ROOT, "build", "bin"))
    ap.add_argument("--corpus", required=True, help="corpus folder (best a copy on the tmpfs)")
    ap.add_argument("--work", required=True, help="scratch folder on a tmpfs")
    ap.add_argument("--out", default=os.path.join(HERE, "results"))
    ap.add_argument("--quick", action="store_true")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--drun", type=int, default=7, help="runs per file of the decoding comparison (at least 5)")
    ap.add_argument("--tree", default="/usr/include")
    ap.add_argument("--small-files", type=int, default=100000)
    ap.add_argument("--codec-tsv", default="")
    ap.add_argument("--only", default="b,c,d,e,f,g")
    ap.add_argument("--load-start", default="")
    ap.add_argument("--start", default="")
    ap.add_argument("--report-only", action="store_true",
                    help="measure nothing: write the report again from OUT/comparisons.json")
    ap.add_argument("--merge", action="store_true",
                    help="keep the other sections of the last run in OUT (OUT/comparisons.json)")
    a = ap.parse_args()
    a.kelpak = os.path.join(a.bin, "kelpak")
    global CPUTIME
    CPUTIME = os.path.join(a.bin, "cputime")
    a.corpus = os.path.abspath(a.corpus.rstrip("/"))
    a.work = os.path.abspath(a.work)
    os.makedirs(a.out, exist_ok=True)
    os.makedirs(a.work, exist_ok=True)
    load_start = a.load_start or "%.2f %.2f %.2f" % os.getloadavg()
    start = a.start or time.strftime("%Y-%m-%d %H:%M", time.gmtime())
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True,
                            text=True).stdout.strip() or "?"
    dirty = [l for l in subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no"],
                                       capture_output=True, text=True).stdout.splitlines() if "__pycache__" not in l]
    commit += " (with uncommitted changes)" if dirty else ""
    res = {"when": {}}
    only = [k.strip() for k in a.only.split(",") if k.strip()]
    saved = os.path.join(a.out, "comparisons.json")
    if a.merge and os.path.exists(saved) and not a.report_only:
        # Keep the sections of the last run that this one does not measure again.
        old = json.load(open(saved))
        for key, value in old["res"].items():
            if key != "when" and key.split("_")[0] not in only:
                res[key] = value
        res["when"] = {k: v for k, v in old["res"]["when"].items() if k not in only}
        TSV.extend(tuple(r) for r in old["tsv"] if r[0] not in only)
    steps = {"b": bench_packing, "c": bench_tree, "d": bench_decoding, "e": bench_sfx, "f": bench_small,
             "g": bench_sealed}
    for key in [] if a.report_only else only:
        when = "commit %s, %s UTC, load average %s" % (commit, time.strftime("%Y-%m-%d %H:%M", time.gmtime()),
                                                        "%.2f %.2f %.2f" % os.getloadavg())
        steps[key](a, res)
        res["when"][key] = when
        # Each step's figures are kept at once, so that a later failure loses nothing.
        with open(saved + ".partial", "w") as fh:
            json.dump({"res": res, "tsv": TSV}, fh)
    if a.report_only:
        # Tables and pictures again from the figures of the last run, e.g. after a change of the report.
        old = json.load(open(saved))
        res = old["res"]
        TSV[:] = [tuple(r) for r in old["tsv"]]
        for k in ("quick", "runs", "work", "only"):
            setattr(a, k, old["meta"]["args"][k])
        write_report(a, res, old["meta"])
        return
    cpu = "?"
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    mem = "%.0f GiB" % (os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2 ** 30)
    versions = [tool_version(v) for v in (["gzip", "--version"], ["xz", "--version"], ["tar", "--version"],
                                          ["makeself", "--version"])]
    versions.append("libdeflate-gunzip " + tool_version(["libdeflate-gunzip", "-V"]).split()[-1])
    versions.append(tool_version(["7z"]).strip() or tool_version(["7z", "i"]))
    meta = {"start": start, "end": time.strftime("%Y-%m-%d %H:%M", time.gmtime()),
            "commit": commit, "cpu": cpu, "mem": mem,
            "load_start": load_start, "load_end": "%.2f %.2f %.2f" % os.getloadavg(),
            "versions": [v for v in versions if v and v != "?"],
            "modules": module_sizes(a),
            "args": {"quick": a.quick, "runs": a.runs, "work": a.work, "only": a.only}}
    with open(saved, "w") as fh:
        json.dump({"res": res, "tsv": TSV, "meta": meta}, fh, indent=0)
    if os.path.exists(saved + ".partial"):
        os.unlink(saved + ".partial")
    write_report(a, res, meta)


if __name__ == "__main__":
    try:
        main()
    except Failed as e:
        sys.exit("compare.py: %s" % e)
