#!/usr/bin/env python3
"""The program's frame rate and memory with and without a receiver flooding it with metadata.

Each run starts the program afresh (test-pattern camera unless GLIMMERPANE_VIRTUAL_CAMERAS says otherwise,
NDI over loopback only, a private registry), lets it warm up, connects glimmerpane-receive, and then for
--seconds counts the frames the receiver gets and samples the program's resident memory, with
ndi_metadata_flood writing texts at it for the whole window (attacked) or not (unattacked). Runs alternate,
unattacked and attacked, --rounds times each, the order swapped every round, since the machine's speed
drifts. Prints one line a run and a summary; exit status 1 when an attacked run is past the targets
(frame rate more than 20% below the mean unattacked one, or peak resident memory more than 64 MB above the
largest unattacked peak).

    bench/ndi/metadata_flood.py --bin build/release/bin [--seconds 20] [--rounds 3] [--warm-up 10]
                                [--connections 1] [--shape text|elements] [--bytes 1048576]
"""

import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

FRAMES = re.compile(r"\((\d+) frames")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def resident_kb(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_seconds(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return 0.0


class Receiver:
    """glimmerpane-receive, with the time each frame count it reports arrived."""

    def __init__(self, binary, port, env, log):
        self.proc = subprocess.Popen([binary, "--wait", "30", f"127.0.0.1:{port}"], stdout=subprocess.PIPE,
                                     stderr=log, text=True, bufsize=1, env=env)
        self.reports = []  # (time, frames)
        self.log = log
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.log.write(line)
            m = FRAMES.search(line)
            if m:
                self.reports.append((time.monotonic(), int(m.group(1))))

    def rate(self, start, end):
        inside = [r for r in self.reports if start <= r[0] <= end]
        if len(inside) < 2:
            return 0.0
        return (inside[-1][1] - inside[0][1]) / (inside[-1][0] - inside[0][0])

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def run_once(options, attacked, index):
    work = tempfile.mkdtemp(prefix="glimmerpane-flood-")
    registry = os.path.join(work, "ndi")
    os.mkdir(registry, 0o700)
    port = free_port()
    env = dict(os.environ)
    env.update({
        "GLIMMERPANE_NDI_BACKEND": "builtin",
        "GLIMMERPANE_NDI_PORT": str(port),
        "GLIMMERPANE_NDI_LISTEN": "127.0.0.1",
        "GLIMMERPANE_NDI_REGISTRY_DIR": registry,
    })
    kind = "attacked" if attacked else "unattacked"
    log = open(os.path.join(options.out, f"run-{index}-{kind}.log"), "w")
    program = subprocess.Popen([os.path.join(options.bin, "glimmerpane")], stdout=log, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL, env=env)
    receiver = flood = None
    try:
        receiver = Receiver(os.path.join(options.bin, "glimmerpane-receive"), port, env, log)
        time.sleep(options.warm_up)
        if program.poll() is not None:
            raise RuntimeError(f"the program ended during warm-up (status {program.returncode})")
        if attacked:
            flood = subprocess.Popen([os.path.join(options.bin, "ndi_metadata_flood"), "--connections",
                                      str(options.connections), "--shape", options.shape, "--bytes",
                                      str(options.bytes), f"127.0.0.1:{port}"], stdout=log, stderr=log)
        start = time.monotonic()
        cpu_before = cpu_seconds(program.pid)
        peak = 0
        while time.monotonic() - start < options.seconds:
            peak = max(peak, resident_kb(program.pid, "VmRSS"))
            time.sleep(0.25)
        end = time.monotonic()
        cpu = cpu_seconds(program.pid) - cpu_before
        result = {
            "kind": kind,
            "fps": receiver.rate(start, end),
            "peak_mb": peak / 1024,
            "hwm_mb": resident_kb(program.pid, "VmHWM") / 1024,
            "cpu": cpu / (end - start),
        }
    finally:
        if flood:
            flood.send_signal(signal.SIGINT)
            flood.wait()
        if receiver:
            receiver.stop()
        program.send_signal(signal.SIGINT)
        try:
            program.wait(timeout=20)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
        log.close()
        shutil.rmtree(work, ignore_errors=True)
    print(f"{index:2} {kind:10}  {result['fps']:6.2f} frames/s  peak RSS {result['peak_mb']:6.1f} MB "
          f"(high-water {result['hwm_mb']:6.1f} MB)  program CPU {result['cpu']:.2f} cores", flush=True)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True, help="the build's bin folder")
    parser.add_argument("--seconds", type=float, default=20)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--warm-up", type=float, default=10)
    parser.add_argument("--connections", type=int, default=1)
    parser.add_argument("--shape", choices=["text", "elements"], default="text")
    parser.add_argument("--bytes", type=int, default=1 << 20)
    parser.add_argument("--out", default=None, help="folder for the logs (default: a temporary one)")
    options = parser.parse_args()
    options.out = options.out or tempfile.mkdtemp(prefix="glimmerpane-flood-logs-")
    os.makedirs(options.out, exist_ok=True)
    print(f"logs in {options.out}; {options.connections} connection(s), {options.shape} texts of "
          f"{options.bytes} bytes", flush=True)

    results = []
    for r in range(options.rounds):
        order = [False, True] if r % 2 == 0 else [True, False]
        for attacked in order:
            results.append(run_once(options, attacked, len(results) + 1))

    quiet = [r for r in results if r["kind"] == "unattacked"]
    loud = [r for r in results if r["kind"] == "attacked"]
    base_fps = sum(r["fps"] for r in quiet) / len(quiet)
    base_peak = max(r["peak_mb"] for r in quiet)
    def listed(runs, key, form):
        return ", ".join(form.format(r[key]) for r in runs)

    print(f"unattacked: {listed(quiet, 'fps', '{:.1f}')} frames/s (mean {base_fps:.1f}); "
          f"peak RSS {listed(quiet, 'peak_mb', '{:.0f}')} MB")
    print(f"attacked:   {listed(loud, 'fps', '{:.1f}')} frames/s; peak RSS {listed(loud, 'peak_mb', '{:.0f}')} MB")
    missed = [r for r in loud if r["fps"] < 0.8 * base_fps or r["peak_mb"] > base_peak + 64]
    print(f"{len(loud) - len(missed)} of {len(loud)} attacked runs within 20% of the mean unattacked frame "
          f"rate and 64 MB of the largest unattacked peak")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
