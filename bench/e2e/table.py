"""One table of figures: ours, the peer's, their ratio, the goal, and whether it is met.

The format is stable so runs can be compared with diff: a header line, then one row per
figure, columns separated by " | ", numbers with fixed decimals, "-" where nothing applies.
"""
import math


class Row:
    def __init__(self, name, unit, ours, peer, goal="", ok=None, peer_name="", ratio=True):
        self.name, self.unit, self.ours, self.peer = name, unit, ours, peer
        self.goal, self.ok, self.peer_name = goal, ok, peer_name
        self.has_ratio = ratio  # False for differences, where a quotient means nothing

    def ratio(self):
        if not self.has_ratio or not _num(self.ours) or not _num(self.peer) or self.peer == 0:
            return None
        return self.ours / self.peer


def _num(v):
    return isinstance(v, (int, float)) and not (isinstance(v, float) and math.isnan(v))


def _fmt(v, digits=1):
    """Fixed decimals for everyday sizes, four significant digits for very large or small."""
    if isinstance(v, str):
        return v
    if not _num(v):
        return "-"
    if v != 0 and (abs(v) >= 1e6 or abs(v) < 0.1):
        return "%.4g" % v
    return "%.*f" % (digits, v)


def Print(rows, out=None):
    import sys
    out = out or sys.stdout
    widths = (44, 7, 10, 10, 7, 13, 4)
    head = ("figure", "unit", "ours", "peer", "ratio", "goal", "ok")
    print(" | ".join(h.ljust(w) for h, w in zip(head, widths)) + " | peer", file=out)
    for r in rows:
        ok = "-" if r.ok is None else ("yes" if r.ok else "NO")
        ratio = r.ratio()
        ratio = "-" if ratio is None else ("%.2f" % ratio if abs(ratio) >= 0.01 else "%.2g" % ratio)
        cells = (r.name, r.unit, _fmt(r.ours), _fmt(r.peer), ratio, r.goal or "-", ok)
        print(" | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " | " + (r.peer_name or "-"),
              file=out)
