#!/usr/bin/env python3
"""Turns the JSON output of all_cores_bench into a chart and the tables of the
performance notes.

    all_cores_report.py RESULTS.json [--chart OUT.png] [--chart-link PATH]
                        [--readme docs/performance.md] [--load-at-end "LOADAVG"]
                        [--others-busy CORES]

Every figure is the median of the repetitions of one benchmark in the run.
Ratios compare medians of the same run at the same frame size and thread
count:
  vs peer        peer time / our time (above 1: we are faster)
  of copy limit  time of a memcpy moving the same bytes / our time
  scaling        (time on 1 thread / time on T threads) / T
  waiting        share of the threads' time spent runnable without a core,
                 which other programs held (the core_wait counter)

The markdown file (--readme) gets the tables between the lines
<!-- all-cores:begin --> and <!-- all-cores:end -->; the rest of it is kept.
"""
import argparse
import json
import os
import re
import statistics
import sys

BEGIN = "<!-- all-cores:begin -->"
END = "<!-- all-cores:end -->"
NAME = re.compile(r"^(?P<family>.*)/(?P<w>\d+)x(?P<h>\d+)/threads:(?P<t>\d+)(/real_time)?$")

LARGE = (4096, 3072)
SMALL = (1920, 1080)
SCALING_LIMIT = 8      # arithmetic-bound rows scale to this many threads
SCALING_TARGET = 0.7   # fraction of linear scaling
COPY_TARGET = 0.8      # fraction of the copy limit for memory-bound rows


def fail(message):
    print("all_cores_report.py: " + message, file=sys.stderr)
    sys.exit(1)


def load(path):
    try:
        with open(path) as f:
            return json.load(f)
    except (OSError, ValueError) as e:
        fail("cannot read %s: %s" % (path, e))


def medians(results):
    """{(family, (w, h), threads): median ms}, the labels of our rows and the
    number of repetitions. Takes the median of the repetitions where the file
    holds them, Google Benchmark's median aggregate where it holds only those."""
    times, aggregates, labels, reps = {}, {}, {}, set()
    waits, wait_aggregates = {}, {}
    for b in results.get("benchmarks", []):
        if b.get("error_occurred"):
            continue
        kind = b.get("run_type", "iteration")
        if kind == "aggregate" and b.get("aggregate_name") != "median":
            continue
        m = NAME.match(b.get("run_name", b["name"]))
        if not m:
            continue
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
        key = (m["family"], (int(m["w"]), int(m["h"])), int(m["t"]))
        if kind == "aggregate":
            aggregates[key] = b["real_time"] * scale
            reps.add(int(b.get("repetitions", 1)))
            if "core_wait" in b:
                wait_aggregates[key] = b["core_wait"]
        else:
            times.setdefault(key, []).append(b["real_time"] * scale)
            if "core_wait" in b:
                waits.setdefault(key, []).append(b["core_wait"])
        if b.get("label"):
            labels[m["family"]] = dict(kv.split("=", 1) for kv in b["label"].split(";") if "=" in kv)
    found = dict(aggregates)
    found.update({k: statistics.median(v) for k, v in times.items()})
    reps.update(len(v) for v in times.values())
    waited = dict(wait_aggregates)
    waited.update({k: statistics.median(v) for k, v in waits.items()})
    return found, labels, reps, waited


