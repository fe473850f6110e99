"""Cameras by URL against GStreamer's RTSP server on 127.0.0.1 (tests/rtsp/rtsp_server.py):
CPU of tarvo-cli watch URL next to ffmpeg decoding and converting the same stream, the first
picture after the open next to ffmpeg's first decoded picture, capture to shown next to
ffmpeg (headless) and ffplay (window), the window's first picture and CPU next to ffplay's,
16 tiles of 8 recorder channels and 8 cameras, and how soon the picture is back once a
server that went away for 5 s or 30 s listens again.

Capture to shown: the server's /marks pictures are flat, each of a colour that says its
number modulo 16, and the server logs when it captured each. Headless, tarvo-cli's trace
gives when each picture was shown and --pictures what it was; ffmpeg's pictures are timed
as they come out of its pipe. In a window, one pixel of the screen's middle is read 200
times a second (x11grab), for tarvo and ffplay alike: each change of number is a picture
shown, against the latest capture of that number before it."""
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import threading
import time

import table

TESTS_RTSP = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "rtsp")
SERVER = os.path.join(TESTS_RTSP, "rtsp_server.py")
sys.path.insert(0, TESTS_RTSP)
import marks  # noqa: E402

FFPLAY = ["ffplay", "-hide_banner", "-loglevel", "error", "-fflags", "nobuffer", "-flags", "low_delay", "-framedrop"]


