#!/usr/bin/env python3
"""What a user feels, next to the tools a user would pick instead, on one simulated stream.

Starts tarvo-devsim on 127.0.0.1 (CIF H.264, 25 fps, 1 Mbit/s, G.711 A-law, a key frame
every 2 s, raw video on a second port for the peers) and measures, one program at a time:

  latency   tarvo-cli watch --trace against ffmpeg reading the raw stream (low-delay flags),
            both timed from the simulator's send of a frame's last byte to the picture, at
            1 Mbit/s, 256 kbit/s and 64 kbit/s; the spread of the intervals between pictures
  cpu       tarvo-cli watch (with sound into a WAV file) against ffmpeg decoding and
            converting to BGR24, with the wake-ups per second of each and the cost of both
            with nothing arriving; the window program against ffplay, each under its own Xvfb
  memory    peak RSS of the same runs
  startup   start of tarvo-cli watch to its first picture, streams joining a running loop
  scale     16 logins with a stream each in one process (bench_e2e_scale)
  avsync    beep heard minus white picture shown, and the sound's own latency, through a
            private PulseAudio (bench/e2e/avsync.py); how soon the offset is back in its
            goal after the simulator stalls for 1 s and then sends what it held back
  record    what recording costs and gives: CPU over watching, the files' length, decoding
            and sound/picture step, kill -9 at random moments (bench/e2e/record.py)
  switch    sub to main stream: frames without a picture and time to the full picture,
            against the plain stop-and-start (bench/switch/switch.py)
  grid      many channels at once: 16 tiles in the window program, 16 channels headless, 9
            tiles on two cores, a tile's latency (bench/grid/grid.py)
  ptz       a press-and-hold start from the call to the device's receive time, and a
            200 ms step's start and stop at the device (bench_e2e_ptz)
  hd        pictures at the camera's size: 1080p in a 1280 x 720 window against ffplay, 2160p
            H.265 on four cores against ffmpeg, 16 tiles of 720p, a D1 channel (bench/e2e/hd.py)

Prints rows "name | unit | ours | peer | ratio | goal | ok" (see table.py) and writes
them as JSON with --json. Only 127.0.0.1 is ever contacted.
"""
import argparse
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import table  # noqa: E402

WIDTH, HEIGHT, FPS = 352, 288, 25
FRAME_BYTES = WIDTH * HEIGHT * 3
PASSWORD = "pelvo"
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def now_us():
    return time.monotonic_ns() // 1000


def cpu_of(usage):
    return usage.ru_utime + usage.ru_stime


