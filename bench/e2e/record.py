"""Recording figures (scripts/bench --only record, or part of the whole run).

  cpu       tarvo-cli watch with --record FILE.mkv against the same watch without it: the
            processor time recording adds, in per cent (goal <= 3 %)
  files     H.264 + A-law and MPEG-4 + u-law channels with the simulator's sync marks
            (--sound sync), recorded for `seconds`: the length libavformat reports against
            the time recorded (the span the simulator sent the recorded pictures in), the
            pictures that fail to decode (ffmpeg -i FILE -f null - as well), the largest
            distance of a beep from its white picture
  kill      tarvo-cli watch --record killed with SIGKILL at a random moment, `kills` times:
            how far before the cut the file stops playing (goal <= 1.5 s)

Only 127.0.0.1 is contacted. The probe is bench_record_probe (libavformat + libavcodec).
"""
import json
import os
import random
import signal
import subprocess
import time

import table


def probe(build, path):
    out = subprocess.run([os.path.join(build, "bench/e2e/bench_record_probe"), path],
                         capture_output=True, text=True, timeout=120)
    try:
        return json.loads(out.stdout)
    except ValueError:
        return {"opened": False}


def stream(report, kind):
    for s in report.get("streams", []):
        if s["type"] == kind:
            return s
    return None


def ffmpeg_decode_errors(path):
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"],
                       capture_output=True, text=True, timeout=300)
    return len([l for l in r.stderr.splitlines() if l.strip()]) + (1 if r.returncode else 0)


def watch_args(e2e, build, sim, channel, seconds, extra=()):
    return [os.path.join(build, "cli/tarvo-cli"), "watch", "--host", "127.0.0.1", "--port",
            str(sim.port), "--user", "admin", "--channel", str(channel), "--seconds",
            str(seconds)] + list(extra)


def env_of(e2e, work):
    return dict(os.environ, TARVO_PASSWORD=e2e.PASSWORD, XDG_CONFIG_HOME=os.path.join(work, "config"))


def measure_cpu(e2e, build, work, seconds, rows):
    sim = e2e.Sim(build, work)
    cpu = {"watch": [], "record": []}
    own = []  # (recorder thread, whole process) of each recording run
    try:
        # Alternating runs, each the same length: the machine's other load falls on both.
        for rep in range(2):
            for who in ("watch", "record"):
                extra = []
                if who == "record":
                    extra = ["--record", os.path.join(work, "cpu-%d.mkv" % rep)]
                m = e2e.Measured(watch_args(e2e, build, sim, 1, seconds + 30, extra), env=env_of(e2e, work))
                time.sleep(3)
                by_name = _cpu_by_thread_name(m, seconds)
                cpu[who].append(sum(by_name.values()))
                if who == "record":
                    own.append((by_name.get("recorder", 0.0), sum(by_name.values())))
                m.stop()
    finally:
        sim.stop()
    plain, rec = min(cpu["watch"]), min(cpu["record"])
    added = (rec - plain) / plain * 100.0 if plain > 0 else float("nan")
    rows.append(table.Row("cpu added by recording (Matroska)", "%", added, None, "<= 3",
                          added <= 3.0, "tarvo-cli watch without --record: %.2f s/min, with: %.2f s/min"
                          % (plain * 60.0 / seconds, rec * 60.0 / seconds), ratio=False))
    # Two runs differ by more than recording costs on a busy machine; the recorder's own
    # thread, inside the recording run, is the same work measured without that noise.
    shares = [r / (t - r) * 100.0 for r, t in own if t > r]
    share = min(shares) if shares else float("nan")
    rows.append(table.Row("  cpu of the recorder's thread, share of the rest", "%", share, None, "<= 3",
                          share <= 3.0, "the same recording runs: the thread named recorder against the "
                          "process's other threads", ratio=False))


def _cpu_by_thread_name(m, seconds, step=0.1):
    """Processor seconds of the next `seconds` per thread name, as Measured.cpu_over counts."""
    first = {tid: v for tid, v in m.sample_tids().items()}
    last = dict(first)
    end = time.monotonic() + seconds
    while True:
        last.update(m.sample_tids())
        if time.monotonic() >= end:
            break
        time.sleep(min(step, max(end - time.monotonic(), 0)))
    out = {}
    for tid, (name, c, _) in last.items():
        out[name] = out.get(name, 0.0) + c - (first[tid][1] if tid in first else 0.0)
    return out


