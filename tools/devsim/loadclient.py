#!/usr/bin/env python3
"""Opens channels on a running tarvo-devsim (127.0.0.1 only), drains them, and reports the
simulator's processor use from /proc over the measuring time.

  tools/devsim/loadclient.py --port P --pid PID --channels 16 --seconds 30
"""
import argparse
import os
import selectors
import socket
import struct
import time


def header(cmd, length=0, sets=None):
    h = bytearray(32)
    h[0] = cmd
    h[4:8] = struct.pack('<I', length)
    for k, v in (sets or {}).items():
        h[k] = v
    return h


def read_exact(sock, n):
    data = b''
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise ConnectionError('closed')
        data += chunk
    return data


def cpu_ticks(pid):
    with open(f'/proc/{pid}/stat') as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return int(fields[11]) + int(fields[12])  # utime + stime


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--port', type=int, required=True)
    ap.add_argument('--pid', type=int, required=True)
    ap.add_argument('--channels', type=int, default=16)
    ap.add_argument('--seconds', type=float, default=30)
    ap.add_argument('--user', default='admin')
    ap.add_argument('--password', default='pelvo')
    a = ap.parse_args()

    control = socket.create_connection(('127.0.0.1', a.port))
    login = header(0xA0, 0, {3: 0x50, 24: 4, 25: 1, 30: 0xA1, 31: 0xAA})
    login[8:8 + len(a.user)] = a.user.encode()
    login[16:16 + len(a.password)] = a.password.encode()
    control.sendall(login)
    reply = read_exact(control, 32)
    if reply[0] != 0xB0 or reply[8] != 0:
        raise SystemExit('login refused')
    login_id = struct.unpack('<I', reply[16:20])[0]

    sel = selectors.DefaultSelector()
    media = []
    for ch in range(a.channels):
        m = socket.create_connection(('127.0.0.1', a.port))
        m.sendall(header(0xF1, 0, {8: login_id & 255, 9: (login_id >> 8) & 255,
                                    10: (login_id >> 16) & 255, 11: login_id >> 24, 12: 1, 13: ch + 1}))
        read_exact(m, 32)
        m.setblocking(False)
        sel.register(m, selectors.EVENT_READ)
        media.append(m)
    for ch in range(a.channels):
        if ch < 16:
            req = header(0x11, 16)
            for i in range(min(ch + 1, 16)):
                req[8 + i] = 1
            control.sendall(req + bytes([1] * min(ch + 1, 16) + [0] * (16 - min(ch + 1, 16))))
        else:
            text = f'ChannelName:{ch}\r\nStream:1\r\nOperate:1\r\nProtocol:tcp\r\n\r\n'.encode()
            control.sendall(header(0x11, len(text), {26: 8}) + text)

    # Let every stream start before measuring.
    warm = time.monotonic() + 2
    total = 0
    while time.monotonic() < warm:
        for key, _ in sel.select(0.1):
            total += len(key.fileobj.recv(1 << 16))
    hz = os.sysconf('SC_CLK_TCK')
    t0, c0, total = time.monotonic(), cpu_ticks(a.pid), 0
    last_keepalive = 0
    while time.monotonic() - t0 < a.seconds:
        if time.monotonic() - last_keepalive > 5:
            control.sendall(header(0xA1))
            last_keepalive = time.monotonic()
        for key, _ in sel.select(0.1):
            try:
                total += len(key.fileobj.recv(1 << 16))
            except BlockingIOError:
                pass
    t1, c1 = time.monotonic(), cpu_ticks(a.pid)
    wall = t1 - t0
    cpu = (c1 - c0) / hz
    print(f'{a.channels} channels, {wall:.1f} s: simulator cpu {cpu:.2f} s = {100 * cpu / wall:.1f}% of one core, '
          f'{total / wall / 1e6:.2f} MB/s received')


if __name__ == '__main__':
    main()
