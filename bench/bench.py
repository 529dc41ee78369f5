#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmarks of norvane against curl, wget and itself, over nginx on a
loopback port, and of delta updates against wget and zsync over a shaped
link between two network namespaces. Each comparison alternates its two
sides round by round, so noise from other work on the machine hits both
alike; medians are reported.
Called by scripts/bench after the release build."""

import argparse
import datetime
import email.utils
import hashlib
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

from shaped_link import SERVER_ADDRESS, ShapedLink, end_with_parent

NGINX = "/usr/sbin/nginx"
GNU_TIME = "/usr/bin/time"
# Every served file has this modification time, so the date texts in the
# lists and the local copies for wget match nginx's Last-Modified exactly.
SERVED_MTIME = 1704164645  # 2024-01-02 03:04:05 UTC
SERVED_DATE = email.utils.formatdate(SERVED_MTIME, usegmt=True)
SUCCESS = "Update completed successfully!"
UP_TO_DATE = "Infobase is up-to-date."
# Hard bound on any one measured command; the whole bench stays well below.
COMMAND_TIMEOUT = 300
# nginx stops by itself after this long even if this script dies.
SERVER_LIFETIME = "30m"

GIB = 1 << 30
MIB = 1 << 20


def log(text):
    print(text, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


def stop_process(proc):
    """Ends a server started by the bench: politely, then for sure."""
    if proc and proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()

class Nginx:
    """An unmodified Debian nginx serving root on a free loopback port. The
    access log holds the connection serial number of every request."""

    LOG_FORMAT = '$connection $status $body_bytes_sent "$request"'

    def __init__(self, root, folder):
        self.root = Path(root)
        self.folder = Path(folder)
        self.access_log = self.folder / "access.log"
        self.proc = None
        self.port = None
        self.lifetime = SERVER_LIFETIME
        (self.folder / "temp").mkdir(parents=True, exist_ok=True)

    def start(self):
        failure = ""
        for _ in range(5):
            port = free_port()
            conf = self.folder / "nginx.conf"
            conf.write_text(self._config(port))
            self.proc = subprocess.Popen(
                ["timeout", "-s", "TERM", self.lifetime, NGINX, "-p", f"{self.folder}/", "-c", str(conf),
                 "-e", str(self.folder / "error.log")],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                preexec_fn=end_with_parent)
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and self.proc.poll() is None and not accepts(port):
                time.sleep(0.05)
            if self.proc.poll() is None and accepts(port):
                self.port = port
                return
            self.stop()
            failure = (self.folder / "error.log").read_text(errors="replace")
        raise RuntimeError("nginx did not start: " + failure)

    def _config(self, port):
        t = self.folder / "temp"
        return f"""daemon off;