def measure_files(e2e, build, work, seconds, rows):
    sim = e2e.Sim(build, work, ["--sound", "sync", "--gop", "25",
                                "--per-channel", "2:codec=mpeg4,fps=15,audio=ulaw,gop=15"])
    try:
        for channel, name, fps in ((1, "H.264 + A-law", 25), (2, "MPEG-4 + u-law", 15)):
            path = os.path.join(work, "rec-%d.mkv" % channel)
            before = set(sim.sent_by_conn())
            m = e2e.Measured(watch_args(e2e, build, sim, channel, seconds, ["--record", path]),
                             env=env_of(e2e, work))
            m.wait(seconds + 60)
            report = probe(build, path)
            v, a = stream(report, "video"), stream(report, "audio")
            if not report.get("opened") or not v:
                rows.append(table.Row("recording %s" % name, "", "no file", None, "", False))
                continue
            # The span the simulator sent the recorded pictures in: from the first key frame
            # after the stream opened to the last picture, plus one picture's time.
            sent = [s for c, s in sim.sent_by_conn().items() if c not in before]
            frames = sorted(max(sent, key=len)) if sent else []
            first = next((i for i, f in enumerate(frames) if f[2]), 0)
            frames = frames[first:first + v["packets"]]
            recorded = (frames[-1][1] - frames[0][1]) / 1e6 + 1.0 / fps if frames else float("nan")
            err = abs(report["duration"] - recorded) / recorded * 100.0
            rows.append(table.Row("recording %s: length against time recorded" % name, "%", err, None,
                                  "<= 2", err <= 2.0, "ffprobe %.2f s, recorded %.2f s" %
                                  (report["duration"], recorded), ratio=False))
            bad = v["errors"] + (v["packets"] - v["decoded"]) + ffmpeg_decode_errors(path)
            rows.append(table.Row("recording %s: pictures that do not decode" % name, "", bad, None,
                                  "0", bad == 0, "%d pictures; ffmpeg -f null errors included" % v["packets"],
                                  ratio=False))
            offsets = []
            for w in v["marks"]:
                near = [b - w for b in (a["marks"] if a else [])]
                if near:
                    offsets.append(min(near, key=abs))
            worst = max((abs(o) for o in offsets), default=float("nan"))
            rows.append(table.Row("recording %s: beep minus white picture, worst" % name, "ms",
                                  worst * 1000.0, None, "<= 40", worst <= 0.040,
                                  "%d marks, each %s ms" % (len(offsets), ", ".join("%+.0f" % (o * 1000) for o in offsets)),
                                  ratio=False))
    finally:
        sim.stop()


def measure_kills(e2e, build, work, kills, rows):
    sim = e2e.Sim(build, work, ["--gop", "25"])
    short = []
    try:
        for i in range(kills):
            path = os.path.join(work, "killed-%d.mkv" % i)
            proc = subprocess.Popen(watch_args(e2e, build, sim, 1, 120, ["--record", path]),
                                    env=env_of(e2e, work), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                    text=True)
            line = proc.stdout.readline()  # "Buffering now...": before the first picture
            start = time.monotonic()
            time.sleep(1.0 + random.random() * 6.0)
            cut = time.monotonic() - start
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            report = probe(build, path)
            v = stream(report, "video")
            last = v["last"] if v else 0.0
            short.append(cut - last)
            if not line:
                short[-1] = float("inf")
    finally:
        sim.stop()
    worst = max(short) if short else float("nan")
    ok = sum(1 for s in short if s <= 1.5)
    rows.append(table.Row("kill -9 while recording: played short of the cut, worst of %d" % kills, "s",
                          worst, None, "<= 1.5", worst <= 1.5,
                          "%d of %d within 1.5 s; cut counted from \"Buffering now...\"" % (ok, kills),
                          ratio=False))


def Measure(e2e, build, work, seconds, rows, kills=20):
    measure_cpu(e2e, build, work, seconds, rows)
    measure_files(e2e, build, work, seconds, rows)
    measure_kills(e2e, build, work, kills, rows)