class Server:
    def __init__(self, port=0, extra=()):
        self.extra = list(extra)
        self.proc = subprocess.Popen(["/usr/bin/python3", SERVER, "--port", str(port)] + list(extra),
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.url = self.proc.stdout.readline().strip()
        if not self.url.startswith("rtsp"):
            raise RuntimeError("the RTSP server did not start")
        self.port = int(self.url.rsplit(":", 1)[1])
        self.listening_us = time.monotonic_ns() // 1000

    def stop(self):
        self.proc.kill()
        self.proc.wait()


def trace_times(path):
    out = []
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2:
                    out.append(int(parts[0]))
    except OSError:
        pass
    return out


def now_us():
    return time.monotonic_ns() // 1000


def read_marks(path):
    """(number, capture µs) of every mark picture the server pushed, in order."""
    out = []
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2:
                    out.append((int(parts[0]), int(parts[1])))
    except OSError:
        pass
    return out


def mark_latencies(sent, shown, skip_s=1.0):
    """ms from capture to shown of each (µs, number) shown, against the latest capture of that
    number before it; the first second is left out."""
    out, j = [], 0
    first = next((t for t, k in shown if k is not None), 0)
    for t, k in shown:
        if k is None:
            continue
        while j < len(sent) and sent[j][1] <= t:
            j += 1
        i = j - 1
        while i >= max(0, j - marks.MARKS) and sent[i][0] % marks.MARKS != k:
            i -= 1
        if i < max(0, j - marks.MARKS) or t - first < skip_s * 1e6:
            continue
        out.append((t - sent[i][1]) / 1000.0)
    return out


def read_exact(stream, n):
    buf = bytearray()
    while len(buf) < n:
        chunk = stream.read(n - len(buf))
        if not chunk:
            return None
        buf += chunk
    return bytes(buf)


def middle_level(rgb, width, height):
    p = ((height // 2) * width + width // 2) * 3
    return marks.Level(rgb[p], rgb[p + 1], rgb[p + 2])


def cli_marks(e2e, cli, url, work, seconds):
    """tarvo-cli watch: (µs, number) of each picture shown."""
    fifo = os.path.join(work, "rtsp-marks.ppm")
    trace = os.path.join(work, "rtsp-marks-trace.txt")
    for f in (fifo, trace):
        if os.path.exists(f):
            os.unlink(f)
    os.mkfifo(fifo)
    levels = []

    def reader():
        with open(fifo, "rb") as f:
            while True:
                head = [f.readline() for _ in range(3)]
                if not head[2]:
                    return
                w, h = (int(v) for v in head[1].split())
                rgb = read_exact(f, w * h * 3)
                if rgb is None:
                    return
                levels.append(middle_level(rgb, w, h))

    t = threading.Thread(target=reader)
    t.start()
    m = e2e.Measured([cli, "watch", url, "--seconds", str(seconds), "--trace", trace, "--pictures", fifo])
    m.wait(seconds + 30)
    t.join(30)
    return list(zip(trace_times(trace), levels))


def ffmpeg_marks(url, seconds):
    """ffmpeg low-delay decoding to its pipe: (µs, number) of each picture as it comes out."""
    ff = subprocess.Popen(["ffmpeg", "-nostdin", "-loglevel", "error", "-fflags", "nobuffer", "-flags", "low_delay",
                           "-rtsp_transport", "tcp", "-i", url, "-an", "-fps_mode", "passthrough",
                           "-pix_fmt", "rgb24", "-f", "rawvideo", "pipe:1"],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    shown = []

    def reader():
        n = marks.WIDTH * marks.HEIGHT * 3
        while True:
            rgb = read_exact(ff.stdout, n)
            if rgb is None:
                return
            shown.append((now_us(), middle_level(rgb, marks.WIDTH, marks.HEIGHT)))

    t = threading.Thread(target=reader)
    t.start()
    time.sleep(seconds)
    ff.terminate()
    t.join(10)
    ff.wait(10)
    return shown


class ScreenSampler:
    """One pixel of an X screen read 200 times a second: (µs, number) at each change of mark."""

    def __init__(self, display, x, y):
        self.changes = []
        self.proc = subprocess.Popen(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0", "-framerate", "200",
                                      "-video_size", "1x1", "-i", "%s+%d,%d" % (display, x, y), "-fps_mode",
                                      "passthrough", "-pix_fmt", "rgb24", "-f", "rawvideo", "pipe:1"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.thread = threading.Thread(target=self._read)
        self.thread.start()

    def _read(self):
        last = None
        while True:
            px = read_exact(self.proc.stdout, 3)
            if px is None:
                return
            k = marks.Level(px[0], px[1], px[2])
            if k is not None and k != last:
                self.changes.append((now_us(), k))
            last = k

    def stop(self):
        self.proc.terminate()
        self.thread.join(10)
        self.proc.wait(10)


def window_marks(e2e, build, work, who, url, seconds):
    """The window program or ffplay on a screen of its own: (start µs, [(µs, number)])."""
    x = e2e.Xvfb()
    try:
        env = dict(os.environ, DISPLAY=x.display, XDG_CONFIG_HOME=os.path.join(work, "config"),
                   QT_QPA_PLATFORM="xcb", SDL_AUDIODRIVER="dummy")
        env.pop("WAYLAND_DISPLAY", None)
        # Both windows come up in the middle of the 1024x768 screen, the picture over its middle.
        sampler = ScreenSampler(x.display, 512, 384)
        time.sleep(0.5)
        if who == "ours":
            args = [os.path.join(build, "bench/e2e/bench_e2e_window"), "--url", url, "--seconds", str(seconds + 5)]
        else:
            args = FFPLAY + [url]
        m = e2e.Measured(args, env=env)
        time.sleep(seconds)
        m.stop()
        sampler.stop()
        return m.start_us, sampler.changes
    finally:
        x.stop()


def window_cpu(e2e, build, work, who, url, seconds):
    """(program s/min, X server s/min, peak RSS MB) of the window program or ffplay."""
    x = e2e.Xvfb()
    try:
        env = dict(os.environ, DISPLAY=x.display, XDG_CONFIG_HOME=os.path.join(work, "config"),
                   QT_QPA_PLATFORM="xcb", SDL_AUDIODRIVER="dummy")
        env.pop("WAYLAND_DISPLAY", None)
        if who == "ours":
            args = [os.path.join(build, "bench/e2e/bench_e2e_window"), "--url", url, "--seconds", str(seconds + 4),
                    "--wav", os.path.join(work, "rtsp-window.wav")]
        else:
            args = FFPLAY + [url]
        m = e2e.Measured(args, env=env)
        time.sleep(2)
        x0, t0 = x.cpu(), time.monotonic()
        c = m.cpu_over(seconds)
        x1, t1 = x.cpu(), time.monotonic()
        m.stop()
        per_min = 60 / (t1 - t0)
        return c * per_min, (x1 - x0) * per_min, m.rss_mb
    finally:
        x.stop()


def MeasureWindow(e2e, build, work, seconds, rows):
    driver = os.path.join(build, "bench/e2e/bench_e2e_window")
    if not os.path.exists(driver):
        rows.append(table.Row("rtsp window rows", "", None, None, "", None, "skipped: needs bench_e2e_window"))
        return
    log = os.path.join(work, "rtsp-window-marks.log")
    server = Server(extra=["--marks", log])
    try:
        url = server.url + "/marks"
        firsts = {"ours": [], "peer": []}
        lat = {"ours": [], "peer": []}
        run_s = max(8.0, seconds / 2)
        for _ in range(3):
            for who in ("ours", "peer"):
                start, changes = window_marks(e2e, build, work, who, url, run_s)
                if changes:
                    firsts[who].append((changes[0][0] - start) / 1000.0)
                lat[who] += mark_latencies(read_marks(log), changes)
        med = {w: statistics.median(v) if v else float("nan") for w, v in lat.items()}
        peer = "ffplay -fflags nobuffer -flags low_delay -framedrop URL, same server"
        rows.append(table.Row("rtsp window latency median, capture to screen", "ms", med["ours"], med["peer"],
                              "<= 0.7x", med["ours"] <= 0.7 * med["peer"], peer + "; a screen pixel at 200 Hz"))
        rows.append(table.Row("rtsp window latency p95", "ms", _p95(lat["ours"]), _p95(lat["peer"]), "", None, peer))
        fo = statistics.median(firsts["ours"]) if firsts["ours"] else float("nan")
        fp = statistics.median(firsts["peer"]) if firsts["peer"] else float("nan")
        rows.append(table.Row("rtsp window first picture after the start", "ms", fo, fp, "<= peer", fo <= fp,
                              "ffplay; median of 3, the login dialog's round included for ours"))
        cpu = {}
        for who in ("ours", "peer"):
            cpu[who] = window_cpu(e2e, build, work, who, server.url + "/h264", seconds)
        (oc, ox, orss), (pc, px, prss) = cpu["ours"], cpu["peer"]
        peer = "ffplay -fflags nobuffer -flags low_delay -framedrop URL, H.264 CIF 25 fps + A-law"
        rows.append(table.Row("rtsp cpu window program", "s/min", oc, pc, "<= 0.6x", oc <= 0.6 * pc, peer))
        rows.append(table.Row("rtsp cpu window program + X server", "s/min", oc + ox, pc + px, "", None, peer))
    finally:
        server.stop()


def _p95(values):
    if not values:
        return float("nan")
    s = sorted(values)
    return s[min(len(s) - 1, int(round(0.95 * (len(s) - 1))))]


def MeasureCliLatency(e2e, build, work, seconds, rows):
    cli = os.path.join(build, "cli/tarvo-cli")
    log = os.path.join(work, "rtsp-cli-marks.log")
    server = Server(extra=["--marks", log])
    try:
        url = server.url + "/marks"
        shown = cli_marks(e2e, cli, url, work, seconds)
        ours = mark_latencies(read_marks(log), shown)
        shown = ffmpeg_marks(url, seconds)
        peer = mark_latencies(read_marks(log), shown)
    finally:
        server.stop()
    nan = float("nan")
    a, b = (statistics.median(ours) if ours else nan), (statistics.median(peer) if peer else nan)
    name = "ffmpeg -fflags nobuffer -flags low_delay, pictures out of its pipe"
    rows.append(table.Row("rtsp latency median tarvo-cli, capture to shown", "ms", a, b, "<= 0.7x", a <= 0.7 * b, name))
    rows.append(table.Row("rtsp latency p95 tarvo-cli", "ms", _p95(ours), _p95(peer), "", None, name))


def MeasureGridWindow(e2e, build, work, seconds, rows):
    """The window's grid of 16: 8 channels of the simulator and 8 cameras, each a device of
    its own, on a 1280x800 screen; each tile's median pictures a second."""
    import json
    driver = os.path.join(build, "bench/grid/bench_grid_window")
    if not os.path.exists(driver) or not shutil.which("Xvfb"):
        rows.append(table.Row("rtsp grid 16 tiles window", "fps", None, None, ">= 24", None,
                              "skipped: needs bench_grid_window and Xvfb"))
        return
    server = Server(extra=["--cameras", "8"])
    sim = e2e.Sim(build, work, ["--channels", "8"])
    x = e2e.Xvfb()
    try:
        env = dict(os.environ, DISPLAY=x.display, XDG_CONFIG_HOME=os.path.join(work, "config"),
                   QT_QPA_PLATFORM="xcb")
        env.pop("WAYLAND_DISPLAY", None)
        out = os.path.join(work, "rtsp-grid-window.out")
        urls = ",".join(server.url + "/cam%d" % i for i in range(1, 9))
        with open(out, "w") as f:
            m = e2e.Measured([driver, "--port", str(sim.port), "--tiles", "16", "--seconds", str(seconds),
                              "--window", "1280x800", "--urls", urls], env=env, stdout=f)
            time.sleep(3)
            x0, t0 = x.cpu(), time.monotonic()
            c = m.cpu_over(max(seconds - 2, 1))
            x1, t1 = x.cpu(), time.monotonic()
            m.wait(60)
    finally:
        x.stop()
        sim.stop()
        server.stop()
    result = {}
    with open(out) as f:
        for line in f:
            if line.startswith("{"):
                result = json.loads(line)
    fps = result.get("fps", [])
    worst = min(fps) if len(fps) == 16 else float("nan")
    per_min = 60 / (t1 - t0)
    rows.append(table.Row("rtsp grid 16 tiles window (8 recorder + 8 RTSP, CIF)", "fps", worst, None, ">= 24",
                          worst >= 24, "the slowest tile's median pictures a second, 1280x800"))
    rows.append(table.Row("  cpu of that window / X server", "s/min", c * per_min, (x1 - x0) * per_min, "", None,
                          "peer column: the X server", ratio=False))


def MeasureGrid(e2e, build, work, seconds, rows):
    """tarvo-cli watch with 8 channels of the simulator and 8 cameras in one list: the pictures
    each tile shows a second."""
    cli = os.path.join(build, "cli/tarvo-cli")
    server = Server(extra=["--cameras", "8"])
    sim = e2e.Sim(build, work, ["--channels", "8"])
    try:
        env = dict(os.environ, TARVO_PASSWORD=e2e.PASSWORD)
        out = os.path.join(work, "rtsp-grid.out")
        with open(out, "w") as f:
            m = e2e.Measured([cli, "watch", "--host", "127.0.0.1", "--port", str(sim.port), "--user", "admin",
                              "--channels", "1-8"] + [server.url + "/cam%d" % i for i in range(1, 9)] +
                             ["--seconds", str(seconds + 4)], env=env, stdout=f)
            time.sleep(4)
            c = m.cpu_over(seconds)
            m.wait(30)
    finally:
        sim.stop()
        server.stop()
    per_tile = {}
    with open(out) as f:
        lines = f.read().splitlines()
    for line in lines[4:]:  # the first seconds fill the players
        for item in line.split(" | "):
            mm = re.match(r"^(.*): .*, (\d+) shown$", item)
            if mm:
                per_tile.setdefault(mm.group(1), []).append(int(mm.group(2)))
    medians = [statistics.median(v) for v in per_tile.values()]
    worst = min(medians) if len(medians) == 16 else float("nan")
    rows.append(table.Row("rtsp grid 16 tiles (8 recorder + 8 RTSP, CIF) tarvo-cli", "fps", worst, None, ">= 24",
                          worst >= 24, "the slowest tile's median pictures a second, %d tiles seen" % len(medians)))
    rows.append(table.Row("  cpu of those 16 tiles", "s/min", c * 60 / seconds, None, "", None, "tarvo-cli"))


def Measure(e2e, build, work, seconds, rows):
    cli = os.path.join(build, "cli/tarvo-cli")
    try:
        server = Server()
    except (OSError, RuntimeError) as e:
        rows.append(table.Row("rtsp", "", None, None, "", False, "no RTSP server: %s" % e))
        return
    url = server.url + "/h264"
    peer_in = ["-fflags", "nobuffer", "-flags", "low_delay", "-rtsp_transport", "tcp", "-i", url]
    try:
        # CPU: decoding and showing (headless: converted for the snapshot sink) next to ffmpeg
        # decoding and converting to BGR.
        ours = e2e.Measured([cli, "watch", url, "--seconds", str(seconds + 2)])
        time.sleep(2)
        ours_cpu = ours.cpu_over(seconds)
        ours.stop(signal.SIGINT)
        peer = e2e.Measured(["ffmpeg", "-nostdin", "-loglevel", "error"] + peer_in +
                            ["-an", "-pix_fmt", "bgr24", "-f", "null", "-"])
        time.sleep(2)
        peer_cpu = peer.cpu_over(seconds)
        peer.stop()
        per_min = 60.0 / seconds
        rows.append(table.Row("rtsp cpu tarvo-cli watch URL, H.264 CIF 25 fps", "s/min", ours_cpu * per_min,
                              peer_cpu * per_min, "<= 0.8x", ours_cpu <= 0.8 * peer_cpu,
                              "ffmpeg -i URL decoding to bgr24"))

        # First picture after the open: from the program's start.
        firsts, peers = [], []
        for i in range(5):
            trace = os.path.join(work, "rtsp-first-%d.txt" % i)
            m = e2e.Measured([cli, "watch", url, "--seconds", "3", "--trace", trace])
            m.wait(20)
            t = trace_times(trace)
            if t:
                firsts.append((t[0] - m.start_us) / 1000.0)
            start = time.monotonic_ns() // 1000
            subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error"] + peer_in +
                           ["-an", "-frames:v", "1", "-f", "null", "-"], timeout=20)
            peers.append((time.monotonic_ns() // 1000 - start) / 1000.0)
        a = statistics.median(firsts) if firsts else float("nan")
        b = statistics.median(peers)
        rows.append(table.Row("rtsp first picture after the open", "ms", a, b, "<= peer", a <= b,
                              "ffmpeg -frames:v 1 (start to exit)"))
    finally:
        server.stop()

    MeasureCliLatency(e2e, build, work, seconds, rows)
    if shutil.which("Xvfb") and shutil.which("ffplay"):
        MeasureWindow(e2e, build, work, seconds, rows)
    else:
        rows.append(table.Row("rtsp window rows", "", None, None, "", None, "skipped: needs Xvfb and ffplay"))
    MeasureGrid(e2e, build, work, seconds, rows)
    MeasureGridWindow(e2e, build, work, seconds, rows)

    # The server away for a while: the picture back after it listens again.
    for down in (5, 30):
        server = Server()
        port = server.port
        trace = os.path.join(work, "rtsp-restart-%d.txt" % down)
        m = e2e.Measured([cli, "watch", server.url + "/h264", "--seconds", str(down + 30), "--trace", trace])
        time.sleep(3)
        server.stop()
        time.sleep(down)
        server = Server(port)
        back_at = server.listening_us
        deadline = time.monotonic() + 20
        back = None
        while time.monotonic() < deadline and back is None:
            time.sleep(0.1)
            after = [t for t in trace_times(trace) if t > back_at]
            if after:
                back = (after[0] - back_at) / 1e6
        m.stop(signal.SIGINT)
        server.stop()
        rows.append(table.Row("rtsp picture back after the server was away %d s" % down, "s",
                              back if back is not None else float("nan"), None, "<= 2",
                              back is not None and back <= 2, "from the server listening again"))
