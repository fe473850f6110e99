#!/usr/bin/python3
"""A real RTSP server for the tests: GStreamer's rtsp-server on 127.0.0.1 (or --address).

Mounts: /h264 (H.264 CIF + G.711 A-law), /h264aac (H.264 + AAC), /h264opus (H.264 + Opus),
/h265, /mjpeg, /sub (H.264 QCIF); with --cameras N also /cam1 ... /camN (H.264 CIF each);
with --marks FILE also /marks: H.264 CIF pictures of one flat colour each whose level says
the picture's number modulo 16 (marks.py), and FILE gets one "<number> <CLOCK_MONOTONIC us>"
line per picture as it is captured, for measuring capture to shown. Prints
"rtsp://127.0.0.1:PORT" once it listens, then serves until killed.
"""
import argparse
import sys
import threading
import time

import gi

import marks as markpics

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
gi.require_version("GstRtsp", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

VIDEO = "videotestsrc is-live=true pattern={pattern} ! video/x-raw,format=I420,width={w},height={h},framerate={fps}/1 ! "
H264 = "x264enc tune=zerolatency speed-preset=ultrafast key-int-max={gop} bitrate=600 ! rtph264pay name=pay0 pt=96"
H265 = "x265enc tune=zerolatency speed-preset=ultrafast key-int-max={gop} bitrate=600 ! rtph265pay name=pay0 pt=96"
MJPEG = "videoconvert ! video/x-raw,format=I420 ! jpegenc quality=60 ! rtpjpegpay name=pay0 pt=26"
ALAW = (" audiotestsrc is-live=true wave=sine freq=440 ! audio/x-raw,rate=8000,channels=1 ! alawenc ! "
        "rtppcmapay name=pay1")
AAC = (" audiotestsrc is-live=true wave=sine freq=440 ! audio/x-raw,rate=16000,channels=1 ! "
       "avenc_aac ! rtpmp4gpay name=pay1 pt=97")
OPUS = (" audiotestsrc is-live=true wave=sine freq=440 ! audio/x-raw,rate=48000,channels=1 ! "
        "opusenc ! rtpopuspay name=pay1 pt=98")


class Marks:
    """Pushes the mark pictures at the frame rate into the /marks media's appsrc, logging
    when each was captured."""

    def __init__(self, path, fps):
        self.log = open(path, "a", buffering=1)
        self.fps = fps
        self.frames = [markpics.Frame(k) for k in range(markpics.MARKS)]
        self.seq = 0

    def configure(self, factory, media):
        src = media.get_element().get_by_name("marks")
        threading.Thread(target=self.push, args=(src,), daemon=True).start()

    def push(self, src):
        t0 = time.monotonic()
        n = 0
        while True:
            delay = t0 + n / self.fps - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            buf = Gst.Buffer.new_wrapped(self.frames[self.seq % markpics.MARKS])
            us = time.monotonic_ns() // 1000
            if src.emit("push-buffer", buf) != Gst.FlowReturn.OK:
                return
            self.log.write("%d %d\n" % (self.seq, us))
            self.seq += 1
            n += 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--address", default="127.0.0.1", help="e.g. one that exists only in a test's network namespace")
    ap.add_argument("--user", default="")
    ap.add_argument("--password", default="")
    ap.add_argument("--basic", action="store_true", help="Basic instead of Digest")
    ap.add_argument("--cert", default="", help="PEM file with certificate and key: rtsps")
    ap.add_argument("--fps", type=int, default=25)
    ap.add_argument("--gop", type=int, default=25)
    ap.add_argument("--marks", default="", help="serve /marks and log its capture times here")
    ap.add_argument("--cameras", type=int, default=0, help="also /cam1 ... /camN: H.264 CIF each, as N cameras")
    args = ap.parse_args()

    Gst.init(None)
    srv = GstRtspServer.RTSPServer()
    srv.set_address(args.address)
    srv.set_service(str(args.port))
    mounts = {
        "/h264": VIDEO.format(pattern="ball", w=352, h=288, fps=args.fps) + H264.format(gop=args.gop) + ALAW,
        "/h264aac": VIDEO.format(pattern="ball", w=352, h=288, fps=args.fps) + H264.format(gop=args.gop) + AAC,
        "/h264opus": VIDEO.format(pattern="ball", w=352, h=288, fps=args.fps) + H264.format(gop=args.gop) + OPUS,
        "/h265": VIDEO.format(pattern="smpte", w=352, h=288, fps=args.fps) + H265.format(gop=args.gop),
        "/mjpeg": VIDEO.format(pattern="smpte", w=352, h=288, fps=args.fps) + MJPEG,
        "/sub": VIDEO.format(pattern="ball", w=176, h=144, fps=args.fps) + H264.format(gop=args.gop),
    }
    for i in range(1, args.cameras + 1):
        mounts["/cam%d" % i] = VIDEO.format(pattern="ball", w=352, h=288, fps=args.fps) + H264.format(gop=args.gop)
    marks = None
    if args.marks:
        marks = Marks(args.marks, args.fps)
        mounts["/marks"] = ("appsrc name=marks is-live=true do-timestamp=true format=time max-buffers=1 leaky-type=downstream "
                            "caps=video/x-raw,format=I420,width=%d,height=%d,framerate=%d/1 ! " %
                            (markpics.WIDTH, markpics.HEIGHT, args.fps) + H264.format(gop=args.gop))
    auth = None
    if args.user:
        auth = GstRtspServer.RTSPAuth()
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC if args.basic else GstRtsp.RTSPAuthMethod.DIGEST)
        token = GstRtspServer.RTSPToken()
        token.set_string("media.factory.role", "user")
        if args.basic:
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
        else:
            auth.add_digest(args.user, args.password, token)
    if args.cert:
        if auth is None:
            auth = GstRtspServer.RTSPAuth()
            token = GstRtspServer.RTSPToken()
            token.set_string("media.factory.role", "user")
            auth.set_default_token(token)
        from gi.repository import Gio
        auth.set_tls_certificate(Gio.TlsCertificate.new_from_file(args.cert))
    for path, launch in mounts.items():
        f = GstRtspServer.RTSPMediaFactory()
        f.set_shared(True)
        f.set_launch("( " + launch + " )")
        if path == "/marks":
            f.connect("media-configure", marks.configure)
        if auth is not None:
            f.add_role_from_structure(Gst.Structure.new_from_string(
                "user, media.factory.access=(boolean)true, media.factory.construct=(boolean)true"))
        srv.get_mount_points().add_factory(path, f)
    if auth is not None:
        srv.set_auth(auth)
    if srv.attach(None) == 0:
        print("cannot listen", file=sys.stderr, flush=True)
        return 1
    scheme = "rtsps" if args.cert else "rtsp"
    print("%s://%s:%d" % (scheme, args.address, srv.get_bound_port()), flush=True)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