class Report:
    def __init__(self, results):
        self.context = results.get("context", {})
        self.t, self.labels, self.repetitions, self.waits = medians(results)
        self.threads = sorted({k[2] for k in self.t})
        self.all = max(self.threads) if self.threads else 1
        # Rows in the order of the benchmark's own table of cases.
        self.rows = sorted((f for f in self.labels if f.startswith("slot")),
                           key=lambda f: (int(self.labels[f].get("order", 0)), f))

    def wait(self, family, size, threads):
        """Share of the threads' time spent waiting for a core other programs held."""
        return self.waits.get((family, size, threads))

    def time(self, family, size, threads):
        return self.t.get((family, size, threads)) if family else None

    def ratio(self, row, other, size, threads):
        ours, theirs = self.time(row, size, threads), self.time(other, size, threads)
        return theirs / ours if ours and theirs else None

    def peer_ratio(self, row, size, threads, key="peer"):
        return self.ratio(row, self.labels[row].get(key), size, threads)

    def copy_ratio(self, row, size, threads):
        return self.ratio(row, self.labels[row]["copy"], size, threads)

    def scaling(self, row, size, threads):
        one, many = self.time(row, size, 1), self.time(row, size, threads)
        return one / many / threads if one and many else None

    def bandwidth(self, threads):
        """Median over the copy rows at 4096x3072 of bytes moved per second (GB/s)."""
        rates = []
        for (fam, size, t), ms in self.t.items():
            m = re.match(r"copy/(\d+)B$", fam)
            if m and size == LARGE and t == threads:
                rates.append(int(m[1]) * size[0] * size[1] / (ms * 1e-3) / 1e9)
        return statistics.median(rates) if rates else None

    def moved(self, row):
        """Bytes per pixel the row reads and writes, and the bytes the memory
        moves for it: ordinary stores read each destination line first."""
        lab = self.labels[row]
        traffic = int(re.match(r"copy/(\d+)B$", lab["copy"])[1])
        extra = int(lab.get("dst_bytes", 0)) if lab.get("stores") == "plain" else 0
        return traffic, traffic + extra

    def bound(self, row):
        return self.labels[row]["bound"]

    def verdict(self, row):
        """Targets at 4096x3072: (met, [what misses])."""
        misses = []
        r = self.peer_ratio(row, LARGE, self.all)
        if r is not None and r < 1.0:
            ours, theirs = self.wait(row, LARGE, self.all), self.wait(self.labels[row]["peer"], LARGE, self.all)
            why = ""
            if ours is not None and theirs is not None:
                why = " (threads waiting for a core: ours %.0f%%, the peer's %.0f%% of the time)" % (
                    100 * ours, 100 * theirs)
            misses.append("%.2fx its peer on %d threads%s" % (r, self.all, why))
        if self.bound(row) == "arithmetic":
            for t in self.threads:
                if 1 < t <= SCALING_LIMIT:
                    s = self.scaling(row, LARGE, t)
                    if s is not None and s < SCALING_TARGET:
                        # The time the target asks for, beside the time a copy
                        # of the row's bytes takes on as many threads.
                        need = self.time(row, LARGE, 1) / (SCALING_TARGET * t)
                        copy = self.time(self.labels[row]["copy"], LARGE, t)
                        traffic, moved = self.moved(row)
                        why = []
                        w = self.wait(row, LARGE, t)
                        if w is not None and w >= 0.05:
                            why.append("its threads waited for a core %.0f%% of the time" % (100 * w))
                        if copy is not None and copy * moved / traffic > need:
                            why.append("its %s bytes per pixel take %s ms at the copy's bandwidth, the target "
                                       "asks %s ms" % ("up to %d" % moved if moved > traffic else str(moved),
                                                       ms(copy * moved / traffic), ms(need)))
                        misses.append("scaling %.2f on %d threads%s" % (
                            s, t, " (" + "; ".join(why) + ")" if why else ""))
        else:
            c = self.copy_ratio(row, LARGE, self.all)
            if c is not None and c < COPY_TARGET:
                traffic, moved = self.moved(row)
                why = ""
                if moved > traffic:
                    why = (" (ordinary stores: up to %d bytes per pixel move for the copy's %d)" % (moved, traffic))
                misses.append("%.2f of the copy limit on %d threads%s" % (c, self.all, why))
        return not misses, misses


def load_text(value):
    """The 1, 5 and 15 minute load averages of a /proc/loadavg line."""
    return " / ".join(str(value).split()[:3]) if value else "?"


def fmt(x, digits=2, suffix=""):
    return "-" if x is None else ("%.*f%s" % (digits, x, suffix))


def ms(x):
    if x is None:
        return "-"
    return "%.2f" % x if x < 10 else "%.1f" % x


def peer_short(name):
    return name.split("/", 1)[1].replace("_native", "") if name else "-"


def row_cells(rep, row):
    lab = rep.labels[row]
    slot, rest = row.split("/", 1)
    pair, options = rest.split("/", 1)
    return slot[4:], pair.replace("-", " to "), options, lab


