#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A shaped link between two private network namespaces, a server side and a
client side, for benchmarks of a branch office's line. Must run as root.

One process, the delay line, owns everything: it makes both namespaces
(unshare), a tun device in each, and holds them open. The namespaces, the
devices and so the whole link go away when it ends, which it does when the
benchmark ends or dies (parent-death signal) and after its lifetime at the
latest. Commands enter a side with nsenter.

The shaping, each way alike:
- rate: on each tun device, `tc qdisc replace dev DEV root tbf rate 20mbit
  burst 32kbit latency 50ms` (tbf counts IP packets; its queue holds 50 ms);
- delay: the delay line holds every packet 25 ms before handing it to the
  other side, so a round trip takes 50 ms. The kernel here has no sch_netem,
  so the delay is made in user space; the line keeps the order of packets,
  drops nothing and needs no more than a few percent of a core at 20 Mbit/s.

Run with --relay only by ShapedLink."""

import ctypes
import fcntl
import json
import os
import select
import signal
import struct
import subprocess
import sys
import time
from collections import deque

SERVER_ADDRESS = "192.168.77.1"
CLIENT_ADDRESS = "192.168.77.2"
RATE = "20mbit"
ONE_WAY_MS = 25
TBF = ["burst", "32kbit", "latency", "50ms"]

CLONE_NEWNET = 0x40000000
PR_SET_PDEATHSIG = 1
TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000


class ShapedLink:
    def __init__(self, lifetime_s, rate=RATE, one_way_ms=ONE_WAY_MS):
        # The benchmark's pid in the names, so two runs never meet.
        self.devices = {"server": f"nvb{os.getpid()}s", "client": f"nvb{os.getpid()}c"}
        self.lifetime_s = int(lifetime_s)
        self.rate = rate
        self.one_way_ms = one_way_ms
        self.proc = None
        self.namespaces = {}

    def describe(self):
        return (f"{self.rate} and {self.one_way_ms} ms each way ({2 * self.one_way_ms} ms round trip): "
                f"`tc qdisc replace dev DEV root tbf rate {self.rate} {' '.join(TBF)}` on the tun device "
                f"of each side, and a user-space delay line of {self.one_way_ms} ms between the two "
                f"(this kernel has no sch_netem)")

    def start(self):
        self.proc = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--relay", str(os.getpid()), str(self.one_way_ms),
             str(self.lifetime_s), self.devices["server"], self.devices["client"]],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        words = self.proc.stdout.readline().decode().split()
        if len(words) != 3 or words[0] != "ready":
            self.stop()
            raise RuntimeError("the delay line did not start (root is needed)")
        self.namespaces = {"server": f"/proc/{self.proc.pid}/fd/{words[1]}",
                           "client": f"/proc/{self.proc.pid}/fd/{words[2]}"}
        ends = {"server": (SERVER_ADDRESS, CLIENT_ADDRESS), "client": (CLIENT_ADDRESS, SERVER_ADDRESS)}
        for side, (address, peer) in ends.items():
            dev = self.devices[side]
            for cmd in (["ip", "link", "set", "lo", "up"],
                        ["ip", "addr", "add", address, "peer", peer, "dev", dev],
                        ["ip", "link", "set", dev, "up"],
                        ["tc", "qdisc", "replace", "dev", dev, "root", "tbf", "rate", self.rate] + TBF):
                self.run(side, cmd)

    def enter(self, side):
        """The prefix that runs a command on one side of the link."""
        return ["nsenter", f"--net={self.namespaces[side]}"]

    def run(self, side, cmd):
        proc = subprocess.run(self.enter(side) + cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=30)
        if proc.returncode != 0:
            raise RuntimeError(f"{' '.join(cmd)} on the {side} side: {proc.stderr.decode(errors='replace')}")
        return proc.stdout.decode()

    def wire_bytes(self, side="client"):
        """Bytes received and sent by one side's device so far, IP headers included."""
        info = json.loads(self.run(side, ["ip", "-j", "-s", "link", "show", "dev", self.devices[side]]))
        stats = info[0]["stats64"]
        return stats["rx"]["bytes"] + stats["tx"]["bytes"]

    def qdisc(self, side):
        return self.run(side, ["tc", "qdisc", "show", "dev", self.devices[side]]).strip()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None


def end_with_parent():
    """For preexec_fn: a server on the link ends when the benchmark does."""
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def open_side(libc, name):
    """A new network namespace with a tun device called name in it; the
    namespace's and the device's descriptors."""
    if libc.unshare(CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "unshare(CLONE_NEWNET)")
    namespace = os.open("/proc/self/ns/net", os.O_RDONLY)
    tun = os.open("/dev/net/tun", os.O_RDWR | os.O_NONBLOCK)
    fcntl.ioctl(tun, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
    return namespace, tun


def relay(parent, one_way_ms, lifetime_s, server_dev, client_dev):
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    if os.getppid() != parent:
        return  # the benchmark died before the signal was armed
    server_ns, server_tun = open_side(libc, server_dev)
    client_ns, client_tun = open_side(libc, client_dev)
    print(f"ready {server_ns} {client_ns}", flush=True)

    delay = one_way_ms / 1000
    deadline = time.monotonic() + lifetime_s
    other = {server_tun: client_tun, client_tun: server_tun}
    # Per direction, the packets on the wire with the time each arrives.
    wire = {server_tun: deque(), client_tun: deque()}
    while True:
        now = time.monotonic()
        if now >= deadline:
            return
        for source, packets in wire.items():
            while packets and packets[0][0] <= now:
                try:
                    os.write(other[source], packets.popleft()[1])
                except OSError:
                    pass  # the other side's device is down: the packet is lost, as on a wire
        due = [packets[0][0] for packets in wire.values() if packets]
        timeout = max(0.0, min(due) - now) if due else 1.0
        ready, _, _ = select.select(list(wire), [], [], timeout)
        for source in ready:
            arrives = time.monotonic() + delay
            while True:
                try:
                    packet = os.read(source, 65536)
                except BlockingIOError:
                    break
                wire[source].append((arrives, packet))


if __name__ == "__main__":
    if len(sys.argv) == 7 and sys.argv[1] == "--relay":
        relay(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6])
    else:
        sys.exit(__doc__)
