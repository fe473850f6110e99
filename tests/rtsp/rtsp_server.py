#!/usr/bin/python3
"""A real RTSP server for the tests: GStreamer's rtsp-server on 127.0.0.1.

Mounts: /h264 (H.264 CIF + G.711 A-law), /h264aac (H.264 + AAC), /h264opus (H.264 + Opus), /h265, /mjpeg, /sub
(H.264 QCIF). Prints "rtsp://127.0.0.1:PORT" once it listens, then serves until killed.
"""
import argparse
import sys

import gi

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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--user", default="")
    ap.add_argument("--password", default="")
    ap.add_argument("--basic", action="store_true", help="Basic instead of Digest")
    ap.add_argument("--cert", default="", help="PEM file with certificate and key: rtsps")
    ap.add_argument("--fps", type=int, default=25)
    ap.add_argument("--gop", type=int, default=25)
    args = ap.parse_args()

    Gst.init(None)
    srv = GstRtspServer.RTSPServer()
    srv.set_address("127.0.0.1")
    srv.set_service(str(args.port))
    mounts = {
        "/h264": VIDEO.format(pattern="ball", w=352, h=288, fps=args.fps) + H264.format(gop=args.gop) + ALAW,
        "/h264aac": VIDEO.format(pattern="ball", w=352, h=288, fps=args.fps) + H264.format(gop=args.gop) + AAC,
        "/h264opus": VIDEO.format(pattern="ball", w=352, h=288, fps=args.fps) + H264.format(gop=args.gop) + OPUS,
        "/h265": VIDEO.format(pattern="smpte", w=352, h=288, fps=args.fps) + H265.format(gop=args.gop),
        "/mjpeg": VIDEO.format(pattern="smpte", w=352, h=288, fps=args.fps) + MJPEG,
        "/sub": VIDEO.format(pattern="ball", w=176, h=144, fps=args.fps) + H264.format(gop=args.gop),
    }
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
    print("%s://127.0.0.1:%d" % (scheme, srv.get_bound_port()), flush=True)
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
