"""Sound against picture, through a real sound server.

A private PulseAudio daemon with a null sink (its own folder; ALSA's "default" routed to it
for the measured program only), a simulator streaming --sound sync (every 2 s a white
picture and a 1 kHz beep of the same capture time), and bench_e2e_avsync playing it as the
window program does. The sink's monitor is recorded with parec through a pipe, each piece
stamped as it arrives: a sample is heard at  T0 + index / rate,  T0 the median of
(arrival - index / rate) over the pieces, so the figure is good to about the monitor's
10 ms pieces. Offset = beep heard - white picture shown, per mark; sound latency = beep
heard - the beep's last byte sent by the simulator.
"""
import os
import shutil
import signal
import socket
import statistics
import subprocess
import tempfile
import threading
import time

import table

RATE = 8000
BEEP_LEVEL = 1500  # the beep peaks near 9000; silence is 0
GOAL_EARLY, GOAL_LATE, GOAL_LATENCY = -45.0, 60.0, 120.0


def now_us():
    return time.monotonic_ns() // 1000


class SoundServer:
    """pulseaudio -n with a null sink held suspended until the recorder is connected: a sink
    that starts with nobody asking for a short latency renders its first 2 s at once."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tarvo-avsync-pa.")
        self.socket = os.path.join(self.dir, "native")
        os.mkdir(os.path.join(self.dir, "rt"), 0o700)
        with open(os.path.join(self.dir, "default.pa"), "w") as f:
            f.write("load-module module-null-sink sink_name=test_null rate=48000 channels=2\n"
                    "set-default-sink test_null\nsuspend-sink test_null 1\n"
                    "load-module module-native-protocol-unix socket=%s auth-anonymous=1\n" % self.socket)
        self.alsa_config = os.path.join(self.dir, "asound.conf")
        with open(self.alsa_config, "w") as f:
            f.write('pcm.default { type pulse server "unix:%s" }\n'
                    'ctl.default { type pulse server "unix:%s" }\n' % (self.socket, self.socket))
        self.env = {"HOME": self.dir, "XDG_RUNTIME_DIR": os.path.join(self.dir, "rt"),
                    "PATH": "/usr/bin:/bin", "LANG": "C"}
        self.daemon = self.recorder = None
        self.pieces = []  # of the current recording: (samples so far, arrival in µs)
        self.samples = bytearray()
        self.start()

    def start(self):
        """Starts the daemon; returns when it takes connections (µs)."""
        self.daemon = subprocess.Popen(
            ["pulseaudio", "-n", "-F", os.path.join(self.dir, "default.pa"), "--daemonize=no",
             "--exit-idle-time=-1", "--use-pid-file=no", "--realtime=no", "--high-priority=no",
             "--log-target=file:" + os.path.join(self.dir, "pa.log")],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            s = socket.socket(socket.AF_UNIX)
            try:
                s.connect(self.socket)
                return now_us()
            except OSError:
                time.sleep(0.005)
            finally:
                s.close()
        self.stop()
        raise RuntimeError("pulseaudio did not start")

    def kill(self):
        """The server goes away at once, as a crash; its recorder with it."""
        for p in (self.daemon, self.recorder):
            if p and p.poll() is None:
                p.kill()
                p.wait()

    def pactl(self, *args):
        return subprocess.run(["pactl", "--server=unix:" + self.socket] + list(args), env=self.env,
                              capture_output=True, text=True, timeout=10).stdout

    def record(self):
        self.pieces, self.samples = [], bytearray()
        self.recorder = subprocess.Popen(
            ["parec", "--server=unix:" + self.socket, "--device=test_null.monitor", "--rate=%d" % RATE,
             "--channels=1", "--format=s16le", "--latency-msec=10"],
            env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        threading.Thread(target=self._read, args=(self.recorder, self.pieces, self.samples),
                         daemon=True).start()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not self.pactl("list", "short", "source-outputs").strip():
            time.sleep(0.01)
        self.pactl("suspend-sink", "test_null", "0")

    @staticmethod
    def _read(recorder, pieces, samples):
        fd = recorder.stdout.fileno()
        while True:
            chunk = os.read(fd, 320)
            t = now_us()
            if not chunk:
                return
            samples += chunk
            pieces.append((len(samples) // 2, t))

    def heard_times(self, quiet=RATE // 2):
        """The moments sound began to be heard after `quiet` samples of silence, in µs."""
        pieces = list(self.pieces)
        if not pieces:
            return []
        t0 = statistics.median(t - n * 1e6 / RATE for n, t in pieces)
        n = pieces[-1][0]
        s = memoryview(bytes(self.samples[:2 * n])).cast("h")
        onsets, quiet_since = [], -quiet - 1
        for i in range(n):
            if abs(s[i]) > BEEP_LEVEL:
                if i - quiet_since > quiet:
                    onsets.append(t0 + i * 1e6 / RATE)
                quiet_since = i
        return onsets

    def stop(self):
        for p in (self.recorder, self.daemon):
            if p and p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def _pair(times, marks, window_us):
    """{capture ms: time} for each time, by the latest mark sent before it."""
    out = {}
    for t in times:
        best = None
        for m in marks:
            if m["us"] <= t and t - m["us"] < window_us and (best is None or m["us"] > best["us"]):
                best = m
        if best is not None:
            out.setdefault(best["capture_ms"], t)
    return out


class Playing:
    """A sound server recording, a simulator with the given sound, and bench_e2e_avsync
    playing it through the server; everything ends with the block."""

    def __init__(self, build, work, sim_class, password, sound, sim_args=()):
        self.driver = os.path.join(build, "bench/e2e/bench_e2e_avsync")
        self.build, self.work, self.sim_class, self.password, self.sound = build, work, sim_class, password, sound
        self.sim_args = list(sim_args)
        self.trace = os.path.join(work, "avsync-%s-white.txt" % sound)

    @staticmethod
    def Missing(build):
        """What this run needs and does not have, or ""."""
        tools = [t for t in ("pulseaudio", "parec", "pactl") if not shutil.which(t)]
        if not os.path.exists(os.path.join(build, "bench/e2e/bench_e2e_avsync")):
            tools.insert(0, "bench_e2e_avsync")
        return ("skipped: needs " + ", ".join(tools)) if tools else ""

    def __enter__(self):
        self.server = SoundServer()
        try:
            self.sim = self.sim_class(self.build, self.work,
                                      ["--sound", self.sound, "--channels", "1"] + self.sim_args)
        except Exception:
            self.server.stop()
            raise
        self.server.record()
        return self

    def play(self, seconds):
        """The player, started for `seconds`; wait() on it."""
        env = dict(os.environ, ALSA_CONFIG_PATH=self.server.alsa_config, TARVO_PASSWORD=self.password)
        return subprocess.Popen([self.driver, "--port", str(self.sim.port), "--seconds", str(seconds),
                                 "--trace", self.trace],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def __exit__(self, *exc):
        self.sim.stop()
        self.server.stop()


def _pct(values, p):
    s = sorted(values)
    return s[min(len(s) - 1, int(round(p * (len(s) - 1))))]


def _play_sync(build, work, seconds, sim_class, password, sim_args=()):
    """One run of the sync sound: (times heard, marks, pictures shown, simulator events)."""
    with Playing(build, work, sim_class, password, "sync", sim_args) as run:
        run.play(seconds).wait(seconds + 60)
        time.sleep(0.5)
        heard = run.server.heard_times()
        events = run.sim.events()
        trace = run.trace
    with open(trace) as f:
        shown = [int(line) for line in f if line.strip()]
    return heard, [e for e in events if e.get("ev") == "mark"], shown, events


def Measure(build, work, seconds, rows, sim_class, password):
    missing = Playing.Missing(build)
    if missing:
        rows.append(table.Row("audio/video offset median", "ms", None, None, "-45..+60", None, missing))
        return None
    heard, marks, shown, _ = _play_sync(build, work, seconds, sim_class, password)
    video = [m for m in marks if m["kind"] == "video"]
    audio = [m for m in marks if m["kind"] == "audio"]
    first = min((m["capture_ms"] for m in marks), default=0)
    shown_at = _pair(shown, video, 1e6)
    heard_at = _pair(heard, audio, 2e6)
    sent_audio = {m["capture_ms"]: m["us"] for m in audio}
    sent_video = {m["capture_ms"]: m["us"] for m in video}
    # The first seconds are the sound path filling up; they are left out.
    keep = [c for c in sorted(set(shown_at) & set(heard_at)) if c - first >= 3000]
    offsets = [(heard_at[c] - shown_at[c]) / 1000.0 for c in keep]
    sound = [(heard_at[c] - sent_audio[c]) / 1000.0 for c in keep]
    picture = [(shown_at[c] - sent_video[c]) / 1000.0 for c in keep]
    note = "%d marks of %d, through PulseAudio's null sink" % (len(keep), len(video))
    if not offsets:
        rows.append(table.Row("audio/video offset median", "ms", None, None, "-45..+60", False,
                              "no mark both seen and heard (%d shown, %d heard)" % (len(shown), len(heard))))
        return None
    med = statistics.median(offsets)
    lo, hi = _pct(offsets, 0.05), _pct(offsets, 0.95)
    rows.append(table.Row("audio/video offset median", "ms", med, None, "-45..+60",
                          GOAL_EARLY <= med <= GOAL_LATE, "beep heard - white shown; " + note, ratio=False))
    rows.append(table.Row("audio/video offset spread p5..p95", "ms", hi - lo, None, "in goal",
                          GOAL_EARLY <= lo and hi <= GOAL_LATE, "p5 %.0f, p95 %.0f" % (lo, hi), ratio=False))
    lat = statistics.median(sound)
    rows.append(table.Row("sound latency, arrival to heard", "ms", lat, None, "<= 120", lat <= GOAL_LATENCY,
                          "median; p95 %.0f" % _pct(sound, 0.95), ratio=False))
    rows.append(table.Row("  picture latency, arrival to shown", "ms", statistics.median(picture), None, "",
                          None, "the same marks' white pictures", ratio=False))
    return {"offsets": offsets, "sound": sound, "picture": picture}


def MeasureStall(build, work, rows, sim_class, password, after_s=15.0, stall_s=1.0, seconds=35.0,
                 sim_args=(), label=""):
    """The simulator stops sending for stall_s, then sends what it held back at once (a link
    that hung). The figure: from the end of the stall to the first mark from which every
    offset is in the goal again."""
    name = "offset back in goal after a %g s stall%s" % (stall_s, label)
    missing = Playing.Missing(build)
    if missing:
        rows.append(table.Row(name, "ms", None, None, "<= 5000", None, missing))
        return None
    heard, marks, shown, events = _play_sync(build, work, seconds, sim_class, password,
                                             ["--stall-after", str(after_s), "--stall-for", str(stall_s)] +
                                             list(sim_args))
    ends = [e["t"] * 1000 for e in events if e.get("ev") == "fault_stall_end"]
    video = [m for m in marks if m["kind"] == "video"]
    shown_at = _pair(shown, video, 1e6)
    heard_at = _pair(heard, [m for m in marks if m["kind"] == "audio"], 2e6)
    if not ends:
        rows.append(table.Row(name, "ms", None, None, "<= 5000", False, "the simulator did not stall"))
        return None
    end = max(ends)
    after = [c for c in sorted(set(shown_at) & set(heard_at)) if shown_at[c] >= end]
    offsets = [(heard_at[c] - shown_at[c]) / 1000.0 for c in after]
    back = None
    for i, c in enumerate(after):
        if all(GOAL_EARLY <= o <= GOAL_LATE for o in offsets[i:]):
            back = (shown_at[c] - end) / 1000.0
            break
    worst = max(offsets, key=abs) if offsets else None
    sent_audio = {m["capture_ms"]: m["us"] for m in marks if m["kind"] == "audio"}
    late = [(heard_at[c] - sent_audio[c]) / 1000.0 for c in after if c in sent_audio]
    note = "%d marks after the stall; worst offset %s ms; sound latency after it, median %s ms" % (
        len(after), "-" if worst is None else "%.0f" % worst, "%.0f" % statistics.median(late) if late else "-")
    rows.append(table.Row(name, "ms", back, None, "<= 5000", back is not None and back <= 5000 and len(after) >= 3,
                          note, ratio=False))
    return back


def MeasureRestart(build, work, rows, sim_class, password, down_s):
    """A steady tone; the server is killed, comes back after down_s, and the time from its
    return to the tone heard again is the figure."""
    name = "sound back %.0f s after a sound-server crash" % down_s
    missing = Playing.Missing(build)
    if missing:
        rows.append(table.Row(name, "ms", None, None, "<= 2000", None, missing))
        return None
    back = None
    with Playing(build, work, sim_class, password, "tone") as run:
        server = run.server
        player = run.play(down_s + 12)
        time.sleep(4)
        playing = bool(server.heard_times())
        server.kill()
        time.sleep(down_s)
        up = server.start()
        server.record()
        deadline = time.monotonic() + 8
        while time.monotonic() < deadline and back is None:
            time.sleep(0.05)
            heard = server.heard_times()
            if heard:
                back = (heard[0] - up) / 1000.0
        player.wait(down_s + 30)
    note = "PulseAudio killed, started again after %.1f s; pause 0.25 s doubling to 1.5 s" % down_s
    if not playing:
        note = "no sound before the crash"
    rows.append(table.Row(name, "ms", back, None, "<= 2000", playing and back is not None and back <= 2000,
                          note, ratio=False))
    return back


def MeasureTone(build, work, seconds, rows, sim_class, password):
    """The simulator's steady tone through the server for `seconds`: its pitch and the
    longest gap (10 ms windows far below the tone's level)."""
    missing = Playing.Missing(build)
    if missing:
        rows.append(table.Row("tone gaps over %.0f s" % seconds, "ms", None, None, "0", None, missing))
        return None
    with Playing(build, work, sim_class, password, "tone") as run:
        run.play(seconds + 3).wait(seconds + 60)
        n = len(run.server.samples) // 2
        s = memoryview(bytes(run.server.samples[:2 * n])).cast("h")
    start = next((i for i in range(n) if abs(s[i]) > BEEP_LEVEL), None)
    end = (start or 0) + int(seconds * RATE)
    if start is None or end > n:
        rows.append(table.Row("tone gaps over %.0f s" % seconds, "ms", None, None, "0", False,
                              "not %.0f s of tone heard" % seconds))
        return None
    crossings = sum(1 for i in range(start + 1, end) if (s[i - 1] < 0) != (s[i] < 0))
    win = RATE // 100
    levels = [sum(v * v for v in s[a:a + win]) / win for a in range(start, end - win + 1, win)]
    loud = sorted(levels)[len(levels) // 2]
    gap = longest = 0
    for lv in levels:
        gap = gap + 10 if lv < loud / 16 else 0  # a quarter of the tone's amplitude
        longest = max(longest, gap)
    pitch = crossings / 2.0 / seconds
    rows.append(table.Row("tone pitch over %.0f s" % seconds, "Hz", pitch, 440.0, "440 +- 4", abs(pitch - 440) <= 4,
                          "the simulator's tone, as sent", ratio=False))
    rows.append(table.Row("tone gaps over %.0f s, longest" % seconds, "ms", float(longest), None, "0", longest == 0,
                          "10 ms windows below a quarter of the tone's level", ratio=False))
    return pitch, longest
