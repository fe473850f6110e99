"""The mark pictures of the test RTSP server's /marks: each one flat colour whose level
says its number modulo MARKS, readable from one pixel of whatever shows it, at any size
and place. Shared by the server (rtsp_server.py) and the benchmarks that read them."""

MARKS = 16
WIDTH, HEIGHT = 352, 288


def Frame(k):
    """I420 picture k of the loop: a purple tint (so that a window's own grey or black never
    reads as one) with the luma stepping 10 per number."""
    y = bytes([40 + 10 * k]) * (WIDTH * HEIGHT)
    u = bytes([128]) * (WIDTH * HEIGHT // 4)
    v = bytes([160]) * (WIDTH * HEIGHT // 4)
    return y + u + v


def Level(r, g, b):
    """The loop number of a shown RGB pixel of a mark picture, or None when it is not one."""
    if r - g < 40 or b - g < 10:
        return None
    k = int(round(g / 11.67))
    return k if 0 <= k < MARKS else None
