"""The sub to main stream switch: frames without a picture and time to the full picture.

bench_switch_driver plays channel 1's sub stream, then asks for the main one, many times:
through the stream switch (the sub stream's picture stays until the main stream's first),
and, as the peer, the plain way (view cleared, sub stopped, main started). The simulator
joins its streams live (a new stream starts wherever the encoder is, as a camera's does),
so the main stream's first picture waits for its next key frame: the goal is one key
frame interval, plus the one frame period the key frame itself takes to come and be
shown (a switch asked for just after a key frame cannot do better). The camera rows do the same against GStreamer's RTSP server (/h264 and
/sub of tests/rtsp/rtsp_server.py). Only 127.0.0.1 is contacted.
"""
import os
import re
import subprocess
import sys

SWITCHES = 12


def _drive(build, args):
    out = subprocess.run([os.path.join(build, "bench/switch/bench_switch_driver"), "--switches", str(SWITCHES)] + args,
                         capture_output=True, text=True, timeout=600)
    m = re.search(r"^summary ([\d.]+) ([\d.]+) (\d+)$", out.stdout, re.M)
    if not m:
        raise RuntimeError("bench_switch_driver: " + (out.stderr.strip() or out.stdout.strip()))
    return float(m.group(1)), float(m.group(2)), int(m.group(3))


def _rows(rows, table, what, gop_ms, frame_ms, ours, peer):
    rows.append(table.Row("sub→main switch, %s: frames without picture" % what, "frames", ours[2], peer[2],
                          "0", ours[2] == 0, "view cleared, sub stopped, main started", ratio=False))
    bound = gop_ms + frame_ms
    rows.append(table.Row("sub→main switch, %s: to full picture, max" % what, "ms", ours[1], peer[1],
                          "<= %d GOP+1" % bound, ours[1] <= bound, "the same, plain switch"))
    rows.append(table.Row("sub→main switch, %s: to full picture, median" % what, "ms", ours[0], peer[0],
                          "-", None, "the same, plain switch"))


def Measure(e2e, build, work, rows):
    import table
    fps, gop = 25, 50
    sim = e2e.Sim(build, work, ["--sub-size", "176x144", "--join", "live", "--fps", str(fps), "--gop", str(gop)])
    try:
        args = ["--port", str(sim.port), "--fps", str(fps)]
        ours = _drive(build, args)
        peer = _drive(build, args + ["--naive"])
        _rows(rows, table, "recorder", gop * 1000 // fps, 1000 // fps, ours, peer)
    finally:
        sim.stop()

    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "rtsp", "rtsp_server.py")
    cam_gop = 25
    server = subprocess.Popen(["/usr/bin/python3", script, "--gop", str(cam_gop), "--fps", str(fps)],
                              stdout=subprocess.PIPE, text=True)
    try:
        line = server.stdout.readline().strip()
        if not line.startswith("rtsp://"):
            print("switch: no RTSP server, camera rows left out", file=sys.stderr)
            return
        args = ["--main-url", line + "/h264", "--sub-url", line + "/sub", "--fps", str(fps)]
        ours = _drive(build, args)
        peer = _drive(build, args + ["--naive"])
        _rows(rows, table, "camera", cam_gop * 1000 // fps, 1000 // fps, ours, peer)
    finally:
        server.kill()
        server.wait()