master_process off;
worker_processes 1;
pid {self.folder}/nginx.pid;
error_log {self.folder}/error.log warn;
events {{ worker_connections 256; }}
http {{
    log_format bench '{self.LOG_FORMAT}';
    access_log {self.access_log} bench;
    client_body_temp_path {t}/body;
    proxy_temp_path {t}/proxy;
    fastcgi_temp_path {t}/fastcgi;
    uwsgi_temp_path {t}/uwsgi;
    scgi_temp_path {t}/scgi;
    default_type application/octet-stream;
    sendfile on;
    keepalive_timeout 60s;
    # Above the number of listed files, so a single connection can serve a
    # whole run and the count shows what the client does.
    keepalive_requests 100000;
    server {{
{self._listen(port)}
        root {self.root};
    }}
}}
"""

    def _listen(self, port):
        return f"""        listen 127.0.0.1:{port};
        server_name localhost;"""

    def log_size(self):
        return self.access_log.stat().st_size if self.access_log.exists() else 0

    def log_since(self, offset):
        """The access log lines written after offset, as (connection, status)."""
        # nginx writes each line at the end of the request; give it a moment.
        time.sleep(0.05)
        with open(self.access_log, "rb") as f:
            f.seek(offset)
            lines = f.read().decode(errors="replace").splitlines()
        return [(int(line.split()[0]), int(line.split()[1])) for line in lines if line.strip()]

    def stop(self):
        stop_process(self.proc)
        self.proc = None


class LinkNginx(Nginx):
    """nginx on the server side of a shaped link: http on port 80, https on
    443 with a certificate of a private CA. Its access log holds the bytes
    sent for every request, headers included."""

    LOG_FORMAT = '$connection $status $bytes_sent "$request"'

    def __init__(self, root, folder, link, keys, lifetime_s):
        super().__init__(root, folder)
        self.link = link
        self.keys = Path(keys)
        self.lifetime = f"{int(lifetime_s)}s"

    def start(self):
        conf = self.folder / "nginx.conf"
        conf.write_text(self._config(0))
        self.proc = subprocess.Popen(
            self.link.enter("server") + ["timeout", "-s", "TERM", self.lifetime, NGINX, "-p", f"{self.folder}/",
                                         "-c", str(conf), "-e", str(self.folder / "error.log")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=end_with_parent)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.proc.poll() is None:
            probe = subprocess.run(self.link.enter("client") + ["curl", "-s", "-o", "/dev/null", "--max-time", "2",
                                                                f"http://{SERVER_ADDRESS}/"],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if probe.returncode == 0:
                return
            time.sleep(0.1)
        self.stop()
        raise RuntimeError("nginx on the shaped link did not start: "
                           + (self.folder / "error.log").read_text(errors="replace"))

    def _listen(self, port):
        return f"""        listen {SERVER_ADDRESS}:80;
        listen {SERVER_ADDRESS}:443 ssl;
        ssl_certificate {self.keys / "server.pem"};
        ssl_certificate_key {self.keys / "server.key"};
        server_name {SERVER_ADDRESS};"""

    def requests_since(self, offset):
        """The requests logged after offset, as (status, bytes sent, request line)."""
        time.sleep(0.05)
        with open(self.access_log, "rb") as f:
            f.seek(offset)
            lines = f.read().decode(errors="replace").splitlines()
        return [(int(line.split()[1]), int(line.split()[2]), line.split(" ", 3)[3].strip('"'))
                for line in lines if line.strip()]


def make_authority(keys, address):
    """A private CA and a certificate it signed for the server's address."""
    keys.mkdir(parents=True)

    def openssl(*arguments):
        subprocess.run(["openssl", *arguments], cwd=keys, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Norvane Bench CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-keyout", "ca.key", "-out", "ca.pem")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={address}", "-keyout", "server.key",
            "-out", "server.csr")
    (keys / "server.ext").write_text(f"subjectAltName=IP:{address}\n")
    openssl("x509", "-req", "-days", "2", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-extfile", "server.ext", "-out", "server.pem")
    return keys / "ca.pem"


def file_sha1(path):
    digest = hashlib.sha1()
    with open(path, "rb") as f:
        while chunk := f.read(4 * MIB):
            digest.update(chunk)
    return digest.hexdigest()


def zsync_block_size(size):
    """The block size zsyncmake picks for a file of this size."""
    return 2048 if size < 100_000_000 else 4096


class Xvfb:
    """A virtual X server on a free display, so that the window run paints
    into a real X11 window as on a desktop."""

    def __init__(self):
        self.proc = None
        self.display = None

    def start(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["timeout", "-s", "TERM", SERVER_LIFETIME, "Xvfb", "-displayfd", str(write_end),
             "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number.isdigit():
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number

    def stop(self):
        stop_process(self.proc)
        self.proc = None


class Measured:
    def __init__(self, seconds, max_rss_kib, returncode, stdout):
        self.seconds = seconds
        self.max_rss_kib = max_rss_kib
        self.returncode = returncode
        self.stdout = stdout


def measure(cmd, cwd, env=None, timeout=COMMAND_TIMEOUT, preexec_fn=None):
    """Wall time of cmd, and its peak resident set size from GNU time."""
    rss_file = Path(cwd) / ".bench-rss"
    full = [GNU_TIME, "-f", "%M", "-o", str(rss_file)] + cmd
    start = time.perf_counter()
    proc = subprocess.run(full, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=timeout, preexec_fn=preexec_fn)
    seconds = time.perf_counter() - start
    rss_lines = rss_file.read_text().split() if rss_file.exists() else []
    rss = int(rss_lines[-1]) if rss_lines and rss_lines[-1].isdigit() else -1
    rss_file.unlink(missing_ok=True)
    if proc.stderr.strip():
        sys.stderr.write(proc.stderr.decode(errors="replace"))
    return Measured(seconds, rss, proc.returncode, proc.stdout.decode(errors="replace"))


def settle():
    """Untimed: pending write-back of earlier runs must not fall into the next one."""
    os.sync()
    time.sleep(0.3)


def write_list(folder, base_url, entries):
    """norvane.ini: the base URL, then one path with its date text per line."""
    lines = [base_url] + [f"{path}\t{date}" if date else path for path, date in entries]
    (Path(folder) / "norvane.ini").write_bytes(("\r\n".join(lines) + "\r\n").encode())


def fail(text):
    raise RuntimeError(text)


def median(values):
    return statistics.median(values)


def cpu_model():
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown"


def mem_total_gib():
    for line in Path("/proc/meminfo").read_text().splitlines():
        if line.startswith("MemTotal:"):
            return int(line.split()[1]) / (1 << 20)
    return 0.0


def tool_version(cmd):
    try:
        out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=10).stdout.decode()
        return out.splitlines()[0].strip() if out else "?"
    except (OSError, subprocess.TimeoutExpired):
        return "?"


class Bench:
    def __init__(self, args):
        self.args = args
        self.build = Path(args.build_dir).resolve()
        self.cli = self.build / "cli" / "norvane-cli"
        self.window = self.build / "bench" / "norvane-bench-window"
        self.tmp = Path(tempfile.mkdtemp(prefix="norvane-bench-"))
        self.www = self.tmp / "www"
        self.server = Nginx(self.www, self.tmp / "nginx")
        self.samples = {}
        self.notes = []
        self.xvfb = Xvfb() if args.window_platform == "xcb" else None
        self.window_env = None
        self.link = None
        self.link_server = None
        self.link_described = ""
        if args.with_delta or args.only_delta or args.only_delta_memory:
            # The loopback server serves the memory measure after the delta case's rounds.
            self.server.lifetime = f"{1800 + int(self.delta_lifetime_s())}s"

    def add(self, key, value):
        self.samples.setdefault(key, []).append(value)

    # -- fixtures -----------------------------------------------------------

    def make_files(self):
        self.www.mkdir()
        big = self.www / "big.dat"
        # Sparse on the server side: nginx sends its zeros like any other data.
        with open(big, "wb") as f:
            f.truncate(self.args.big_mib * MIB)
        with open(self.www / "small.dat", "wb") as f:
            f.write(b"\0" * MIB)
        many = self.www / "many"
        many.mkdir()
        self.many_names = [f"f{i:04d}.dat" for i in range(1, self.args.files + 1)]
        payload = b"x" * 1024
        for name in self.many_names:
            (many / name).write_bytes(payload)
        for path in [big, self.www / "small.dat"] + [many / n for n in self.many_names]:
            os.utime(path, (SERVED_MTIME, SERVED_MTIME))

        # Where the clients put their copies.
        for folder in ("curl", "curl-sync", "cli", "window", "cli-small", "window-small", "cli-304", "wget-304"):
            (self.tmp / folder / "data").mkdir(parents=True)
        # The 1000 files present locally, as current as the server's.
        for folder in ("cli-304", "wget-304"):
            for name in self.many_names:
                dest = self.tmp / folder / "data" / name
                shutil.copyfile(many / name, dest)
                os.utime(dest, (SERVED_MTIME, SERVED_MTIME))
        base = self.base_url()
        write_list(self.tmp / "cli-304", base + "many/",
                   [(str(self.tmp / "cli-304" / "data" / n), SERVED_DATE) for n in self.many_names])
        (self.tmp / "wget-304" / "urls.txt").write_text("".join(f"{base}many/{n}\n" for n in self.many_names))

    def base_url(self):
        return f"http://127.0.0.1:{self.server.port}/"

    # -- one measured run of each kind --------------------------------------

    def download_run(self, kind, size_name, expected):
        """kind: curl, curl-sync, cli or window; the local copy is removed before and after."""
        folder = self.tmp / (kind if size_name == "big" else f"{kind}-small")
        local = folder / "data" / f"{size_name}.dat"
        local.unlink(missing_ok=True)
        if not kind.startswith("curl"):
            # No date text and no local file: the server answers 200.
            write_list(folder, self.base_url(), [(str(local), "")])
        settle()
        offset = self.server.log_size()
        if kind == "curl":
            m = measure(["curl", "-s", "-o", str(local), self.base_url() + f"{size_name}.dat"], folder)
        elif kind == "curl-sync":
            # curl with its file's data on disk afterwards, as norvane has it before the replace.
            m = measure(["sh", "-c", 'curl -s -o "$1" "$2" && sync -d "$1"', "sh", str(local),
                         self.base_url() + f"{size_name}.dat"], folder)
        elif kind == "cli":
            m = measure([str(self.cli)], folder)
        else:
            m = measure([str(self.window)], folder, env=self.window_env)
        requests = self.server.log_since(offset)
        size = local.stat().st_size if local.exists() else -1
        if m.returncode != 0 or size != expected or [s for _, s in requests] != [200]:
            fail(f"{kind} download of {size_name}.dat: exit {m.returncode}, {size} bytes, "
                 f"requests {requests}\n{m.stdout}")
        if not kind.startswith("curl") and not m.stdout.rstrip().endswith(SUCCESS):
            fail(f"{kind} download of {size_name}.dat did not succeed:\n{m.stdout}")
        local.unlink()
        return m

    def current_run(self, kind):
        """All listed files current: norvane-cli over its list, or wget -N -i."""
        folder = self.tmp / f"{kind}-304"
        settle()
        offset = self.server.log_size()
        if kind == "cli":
            m = measure([str(self.cli)], folder)
        else:
            m = measure(["wget", "-q", "-N", "-P", "data", "-i", "urls.txt"], folder)
        requests = self.server.log_since(offset)
        statuses = [s for _, s in requests]
        connections = len({c for c, _ in requests})
        if m.returncode != 0 or len(statuses) != self.args.files or set(statuses) != {304}:
            fail(f"{kind} over {self.args.files} current files: exit {m.returncode}, statuses "
                 f"{sorted(set(statuses))} in {len(statuses)} requests\n{m.stdout[-2000:]}")
        if kind == "cli" and (m.stdout.count(UP_TO_DATE) != self.args.files
                              or not m.stdout.rstrip().endswith(SUCCESS)):
            fail(f"norvane-cli over current files:\n{m.stdout[-2000:]}")
        return m, connections

    def start_window_platform(self):
        """The window run's environment: a real X11 window on Xvfb, or Qt's
        offscreen platform, which paints into memory only."""
        env = dict(os.environ, QT_QPA_PLATFORM=self.args.window_platform)
        runtime = self.tmp / "xdg-runtime"
        runtime.mkdir(mode=0o700)
        env["XDG_RUNTIME_DIR"] = str(runtime)
        if self.xvfb:
            self.xvfb.start()
            env["DISPLAY"] = self.xvfb.display
            env.pop("WAYLAND_DISPLAY", None)
        self.window_env = env

    def window_platform_name(self):
        return "X11 window on Xvfb" if self.xvfb else "offscreen"

    # -- the run ------------------------------------------------------------

    def run(self):
        a = self.args
        self.started = datetime.datetime.now(datetime.timezone.utc)
        self.load_before = os.getloadavg()
        self.start_window_platform()
        self.server.start()
        self.make_files()
        log(f"== nginx on 127.0.0.1:{self.server.port}, files in {self.tmp}")
        # Warm-up, untimed: the served files into the page cache, the programs' pages too.
        subprocess.run(["curl", "-s", "-o", "/dev/null", self.base_url() + "big.dat"], check=True,
                       timeout=COMMAND_TIMEOUT)
        self.download_run("cli", "small", MIB)
        self.download_run("window", "small", MIB)
        self.current_run("cli")
        self.current_run("wget")

        big = a.big_mib * MIB
        for r in range(a.rounds):
            # The order flips every round, so neither side always goes first.
            order = ["curl", "cli", "window", "curl-sync"]
            if r % 2:
                order.reverse()
            for kind in order:
                m = self.download_run(kind, "big", big)
                self.add(f"{kind}-big-s", m.seconds)
                self.add(f"{kind}-big-rss", m.max_rss_kib)
            for kind in (["cli", "window"] if r % 2 == 0 else ["window", "cli"]):
                m = self.download_run(kind, "small", MIB)
                self.add(f"{kind}-small-rss", m.max_rss_kib)
            for kind in (["cli", "wget"] if r % 2 == 0 else ["wget", "cli"]):
                m, connections = self.current_run(kind)
                self.add(f"{kind}-304-s", m.seconds)
                self.add(f"{kind}-304-conn", connections)
            log(f"round {r + 1}/{a.rounds}: {a.big_mib} MiB curl {self.samples['curl-big-s'][-1]:.2f} s, "
                f"cli {self.samples['cli-big-s'][-1]:.2f} s, window {self.samples['window-big-s'][-1]:.2f} s; "
                f"{a.files}x304 cli {self.samples['cli-304-s'][-1]:.3f} s "
                f"({self.samples['cli-304-conn'][-1]} conn), wget {self.samples['wget-304-s'][-1]:.3f} s; "
                f"peak RSS cli {self.samples['cli-big-rss'][-1]} / {self.samples['cli-small-rss'][-1]} KiB")
        self.run_changed_and_disk()
        self.run_rate_limit()
        self.run_resume()
        if a.with_delta:
            self.run_delta()
        self.load_after = os.getloadavg()
        self.finished = datetime.datetime.now(datetime.timezone.utc)

    def cleanup(self):
        if self.link_server:
            self.link_server.stop()
        if self.link:
            self.link.stop()
        self.server.stop()
        if self.xvfb:
            self.xvfb.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

    # -- many changed files, and the big download against the disk -----------
    # Kept apart from the cases above: a list of small files that all changed
    # on the server, against wget -N -i; and one big download against what
    # the disk and the network allow.

    def make_changed_files(self):
        changed = self.www / "changed"
        changed.mkdir()
        payload = b"c" * 1024
        for name in self.changed_names(max(self.args.changed)):
            (changed / name).write_bytes(payload)
            os.utime(changed / name, (SERVED_MTIME, SERVED_MTIME))
        for name, mib in (("disk.dat", self.args.disk_mib), ("disk-small.dat", 1)):
            with open(self.www / name, "wb") as f:
                f.truncate(mib * MIB)
            os.utime(self.www / name, (SERVED_MTIME, SERVED_MTIME))
        for n in self.args.changed:
            for kind in self.changed_kinds():
                (self.tmp / f"changed-{kind}-{n}" / "data").mkdir(parents=True)
            folder = self.tmp / f"changed-wget-{n}"
            (folder / "urls.txt").write_text(
                "".join(f"{self.base_url()}changed/{name}\n" for name in self.changed_names(n)))
        for kind in self.disk_kinds():
            (self.tmp / f"disk-{kind}" / "data").mkdir(parents=True)

    @staticmethod
    def changed_names(n):
        return [f"c{i:05d}.dat" for i in range(1, n + 1)]

    def changed_kinds(self):
        """norvane-cli as built, the one given with --compare-cli, and wget."""
        return ["cli"] + (["compare"] if self.args.compare_cli else []) + ["wget"]

    def disk_kinds(self):
        return (["cli"] + (["compare"] if self.args.compare_cli else [])
                + ["curl-null", "dd-direct", "dd-direct-fsync", "curl", "curl-sync", "cli-1mib"])

    def cli_of(self, kind):
        return str(self.cli) if kind.startswith("cli") else str(Path(self.args.compare_cli).resolve())

    def changed_run(self, kind, n):
        """n small files, each older here than on the server, fetched again."""
        folder = self.tmp / f"changed-{kind}-{n}"
        data = folder / "data"
        names = self.changed_names(n)
        old = SERVED_MTIME - 86400
        if kind == "wget":
            # Local copies a day older than the server's: wget asks with
            # If-Modified-Since and gets every file again.
            for name in names:
                (data / name).write_bytes(b"o" * 1024)
                os.utime(data / name, (old, old))
        else:
            write_list(folder, self.base_url() + "changed/",
                       [(str(data / name), email.utils.formatdate(old, usegmt=True)) for name in names])
        settle()
        offset = self.server.log_size()
        if kind == "wget":
            m = measure(["wget", "-q", "-N", "-P", "data", "-i", "urls.txt"], folder)
        else:
            m = measure([self.cli_of(kind)], folder)
        statuses = [s for _, s in self.server.log_since(offset)]
        if m.returncode != 0 or statuses != [200] * n:
            fail(f"{kind} over {n} changed files: exit {m.returncode}, statuses {sorted(set(statuses))} "
                 f"in {len(statuses)} requests\n{m.stdout[-2000:]}")
        if kind != "wget" and not m.stdout.rstrip().endswith(SUCCESS):
            fail(f"{kind} over {n} changed files:\n{m.stdout[-2000:]}")
        return m

    def durable_steps_run(self, n):
        """The sync floor: what every replaced file must cost at least under the
        three-sync protocol, without network or anything else. Each file is
        written and synced, renamed, its folder synced; then the list is
        written, synced and renamed, and the list's folder is synced once at
        the end."""
        folder = self.tmp / "durable-steps"
        shutil.rmtree(folder, ignore_errors=True)
        (folder / "data").mkdir(parents=True)
        payload = b"c" * 1024
        # As many bytes as norvane-cli's own list of n files, which every save rewrites.
        cli_list = self.tmp / f"changed-cli-{n}" / "norvane.ini"
        list_text = b"l" * (cli_list.stat().st_size if cli_list.exists() else 60 * n)

        def sync_folder(where):
            dir_fd = os.open(where, os.O_RDONLY | os.O_DIRECTORY)
            os.fsync(dir_fd)
            os.close(dir_fd)

        def replace(where, name, content):
            staging = where / f".{name}.new"
            fd = os.open(staging, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            os.write(fd, content)
            os.fsync(fd)
            os.close(fd)
            os.rename(staging, where / name)

        settle()
        start = time.perf_counter()
        for name in self.changed_names(n):
            replace(folder / "data", name, payload)
            sync_folder(folder / "data")
            replace(folder, "norvane.ini", list_text)
        sync_folder(folder)
        return time.perf_counter() - start

    def disk_run(self, kind):
        """One big file: norvane-cli against the network alone, the disk alone,
        curl, and curl with its file synced."""
        folder = self.tmp / f"disk-{kind}"
        # cli-1mib: the same download of 1 MiB, for the peak memory against the size.
        name = "disk-small.dat" if kind == "cli-1mib" else "disk.dat"
        local = folder / "data" / name
        local.unlink(missing_ok=True)
        url = self.base_url() + name
        size = (1 if kind == "cli-1mib" else self.args.disk_mib) * MIB
        if kind in ("cli", "compare", "cli-1mib"):
            write_list(folder, self.base_url(), [(str(local), "")])
        settle()
        if kind == "dd-direct":
            # 4 MiB blocks, as the goal names: the disk's own pace, not that of its per-write cost.
            m = measure(["dd", "if=/dev/zero", f"of={local}", "bs=4M", f"count={self.args.disk_mib // 4}",
                         "oflag=direct", "status=none"], folder)
        elif kind == "dd-direct-fsync":
            # The durable write: the same, with the flush a replaced file needs before its rename.
            m = measure(["dd", "if=/dev/zero", f"of={local}", "bs=4M", f"count={self.args.disk_mib // 4}",
                         "oflag=direct", "conv=fsync", "status=none"], folder)
        elif kind == "curl-null":
            m = measure(["curl", "-s", "-o", "/dev/null", url], folder)
        elif kind == "curl":
            m = measure(["curl", "-s", "-o", str(local), url], folder)
        elif kind == "curl-sync":
            m = measure(["sh", "-c", 'curl -s -o "$1" "$2" && sync -d "$1"', "sh", str(local), url], folder)
        else:
            m = measure([self.cli_of(kind)], folder)
            if not m.stdout.rstrip().endswith(SUCCESS):
                fail(f"{kind} download of disk.dat did not succeed:\n{m.stdout}")
        got = local.stat().st_size if local.exists() else (size if kind == "curl-null" else -1)
        if m.returncode != 0 or got != size:
            fail(f"{kind} with {name}: exit {m.returncode}, {got} bytes\n{m.stdout}")
        local.unlink(missing_ok=True)
        return m

    def run_changed_and_disk(self):
        a = self.args
        self.make_changed_files()
        # Warm-up, untimed.
        subprocess.run(["curl", "-s", "-o", "/dev/null", self.base_url() + "disk.dat"], check=True,
                       timeout=COMMAND_TIMEOUT)
        self.changed_run("cli", min(a.changed))
        self.changed_run("wget", min(a.changed))
        for r in range(a.rounds):
            for n in a.changed:
                kinds = self.changed_kinds() + ["floor"]
                for kind in (kinds if r % 2 == 0 else kinds[::-1]):
                    if kind == "floor":
                        self.add(f"durable-steps-{n}-s", self.durable_steps_run(n))
                        continue
                    m = self.changed_run(kind, n)
                    self.add(f"changed-{n}-{kind}-s", m.seconds)
                    self.add(f"changed-{n}-{kind}-rss", m.max_rss_kib)
            kinds = self.disk_kinds()
            for kind in (kinds if r % 2 == 0 else kinds[::-1]):
                m = self.disk_run(kind)
                self.add(f"disk-{kind}-s", m.seconds)
                self.add(f"disk-{kind}-rss", m.max_rss_kib)
            log(f"round {r + 1}/{a.rounds}: changed "
                + ", ".join(f"{n}: cli {self.samples[f'changed-{n}-cli-s'][-1]:.2f} s, "
                            f"floor {self.samples[f'durable-steps-{n}-s'][-1]:.2f} s, "
                            f"wget {self.samples[f'changed-{n}-wget-s'][-1]:.2f} s" for n in a.changed)
                + f"; {a.disk_mib} MiB cli {self.samples['disk-cli-s'][-1]:.2f} s, "
                f"dd {self.samples['disk-dd-direct-s'][-1]:.2f} s, "
                f"curl -o /dev/null {self.samples['disk-curl-null-s'][-1]:.2f} s")

    def run_only(self, case):
        """One case alone, such as run_changed_and_disk, without the others."""
        self.started = datetime.datetime.now(datetime.timezone.utc)
        self.load_before = os.getloadavg()
        self.server.start()
        self.www.mkdir()
        log(f"== nginx on 127.0.0.1:{self.server.port}, files in {self.tmp}")
        case()
        self.load_after = os.getloadavg()
        self.finished = datetime.datetime.now(datetime.timezone.utc)

    # -- the rate limit ------------------------------------------------------
    # One download held to --limit-rate, once: the measured rate against the
    # limit. The time is the whole process's, so start-up and the final sync
    # count against the rate, as a user would see it.

    def publish_zeros(self, name, size):
        """A served file of size zero bytes, dated as every served file is."""
        with open(self.www / name, "wb") as f:
            f.truncate(size)
        os.utime(self.www / name, (SERVED_MTIME, SERVED_MTIME))

    def run_rate_limit(self):
        a = self.args
        name = "rate.dat"
        size = a.rate_mib * MIB
        self.publish_zeros(name, size)
        folder = self.tmp / "rate-cli"
        (folder / "data").mkdir(parents=True)
        local = folder / "data" / name
        write_list(folder, self.base_url(), [(str(local), "")])
        settle()
        offset = self.server.log_size()
        m = measure([str(self.cli), "--limit-rate", a.limit_rate], folder)
        requests = self.server.log_since(offset)
        got = local.stat().st_size if local.exists() else -1
        if m.returncode != 0 or got != size or [s for _, s in requests] != [200]:
            fail(f"norvane-cli --limit-rate {a.limit_rate} with {name}: exit {m.returncode}, {got} bytes, "
                 f"requests {requests}\n{m.stdout}")
        local.unlink()
        self.add("rate-cli-s", m.seconds)
        log(f"--limit-rate {a.limit_rate}: {a.rate_mib} MiB in {m.seconds:.2f} s, "
            f"{size / m.seconds / MIB:.3f} MiB/s against {rate_bytes(a.limit_rate) / MIB:.3f} MiB/s")

    # -- a cut download continued -------------------------------------------
    # A download cut at 90 %, then the run that completes it from nginx with
    # a range, against a whole download of the same file. The cut is made by
    # a stand-in that answers with nginx's own validators and closes the
    # connection after 90 % of the body.

    def cut_server(self, size, etag, cut):
        """Serves one cut answer on a free port in a thread; returns the port."""
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)

        def serve():
            with listener:
                conn, _ = listener.accept()
                with conn:
                    head = b""
                    while b"\r\n\r\n" not in head:
                        data = conn.recv(65536)
                        if not data:
                            return
                        head += data
                    conn.sendall((f"HTTP/1.1 200 OK\r\nContent-Length: {size}\r\nETag: {etag}\r\n"
                                  f"Last-Modified: {SERVED_DATE}\r\nConnection: close\r\n\r\n").encode())
                    chunk = b"\0" * MIB
                    sent = 0
                    try:
                        while sent < cut:
                            part = chunk[:min(MIB, cut - sent)]
                            conn.sendall(part)
                            sent += len(part)
                    except OSError:
                        pass

        threading.Thread(target=serve, daemon=True).start()
        return listener.getsockname()[1]

    def run_resume(self):
        a = self.args
        name = "resume.dat"
        size = a.resume_mib * MIB
        self.publish_zeros(name, size)
        etag = f'"{SERVED_MTIME:x}-{size:x}"'
        folder = self.tmp / "resume-cli"
        (folder / "data").mkdir(parents=True)
        local = folder / "data" / name
        part = folder / "data" / f".{name}.partial"
        cut = size * 9 // 10
        for r in range(a.resume_rounds):
            for kind in (["full", "rest"] if r % 2 == 0 else ["rest", "full"]):
                local.unlink(missing_ok=True)
                if kind == "rest":
                    port = self.cut_server(size, etag, cut)
                    write_list(folder, f"http://127.0.0.1:{port}/", [(str(local), "")])
                    measure([str(self.cli)], folder)
                    if not part.exists():
                        fail(f"the download cut at 90 % kept no part in {folder / 'data'}")
                write_list(folder, self.base_url(), [(str(local), "")])
                settle()
                offset = self.server.log_size()
                m = measure([str(self.cli)], folder)
                requests = self.server.log_since(offset)
                got = local.stat().st_size if local.exists() else -1
                status = 206 if kind == "rest" else 200
                if m.returncode != 0 or got != size or [s for _, s in requests] != [status] or part.exists():
                    fail(f"norvane-cli, {kind} of {name}: exit {m.returncode}, {got} bytes, "
                         f"requests {requests}\n{m.stdout}")
                self.add(f"resume-{kind}-s", m.seconds)
            log(f"round {r + 1}/{a.resume_rounds}: {a.resume_mib} MiB whole {self.samples['resume-full-s'][-1]:.2f} s, "
                f"its last 10 % after a cut {self.samples['resume-rest-s'][-1]:.2f} s")
        local.unlink(missing_ok=True)

    def resume_rows(self):
        if "resume-rest-s" not in self.samples:
            return []
        rest = median(self.samples["resume-rest-s"])
        full = median(self.samples["resume-full-s"])
        ratio = rest / full
        return [(f"`norvane-cli`, one {self.args.resume_mib} MiB file cut at 90 %: the completing run (206)",
                 f"{rest:.3f} s", "a whole download of it (200)", f"{full:.3f} s", f"{ratio:.3f} ×",
                 "≤ 0.15 ×", "yes" if ratio <= 0.15 else "**no**")]

    def rate_limit_rows(self):
        if "rate-cli-s" not in self.samples:
            return []
        a = self.args
        seconds = median(self.samples["rate-cli-s"])
        rate = a.rate_mib * MIB / seconds
        limit = rate_bytes(a.limit_rate)
        off = rate / limit - 1
        return [(f"`norvane-cli --limit-rate {a.limit_rate}`, one {a.rate_mib} MiB file (200)",
                 f"{rate / MIB:.3f} MiB/s", "the limit (1024-based)", f"{limit / MIB:.3f} MiB/s",
                 f"{off * 100:+.2f} %", "within ±5 %", "yes" if abs(off) <= 0.05 else "**no**")]

    def changed_and_disk_rows(self):
        s = self.samples
        if "disk-cli-s" not in s:
            return []
        med = {k: median(v) for k, v in s.items()}
        a = self.args
        rows = []

        def row(what, ours, other_name, theirs, ratio, goal, met):
            rows.append((what, ours, other_name, theirs, ratio, goal, met))

        small = min(a.changed)
        for kind, name in (("cli", "`norvane-cli`"), ("compare", "`norvane-cli` (--compare-cli)")):
            if f"changed-{small}-{kind}-s" not in med:
                continue
            for n in a.changed:
                ours = med[f"changed-{n}-{kind}-s"]
                floor = med[f"durable-steps-{n}-s"]
                # The disk's sync time swings between rounds far more than the
                # program's own cost, so the goal is judged on the ratio within
                # each round (both sides ran back to back), then its median.
                ratio = median([o / f for o, f in zip(s[f"changed-{n}-{kind}-s"], s[f"durable-steps-{n}-s"])])
                row(f"{name}, {n} changed files (200)", f"{ours:.3f} s",
                    "the sync floor of the three-sync protocol", f"{floor:.3f} s",
                    f"{ratio:.3f} × (median of the rounds' ratios)", "≤ 1.10 ×",
                    "yes" if ratio <= 1.1 else "**no**")
            wget = med[f"changed-{small}-wget-s"]
            ours = med[f"changed-{small}-{kind}-s"]
            row(f"{name}, {small} changed files (200)", f"{ours:.3f} s", "`wget -N -i` (syncs nothing)",
                f"{wget:.3f} s", f"{ours / wget:.3f} ×", "(for reference)", "—")
        for n in a.changed:
            steps = med[f"durable-steps-{n}-s"]
            row(f"the sync floor alone, {n} files (3 syncs each and one at the end, no network)",
                f"{steps:.3f} s", "`wget -N -i`", f"{med[f'changed-{n}-wget-s']:.3f} s",
                f"{steps / med[f'changed-{n}-wget-s']:.3f} ×", "(the floor)", "—")
        size = f"{a.disk_mib} MiB"
        limit_kind = "dd-direct" if med["disk-dd-direct-s"] >= med["disk-curl-null-s"] else "curl-null"
        limit = med[f"disk-{limit_kind}-s"]
        limit_name = ("`dd bs=4M oflag=direct` (the disk)" if limit_kind == "dd-direct"
                      else "`curl -o /dev/null` (the network)")
        for kind, name in (("cli", "`norvane-cli`"), ("compare", "`norvane-cli` (--compare-cli)")):
            if f"disk-{kind}-s" not in med:
                continue
            ours = med[f"disk-{kind}-s"]
            row(f"{name}, one {size} file (200)", f"{ours:.3f} s", f"the larger of {limit_name}",
                f"{limit:.3f} s", f"{ours / limit:.3f} ×", "≤ 1.15 ×", "yes" if ours / limit <= 1.15 else "**no**")
            durable = med["disk-dd-direct-fsync-s"]
            row(f"{name}, one {size} file (200)", f"{ours:.3f} s", "the durable write: `dd bs=4M oflag=direct conv=fsync`",
                f"{durable:.3f} s", f"{ours / durable:.3f} ×", "≤ 1.00 ×", "yes" if ours <= durable else "**no**")
            row(f"{name}, one {size} file (200)", f"{ours:.3f} s", "`curl -s -o`, then `sync -d` of its file",
                f"{med['disk-curl-sync-s']:.3f} s", f"{ours / med['disk-curl-sync-s']:.3f} ×", "< 1.00 ×",
                "yes" if ours < med["disk-curl-sync-s"] else "**no**")
        other = "curl-null" if limit_kind == "dd-direct" else "dd-direct"
        row(f"the other limit, {size}", f"{med[f'disk-{other}-s']:.3f} s", "`curl -s -o` (page cache only)",
            f"{med['disk-curl-s']:.3f} s", "", "(for reference)", "—")
        for n in a.changed:
            rss_small = med[f"changed-{small}-cli-rss"]
            if n != small:
                diff = (med[f"changed-{n}-cli-rss"] - rss_small) / 1024
                row(f"peak RSS, `norvane-cli`, {n} changed files", f"{med[f'changed-{n}-cli-rss'] / 1024:.1f} MiB",
                    f"the same, {small} files", f"{rss_small / 1024:.1f} MiB", f"{diff:+.2f} MiB",
                    "grows no faster than the list", "see the list's size")
        for kind, name in (("cli", "`norvane-cli`"), ("compare", "`norvane-cli` (--compare-cli)")):
            if f"disk-{kind}-rss" not in med:
                continue
            big, small_rss = med[f"disk-{kind}-rss"], med["disk-cli-1mib-rss"]
            diff = (big - small_rss) / 1024
            row(f"peak RSS, {name}, one {size} file", f"{big / 1024:.1f} MiB", "`norvane-cli`, one 1 MiB file",
                f"{small_rss / 1024:.1f} MiB", f"{diff:+.2f} MiB", "≤ +8 MiB", "yes" if diff <= 8.0 else "**no**")
        return rows

    # -- delta updates over a shaped link -----------------------------------
    # One file with 1 % of its blocks changed since the old copy, with the
    # control file zsyncmake makes, served by nginx in a network namespace
    # behind a link of a branch office (shaped_link.py). Side by side: a whole
    # download (wget; norvane-cli where the file has no control file) and the
    # changed blocks alone (Debian's zsync over http, norvane-cli over http
    # and https). Each round starts from the old copy in place and a list
    # whose date makes the server answer 200; the new file must equal the
    # server's. norvane-cli measures what it does as built: a whole download
    # until it reads control files.

    DELTA_KINDS = ["wget", "cli-whole", "zsync", "cli-http", "cli-https"]
    # Fixed, so every run changes the same blocks.
    DELTA_SEED = 40
    LINK_BITS_PER_S = 20e6

    def delta_whole_s(self, size):
        """About what a whole download of size takes on the link."""
        return size * 8 / self.LINK_BITS_PER_S * 1.1

    def delta_lifetime_s(self):
        """Long enough for every round if each run moves the whole file, and
        for the memory measure; nginx and the link end by themselves after it."""
        a = self.args
        rounds = a.delta_rounds * len(self.DELTA_KINDS) * self.delta_whole_s(a.delta_mib * MIB)
        return 1800 + 1.5 * rounds + a.delta_big_gib * a.delta_rounds * 600

    def publish_delta_pair(self, name, size):
        """Serves name: pseudo-random content with 1 % of its blocks changed
        against the old copy kept in the delta folder, with its control file
        made as a publisher makes it. Returns the old copy's path."""
        block = zsync_block_size(size)
        old = self.tmp / "delta-old" / name
        old.parent.mkdir(exist_ok=True)
        # AES-CTR of zeros: fast, reproducible, and no two blocks alike.
        subprocess.run(["sh", "-c", 'openssl enc -aes-128-ctr -nosalt -K "$1" -iv "$2" -in /dev/zero 2>/dev/null'
                        ' | head -c "$3" >"$4"', "sh", "4e6f7276616e652064656c7461203430",
                        f"{size:032x}", str(size), str(old)], check=True, timeout=COMMAND_TIMEOUT * 4)
        if old.stat().st_size != size:
            fail(f"could not make {old} of {size} bytes")
        new = self.www / name
        shutil.copyfile(old, new)
        rng = random.Random(self.DELTA_SEED)
        blocks = size // block
        changed = rng.sample(range(blocks), max(1, blocks // 100))
        with open(new, "r+b") as f:
            for index in changed:
                os.pwrite(f.fileno(), rng.randbytes(block), index * block)
        os.utime(new, (SERVED_MTIME, SERVED_MTIME))
        subprocess.run(["zsyncmake", "-u", name, name], cwd=self.www, check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, timeout=COMMAND_TIMEOUT * 4)
        control = self.www / f"{name}.zsync"
        head = control.read_bytes()[:4096].decode(errors="replace")
        if f"Blocksize: {block}\n" not in head:
            fail(f"zsyncmake chose another block size than {block} for {name}:\n{head[:400]}")
        self.delta_sha1[name] = file_sha1(new)
        self.delta_control_bytes[name] = control.stat().st_size
        log(f"published {name}: {size / MIB:.0f} MiB, {len(changed)} of {blocks} blocks of {block} bytes changed, "
            f"control file {control.stat().st_size / MIB:.2f} MiB")
        return old

    def make_delta_fixtures(self):
        a = self.args
        self.delta_sha1 = {}
        self.delta_control_bytes = {}
        self.delta_old = {"delta.dat": self.publish_delta_pair("delta.dat", a.delta_mib * MIB)}
        # The same new file without a control file: what a server without the publisher's step serves.
        os.link(self.www / "delta.dat", self.www / "delta-plain.dat")
        self.delta_sha1["delta-plain.dat"] = self.delta_sha1["delta.dat"]
        self.delta_old["delta-plain.dat"] = self.delta_old["delta.dat"]
        for kind in self.DELTA_KINDS:
            (self.tmp / f"delta-{kind}" / "data").mkdir(parents=True)
        self.delta_ca = make_authority(self.tmp / "delta-keys", SERVER_ADDRESS)

    def delta_run(self, kind, timeout):
        """One run of kind on the client side of the link; its measure, the
        bytes on the wire and the requests nginx logged."""
        folder = self.tmp / f"delta-{kind}"
        name = "delta-plain.dat" if kind == "cli-whole" else "delta.dat"
        local = folder / "data" / name
        for leftover in (local, local.with_name(name + ".zs-old")):
            leftover.unlink(missing_ok=True)
        if kind != "wget":
            shutil.copyfile(self.delta_old[name], local)
        scheme = "https" if kind == "cli-https" else "http"
        write_list(folder, f"{scheme}://{SERVER_ADDRESS}/", [(str(local), email.utils.formatdate(
            SERVED_MTIME - 86400, usegmt=True))])
        # No proxy can be reached from the client side; the private CA for https.
        env = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        if kind == "cli-https":
            env["CURL_CA_BUNDLE"] = str(self.delta_ca)
        if kind == "wget":
            cmd, cwd = ["wget", "-q", "-O", str(local), f"http://{SERVER_ADDRESS}/{name}"], folder
        elif kind == "zsync":
            # zsync takes the file it is to write, when present, as its seed.
            cmd, cwd = ["zsync", "-q", "-o", name, f"http://{SERVER_ADDRESS}/{name}.zsync"], folder / "data"
        else:
            cmd, cwd = [str(self.cli)], folder
        settle()
        wire = self.link.wire_bytes()
        offset = self.link_server.log_size()
        # If the bench dies, GNU time ends with it and the command with GNU time:
        # a download whose link is gone would otherwise wait out its timeouts.
        m = measure(self.link.enter("client") + ["setpriv", "--pdeathsig", "KILL"] + cmd, cwd, env=env,
                    timeout=timeout, preexec_fn=end_with_parent)
        wire = self.link.wire_bytes() - wire
        requests = self.link_server.requests_since(offset)
        got = file_sha1(local) if local.exists() else "missing"
        if m.returncode != 0 or got != self.delta_sha1[name]:
            fail(f"{kind} with {name}: exit {m.returncode}, content {got}, requests "
                 f"{[(s, r) for s, _, r in requests]}\n{m.stdout[-2000:]}")
        if kind.startswith("cli") and not m.stdout.rstrip().endswith(SUCCESS):
            fail(f"{kind} with {name} did not succeed:\n{m.stdout[-2000:]}")
        for leftover in (local, local.with_name(name + ".zs-old")):
            leftover.unlink(missing_ok=True)
        return m, wire, sum(sent for _, sent, _ in requests), requests

    def run_delta(self):
        a = self.args
        size = a.delta_mib * MIB
        self.make_delta_fixtures()
        self.link = ShapedLink(self.delta_lifetime_s())
        self.link.start()
        self.link_server = LinkNginx(self.www, self.tmp / "delta-nginx", self.link, self.tmp / "delta-keys",
                                     self.delta_lifetime_s())
        self.link_server.start()
        self.link_described = self.link.describe()
        log(f"== shaped link: {self.link.describe()}\n   server side {self.link.qdisc('server')}\n"
            f"   client side {self.link.qdisc('client')}")
        # Untimed: the served files into the page cache, and https proved to work with the CA.
        subprocess.run(["cat", str(self.www / "delta.dat"), str(self.www / "delta.dat.zsync")],
                       stdout=subprocess.DEVNULL, check=True)
        subprocess.run(self.link.enter("client") + ["curl", "-sS", "-o", "/dev/null", "--cacert", str(self.delta_ca),
                                                    f"https://{SERVER_ADDRESS}/delta.dat.zsync"],
                       check=True, timeout=COMMAND_TIMEOUT)
        timeout = max(COMMAND_TIMEOUT, 3 * self.delta_whole_s(size))
        for r in range(a.delta_rounds):
            order = self.DELTA_KINDS if r % 2 == 0 else self.DELTA_KINDS[::-1]
            for kind in order:
                m, wire, sent, requests = self.delta_run(kind, timeout)
                self.add(f"delta-{kind}-s", m.seconds)
                self.add(f"delta-{kind}-rss", m.max_rss_kib)
                self.add(f"delta-{kind}-wire-bytes", wire)
                self.add(f"delta-{kind}-sent-bytes", sent)
                self.add(f"delta-{kind}-requests", len(requests))
                if kind == "cli-whole":
                    self.delta_whole_statuses = [status for status, _, _ in requests]
            log(f"round {r + 1}/{a.delta_rounds}: {a.delta_mib} MiB, 1 % changed: "
                + ", ".join(f"{kind} {self.samples[f'delta-{kind}-s'][-1]:.2f} s "
                            f"{self.samples[f'delta-{kind}-wire-bytes'][-1] / MIB:.2f} MiB"
                            for kind in self.DELTA_KINDS))
        if a.delta_big_gib:
            self.run_delta_memory()

    def run_delta_memory(self):
        """Peak RSS of norvane-cli with a big file and its control file against
        the same with the delta case's file, over the loopback server: the
        link's pace would only make the big run long."""
        a = self.args
        big = a.delta_big_gib * GIB
        free = shutil.disk_usage(self.tmp).free
        if free < 4 * big + 2 * GIB:
            fail(f"--delta-big-gib {a.delta_big_gib}: {free / GIB:.1f} GiB free in {self.tmp}, "
                 f"{(4 * big + 2 * GIB) / GIB:.0f} GiB needed")
        self.delta_old["delta-big.dat"] = self.publish_delta_pair("delta-big.dat", big)
        timeout = max(COMMAND_TIMEOUT, a.delta_big_gib * 120)
        for r in range(a.delta_rounds):
            for name in (["delta.dat", "delta-big.dat"] if r % 2 == 0 else ["delta-big.dat", "delta.dat"]):
                folder = self.tmp / f"delta-memory-{name}"
                local = folder / "data" / name
                local.parent.mkdir(parents=True, exist_ok=True)
                key = "big" if name == "delta-big.dat" else "small"
                clis = [("", self.cli)] + ([("compare-", Path(a.compare_cli).resolve())] if a.compare_cli else [])
                for prefix, cli in clis if r % 2 == 0 else clis[::-1]:
                    # Each run records the new date: every one starts from the old copy and date.
                    shutil.copyfile(self.delta_old[name], local)
                    write_list(folder, self.base_url(), [(str(local), email.utils.formatdate(
                        SERVED_MTIME - 86400, usegmt=True))])
                    settle()
                    m = measure([str(cli)], folder, timeout=timeout)
                    got = file_sha1(local) if local.exists() else "missing"
                    if (m.returncode != 0 or got != self.delta_sha1[name]
                            or not m.stdout.rstrip().endswith(SUCCESS)):
                        fail(f"{cli} with {name} over loopback: exit {m.returncode}, content {got}\n"
                             f"{m.stdout[-2000:]}")
                    local.unlink()
                    self.add(f"delta-memory-{prefix}{key}-rss", m.max_rss_kib)
                    self.add(f"delta-memory-{prefix}{key}-s", m.seconds)
            for prefix, _ in clis:
                s = self.samples
                log(f"round {r + 1}/{a.delta_rounds}: peak RSS of {prefix or 'norvane-cli '}{a.delta_big_gib} GiB "
                    f"{s[f'delta-memory-{prefix}big-rss'][-1]} KiB in {s[f'delta-memory-{prefix}big-s'][-1]:.1f} s, "
                    f"{a.delta_mib} MiB {s[f'delta-memory-{prefix}small-rss'][-1]} KiB")

    def run_delta_memory_only(self):
        """The memory measure alone, over the loopback server, without the
        shaped link; with --compare-cli that one measured alongside."""
        self.delta_sha1 = {}
        self.delta_control_bytes = {}
        self.delta_old = {"delta.dat": self.publish_delta_pair("delta.dat", self.args.delta_mib * MIB)}
        self.run_delta_memory()

    def delta_memory_rows(self):
        s = self.samples
        a = self.args
        rows = []
        for prefix, who in (("", "`norvane-cli`"), ("compare-", "the compared `norvane-cli`")):
            if f"delta-memory-{prefix}big-rss" not in s:
                continue
            med = {k: median(v) for k, v in s.items() if k.startswith(f"delta-memory-{prefix}")}
            big, small = med[f"delta-memory-{prefix}big-rss"], med[f"delta-memory-{prefix}small-rss"]
            diff = (big - small) / 1024
            rows.append((f"peak RSS, {who}, one {a.delta_big_gib} GiB file, 1 % changed, with its control "
                         f"file (loopback)", f"{big / 1024:.1f} MiB", f"the same, {a.delta_mib} MiB",
                         f"{small / 1024:.1f} MiB", f"{diff:+.2f} MiB", "≤ +8 MiB", "yes" if diff <= 8.0 else "**no**"))
            rows.append((f"time, {who}, one {a.delta_big_gib} GiB file, 1 % changed (loopback)",
                         f"{med[f'delta-memory-{prefix}big-s']:.2f} s", f"the same, {a.delta_mib} MiB",
                         f"{med[f'delta-memory-{prefix}small-s']:.2f} s", "—", "(for reference)", "—"))
        return rows

    def delta_rows(self):
        s = self.samples
        if "delta-cli-http-s" not in s:
            return self.delta_memory_rows()
        a = self.args
        med = {k: median(v) for k, v in s.items() if k.startswith("delta-")}
        size = a.delta_mib * MIB
        case = f"one {a.delta_mib} MiB file, 1 % of its blocks changed (200)"
        wget = med["delta-wget-s"]
        rows = []

        def met(ok):
            return "yes" if ok else "**no**"

        for kind, scheme in (("cli-http", "http"), ("cli-https", "https")):
            ours = med[f"delta-{kind}-s"]
            rows.append((f"`norvane-cli` over {scheme}, the control file served, {case}", f"{ours:.3f} s",
                         "a whole download: `wget` (http)", f"{wget:.3f} s", f"{ours / wget:.3f} ×", "≤ 0.10 ×",
                         met(ours / wget <= 0.1)))
        ours, zsync = med["delta-cli-http-s"], med["delta-zsync-s"]
        rows.append((f"`norvane-cli` over http, the control file served, {case}", f"{ours:.3f} s",
                     "Debian's `zsync` (http; it has no https)", f"{zsync:.3f} s", f"{ours / zsync:.3f} ×",
                     "≤ 1.00 ×", met(ours <= zsync)))
        for kind, name in (("cli-http", "`norvane-cli` over http"), ("cli-https", "`norvane-cli` over https"),
                           ("zsync", "Debian's `zsync`"), ("wget", "`wget`")):
            wire = med[f"delta-{kind}-wire-bytes"]
            goal = kind.startswith("cli")
            rows.append((f"bytes on the wire both ways, {name}, {case}", f"{wire / MIB:.2f} MiB",
                         "the file's size", f"{size / MIB:.2f} MiB", f"{wire / size * 100:.2f} %",
                         "≤ 3 %" if goal else "(for reference)", met(wire <= 0.03 * size) if goal else "—"))
        whole = med["delta-cli-whole-s"]
        rows.append((f"`norvane-cli`, the same file with no control file on the server (200)", f"{whole:.3f} s",
                     "`wget`", f"{wget:.3f} s", f"{whole / wget:.3f} ×", "(for reference)", "—"))
        requests = max(s["delta-cli-whole-requests"])
        statuses = " ".join(str(status) for status in self.delta_whole_statuses)
        rows.append(("requests of `norvane-cli` for a file with no control file on the server (200)",
                     f"{requests} ({statuses})", "today: the one conditional GET", "1", f"{requests - 1:+d}",
                     "≤ +1 request", met(requests <= 2)))
        return rows + self.delta_memory_rows()

    # -- the report ---------------------------------------------------------

    def rows(self):
        s = self.samples
        med = {k: median(v) for k, v in s.items()}
        rows = []

        def time_row(what, ours, theirs, other_name, goal):
            ratio = med[ours] / med[theirs]
            rows.append((what, f"{med[ours]:.3f} s", other_name, f"{med[theirs]:.3f} s", f"{ratio:.3f} ×",
                         f"≤ {goal:.2f} ×", "yes" if ratio <= goal else "**no**"))

        size = f"{self.args.big_mib} MiB" if self.args.big_mib != 1024 else "1 GiB"
        time_row(f"`norvane-cli`, one {size} file (200)", "cli-big-s", "curl-big-s", "`curl -s -o`", 1.0)
        ratio = med["cli-big-s"] / med["curl-sync-big-s"]
        rows.append((f"`norvane-cli`, one {size} file (200)", f"{med['cli-big-s']:.3f} s",
                     "`curl -s -o`, then `sync -d` of its file", f"{med['curl-sync-big-s']:.3f} s",
                     f"{ratio:.3f} ×", "(for reference)", "—"))
        time_row(f"window run, one {size} file ({self.window_platform_name()})", "window-big-s", "cli-big-s",
                 "`norvane-cli`", 1.15)
        conn = s["cli-304-conn"]
        one_connection = all(c == 1 for c in conn)
        ratio = med["cli-304-s"] / med["wget-304-s"]
        rows.append((f"`norvane-cli`, {self.args.files} files all current (304)", f"{med['cli-304-s']:.3f} s",
                     "`wget -N -i`", f"{med['wget-304-s']:.3f} s", f"{ratio:.3f} ×",
                     "≤ 1.00 ×, one connection",
                     ("yes" if ratio <= 1.0 else "**no**") + f"; connections per run: {max(conn)}"
                     + ("" if one_connection else " **not one**")
                     + f" (wget: {max(s['wget-304-conn'])})"))
        # Flat memory allows +8 MiB since the staging file's ring may hold
        # more writes in flight; the same goal as the disk case's.
        for kind, name in (("cli", "`norvane-cli`"), ("window", "window run")):
            big_rss, small_rss = med[f"{kind}-big-rss"], med[f"{kind}-small-rss"]
            diff = (big_rss - small_rss) / 1024
            rows.append((f"peak RSS, {name}, one {size} file", f"{big_rss / 1024:.1f} MiB",
                         "the same, 1 MiB file", f"{small_rss / 1024:.1f} MiB", f"{diff:+.2f} MiB",
                         "≤ +8 MiB", "yes" if diff <= 8.0 else "**no**"))
        return rows

    def table(self):
        head = ("what", "norvane (median)", "compared with", "its median", "ratio / difference", "goal", "met")
        lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        rows = self.rows() if "cli-big-s" in self.samples else []
        lines += ["| " + " | ".join(row) + " |"
                  for row in rows + self.changed_and_disk_rows() + self.rate_limit_rows() + self.resume_rows()
                  + self.delta_rows()]
        return "\n".join(lines)

    def raw(self):
        rounds = max(len(values) for values in self.samples.values())
        lines = ["| series | " + " | ".join(f"round {i + 1}" for i in range(rounds)) + " |",
                 "|---|" + "---|" * rounds]
        for key in sorted(self.samples):
            values = self.samples[key]
            fmt = (lambda v: f"{v:.3f}") if key.endswith("-s") else str
            lines.append(f"| {key} | " + " | ".join(fmt(v) for v in values) + " |")
        return "\n".join(lines)

    def report(self, results_path, notes_path):
        table = self.table()
        log("")
        log(table)
        shared = max(self.load_before[0], self.load_after[0]) > 0.5
        machine = (f"- CPU: {os.cpu_count()} cores, {cpu_model()}\n"
                   f"- memory: {mem_total_gib():.1f} GiB\n"
                   f"- kernel: {os.uname().release}\n"
                   f"- load average (1 min) before / after: {self.load_before[0]:.2f} / {self.load_after[0]:.2f}"
                   + (" — the machine was shared with other work (builds, tests) during the run" if shared else "")
                   + "\n"
                   f"- tools: {tool_version([NGINX, '-v'])}; {tool_version(['curl', '--version'])}; "
                   f"{tool_version(['wget', '--version'])}"
                   + (f"; {tool_version(['zsync', '-V'])}" if self.link_described else "") + "\n")
        delta = ""
        if self.link_described:
            a = self.args
            delta = (f"The delta case ({plural(a.delta_rounds, 'round')}): nginx (http and "
                     f"https, a private CA passed to norvane-cli in `CURL_CA_BUNDLE`) in a network namespace, "
                     f"the clients in another, joined by a link of {self.link_described}. Every run of `zsync` "
                     f"and `norvane-cli` starts from the old copy in place and a list dated a day before the "
                     f"server's file. Bytes on the wire are the client device's counters (`ip -s link`), both "
                     f"ways, IP headers included; nginx's `$bytes_sent` is in the rounds below."
                     + (f" Peak RSS with the {a.delta_big_gib} GiB file is measured over the loopback server."
                        if a.delta_big_gib else "") + "\n\n")
        text = (f"# Benchmark results\n\n"
                f"Written by `scripts/bench` on {self.finished:%Y-%m-%d %H:%M} UTC "
                f"(took {(self.finished - self.started).total_seconds() / 60:.1f} min). "
                f"Release build, "
                + ("" if self.args.only_delta else f"nginx on a loopback port, {plural(self.args.rounds, 'round')}; ")
                + f"the two sides of each "
                f"comparison alternate in order round by round, and every figure is the median over the rounds. "
                f"Times are wall-clock times of the whole process, start-up included.\n\n"
                f"{delta}## Machine\n\n{machine}\n## Results\n\n{table}\n\n## Every round\n\n"
                f"Times in seconds, peak resident set sizes in KiB, connections and requests as counted in nginx's "
                f"access log, bytes as counted on the wire or by nginx.\n\n"
                f"{self.raw()}\n")
        if notes_path.exists():
            text += "\n" + notes_path.read_text()
        results_path.write_text(text)
        log(f"\nwritten to {results_path}")


def plural(n, word):
    return f"{n} {word}" + ("" if n == 1 else "s")


def rate_bytes(text):
    """A --limit-rate value in bytes per second, k, M and G counting 1024,
    1024² and 1024³, as norvane-cli and curl read it."""
    powers = {"k": 10, "m": 20, "g": 30}
    bits = powers.get(text[-1:].lower(), 0)
    number = text[:-1] if bits else text
    return int(float(number) * (1 << bits))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--rounds", type=int, help="rounds of each case (9), of the delta case with --only-delta")
    parser.add_argument("--big-mib", type=int, default=1024)
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--window-platform", choices=("xcb", "offscreen"), default="xcb",
                        help="where the window run paints: an X11 window on Xvfb, or Qt's offscreen platform")
    parser.add_argument("--changed", type=int, nargs="+", default=[2000, 4000],
                        help="list lengths of the changed-files case")
    parser.add_argument("--disk-mib", type=int, default=512,
                        help="size of the download measured against the disk, a multiple of 4 (dd writes 4 MiB blocks)")
    parser.add_argument("--compare-cli", help="a second norvane-cli (say, an older build) measured alongside")
    parser.add_argument("--only-changed-and-disk", action="store_true",
                        help="only the changed-files and disk cases")
    parser.add_argument("--rate-mib", type=int, default=64, help="size of the download held to --limit-rate")
    parser.add_argument("--limit-rate", default="8M", help="the rate limit of that download, as norvane-cli takes it")
    parser.add_argument("--only-rate-limit", action="store_true", help="only the rate-limit case")
    parser.add_argument("--resume-mib", type=int, default=512, help="size of the download cut at 90 %% and continued")
    parser.add_argument("--resume-rounds", type=int, default=3, help="rounds of the cut-download case")
    parser.add_argument("--only-resume", action="store_true", help="only the cut-download case")
    parser.add_argument("--delta-mib", type=int, default=256,
                        help="size of the file of the delta case, 1 %% of its blocks changed")
    parser.add_argument("--delta-rounds", type=int, help="rounds of the delta case (3)")
    parser.add_argument("--delta-big-gib", type=int, default=0,
                        help="also the peak memory with a file of this many GiB and its control file")
    parser.add_argument("--with-delta", action="store_true",
                        help="the delta case after the others (root; each round moves the whole file "
                             "twice over a 20 Mbit/s link)")
    parser.add_argument("--only-delta", action="store_true", help="only the delta case (root)")
    parser.add_argument("--only-delta-memory", action="store_true",
                        help="only the delta case's peak memory, over the loopback server (--delta-big-gib, 4 "
                             "unless given; --compare-cli measured alongside)")
    parser.add_argument("--results", default=str(Path(__file__).resolve().parent / "RESULTS.md"))
    parser.add_argument("--notes", default=str(Path(__file__).resolve().parent / "notes.md"))
    args = parser.parse_args()
    if args.only_delta_memory and not args.delta_big_gib:
        args.delta_big_gib = 4
    if args.delta_rounds is None:
        args.delta_rounds = args.rounds if args.only_delta and args.rounds else 3
    if args.rounds is None:
        args.rounds = 9
    if min(args.rounds, args.delta_rounds, args.delta_mib) <= 0 or args.delta_big_gib < 0:
        parser.error("rounds and sizes must be positive")
    if (args.with_delta or args.only_delta) and os.geteuid() != 0:
        parser.error("the delta case makes network namespaces: run as root")
    if args.disk_mib <= 0 or args.disk_mib % 4 != 0:
        parser.error("--disk-mib must be a positive multiple of 4")

    bench = Bench(args)
    # A Ctrl-C or a TERM still stops nginx and removes the files.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        if args.only_changed_and_disk:
            bench.run_only(bench.run_changed_and_disk)
        elif args.only_rate_limit:
            bench.run_only(bench.run_rate_limit)
        elif args.only_resume:
            bench.run_only(bench.run_resume)
        elif args.only_delta:
            bench.run_only(bench.run_delta)
        elif args.only_delta_memory:
            bench.run_only(bench.run_delta_memory_only)
        else:
            bench.run()
        bench.report(Path(args.results), Path(args.notes))
    finally:
        bench.cleanup()


if __name__ == "__main__":
    main()