class Sim:
    """tarvo-devsim with its log; the ports come from its first lines."""

    common = []  # --sim: options for every simulator of the run

    def __init__(self, build, work, extra=()):
        self.log_path = os.path.join(work, "devsim-%d.log" % len(os.listdir(work)))
        args = [os.path.join(build, "tools/devsim/tarvo-devsim"), "--port", "0", "--raw-port", "0",
                "--channels", "4", "--log", self.log_path] + Sim.common + list(extra)
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        self.port = self.raw_port = 0
        deadline = time.monotonic() + 120  # the first run encodes the loops
        while time.monotonic() < deadline and not (self.port and self.raw_port):
            line = self.proc.stdout.readline()
            if not line:
                break
            m = re.match(r"listening on 127\.0\.0\.1:(\d+)", line)
            if m:
                self.port = int(m.group(1))
            m = re.match(r"raw video on 127\.0\.0\.1:(\d+)", line)
            if m:
                self.raw_port = int(m.group(1))
        if not (self.port and self.raw_port):
            self.stop()
            raise RuntimeError("the simulator did not start")

    def events(self):
        out = []
        with open(self.log_path) as f:
            for line in f:
                if '"dir":"ev"' in line:
                    try:
                        out.append(json.loads(line))
                    except ValueError:
                        pass
        return out

    def sent_by_conn(self):
        """{connection: [(seq, us, key)]} of video frames whose last byte went out."""
        conns = {}
        for e in self.events():
            if e.get("ev") == "sent":
                conns.setdefault(e["conn"], []).append((e["seq"], e["us"], e.get("key", False)))
        return conns

    def count(self, event):
        return sum(1 for e in self.events() if e.get("ev") == event)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Measured:
    """A child whose processor time and peak memory come from wait4, with a per-thread view
    taken just before it is asked to stop."""

    def __init__(self, args, env=None, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL):
        self.start_us = now_us()
        self.proc = subprocess.Popen(args, env=env, stdout=stdout, stderr=subprocess.DEVNULL,
                                     stdin=stdin)
        self.threads = {}
        self.memory = {}
        self.usage = None

    def sample_threads(self):
        """{thread name: (cpu seconds, wake-ups)} summed over threads of the same name."""
        threads = {}
        for name, cpu, wakes in self.sample_tids().values():
            c, w = threads.get(name, (0.0, 0))
            threads[name] = (c + cpu, w + wakes)
        return threads

    def cpu_over(self, seconds, step=0.1):
        """Processor seconds of the next `seconds`, threads that end meanwhile included (up
        to their last look, `step` before the end)."""
        first = {tid: v[1] for tid, v in self.sample_tids().items()}
        last = dict(first)
        end = time.monotonic() + seconds
        while True:
            for tid, v in self.sample_tids().items():
                last[tid] = v[1]
            if time.monotonic() >= end:
                break
            time.sleep(min(step, max(end - time.monotonic(), 0)))
        return sum(c - first.get(tid, 0.0) for tid, c in last.items())

    def sample_tids(self):
        """{thread id: (name, cpu seconds, wake-ups)} of the threads alive now."""
        out = {}
        base = "/proc/%d/task" % self.proc.pid
        try:
            tids = os.listdir(base)
        except OSError:
            return out
        for tid in tids:
            try:
                with open("%s/%s/stat" % (base, tid)) as f:
                    stat = f.read()
                with open("%s/%s/status" % (base, tid)) as f:
                    status = f.read()
            except OSError:
                continue
            name = stat[stat.index("(") + 1:stat.rindex(")")]
            fields = stat[stat.rindex(")") + 2:].split()
            cpu = (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
            try:
                # Nanoseconds on the processor: clock ticks are too coarse for an idle thread.
                with open("%s/%s/schedstat" % (base, tid)) as f:
                    cpu = int(f.read().split()[0]) / 1e9
            except (OSError, ValueError, IndexError):
                pass
            # Every switch counts: sleeping and waking, and being put aside for another.
            wakes = sum(int(v) for v in re.findall(r"voluntary_ctxt_switches:\s*(\d+)", status))
            out[tid] = (name, cpu, wakes)
        return out

    def totals(self):
        """(cpu seconds, wake-ups) of all threads now."""
        t = self.sample_threads().values()
        return sum(c for c, _ in t), sum(w for _, w in t)

    def sample_memory(self):
        """{"RssAnon": MB, "RssFile": MB, ...} from /proc: what the resident memory is made of."""
        out = {}
        try:
            with open("/proc/%d/status" % self.proc.pid) as f:
                for line in f:
                    m = re.match(r"(Rss\w+|VmRSS|VmHWM):\s*(\d+) kB", line)
                    if m:
                        out[m.group(1)] = int(m.group(2)) / 1024.0
        except OSError:
            pass
        return out

    def stop(self, sig=signal.SIGTERM, timeout=20):
        self.threads = self.sample_threads()
        self.memory = self.sample_memory()
        try:
            os.kill(self.proc.pid, sig)  # not Popen.poll(): that would reap it before wait4
        except ProcessLookupError:
            pass
        return self.wait(timeout)

    def wait(self, timeout=None):
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            pid, status, usage = os.wait4(self.proc.pid, os.WNOHANG)
            if pid:
                self.usage = usage
                self.proc.returncode = os.waitstatus_to_exitcode(status)
                return self
            if deadline is not None and time.monotonic() > deadline:
                self.proc.kill()
                deadline = None
            time.sleep(0.02)

    @property
    def cpu(self):
        return cpu_of(self.usage)

    @property
    def rss_mb(self):
        return self.usage.ru_maxrss / 1024.0


def proc_cpu(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS
    except OSError:
        return 0.0


class Xvfb:
    """A private X server; its own processor time counts as part of what a window costs."""

    def __init__(self, size="1024x768"):
        self.proc = None
        for display in range(140, 200):
            if os.path.exists("/tmp/.X11-unix/X%d" % display) or os.path.exists("/tmp/.X%d-lock" % display):
                continue
            self.proc = subprocess.Popen(["Xvfb", ":%d" % display, "-nolisten", "tcp", "-screen", "0",
                                          size + "x24"], stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
            for _ in range(100):
                if os.path.exists("/tmp/.X11-unix/X%d" % display):
                    break
                if self.proc.poll() is not None:
                    break
                time.sleep(0.05)
            if self.proc.poll() is None:
                self.display = ":%d" % display
                time.sleep(0.2)
                return
        raise RuntimeError("no X server could be started")

    def cpu(self):
        return proc_cpu(self.proc.pid)

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def cli_watch(build, sim, work, seconds, trace=None, wav=None, extra=()):
    args = [os.path.join(build, "cli/tarvo-cli"), "watch", "--host", "127.0.0.1", "--port",
            str(sim.port), "--user", "admin", "--channel", "1", "--seconds", str(seconds)]
    if trace:
        args += ["--trace", trace]
    if wav:
        args += ["--wav", wav]
    env = dict(os.environ, TARVO_PASSWORD=PASSWORD, XDG_CONFIG_HOME=os.path.join(work, "config"))
    return Measured(args + list(extra), env=env)


def ffmpeg_input(sim):
    return ["-fflags", "nobuffer", "-flags", "low_delay", "-probesize", "32", "-analyzeduration", "0",
            "-f", "h264", "-i", "tcp://127.0.0.1:%d" % sim.raw_port]


def ffmpeg_to(sim, out, extra_out=()):
    return (["ffmpeg", "-y", "-nostdin", "-hide_banner", "-loglevel", "error"] + ffmpeg_input(sim) +
            ["-fps_mode", "passthrough", "-pix_fmt", "bgr24"] + list(extra_out) + ["-f", "rawvideo", out])


# The simulator's 5 x 7 digits, one row per number, bit 4 leftmost.
DIGITS = [(0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E), (0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E),
          (0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F), (0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E),
          (0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02), (0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E),
          (0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E), (0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08),
          (0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E), (0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C)]
LOOP = 100  # frames in the simulator's loop at 25 fps with a key frame every 50


def frame_index(bgr, width=WIDTH, height=HEIGHT, stride=None):
    """The loop position the simulator draws into every picture (five digits under the
    channel name), read from a top-down BGR24 picture; None when it is not legible."""
    stride = stride or width * 3
    scale = height // 72
    value = 0
    for i in range(5):
        bits = []
        for row in range(7):
            code = 0
            for col in range(5):
                x = 2 * scale + (i * 6 + col) * scale + scale // 2
                y = 12 * scale + row * scale + scale // 2
                p = y * stride + x * 3
                code = code << 1 | (1 if bgr[p] + bgr[p + 1] + bgr[p + 2] > 3 * 128 else 0)
            bits.append(code)
        best = min(range(10), key=lambda d: sum(bin(a ^ b).count("1") for a, b in zip(bits, DIGITS[d])))
        if sum(bin(a ^ b).count("1") for a, b in zip(bits, DIGITS[best])) > 3:
            return None
        value = value * 10 + best
    return value


def read_frames(stream, times, indexes=None):
    """Stamps every whole picture that arrives on the pipe, and reads its loop position."""
    buf = bytearray()
    while True:
        chunk = stream.read(FRAME_BYTES - len(buf))
        if not chunk:
            return
        buf += chunk
        if len(buf) == FRAME_BYTES:
            times.append(now_us())
            if indexes is not None:
                indexes.append(frame_index(buf))
            buf = bytearray()


def pause_later(pid, at_s, pause_s):
    """Stops a process for a moment, as a loaded machine or a swapped-out page would."""
    def run():
        time.sleep(at_s)
        try:
            os.kill(pid, signal.SIGSTOP)
            time.sleep(pause_s)
        finally:
            os.kill(pid, signal.SIGCONT)
    t = threading.Thread(target=run)
    t.start()
    return t


def ffmpeg_pictures(sim, seconds, first_only=False, pause=None):
    """ffmpeg reading the raw stream, its pictures stamped as they come out of the pipe, for
    `seconds` or until the first one. Returns (start in us, times, loop positions)."""
    times, indexes = [], []
    start = now_us()
    ff = subprocess.Popen(ffmpeg_to(sim, "pipe:1"), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                          stdin=subprocess.DEVNULL)
    reader = threading.Thread(target=read_frames, args=(ff.stdout, times, indexes))
    reader.start()
    if pause:
        pause_later(ff.pid, *pause)
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and not (first_only and times):
        time.sleep(0.01)
    ff.terminate()
    reader.join(10)
    ff.wait(10)
    return start, times, indexes


def match_by_index(sent, times, indexes):
    """Each picture belongs to the latest frame sent before it with the same loop position;
    gives the send times in picture order (None where the picture was not legible)."""
    out = []
    for t, idx in zip(times, indexes):
        best = None
        for seq, us, _ in sent:
            if us > t:
                break
            if idx is not None and (seq - 1) % LOOP == idx % LOOP:
                best = (seq, us, False)
        out.append(best)
    return out


def read_trace(path, positions=None):
    """The times of "<µs> <n>" lines; with a list for `positions`, the second numbers go
    there as loop positions (None for a negative one, not legible)."""
    times = []
    try:
        with open(path) as f:
            for line in f:
                parts = line.split()
                if len(parts) == 2:
                    times.append(int(parts[0]))
                    if positions is not None:
                        positions.append(int(parts[1]) if int(parts[1]) >= 0 else None)
    except OSError:
        pass
    return times


def new_conn(before, after):
    """The connection that appeared between two looks at the log and carried the most frames."""
    fresh = {c: v for c, v in after.items() if c not in before}
    return max(fresh.values(), key=len) if fresh else []


def latencies(sent, presented, skip_s=1.0):
    """Picture i against frame i sent (neither side reorders; `sent` may also be matched
    already, with None for unknown); the first second is the queue filling and is left out.
    Returns (ms list, frames never shown though sent half a second before the last picture)."""
    n = min(len(sent), len(presented))
    out = []
    start = next((s[1] for s in sent if s), 0)
    for i in range(n):
        if sent[i] is None or sent[i][1] - start < skip_s * 1e6:
            continue
        out.append((presented[i] - sent[i][1]) / 1000.0)
    shown = {s[0] for s in sent[:n] if s}
    if presented and shown:
        first = min(shown)
        missing = sum(1 for s in sent if s and first <= s[0] and s[1] < presented[-1] - 500000
                      and s[0] not in shown)
    else:
        missing = len(sent)
    return out, missing


def p95(values):
    if not values:
        return float("nan")
    s = sorted(values)
    return s[min(len(s) - 1, int(round(0.95 * (len(s) - 1))))]


def drift(values, part=0.2):
    """Median of the last part minus median of the first part."""
    k = max(1, int(len(values) * part))
    if len(values) < 2 * k:
        return float("nan")
    return statistics.median(values[-k:]) - statistics.median(values[:k])


def interval_sd(times_us, skip_s=1.0):
    """Standard deviation (ms) of the intervals between pictures, the first second left out."""
    if not times_us:
        return float("nan")
    t = [x for x in times_us if x - times_us[0] >= skip_s * 1e6]
    iv = [(b - a) / 1000.0 for a, b in zip(t, t[1:])]
    return statistics.pstdev(iv) if len(iv) > 1 else float("nan")


# Latency goals: at most this many ms, and at most this share of ffmpeg's in the same run.
LATENCY_MAX_MS, LATENCY_PEER_SHARE, P95_OVER_MEDIAN = 50, 0.65, 1.5


def measure_latency(build, work, seconds, rows, label="", sim_extra=(), pacing=True):
    sim = Sim(build, work, sim_extra)
    try:
        trace = os.path.join(work, "trace.txt")
        snapshot = os.path.join(work, "last.png")
        before = sim.sent_by_conn()
        cli_watch(build, sim, work, seconds, trace=trace, extra=["--snapshot", snapshot]).wait(seconds + 30)
        sent = new_conn(before, sim.sent_by_conn())
        presented = read_trace(trace)
        ours, ours_missing = latencies(sent, presented)
        # Pictures were matched by order: the last one shown must carry the loop position
        # of the frame it was matched with, else frames went missing on the way.
        order_ok = False
        if presented and len(presented) <= len(sent):
            last = snapshot_index(snapshot)
            order_ok = last is not None and last == (sent[len(presented) - 1][0] - 1) % LOOP

        before = sim.sent_by_conn()
        _, times, indexes = ffmpeg_pictures(sim, seconds)
        sent = new_conn(before, sim.sent_by_conn())
        peer, peer_missing = latencies(match_by_index(sent, times, indexes), times)
    finally:
        sim.stop()
    if not order_ok:
        ours_missing = "?"  # the matching cannot be trusted
    peer_name = "ffmpeg low-delay, raw H.264 over TCP"
    sfx = label
    nan = float("nan")
    med, peer_med = (statistics.median(ours) if ours else nan), (statistics.median(peer) if peer else nan)
    rows.append(table.Row("latency median" + sfx, "ms", med, peer_med,
                          "<=%d,<=%.2fx" % (LATENCY_MAX_MS, LATENCY_PEER_SHARE),
                          med <= LATENCY_MAX_MS and med <= LATENCY_PEER_SHARE * peer_med, peer_name))
    a = p95(ours) if ours else nan
    rows.append(table.Row("latency p95" + sfx, "ms", a, p95(peer) if peer else nan,
                          "<=%.1fx med" % P95_OVER_MEDIAN, a <= P95_OVER_MEDIAN * med, peer_name))
    a = drift(ours) if ours else nan
    rows.append(table.Row("latency drift" + sfx, "ms", a, drift(peer) if peer else nan, "|x|<=5",
                          abs(a) <= 5, peer_name, ratio=False))
    note = " (ours: order check failed)" if ours_missing == "?" else ""
    rows.append(table.Row("frames lost" + sfx, "frames", ours_missing, peer_missing, "0",
                          ours_missing == 0, peer_name + note, ratio=False))
    if pacing:
        a, b = interval_sd(presented), interval_sd(times)
        rows.append(table.Row("shown-interval deviation" + sfx, "ms", a, b, "<= 4", a <= 4,
                              "ffmpeg's pictures out of its pipe"))
    return ours, peer


def measure_recovery(build, work, seconds, rows, pause_s=0.2):
    """Latency before and after the player is stopped for a moment a third of the way in:
    a live view must come back to its delay, not keep the backlog."""
    sim = Sim(build, work)
    try:
        trace = os.path.join(work, "pause.txt")
        before = sim.sent_by_conn()
        m = cli_watch(build, sim, work, seconds, trace=trace)
        pause_later(m.proc.pid, seconds / 3, pause_s).join()
        m.wait(seconds + 30)
        ours_sent, ours_shown = new_conn(before, sim.sent_by_conn()), read_trace(trace)
        ours_pause = m.start_us + seconds / 3 * 1e6
        before = sim.sent_by_conn()
        start, times, indexes = ffmpeg_pictures(sim, seconds, pause=(seconds / 3, pause_s))
        peer_sent = match_by_index(new_conn(before, sim.sent_by_conn()), times, indexes)
        peer_pause = start + seconds / 3 * 1e6
    finally:
        sim.stop()

    def added(sent, shown, pause_us, after_s=5.0):
        # The median of 5 s from `after_s` after the pause, against that of the 5 s before it.
        def median_between(a_us, b_us):
            lat = [(shown[i] - sent[i][1]) / 1000.0 for i in range(min(len(sent), len(shown)))
                   if sent[i] is not None and a_us <= sent[i][1] < b_us]
            return statistics.median(lat) if len(lat) >= 10 else float("nan")
        return (median_between(pause_us + after_s * 1e6, pause_us + (after_s + 5) * 1e6) -
                median_between(pause_us - 5e6, pause_us - 0.5e6))
    a, b = added(ours_sent, ours_shown, ours_pause), added(peer_sent, times, peer_pause)
    rows.append(table.Row("latency added by a %.1f s pause, 5 s on" % pause_s, "ms", a, b, "<= 10",
                          a <= 10, "ffmpeg, paused the same way", ratio=False))


def measure_cpu(build, work, seconds, rows):
    sim = Sim(build, work)
    try:
        wav = os.path.join(work, "watch.wav")
        cli = cli_watch(build, sim, work, seconds + 30, wav=wav)
        cli_wakes = wakes_per_s(cli, seconds)
        cli.stop()
        ff = Measured(ffmpeg_to(sim, "/dev/null"))
        ff_wakes = wakes_per_s(ff, seconds)
        ff.stop()
    finally:
        sim.stop()
    per_min = 60.0 / seconds
    peer = "ffmpeg decode + BGR24 conversion (video only)"
    rows.append(table.Row("cpu tarvo-cli watch", "s/min", cli.cpu * per_min, ff.cpu * per_min,
                          "<= 0.7x", cli.cpu <= 0.7 * ff.cpu, peer))
    rows.append(table.Row("wake-ups tarvo-cli watch, 25 fps", "1/s", cli_wakes, ff_wakes, "< 150",
                          cli_wakes < 150, peer + "; context switches of all threads"))
    rows.append(table.Row("peak RSS tarvo-cli watch", "MB", cli.rss_mb, ff.rss_mb, "< 40",
                          cli.rss_mb < 40, peer))
    add_memory_rows(rows, "cli", cli, ff)
    # What the fixed pauses of the polling loops cost with nothing arriving: a simulator
    # that goes silent a second after the login. The client gives a silent stream up after
    # 10 s and opens it again, and each new stream brings a second of pictures before it
    # goes silent too, so the whole run also holds that playing; the stretch before the
    # first reopening is the silence alone.
    quiet = Sim(build, work, ["--stall-after", "1"])
    idle_cpu = {}
    silent_s = 6
    try:
        for who in ("ours", "peer"):
            m = cli_watch(build, quiet, work, seconds + 30) if who == "ours" else \
                Measured(ffmpeg_to(quiet, "/dev/null"))
            time.sleep(3)
            # The player's threads end and start again with each reopening: their time
            # counts too.
            silent = m.cpu_over(silent_s)
            idle_cpu[who + " silent"] = silent * 60.0 / silent_s
            rest = m.cpu_over(max(seconds - silent_s, 0))
            idle_cpu[who] = (silent + rest) * 60.0 / max(seconds, silent_s)
            m.stop()
    finally:
        quiet.stop()
    rows.append(table.Row("cpu tarvo-cli watch, nothing arriving", "s/min", idle_cpu["ours"],
                          idle_cpu["peer"], "<= 0.1", idle_cpu["ours"] <= 0.1,
                          "ffmpeg on the same silent stream; ours reopens it every ~11 s "
                          "and plays the second each reopening brings"))
    rows.append(table.Row("cpu tarvo-cli watch, silence before the first reopening", "s/min",
                          idle_cpu["ours silent"], idle_cpu["peer silent"], "<= 0.1",
                          idle_cpu["ours silent"] <= 0.1, "ffmpeg, the same %d s" % silent_s))
    # Where the time goes, by thread, with the wake-ups per second of each.
    for name, (cpu, wakes) in sorted(cli.threads.items(), key=lambda kv: -kv[1][0]):
        rows.append(table.Row("  cli thread %s" % name, "s/min", cpu * per_min, None, "", None,
                              "%.0f wake-ups/s" % (wakes / seconds)))
    return cli, ff


def wakes_per_s(m, seconds, settle_s=3):
    """Sleeps `seconds` (after a moment for the stream to settle) and gives the context
    switches per second of all the process's threads meanwhile."""
    time.sleep(settle_s)
    w0 = m.totals()[1]
    time.sleep(max(seconds - settle_s, 1))
    return (m.totals()[1] - w0) / max(seconds - settle_s, 1)


def add_memory_rows(rows, who, ours, peer):
    for key, what in (("RssAnon", "heap, stacks, pools"), ("RssFile", "code and mapped files"),
                      ("RssShmem", "shared memory")):
        if key in ours.memory:
            rows.append(table.Row("  %s resident: %s" % (who, what), "MB", ours.memory[key],
                                  peer.memory.get(key), "", None, "at the end of the run"))


def measure_window(build, work, seconds, rows):
    driver = os.path.join(build, "bench/e2e/bench_e2e_window")
    if not os.path.exists(driver) or not shutil.which("Xvfb") or not shutil.which("ffplay"):
        rows.append(table.Row("cpu window program", "s/min", None, None, "<= ffplay", None,
                              "skipped: needs bench_e2e_window, Xvfb and ffplay"))
        return
    sim = Sim(build, work)
    results, measured = {}, {}
    try:
        for who in ("ours", "peer"):
            x = Xvfb()
            try:
                env = dict(os.environ, DISPLAY=x.display, XDG_CONFIG_HOME=os.path.join(work, "config"),
                           QT_QPA_PLATFORM="xcb", SDL_AUDIODRIVER="dummy")
                env.pop("WAYLAND_DISPLAY", None)
                if who == "ours":
                    args = [driver, "--port", str(sim.port), "--seconds", str(seconds + 4),
                            "--wav", os.path.join(work, "window.wav")]
                else:
                    args = (["ffplay", "-hide_banner", "-loglevel", "error", "-an", "-framedrop"] +
                            ffmpeg_input(sim))
                log = open(os.path.join(work, "window-%s.out" % who), "w")
                m = Measured(args, env=env, stdout=log)
                time.sleep(2)  # the window up and the stream flowing
                x0, t0 = x.cpu(), time.monotonic()
                c0 = sum(c for c, _ in m.sample_threads().values())
                time.sleep(seconds)
                c1 = sum(c for c, _ in m.sample_threads().values())
                x1, t1 = x.cpu(), time.monotonic()
                if who == "ours":
                    m.memory = m.sample_memory()
                    m.threads = m.sample_threads()
                    m.wait(30)  # it ends by itself and says whether pictures came
                else:
                    m.stop()
                log.close()
                results[who] = ((c1 - c0) * 60 / (t1 - t0), (x1 - x0) * 60 / (t1 - t0), m.rss_mb)
                measured[who] = m
                if who == "ours":
                    with open(log.name) as f:
                        shown = "pictures shown" in f.read()
            finally:
                x.stop()
    finally:
        sim.stop()
    (oc, ox, orss), (pc, px, prss) = results["ours"], results["peer"]
    peer = "ffplay -fflags nobuffer -flags low_delay -framedrop, raw H.264"
    rows.append(table.Row("cpu window program", "s/min", oc, pc, "<= 0.6x", oc <= 0.6 * pc and shown,
                          peer + ("" if shown else " (ours showed no picture)")))
    rows.append(table.Row("cpu window program + X server", "s/min", oc + ox, pc + px, "<= 1.0x",
                          oc + ox <= pc + px, peer))
    rows.append(table.Row("peak RSS window program", "MB", orss, prss, "< 90", orss < 90, peer))
    add_memory_rows(rows, "window", measured["ours"], measured["peer"])


def snapshot_index(png):
    """The loop position in a PNG snapshot, through ffmpeg's PNG reader."""
    try:
        raw = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", png, "-f", "rawvideo",
                              "-pix_fmt", "bgr24", "-"], capture_output=True, timeout=30).stdout
    except (OSError, subprocess.TimeoutExpired):
        return None
    if len(raw) != FRAME_BYTES:
        return None
    return frame_index(raw)


def first_picture_us(trace_path):
    t = read_trace(trace_path)
    return t[0] if t else None


def measure_startup(build, work, runs, rows):
    sim = Sim(build, work, ["--join", "live"])
    ours, login, floor, peer = [], [], [], []
    try:
        gop_ms = 2000  # the simulator's default: a key frame every 50 frames at 25 fps
        for i in range(runs):
            # Streams join the running loop; spread the starts evenly over its key-frame
            # interval, so the median is not luck.
            phase = (i + 0.5) / runs * gop_ms
            time.sleep(((phase - time.monotonic() * 1000) % gop_ms) / 1000.0)
            trace = os.path.join(work, "start-%d.txt" % i)
            before = sim.sent_by_conn()
            m = cli_watch(build, sim, work, 5, trace=trace)
            deadline = time.monotonic() + 8
            while time.monotonic() < deadline and first_picture_us(trace) is None:
                time.sleep(0.01)
            m.stop()
            first = first_picture_us(trace)
            if first is not None:
                ours.append((first - m.start_us) / 1000.0)
            sent = new_conn(before, sim.sent_by_conn())
            keys = [s for s in sent if s[2]]
            starts = [e["t"] * 1000 for e in sim.events() if e.get("ev") == "stream_start"
                      and e["t"] * 1000 >= m.start_us - 1000]
            if keys and starts:
                login.append((starts[0] - m.start_us) / 1000.0)
                floor.append((keys[0][1] - starts[0]) / 1000.0)

            t0, times, _ = ffmpeg_pictures(sim, 8, first_only=True)
            if times:
                peer.append((times[0] - t0) / 1000.0)
    finally:
        sim.stop()
    med = lambda v: statistics.median(v) if v else float("nan")
    peer_name = "ffmpeg low-delay to its first picture"
    rows.append(table.Row("start-up to first picture", "ms", med(ours), med(peer), "< 1500",
                          med(ours) < 1500, peer_name))
    rows.append(table.Row("  of which login and stream request", "ms", med(login), None, "", None,
                          "start to the simulator's stream start"))
    rows.append(table.Row("  of which waiting for a key frame", "ms", med(floor), None, "", None,
                          "stream start to the key frame's send: the floor"))


def measure_scale(build, work, seconds, logins, rows):
    prog = os.path.join(build, "bench/e2e/bench_e2e_scale")
    if not os.path.exists(prog):
        rows.append(table.Row("scale %d logins" % logins, "s/min", None, None, "", None,
                              "skipped: bench_e2e_scale not built"))
        return
    sim = Sim(build, work)
    try:
        out = subprocess.run([prog, "--port", str(sim.port), "--logins", str(logins), "--channels", "4",
                              "--seconds", str(seconds)], capture_output=True, text=True,
                             env=dict(os.environ, TARVO_PASSWORD=PASSWORD), timeout=seconds + 120)
        result = json.loads(out.stdout.strip().splitlines()[-1])
        sent = sim.sent_by_conn()
        behind = sim.count("behind") + sim.count("overflow")
        # The peer: as many ffmpeg processes, each copying one raw stream.
        peers = [Measured(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"] + ffmpeg_input(sim) +
                          ["-c", "copy", "-f", "null", "-"]) for _ in range(logins)]
        time.sleep(seconds + 2)
        peer_cpu = sum(p.stop().cpu for p in peers)
    finally:
        sim.stop()
    if "error" in result:
        rows.append(table.Row("scale %d logins" % logins, "s/min", None, None, "", False, result["error"]))
        return
    rates = result["bytes_per_s"]
    # The stream's own rate: what the simulator sent on its media connections.
    media = sorted(sent.values(), key=len, reverse=True)[:logins]
    fps = [len(v) / ((v[-1][1] - v[0][1]) / 1e6) for v in media if len(v) > 1]
    rows.append(table.Row("scale %d logins: cpu" % logins, "s/min", result["cpu_s"] * 60 / result["seconds"],
                          peer_cpu * 60 / (seconds + 2), "", None,
                          "%d x ffmpeg copying a raw stream" % logins))
    rows.append(table.Row("scale %d logins: slowest stream" % logins, "kB/s", min(rates) / 1000,
                          statistics.median(rates) / 1000, ">= 0.9x", min(rates) >= 0.9 * statistics.median(rates),
                          "median stream of the same run"))
    rows.append(table.Row("scale %d logins: sender fps (min)" % logins, "fps", min(fps) if fps else None,
                          FPS, ">= 24", bool(fps) and min(fps) >= 24 and behind == 0,
                          "nominal; %d times the simulator fell behind" % behind))


def measure_ptz(build, work, rows, holds=20):
    """Pan/tilt/zoom at the device: a press-and-hold start's way from the call to the
    device's kernel (the simulator stamps what it receives), and how far apart the start
    and stop of a built-in 200 ms step arrive when the step follows another small packet,
    from a simulator that acknowledges late as embedded stacks do."""
    prog = os.path.join(build, "bench/e2e/bench_e2e_ptz")
    if not os.path.exists(prog):
        rows.append(table.Row("ptz hold start to the device", "ms", None, None, "<= 5", None,
                              "skipped: bench_e2e_ptz not built"))
        return
    sim = Sim(build, work, ["--audio", "none", "--channels", "1", "--delayed-ack"])
    try:
        out = subprocess.run([prog, "--port", str(sim.port), "--holds", str(holds)], capture_output=True,
                             text=True, env=dict(os.environ, TARVO_PASSWORD=PASSWORD), timeout=120)
        time.sleep(0.3)
        packets = []
        with open(sim.log_path) as f:
            for line in f:
                if '"dir":"rx"' in line and '"cmd":18,' in line:
                    e = json.loads(line)
                    packets.append((int(e["hdr"][16:18], 16), e.get("rx_us")))
    finally:
        sim.stop()
    calls = [int(line.split()[1]) for line in out.stdout.splitlines() if line.startswith("start ")]
    hold, rest = packets[:2 * holds], packets[2 * holds:]
    steps = [p for i, p in enumerate(rest) if i % 4 >= 2]  # each after a short hold's start and stop
    starts = [us for kind, us in hold if kind == 0]
    ok = len(calls) == holds and len(starts) == holds and all(starts)
    delay = [(s - c) / 1000.0 for s, c in zip(starts, calls)] if ok else []
    rows.append(table.Row("ptz hold start to the device, p95", "ms", _p95(delay) if delay else None, None, "<= 5",
                          bool(delay) and _p95(delay) <= 5,
                          ("median %.2f, max %.2f; %d holds, at the device's receive time" %
                           (statistics.median(delay), max(delay), holds)) if delay else
                          "%d calls, %d starts received" % (len(calls), len(starts)), ratio=False))
    apart = [(steps[i + 1][1] - steps[i][1]) / 1000.0 for i in range(0, len(steps) - 1, 2)
             if steps[i][0] == 0 and steps[i + 1][0] == 1 and steps[i][1] and steps[i + 1][1]]
    med = statistics.median(apart) if apart else None
    rows.append(table.Row("ptz step start to stop at the device", "ms", med, 200.0, "200 +- 10",
                          med is not None and abs(med - 200) <= 10 and len(apart) == holds,
                          ("median of %d steps, each right after a short hold; min %.1f, max %.1f; the simulator acks late" %
                           (len(apart), min(apart), max(apart))) if apart else "no step received", ratio=False))


def _p95(values):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(0.95 * (len(s) - 1))))]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", required=True)
    ap.add_argument("--seconds", type=float, default=20, help="length of each latency and CPU run")
    ap.add_argument("--long", type=float, default=0, help="also a latency run of this many seconds")
    ap.add_argument("--startup-runs", type=int, default=5)
    ap.add_argument("--logins", type=int, default=16)
    ap.add_argument("--only", default="latency,recovery,cpu,window,startup,scale,avsync,grid,ptz,hd,rtsp,record,switch")
    ap.add_argument("--kills", type=int, default=20, help="kill -9 cuts of a recording")
    ap.add_argument("--avsync-seconds", type=float, default=60, help="length of the sound/picture run")
    ap.add_argument("--json", help="also write the rows here")
    ap.add_argument("--parts", action="store_true", help="also the per-part benchmarks under bench/")
    ap.add_argument("--sim", default="", help="simulator options for every run, e.g. \"--bitrate 256k\"")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    Sim.common = a.sim.split()
    for tool in ("ffmpeg",):
        if not shutil.which(tool):
            sys.exit("e2e: %s is needed as the peer" % tool)
    work = tempfile.mkdtemp(prefix="tarvo-e2e.")
    rows = []
    only = set(a.only.split(","))
    try:
        if "latency" in only:
            print("e2e: latency", file=sys.stderr)
            measure_latency(build, work, a.seconds, rows)
            # Remote users on weak links pick low bit rates: a frame is then a few packets.
            for rate in ("256k", "64k"):
                measure_latency(build, work, a.seconds, rows, " %sbit/s" % rate, ["--bitrate", rate],
                                pacing=False)
        if "recovery" in only:
            print("e2e: recovery", file=sys.stderr)
            measure_recovery(build, work, max(a.seconds, 15), rows)
        if a.long > 0:
            ours, peer = measure_latency(build, work, a.long, rows, " (%.0f min)" % (a.long / 60))
            with open(os.path.join(build, "latency-long.json"), "w") as f:
                json.dump({"ours": ours, "peer": peer}, f)
        if "cpu" in only:
            print("e2e: cpu", file=sys.stderr)
            measure_cpu(build, work, a.seconds, rows)
        if "window" in only:
            print("e2e: window", file=sys.stderr)
            measure_window(build, work, a.seconds, rows)
        if "startup" in only:
            print("e2e: startup", file=sys.stderr)
            measure_startup(build, work, a.startup_runs, rows)
        if "scale" in only:
            print("e2e: scale", file=sys.stderr)
            measure_scale(build, work, a.seconds, a.logins, rows)
        if "avsync" in only:
            import avsync
            print("e2e: audio/video offset", file=sys.stderr)
            avsync.Measure(build, work, a.avsync_seconds, rows, Sim, PASSWORD)
            avsync.MeasureStall(build, work, rows, Sim, PASSWORD)
            # A shorter hang of a slower stream: its burst is too small for the player to skip.
            avsync.MeasureStall(build, work, rows, Sim, PASSWORD, stall_s=0.4, sim_args=["--bitrate", "256k"],
                                label=" at 256 kbit/s")
            avsync.MeasureTone(build, work, 30, rows, Sim, PASSWORD)
            for down_s in (1.0, 4.0):
                avsync.MeasureRestart(build, work, rows, Sim, PASSWORD, down_s)
        if "ptz" in only:
            print("e2e: pan/tilt/zoom timing", file=sys.stderr)
            measure_ptz(build, work, rows)
        if "record" in only:
            import record
            print("e2e: recording", file=sys.stderr)
            record.Measure(sys.modules[__name__], build, work, a.seconds, rows, a.kills)
        if "grid" in only:
            sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "grid"))
            import grid
            print("e2e: grid", file=sys.stderr)
            grid.Measure(sys.modules[__name__], build, work, a.seconds, rows)
            import lateness
            print("e2e: GUI thread lateness, device unreachable", file=sys.stderr)
            lateness.Measure(build, work, max(60, a.seconds), rows)
        if "hd" in only:
            import hd
            print("e2e: hd", file=sys.stderr)
            hd.Measure(sys.modules[__name__], build, work, a.seconds, rows)
        if "rtsp" in only:
            import rtsp
            print("e2e: cameras by URL", file=sys.stderr)
            rtsp.Measure(sys.modules[__name__], build, work, a.seconds, rows)
        if "switch" in only:
            sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "switch"))
            import switch
            print("e2e: sub to main stream switch", file=sys.stderr)
            switch.Measure(sys.modules[__name__], build, work, rows)
        if a.parts:
            import parts
            print("e2e: per-part benchmarks", file=sys.stderr)
            rows += parts.Run(build, short=a.long <= 0)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    table.Print(rows)
    if a.json:
        with open(a.json, "w") as f:
            json.dump([r.__dict__ for r in rows], f, indent=1)


if __name__ == "__main__":
    main()
