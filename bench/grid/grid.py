"""The grid's rows: many channels at once against as many ffmpeg processes.

  16 tiles in the window program under Xvfb: the slowest tile's median pictures per second,
     the program's processor time against 16 ffmpeg processes decoding and converting the
     same simulator's raw stream to BGR24 (taking turns on the same simulator), and its
     peak memory
  16 channels headless (tarvo-cli watch --channels 1-16) against the same 16 ffmpeg
  9 tiles on two cores (taskset -c 0,1): the slowest tile's mean pictures per second
  latency of a tile in a 16-tile grid minus that of the single view (and of a grid of
     one), each timed from the simulator's send of a frame's last byte to the window's
     paint of that picture handed to the X server (for the grids also to the picture
     handed to the tile); pictures are matched to frames by the loop position drawn into
     them, so a frame sent but never shown does not shift the rest; and the longest time
     between two pictures on the screen, where a stall would show

Called from bench/e2e/e2e.py with that module, whose Sim, Measured, Xvfb and latency
helpers it uses. Only 127.0.0.1 is contacted.
"""
import json
import os
import shutil
import statistics
import subprocess
import time


def _peers(e2e, sim, n, seconds):
    """Processor seconds per minute of n ffmpeg processes on the simulator's raw stream."""
    procs = [e2e.Measured(e2e.ffmpeg_to(sim, "/dev/null")) for _ in range(n)]
    time.sleep(2)
    c0 = sum(e2e.proc_cpu(p.proc.pid) for p in procs)
    t0 = time.monotonic()
    time.sleep(seconds)
    c1 = sum(e2e.proc_cpu(p.proc.pid) for p in procs)
    t1 = time.monotonic()
    for p in procs:
        p.stop()
    return (c1 - c0) * 60 / (t1 - t0)


def _window(e2e, build, work, sim, tiles, seconds, trace=None, shown=None, cores=None, size="1280x800",
            extra=()):
    """Runs the grid driver under its own Xvfb; (cpu s/min, X cpu s/min, rss MB, result)."""
    driver = os.path.join(build, "bench/grid/bench_grid_window")
    x = e2e.Xvfb()
    try:
        env = dict(os.environ, DISPLAY=x.display, XDG_CONFIG_HOME=os.path.join(work, "grid-config"),
                   QT_QPA_PLATFORM="xcb")
        env.pop("WAYLAND_DISPLAY", None)
        args = [driver, "--port", str(sim.port), "--tiles", str(tiles), "--seconds", str(seconds),
                "--warmup", "3", "--window", size, "--wav", os.path.join(work, "grid.wav")]
        args += list(extra)
        if trace:
            args += ["--trace", trace]
        if shown:
            args += ["--shown", shown]
        if cores:
            args = ["taskset", "-c", cores] + args
        out = os.path.join(work, "grid-%d.out" % tiles)
        with open(out, "w") as log:
            m = e2e.Measured(args, env=env, stdout=log)
            time.sleep(3)
            x0, c0, t0 = x.cpu(), sum(c for c, _ in m.sample_threads().values()), time.monotonic()
            time.sleep(seconds - 1)
            x1, c1, t1 = x.cpu(), sum(c for c, _ in m.sample_threads().values()), time.monotonic()
            m.wait(60)
        result = {}
        with open(out) as f:
            for line in f:
                if line.startswith("{"):
                    result = json.loads(line)
        per_min = 60 / (t1 - t0)
        return (c1 - c0) * per_min, (x1 - x0) * per_min, m.rss_mb, result
    finally:
        x.stop()


def _channel0_sent(sim, before):
    """(seq, us, key) of channel 1's frames on the newest media connection with the most."""
    conns = {}
    for e in sim.events():
        if e.get("ev") == "sent" and e.get("channel") == 0 and e["conn"] not in before:
            conns.setdefault(e["conn"], []).append((e["seq"], e["us"], e.get("key", False)))
    return max(conns.values(), key=len) if conns else []


def _tile_latency(e2e, build, work, sim, tiles, seconds):
    """Medians in ms of the first tile's latency (tiles 0: the single view's) on the screen
    and handed to the tile, and the longest gap between its pictures on the screen after
    the first second."""
    trace = os.path.join(work, "grid-trace-%d.txt" % tiles)
    shown = os.path.join(work, "grid-shown-%d.txt" % tiles)
    before = set(sim.sent_by_conn())
    _window(e2e, build, work, sim, tiles, seconds, trace=trace, shown=shown)
    sent = _channel0_sent(sim, before)
    out = []
    for path in (shown, trace):
        positions = []
        times = e2e.read_trace(path, positions)
        ms, _ = e2e.latencies(e2e.match_by_index(sent, times, positions), times)
        out.append(statistics.median(ms) if ms else float("nan"))
    times = e2e.read_trace(shown)
    late = [t for t in times if times and t - times[0] >= 1e6]
    out.append(max((b - a) / 1000.0 for a, b in zip(late, late[1:])) if len(late) > 1 else float("nan"))
    return out