def large_table(rep):
    n = rep.all
    head = ("| Slot | Pair | Options | Peer | 1 thread ms | vs peer | %d threads ms | vs peer "
            "| of copy limit | scaling on 2 / 4 / 8 threads | waiting for a core on 8 / %d threads | Targets |"
            % (n, n))
    lines = [head, "|" + "---|" * 12]
    for row in rep.rows:
        slot, pair, options, lab = row_cells(rep, row)
        peer = lab.get("peer")
        def vs(t):
            r = rep.peer_ratio(row, LARGE, t)
            alt = rep.peer_ratio(row, LARGE, t, "alt")
            s = fmt(r, 2, "x")
            what = "AVX-only" if "libyuv" in lab.get("alt", "") else peer_short(lab.get("alt"))
            return s + (" (%s %.2fx)" % (what, alt) if alt is not None else "")
        scal = " / ".join(fmt(rep.scaling(row, LARGE, t)) for t in (2, 4, 8) if t in rep.threads) or "-"
        waited = " / ".join(fmt(rep.wait(row, LARGE, t), 2) for t in (8, n) if t in rep.threads) or "-"
        met, misses = rep.verdict(row)
        lines.append("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            slot, pair, options, peer_short(peer), ms(rep.time(row, LARGE, 1)), vs(1),
            ms(rep.time(row, LARGE, n)), vs(n), fmt(rep.copy_ratio(row, LARGE, n)), scal, waited,
            "met" if met else "missed: " + "; ".join(misses)))
    return lines


def small_table(rep):
    n = max(t for (_, size, t) in rep.t if size == SMALL) if any(k[1] == SMALL for k in rep.t) else None
    if n is None:
        return []
    lines = ["| Slot | Pair | Options | 1 thread ms | vs peer | %d threads ms | vs peer | of copy limit |" % n,
             "|" + "---|" * 8]
    for row in rep.rows:
        slot, pair, options, _ = row_cells(rep, row)
        lines.append("| %s | %s | %s | %s | %s | %s | %s | %s |" % (
            slot, pair, options, ms(rep.time(row, SMALL, 1)), fmt(rep.peer_ratio(row, SMALL, 1), 2, "x"),
            ms(rep.time(row, SMALL, n)), fmt(rep.peer_ratio(row, SMALL, n), 2, "x"),
            fmt(rep.copy_ratio(row, SMALL, n))))
    return lines


def markdown(rep, chart):
    ctx = rep.context
    slots = sorted({rep.labels[r]["slot"] for r in rep.rows}, key=int)
    reps = "/".join(str(r) for r in sorted(rep.repetitions)) or "?"
    out = [BEGIN,
           "Run of %s on %s (%s cores), module variant %s, slots %s; medians of %s repetitions; load average "
           "(1 / 5 / 15 minutes) %s at the start and %s at the end." % (
               ctx.get("date", "?"), ctx.get("host_name", "?"), ctx.get("cores", ctx.get("num_cpus", "?")),
               ctx.get("module_variant", "?"), ", ".join(slots), reps, load_text(ctx.get("loadavg_at_start")),
               load_text(ctx.get("loadavg_at_end")))
           + (" Other programs kept %s of the %s cores busy on average during the run." % (
               ctx["cores_busy_with_other_programs"], ctx.get("cores", "?"))
              if ctx.get("cores_busy_with_other_programs") else ""),
           ""]
    if chart:
        out += ["![Speed beside the peers, scaling and the copy limit](%s)" % chart, ""]
    bw = ["%d: %s" % (t, fmt(rep.bandwidth(t), 1)) for t in rep.threads if rep.bandwidth(t) is not None]
    if bw:
        out += ["Copy bandwidth (bytes read + written per second, GB/s) by thread count: " + ", ".join(bw) + ".",
                ""]
    out += ["4096x3072:", ""] + large_table(rep)
    small = small_table(rep)
    if small:
        out += ["", "1920x1080:", ""] + small
    met = sum(1 for r in rep.rows if rep.verdict(r)[0])
    out += ["", "Targets met by %d of %d rows (4096x3072: at least the peer on %d threads; arithmetic-bound "
            "rows at least %.1f of linear scaling up to %d threads; memory-bound rows at least %.1f of the "
            "copy limit on %d threads)." % (met, len(rep.rows), rep.all, SCALING_TARGET, SCALING_LIMIT,
                                             COPY_TARGET, rep.all), END]
    return "\n".join(out)


