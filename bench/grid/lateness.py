"""The GUI thread's lateness with the grid on and the device unreachable.

The simulator runs in one network namespace, the window program's grid driver in another,
joined by a veth pair; once every tile plays, every packet of the link is dropped with
nftables (a pulled cable) and a 10 ms timer on the GUI thread is timed for the rest of the
run: the longest and the 99th-percentile lateness. The addresses exist only inside the two
namespaces, which the run makes and removes. Needs root, ip and nft; without them the row
says why. The window program runs offscreen: what is timed is its GUI thread.
"""
import json
import os
import re
import shutil
import subprocess
import time

import table

DEV, CLI, VETH_DEV, VETH_CLI = "tlate-dev", "tlate-cli", "tlate0", "tlate1"
DEV_ADDRESS, CLI_ADDRESS = "10.213.79.1", "10.213.79.2"


def _run(*args):
    return subprocess.run(list(args), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode


def _teardown():
    _run("ip", "netns", "del", DEV)
    _run("ip", "netns", "del", CLI)


def _setup():
    _teardown()
    steps = [
        ["ip", "netns", "add", DEV], ["ip", "netns", "add", CLI],
        ["ip", "link", "add", VETH_DEV, "type", "veth", "peer", "name", VETH_CLI],
        ["ip", "link", "set", VETH_DEV, "netns", DEV], ["ip", "link", "set", VETH_CLI, "netns", CLI],
        ["ip", "-n", DEV, "addr", "add", DEV_ADDRESS + "/30", "dev", VETH_DEV],
        ["ip", "-n", CLI, "addr", "add", CLI_ADDRESS + "/30", "dev", VETH_CLI],
        ["ip", "-n", DEV, "link", "set", "lo", "up"], ["ip", "-n", CLI, "link", "set", "lo", "up"],
        ["ip", "-n", DEV, "link", "set", VETH_DEV, "up"], ["ip", "-n", CLI, "link", "set", VETH_CLI, "up"],
    ]
    for s in steps:
        if _run(*s) != 0:
            return "cannot make the namespaces: " + " ".join(s)
    return ""


def _cut():
    rules = ('table inet tlate_cut {\n'
             '  chain i { type filter hook input priority 0; iifname "%s" drop; }\n'
             '  chain o { type filter hook output priority 0; oifname "%s" drop; }\n}\n') % (VETH_CLI, VETH_CLI)
    p = subprocess.run(["ip", "netns", "exec", CLI, "nft", "-f", "-"], input=rules, text=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return p.returncode == 0


def Measure(build, work, seconds, rows, tiles=4):
    name = "GUI thread lateness, grid of %d, device unreachable" % tiles
    driver = os.path.join(build, "bench/grid/bench_gui_lateness")
    why = ""
    if os.geteuid() != 0:
        why = "needs root for the network namespaces"
    elif not shutil.which("ip") or not shutil.which("nft"):
        why = "needs ip and nft"
    elif not os.path.exists(driver):
        why = "no bench_gui_lateness in this build"
    if why:
        rows.append(table.Row(name + ": max", "ms", None, None, "<= 100", None, why))
        return
    why = _setup()
    sim = drv = None
    try:
        if why:
            raise RuntimeError(why)
        sim = subprocess.Popen(["ip", "netns", "exec", DEV, os.path.join(build, "tools/devsim/tarvo-devsim"),
                                "--listen", DEV_ADDRESS, "--port", "0", "--channels", str(tiles),
                                "--size", "176x144", "--audio", "none"],
                               stdout=subprocess.PIPE, text=True)
        port = 0
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and not port:
            m = re.match(r"listening on [0-9.]+:(\d+)", sim.stdout.readline() or "")
            if m:
                port = int(m.group(1))
        if not port:
            raise RuntimeError("the simulator did not start")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_CONFIG_HOME=os.path.join(work, "lateness-config"))
        drv = subprocess.Popen(["ip", "netns", "exec", CLI, driver, "--host", DEV_ADDRESS, "--port", str(port),
                                "--tiles", str(tiles), "--seconds", str(seconds)],
                               stdout=subprocess.PIPE, text=True, env=env)
        line = drv.stdout.readline()
        if line.strip() != "playing":
            raise RuntimeError("the grid did not play: " + line.strip())
        if not _cut():
            raise RuntimeError("nft could not pull the cable")
        out, _ = drv.communicate(timeout=seconds + 90)
        result = {}
        for l in out.splitlines():
            if l.startswith("{"):
                result = json.loads(l)
        if not result:
            raise RuntimeError("no figures: " + out.strip())
        rows.append(table.Row(name + ": max", "ms", result["max_ms"], None, "<= 100",
                              result["max_ms"] <= 100, "%d ticks of 10 ms" % result["ticks"]))
        rows.append(table.Row(name + ": p99", "ms", result["p99_ms"], None, "", None, ""))
    except Exception as e:  # the row says what went wrong; the other rows go on
        rows.append(table.Row(name + ": max", "ms", None, None, "<= 100", False, str(e)))
    finally:
        for p in (drv, sim):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        _teardown()