def _headless(e2e, build, work, sim, seconds):
    env = dict(os.environ, TARVO_PASSWORD=e2e.PASSWORD, XDG_CONFIG_HOME=os.path.join(work, "config"))
    watch = e2e.Measured([os.path.join(build, "cli/tarvo-cli"), "watch", "--host", "127.0.0.1", "--port",
                          str(sim.port), "--user", "admin", "--channels", "1-16",
                          "--seconds", str(seconds + 30)], env=env)
    time.sleep(3)
    c0, t0 = sum(c for c, _ in watch.sample_threads().values()), time.monotonic()
    time.sleep(seconds)
    c1, t1 = sum(c for c, _ in watch.sample_threads().values()), time.monotonic()
    watch.stop()
    return (c1 - c0) * 60 / (t1 - t0), watch.rss_mb


def Measure(e2e, build, work, seconds, rows, rounds=2):
    """Ours and the peers take turns, `rounds` times; each figure is the best of its runs,
    since a machine shared with other work only ever adds processor time and delay."""
    table = e2e.table
    if not os.path.exists(os.path.join(build, "bench/grid/bench_grid_window")) or not shutil.which("Xvfb"):
        rows.append(table.Row("grid 16 tiles", "fps", None, None, ">= 24", None,
                              "skipped: needs bench_grid_window and Xvfb"))
        return
    sim = e2e.Sim(build, work, ["--channels", "16"])
    peer16 = "16 x ffmpeg decode + BGR24, raw H.264 over TCP; best of %d" % rounds
    window, peers, headless, rss, fps = [], [], [], [], []
    try:
        for _ in range(rounds):
            cpu, xcpu, r_mb, r = _window(e2e, build, work, sim, 16, seconds)
            window.append((cpu, cpu + xcpu))
            rss.append(r_mb)
            fps.append(min(r.get("fps", [0])))
            peers.append(_peers(e2e, sim, 16, seconds))
            headless.append(_headless(e2e, build, work, sim, seconds))
        peer = min(peers)
        cpu = min(c for c, _ in window)
        rows.append(table.Row("grid 16 tiles: slowest tile", "fps", min(fps), None, ">= 24", min(fps) >= 24,
                              "median of each tile's pictures per second, 1280x800 under Xvfb"))
        rows.append(table.Row("grid 16 tiles: cpu window program", "s/min", cpu, peer, "<= 1.0x",
                              cpu <= peer, peer16))
        rows.append(table.Row("  grid 16 tiles: + X server", "s/min", min(t for _, t in window), peer, "",
                              None, peer16))
        rows.append(table.Row("grid 16 tiles: peak RSS", "MB", max(rss), None, "<= 250", max(rss) <= 250, ""))
        h = min(c for c, _ in headless)
        rows.append(table.Row("watch --channels 1-16: cpu", "s/min", h, peer, "<= 0.8x", h <= 0.8 * peer,
                              peer16))
        rows.append(table.Row("  watch --channels 1-16: peak RSS", "MB", max(m for _, m in headless), None,
                              "", None, ""))

        if shutil.which("taskset") and os.cpu_count() >= 2:
            _, _, _, r9 = _window(e2e, build, work, sim, 9, seconds, cores="0,1")
            mean = r9.get("mean", [0])
            rows.append(table.Row("grid 9 tiles on 2 cores: slowest tile", "fps", min(mean), None, ">= 24.5",
                                  min(mean) >= 24.5, "mean pictures per second, taskset -c 0,1"))

        # A player settles at one or two frames of delay from run to run, so each side
        # takes turns, one more time than the other figures.
        runs = {0: [], 1: [], 16: []}
        for _ in range(rounds + 1):
            for tiles, got in runs.items():
                got.append(_tile_latency(e2e, build, work, sim, tiles, seconds))

        def best(values):  # a run without pictures gives nan
            return min((v for v in values if v == v), default=float("nan"))

        def difference(name, goal, tiles, i):
            a, b = best(r[i] for r in runs[16]), best(r[i] for r in runs[tiles])
            rows.append(table.Row(name, "ms", a - b, None, "<= 10" if goal else "", a - b <= 10 if goal else None,
                                  "best medians %.1f and %.1f ms; runs %s and %s" % (
                                      a, b, "/".join("%.0f" % r[i] for r in runs[16]),
                                      "/".join("%.0f" % r[i] for r in runs[tiles])), ratio=False))

        difference("grid latency: tile of 16 minus single view", True, 0, 0)
        difference("  tile of 16 minus grid of 1, on screen", False, 1, 0)
        difference("  tile of 16 minus grid of 1, handed to tile", False, 1, 1)
        rows.append(table.Row("  grid latency runs: longest gap on screen", "ms",
                              -best(-r[2] for got in runs.values() for r in got), None, "", None,
                              "runs %s (16), %s (1), %s (single view)" % tuple(
                                  "/".join("%.0f" % r[2] for r in runs[t]) for t in (16, 1, 0)), ratio=False))
    finally:
        sim.stop()