def chart(rep, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker

    rows = rep.rows
    names = [r.replace("/none", "").replace("/", " ") for r in rows]
    fig, axes = plt.subplots(1, 3, figsize=(19, 0.32 * len(rows) + 2.5),
                             gridspec_kw={"width_ratios": [1.3, 1, 1]})
    ax = axes[0]
    ys = range(len(rows))
    for i, (t, colour) in enumerate(((1, "#8fb3d9"), (rep.all, "#1f5fa8"))):
        vals = [rep.peer_ratio(r, LARGE, t) or float("nan") for r in rows]
        ax.barh([y + (i - 0.5) * 0.38 for y in ys], vals, height=0.38, color=colour,
                label="%d thread%s" % (t, "" if t == 1 else "s"))
    ax.axvline(1.0, color="black", lw=0.8)
    ax.set_xscale("log", base=2)
    ax.xaxis.set_major_formatter(matplotlib.ticker.FuncFormatter(lambda v, _: "%gx" % v))
    ax.set_yticks(list(ys))
    ax.set_yticklabels(names, fontsize=8)
    ax.invert_yaxis()
    ax.set_xlabel("peer time / our time (4096x3072)")
    ax.set_title("Beside the peer, same thread count")
    ax.legend(fontsize=8, loc="lower right")

    colours = plt.cm.tab20.colors
    styles = ["-", "--", ":"]
    ax = axes[1]
    ts = [t for t in rep.threads]
    for r in rows:
        if rep.bound(r) != "arithmetic":
            continue
        sp = [(t, rep.scaling(r, LARGE, t)) for t in ts]
        sp = [(t, s * t) for t, s in sp if s is not None]
        if sp:
            i = rows.index(r)
            ax.plot([p[0] for p in sp], [p[1] for p in sp], marker="o", ms=3, lw=1,
                    color=colours[i % 20], ls=styles[i // 20 % 3], label=r.replace("/none", "").replace("/", " "))
    ax.plot(ts, ts, color="black", lw=0.8, label="linear")
    ax.plot(ts, [SCALING_TARGET * t for t in ts], color="black", lw=0.8, ls="--",
            label="%.1f x linear" % SCALING_TARGET)
    ax.set_xlabel("threads")
    ax.set_ylabel("speed-up over 1 thread")
    ax.set_title("Arithmetic-bound rows: scaling (4096x3072)")
    ax.legend(fontsize=6, ncol=1, loc="upper left")

    ax = axes[2]
    for r in rows:
        if rep.bound(r) != "memory":
            continue
        cr = [(t, rep.copy_ratio(r, LARGE, t)) for t in ts]
        cr = [p for p in cr if p[1] is not None]
        if cr:
            i = rows.index(r)
            ax.plot([p[0] for p in cr], [p[1] for p in cr], marker="o", ms=3, lw=1,
                    color=colours[i % 20], ls=styles[i // 20 % 3], label=r.replace("/none", "").replace("/", " "))
    ax.axhline(COPY_TARGET, color="black", lw=0.8, ls="--", label="%.1f of the copy limit" % COPY_TARGET)
    ax.axhline(1.0, color="black", lw=0.8)
    ax.set_xlabel("threads")
    ax.set_ylabel("copy time / our time")
    ax.set_title("Memory-bound rows: share of the copy limit")
    ax.legend(fontsize=6, loc="lower left")

    fig.suptitle("korvan filters on all cores, run of %s, load average %s at the start, %s at the end" % (
        rep.context.get("date", "?"), load_text(rep.context.get("loadavg_at_start")),
        load_text(rep.context.get("loadavg_at_end"))), fontsize=10)
    fig.tight_layout()
    fig.savefig(path, dpi=90)


def update_readme(path, text):
    try:
        with open(path) as f:
            old = f.read()
    except OSError as e:
        fail("cannot read %s: %s" % (path, e))
    if old.count(BEGIN) != 1 or old.count(END) != 1 or old.index(BEGIN) > old.index(END):
        fail("%s needs one %s line and one %s line after it" % (path, BEGIN, END))
    new = old[:old.index(BEGIN)] + text + old[old.index(END) + len(END):]
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(new)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("results")
    ap.add_argument("--chart", help="PNG file to write")
    ap.add_argument("--chart-link", help="path of the chart as the markdown file links it (default: --chart)")
    ap.add_argument("--readme", help="markdown file whose marked section gets the tables")
    ap.add_argument("--load-at-end", help="load average after the run, stored in the results' context")
    ap.add_argument("--others-busy", help="cores other programs kept busy during the run, stored likewise")
    args = ap.parse_args()

    results = load(args.results)
    if args.load_at_end or args.others_busy:
        ctx = results.setdefault("context", {})
        if args.load_at_end:
            ctx["loadavg_at_end"] = args.load_at_end.strip()
        if args.others_busy:
            ctx["cores_busy_with_other_programs"] = args.others_busy.strip()
        with open(args.results + ".tmp", "w") as f:
            json.dump(results, f, indent=2)
        os.replace(args.results + ".tmp", args.results)
    rep = Report(results)
    if not rep.rows:
        fail("%s holds no results of the module" % args.results)
    if args.chart:
        chart(rep, args.chart)
    text = markdown(rep, args.chart_link or args.chart)
    if args.readme:
        update_readme(args.readme, text)
    else:
        print(text)


if __name__ == "__main__":
    main()
