#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Benchmarks of norvane against curl, wget and itself, over nginx on a
loopback port. Each comparison alternates its two sides round by round, so
noise from other work on the machine hits both alike; medians are reported.
Called by scripts/bench after the release build."""

import argparse
import datetime
import email.utils
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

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


class Nginx:
    """An unmodified Debian nginx serving root on a free loopback port. The
    access log holds the connection serial number of every request."""

    def __init__(self, root, folder):
        self.root = Path(root)
        self.folder = Path(folder)
        self.access_log = self.folder / "access.log"
        self.proc = None
        self.port = None
        (self.folder / "temp").mkdir(parents=True, exist_ok=True)

    def start(self):
        failure = ""
        for _ in range(5):
            port = free_port()
            conf = self.folder / "nginx.conf"
            conf.write_text(self._config(port))
            self.proc = subprocess.Popen(
                ["timeout", "-s", "TERM", SERVER_LIFETIME, NGINX, "-p", f"{self.folder}/", "-c", str(conf),
                 "-e", str(self.folder / "error.log")],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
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
    log_format bench '$connection $status $body_bytes_sent "$request"';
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
        listen 127.0.0.1:{port};
        server_name localhost;
        root {self.root};
    }}
}}
"""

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
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None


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
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None


class Measured:
    def __init__(self, seconds, max_rss_kib, returncode, stdout):
        self.seconds = seconds
        self.max_rss_kib = max_rss_kib
        self.returncode = returncode
        self.stdout = stdout


def measure(cmd, cwd, env=None):
    """Wall time of cmd, and its peak resident set size from GNU time."""
    rss_file = Path(cwd) / ".bench-rss"
    full = [GNU_TIME, "-f", "%M", "-o", str(rss_file)] + cmd
    start = time.perf_counter()
    proc = subprocess.run(full, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=COMMAND_TIMEOUT)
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
        self.load_after = os.getloadavg()
        self.finished = datetime.datetime.now(datetime.timezone.utc)

    def cleanup(self):
        self.server.stop()
        if self.xvfb:
            self.xvfb.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)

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
        for kind, name in (("cli", "`norvane-cli`"), ("window", "window run")):
            big_rss, small_rss = med[f"{kind}-big-rss"], med[f"{kind}-small-rss"]
            diff = (big_rss - small_rss) / 1024
            rows.append((f"peak RSS, {name}, one {size} file", f"{big_rss / 1024:.1f} MiB",
                         "the same, 1 MiB file", f"{small_rss / 1024:.1f} MiB", f"{diff:+.2f} MiB",
                         "≤ +2 MiB", "yes" if diff <= 2.0 else "**no**"))
        return rows

    def table(self):
        head = ("what", "norvane (median)", "compared with", "its median", "ratio / difference", "goal", "met")
        lines = ["| " + " | ".join(head) + " |", "|" + "---|" * len(head)]
        lines += ["| " + " | ".join(row) + " |" for row in self.rows()]
        return "\n".join(lines)

    def raw(self):
        lines = ["| series | " + " | ".join(f"round {i + 1}" for i in range(self.args.rounds)) + " |",
                 "|---|" + "---|" * self.args.rounds]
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
                   f"{tool_version(['wget', '--version'])}\n")
        text = (f"# Benchmark results\n\n"
                f"Written by `scripts/bench` on {self.finished:%Y-%m-%d %H:%M} UTC "
                f"(took {(self.finished - self.started).total_seconds() / 60:.1f} min). "
                f"Release build, nginx on a loopback port, {self.args.rounds} rounds; the two sides of each "
                f"comparison alternate in order round by round, and every figure is the median over the rounds. "
                f"Times are wall-clock times of the whole process, start-up included.\n\n"
                f"## Machine\n\n{machine}\n## Results\n\n{table}\n\n## Every round\n\n"
                f"Times in seconds, peak resident set sizes in KiB, connections as counted in nginx's access log.\n\n"
                f"{self.raw()}\n")
        if notes_path.exists():
            text += "\n" + notes_path.read_text()
        results_path.write_text(text)
        log(f"\nwritten to {results_path}")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--rounds", type=int, default=9)
    parser.add_argument("--big-mib", type=int, default=1024)
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--window-platform", choices=("xcb", "offscreen"), default="xcb",
                        help="where the window run paints: an X11 window on Xvfb, or Qt's offscreen platform")
    parser.add_argument("--results", default=str(Path(__file__).resolve().parent / "RESULTS.md"))
    parser.add_argument("--notes", default=str(Path(__file__).resolve().parent / "notes.md"))
    args = parser.parse_args()

    bench = Bench(args)
    # A Ctrl-C or a TERM still stops nginx and removes the files.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    try:
        bench.run()
        bench.report(Path(args.results), Path(args.notes))
    finally:
        bench.cleanup()


if __name__ == "__main__":
    main()
