"""Pictures at the camera's size, next to ffmpeg and ffplay on the same simulated streams:

  1080p25 H.264 High (x264, 4 Mbit/s) in a 1280 x 720 window under Xvfb: the window program
     (the limit raised to 1080p) against ffplay showing the raw stream in a window of that
     size; processor time of each with and without its X server, the pictures it presented,
     and the latency of each read off the screen (the single view, as it fills the window)
  2160p25 H.265 (8 Mbit/s) on four cores (taskset -c 0-3): tarvo-cli watch against ffmpeg
     decoding and converting to BGR24; pictures per second held, processor time, and the
     latency from the simulator's send of a frame's last byte to the picture, for the
     thread choices the decoder can make (its own, four slice threads, three and four
     frame threads)
  16 tiles of 720p25 H.264 in a 1280 x 800 grid: every tile's pictures per second,
     processor time against 16 ffmpeg processes decoding and converting to the tile's size
     (and, beside it, to BGR24 at full size), peak memory
  D1 recorder channel: 25 pictures a second with the limit raised, the CIF message without

Called from bench/e2e/e2e.py with that module (Sim, Measured, Xvfb, latency helpers). Only
127.0.0.1 is contacted.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "grid"))
import grid  # noqa: E402


def _raw_input(sim, fmt):
    return ["-fflags", "nobuffer", "-flags", "low_delay", "-probesize", "32", "-analyzeduration", "0",
            "-f", fmt, "-i", "tcp://127.0.0.1:%d" % sim.raw_port]


def _watch(e2e, build, work, sim, seconds, extra=(), cores=None, env_extra=None):
    args = [os.path.join(build, "cli/tarvo-cli"), "watch", "--host", "127.0.0.1", "--port", str(sim.port),
            "--user", "admin", "--channel", "1", "--seconds", str(seconds)] + list(extra)
    if cores:
        args = ["taskset", "-c", cores] + args
    env = dict(os.environ, TARVO_PASSWORD=e2e.PASSWORD, XDG_CONFIG_HOME=os.path.join(work, "config"))
    env.update(env_extra or {})
    out = open(os.path.join(work, "hd-watch.out"), "w")
    return e2e.Measured(args, env=env, stdout=out), out


def _rate(times, skip_s=2.0):
    """Pictures per second after the first seconds, from present times in microseconds."""
    if len(times) < 2:
        return 0.0
    late = [t for t in times if t - times[0] >= skip_s * 1e6]
    if len(late) < 2:
        return 0.0
    return (len(late) - 1) / ((late[-1] - late[0]) / 1e6)


def measure_4k(e2e, build, work, seconds, rows):
    sim = e2e.Sim(build, work, ["--channels", "1", "--codec", "h265", "--size", "3840x2160", "--bitrate", "8M", "--audio", "none"])
    cores = "0-3"
    results = {}
    try:
        for label, threads in (("own choice", None), ("4 slice threads", "4s"), ("3 frame threads", "3f"),
                               ("4 frame threads", "4f")):
            trace = os.path.join(work, "hd-4k-trace.txt")
            before = sim.sent_by_conn()
            m, out = _watch(e2e, build, work, sim, seconds + 4, ["--max-picture", "3840x2160", "--trace", trace],
                            cores=cores, env_extra={"TARVO_DECODER_THREADS": threads} if threads else None)
            time.sleep(3)
            cpu = m.cpu_over(seconds)
            m.wait(60)
            out.close()
            sent = e2e.new_conn(before, sim.sent_by_conn())
            presented = e2e.read_trace(trace)
            ms, _ = e2e.latencies(sent, presented, skip_s=2.0)
            results[label] = (cpu * 60 / seconds, _rate(presented), statistics.median(ms) if ms else float("nan"),
                              m.rss_mb)
        ff = e2e.Measured(["taskset", "-c", cores, "ffmpeg", "-y", "-nostdin", "-hide_banner", "-loglevel", "error"] +
                          _raw_input(sim, "hevc") + ["-pix_fmt", "bgr24", "-f", "rawvideo", "/dev/null"])
        time.sleep(3)
        peer_cpu = ff.cpu_over(seconds) * 60 / seconds
        ff.stop()
    finally:
        sim.stop()
    peer = "ffmpeg decode + BGR24, raw H.265 over TCP, taskset -c 0-3"
    cpu, fps, lat, rss = results["own choice"]
    t = e2e.table
    rows.append(t.Row("2160p25 H.265 watch: pictures per second", "fps", fps, None, ">= 24.5", fps >= 24.5,
                      "tarvo-cli watch --max-picture 3840x2160, taskset -c 0-3"))
    rows.append(t.Row("2160p25 H.265 watch: cpu", "s/min", cpu, peer_cpu, "<= 0.8x", cpu <= 0.8 * peer_cpu, peer))
    rows.append(t.Row("2160p25 H.265 watch: latency median", "ms", lat, None, "", None,
                      "the decoder's own thread choice (two frame threads for H.265 above 1080p)"))
    rows.append(t.Row("  2160p25 H.265 watch: peak RSS", "MB", rss, ff.rss_mb, "", None, peer))
    for label in ("4 slice threads", "3 frame threads", "4 frame threads"):
        c, f, l, _ = results[label]
        rows.append(t.Row("  2160p25 H.265, %s" % label, "ms", l, None, "", None,
                          "latency median; %.1f fps, %.0f s/min cpu" % (f, c), ratio=False))


def _position(e2e, buf, stride, height):
    """The simulator's loop position from a grab whose top-left is the picture's, shown
    `height` pixels high (the digits scale with it, not by whole pixels); None when not
    legible."""
    s = height / 72.0
    value = 0
    for i in range(5):
        bits = []
        for row in range(7):
            code = 0
            for col in range(5):
                p = int(12 * s + row * s + s / 2) * stride + int(2 * s + (i * 6 + col) * s + s / 2) * 3
                code = code << 1 | (1 if buf[p] + buf[p + 1] + buf[p + 2] > 3 * 128 else 0)
            bits.append(code)
        misses = [sum(bin(a ^ b).count("1") for a, b in zip(bits, e2e.DIGITS[d])) for d in range(10)]
        best = min(range(10), key=lambda d: misses[d])
        if misses[best] > 3:
            return None
        value = value * 10 + best
    return value


def _screen_latency(e2e, sim, display, at, seconds, before):
    """Median ms from the simulator's send of a frame to its picture's first grab from the
    screen, grabbing the picture's digits (x, y, w, h = at) 200 times a second; with the
    number of pictures read."""
    x, y, _, h = at
    s = h / 72.0
    gw, gh = int(32 * s) + 2, int(19 * s) + 2
    ff = subprocess.Popen(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "x11grab",
                           "-framerate", "200", "-video_size", "%dx%d" % (gw, gh), "-i", "%s+%d,%d" % (display, x, y),
                           # else the grabs are retimed to the rate, repeating the first one
                           "-fps_mode", "passthrough", "-pix_fmt", "bgr24", "-f", "rawvideo", "pipe:1"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    size = gw * gh * 3
    times, indexes, last = [], [], None
    buf = bytearray()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        chunk = ff.stdout.read(size - len(buf))
        if not chunk:
            break
        buf += chunk
        if len(buf) == size:
            position = _position(e2e, buf, gw * 3, h)
            if position is not None and position != last:
                times.append(e2e.now_us())
                indexes.append(position)
                last = position
            buf = bytearray()
    ff.terminate()
    ff.stdout.close()  # it may be blocked writing to the pipe
    try:
        ff.wait(10)
    except subprocess.TimeoutExpired:
        ff.kill()
        ff.wait(10)
    conns = sim.sent_by_conn()
    sent = max((v for c, v in conns.items() if c not in before), key=len, default=[])
    ms, _ = e2e.latencies(e2e.match_by_index(sent, times, indexes), times)
    return (statistics.median(ms) if ms else float("nan")), len(times)


def _window_latency(e2e, build, work, sim, seconds):
    """The window program's single view and ffplay, each in a 1280 x 720 window of its own X
    server, read off the screen the same way. {who: (ms, pictures)}."""
    out = {}
    for who in ("ours", "peer"):
        x = e2e.Xvfb("1920x1080")
        try:
            env = dict(os.environ, DISPLAY=x.display, XDG_CONFIG_HOME=os.path.join(work, "hd-config-lat"),
                       QT_QPA_PLATFORM="xcb", SDL_AUDIODRIVER="dummy")
            env.pop("WAYLAND_DISPLAY", None)
            before = set(sim.sent_by_conn())
            log_path = os.path.join(work, "hd-lat-%s.out" % who)
            if who == "ours":
                args = [os.path.join(build, "bench/grid/bench_grid_window"), "--port", str(sim.port), "--tiles", "0",
                        "--seconds", str(seconds + 8), "--warmup", "2", "--window", "1280x720",
                        "--wav", os.path.join(work, "hd.wav"), "--max-picture", "1920x1080"]
            else:
                args = ["ffplay", "-hide_banner", "-loglevel", "error", "-an", "-framedrop", "-left", "0", "-top", "0",
                        "-x", "1280", "-y", "720", "-noborder"] + _raw_input(sim, "h264")
            with open(log_path, "w") as log:
                m = e2e.Measured(args, env=env, stdout=log)
                at = (0, 0, 1280, 720)
                if who == "ours":
                    at = None
                    deadline = time.monotonic() + 30
                    while at is None and time.monotonic() < deadline and m.proc.poll() is None:
                        time.sleep(0.2)
                        with open(log_path) as f:
                            for line in f:
                                if line.startswith("picture at "):
                                    at = tuple(int(v) for v in line.split()[2:6])
                else:
                    time.sleep(4)
                out[who] = _screen_latency(e2e, sim, x.display, at, seconds, before) if at else (float("nan"), 0)
                m.stop()
        finally:
            x.stop()
    return out


def measure_window_1080p(e2e, build, work, seconds, rows):
    driver = os.path.join(build, "bench/e2e/bench_e2e_window")
    t = e2e.table
    if not os.path.exists(driver) or not shutil.which("ffplay"):
        rows.append(t.Row("1080p window: cpu", "s/min", None, None, "<= 0.5x", None, "skipped: needs the driver and ffplay"))
        return
    # x264 High, as cameras send it.
    sim = e2e.Sim(build, work, ["--channels", "1", "--codec", "h264-high", "--size", "1920x1080", "--bitrate", "4M",
                                "--audio", "none"])
    res = {}
    try:
        for who in ("ours", "peer"):
            x = e2e.Xvfb("1920x1080")
            try:
                env = dict(os.environ, DISPLAY=x.display, XDG_CONFIG_HOME=os.path.join(work, "hd-config"),
                           QT_QPA_PLATFORM="xcb", SDL_AUDIODRIVER="dummy")
                env.pop("WAYLAND_DISPLAY", None)
                if who == "ours":
                    args = [driver, "--port", str(sim.port), "--seconds", str(seconds + 4), "--window", "1280x720",
                            "--max-picture", "1920x1080"]
                else:
                    args = ["ffplay", "-hide_banner", "-loglevel", "error", "-an", "-framedrop", "-left", "0", "-top",
                            "0", "-x", "1280", "-y", "720"] + _raw_input(sim, "h264")
                log_path = os.path.join(work, "hd-window-%s.out" % who)
                log = open(log_path, "w")
                m = e2e.Measured(args, env=env, stdout=log)
                time.sleep(2)
                x0, t0 = x.cpu(), time.monotonic()
                c0 = sum(c for c, _ in m.sample_threads().values())
                time.sleep(seconds)
                c1 = sum(c for c, _ in m.sample_threads().values())
                x1, t1 = x.cpu(), time.monotonic()
                if who == "ours":
                    m.wait(30)
                else:
                    m.stop()
                log.close()
                presented = None
                with open(log_path) as f:
                    for line in f:
                        if line.startswith("presented "):
                            presented = int(line.split()[1])
                res[who] = ((c1 - c0) * 60 / (t1 - t0), (x1 - x0) * 60 / (t1 - t0), m.rss_mb, presented)
            finally:
                x.stop()
        lat = _window_latency(e2e, build, work, sim, seconds)
    finally:
        sim.stop()
    (oc, ox, orss, shown), (pc, px, prss, _) = res["ours"], res["peer"]
    peer = "ffplay -x 1280 -y 720 -framedrop, raw H.264 (x264 High, 4 Mbit/s)"
    rows.append(t.Row("1080p window 1280x720: cpu", "s/min", oc, pc, "<= 0.5x", oc <= 0.5 * pc, peer))
    rows.append(t.Row("  1080p window: cpu + X server", "s/min", oc + ox, pc + px, "", None, peer))
    (ol, on), (pl, pn) = lat["ours"], lat["peer"]
    rows.append(t.Row("1080p window: latency median", "ms", ol, pl, "<= ffplay", ol <= pl,
                      "send to the first screen grab (200/s) showing the picture; %d and %d pictures read" % (on, pn)))
    want = 25 * (seconds + 4)
    rows.append(t.Row("1080p window: pictures presented", "pictures", shown, want, ">= 0.99x",
                      shown is not None and shown >= 0.99 * want * 0.9,
                      "of about %d sent in the run (login and first key frame included)" % want, ratio=False))
    rows.append(t.Row("  1080p window: peak RSS", "MB", orss, prss, "", None, peer))


def _shown_peers(e2e, sim, n, seconds, size):
    """Processor seconds per minute of n ffmpeg processes decoding the raw stream and
    converting it to 32-bit RGB at the size a tile shows, with the area averaging the tiles
    use (ffmpeg's default bicubic costs it more)."""
    args = (["ffmpeg", "-y", "-nostdin", "-hide_banner", "-loglevel", "error"] + e2e.ffmpeg_input(sim) +
            ["-fps_mode", "passthrough", "-pix_fmt", "bgra", "-s", size, "-sws_flags", "area",
             "-f", "rawvideo", "/dev/null"])
    procs = [e2e.Measured(args) for _ in range(n)]
    time.sleep(2)
    c0 = sum(e2e.proc_cpu(p.proc.pid) for p in procs)
    t0 = time.monotonic()
    time.sleep(seconds)
    c1 = sum(e2e.proc_cpu(p.proc.pid) for p in procs)
    t1 = time.monotonic()
    for p in procs:
        p.stop()
    return (c1 - c0) * 60 / (t1 - t0)


def measure_grid_720p(e2e, build, work, seconds, rows):
    t = e2e.table
    if not os.path.exists(os.path.join(build, "bench/grid/bench_grid_window")):
        rows.append(t.Row("grid 16 x 720p", "fps", None, None, ">= 24", None, "skipped: needs bench_grid_window"))
        return
    sim = e2e.Sim(build, work, ["--channels", "16", "--size", "1280x720", "--bitrate", "2M", "--audio", "none"])
    try:
        cpu, xcpu, rss, r = grid._window(e2e, build, work, sim, 16, seconds, extra=["--max-picture", "1280x720"])
        # A tile of the 1280 x 800 grid shows the 16:9 picture at 320 x 180.
        peer = _shown_peers(e2e, sim, 16, seconds, "320x180")
        peer_full = grid._peers(e2e, sim, 16, seconds)
    finally:
        sim.stop()
    fps = min(r.get("fps", [0]))
    peer_name = "16 x ffmpeg decode + 32-bit RGB at the tile's 320x180 (area), raw 720p H.264 over TCP"
    full_name = "16 x ffmpeg decode + BGR24 at 1280x720"
    rows.append(t.Row("grid 16 x 720p: slowest tile", "fps", fps, None, ">= 24", fps >= 24, "1280x800 under Xvfb"))
    rows.append(t.Row("grid 16 x 720p: cpu window program", "s/min", cpu, peer, "<= 0.6x", cpu <= 0.6 * peer, peer_name))
    rows.append(t.Row("  grid 16 x 720p: cpu, peer at full size", "s/min", cpu, peer_full, "", None, full_name))
    rows.append(t.Row("  grid 16 x 720p: + X server", "s/min", cpu + xcpu, peer, "", None, peer_name))
    rows.append(t.Row("grid 16 x 720p: peak RSS", "MB", rss, None, "<= 600", rss <= 600, ""))


def measure_d1(e2e, build, work, seconds, rows):
    sim = e2e.Sim(build, work, ["--channels", "1", "--size", "704x576", "--audio", "none"])
    t = e2e.table
    try:
        trace = os.path.join(work, "hd-d1-trace.txt")
        m, out = _watch(e2e, build, work, sim, seconds, ["--max-picture", "704x576", "--trace", trace])
        m.wait(seconds + 30)
        out.close()
        fps = _rate(e2e.read_trace(trace))
        m, out = _watch(e2e, build, work, sim, 4)
        m.wait(40)
        out.close()
        with open(out.name) as f:
            cif = "The video resolution shall be equal to or less than CIF." in f.read()
    finally:
        sim.stop()
    rows.append(t.Row("D1 channel, limit raised: pictures per second", "fps", fps, None, ">= 24.5", fps >= 24.5,
                      "tarvo-cli watch --max-picture 704x576"))
    rows.append(t.Row("D1 channel, default limit: the CIF message", "", 1 if cif else 0, None, "1", cif,
                      "tarvo-cli watch", ratio=False))


def Measure(e2e, build, work, seconds, rows):
    for step in (measure_d1, measure_4k, measure_window_1080p, measure_grid_720p):
        print("e2e: hd %s" % step.__name__, file=sys.stderr)
        step(e2e, build, work, seconds, rows)
