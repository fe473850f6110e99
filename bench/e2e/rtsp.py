"""Cameras by URL against GStreamer's RTSP server on 127.0.0.1 (tests/rtsp/rtsp_server.py):
CPU of tarvo-cli watch URL next to ffmpeg decoding and converting the same stream, the first
picture after the open next to ffmpeg's first decoded picture, and how soon the picture is
back once a server that went away for 5 s or 30 s listens again."""
import os
import signal
import statistics
import subprocess
import time

import table

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "rtsp", "rtsp_server.py")


class Server:
    def __init__(self, port=0, extra=()):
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
