"""The per-part benchmarks under bench/, each next to the peer it measures in the same
binary, as rows of the one table (ratio: our time over the peer's, lower is better)."""
import json
import os
import subprocess
import tempfile

import table

# binary, (ours, peer, figure, how to read it)
PAIRS = [
    ("framing/bench_framing", [("BM_Feed", "BM_Memcpy", "framing: cut packets", "time")]),
    ("stream_parser/bench_stream_parser", [
        ("BM_ParseZkav", "BM_MemcpyZkav", "stream parser: ZKAV", "time"),
        ("BM_ParseStartCode", "BM_MemcpyStartCode", "stream parser: start codes", "time")]),
    ("voxdec/bench_voxdec", [
        ("decode/G711A/voxdec", "decode/G711A/libavcodec", "voxdec: G.711 A-law", "time"),
        ("decode/G711U/voxdec", "decode/G711U/libavcodec", "voxdec: G.711 mu-law", "time"),
        ("decode/IMA/voxdec", "decode/IMA/libavcodec", "voxdec: IMA ADPCM", "time"),
        ("decode/PCM/voxdec", "decode/PCM/libavcodec", "voxdec: PCM", "time")]),
    ("yuv_to_rgb/bench_yuv_to_rgb", [
        ("BM_Player/352/288", "BM_SwscaleDefault/352/288", "YUV to BGR24 CIF", "time"),
        ("BM_Player/704/576", "BM_SwscaleDefault/704/576", "YUV to BGR24 D1", "time"),
        # Converted and scaled to the screen in one pass (what the player does) against
        # converting at full size and then scaling (what the grid did).
        ("BM_ScaledOnePass/1920/1080/640/360", "BM_ScaledConvertThenScale/1920/1080/640/360",
         "1080p shown at 640x360", "time"),
        ("BM_ScaledOnePass/1280/720/320/200", "BM_ScaledConvertThenScale/1280/720/320/200",
         "720p shown in a 320x200 tile", "time"),
        ("BM_ScaledOnePass/3840/2160/1280/720", "BM_ScaledConvertThenScale/3840/2160/1280/720",
         "2160p shown at 1280x720", "time")]),
    ("devsim/bench_devsim", [("BM_ReplaySecond/zkav", "BM_MemcpySecond", "devsim: one second replayed", "time")]),
    ("app/bench_app", [
        ("BM_PresentToVideoView/352/288", "BM_MemcpyPeer/352/288", "window: hand a CIF picture over", "time"),
        ("BM_PaintCachedFrame/480/640", "BM_ComposeFramePeer/480/640", "window: paint the frame", "time")]),
    ("media_delivery/bench_media_delivery", [
        ("BM_ClientDelivery/iterations:1", "BM_PlainRecv/iterations:1", "device client: CPU per MB", "cpu_s_per_MB")]),
    ("player_pipeline/bench_player_pipeline", [
        ("BM_PlayerPipeline/0/iterations:1/manual_time", "BM_FfmpegCommand/iterations:1/manual_time",
         "player pipeline: CPU for the stream", "time")]),
]


TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def _value(bench, how):
    """Nanoseconds per iteration (CPU time, or the benchmark's own manual time), or a counter."""
    if how == "time":
        t = bench["real_time"] if "manual_time" in bench["name"] else bench["cpu_time"]
        return t * TO_NS.get(bench.get("time_unit", "ns"), 1.0)
    return bench.get(how)


def Run(build, short=True):
    rows = []
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    if short:
        env.setdefault("TARVO_PIPELINE_SECONDS", "10")
        env.setdefault("TARVO_BENCH_IDLE_S", "3")
    for binary, pairs in PAIRS:
        path = os.path.join(build, "bench", binary)
        if not os.path.exists(path):
            for _, _, figure, _ in pairs:
                rows.append(table.Row(figure, "ratio", None, None, "", None, "not built"))
            continue
        with tempfile.NamedTemporaryFile(suffix=".json") as out:
            args = [path, "--benchmark_out=" + out.name, "--benchmark_out_format=json"]
            if short:
                args.append("--benchmark_min_time=0.2")
            try:
                subprocess.run(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               timeout=900)
                with open(out.name) as f:
                    found = {b["name"]: b for b in json.load(f).get("benchmarks", [])
                             if b.get("run_type", "iteration") == "iteration"}
            except (OSError, ValueError, subprocess.TimeoutExpired):
                found = {}
        for ours, peer, figure, how in pairs:
            a, b = found.get(ours), found.get(peer)
            if how == "time" and a and b and a.get("bytes_per_second") and b.get("bytes_per_second"):
                # Both count bytes: compare per byte, whatever each iteration holds.
                rows.append(table.Row(figure, "ns/kB", 1e12 / a["bytes_per_second"],
                                      1e12 / b["bytes_per_second"], "", None, peer))
                continue
            unit = "s/MB" if how != "time" else "ns"
            rows.append(table.Row(figure, unit, _value(a, how) if a else None,
                                  _value(b, how) if b else None, "", None, peer))
    return rows
