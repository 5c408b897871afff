#!/usr/bin/env python3
"""Soak test: runs the real program for a given time on a virtual camera at 720p30, injects one fault
every few seconds, samples the process once a second, and fails when something leaks, hangs or crashes.

    soak.py --bin BUILD/bin [--minutes 2] [--out FOLDER] [--seed N]

Faults: a receiver that connects, receives and is killed; a receiver that stalls (stopped, never reads)
and is killed; the camera unplugged and plugged back; the camera's delivered size changed; the capture
size changed through the ports; a storm of port sets (colours, brightness, filter opacity, source name
and groups, which recreate the sender); pause and resume; hand-fired triggers; the runner killed while
the program runs with --nox-continue-if-runner-dies (a new runner takes over); and once per run (every
15 minutes in long runs) the program stopped, started without that option, its runner killed (the
program must stop by itself) and started again.

Checks (any failure makes the exit status 1):
- no crash: the program never ends unless told to or its runner died without the option, and then with
  status 0; no sanitizer report in its log;
- frames resume within 2 s after each fault clears, and never stop for more than 2 s without a fault;
- resident memory, open descriptors, the GL objects in the pools (textures, buffers, surfaces and their
  bytes, from the runner link's `resources` request) and the registered values of a program run grow by
  at most 5% after warm-up (one round of every fault, random ones up to a quarter of the run, then a quiet
  window): the quiet window at the end against the warm-up's high-water mark (memory, GL objects, values)
  or its quiet window (descriptors); the shader and program caches stay within a bound (CACHE_COUNTS);
- every frame is accounted for: at a clean stop, every event that started has finished, and frames
  that entered the graph + frames dropped by the trigger add up with the discarded ones while paused.

Writes FOLDER/report.json (summary and every sample) and prints a table. Needs pyzmq (python3-zmq).
"""

import argparse
import json
import os
import random
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CAMERA_ID = "soak-camera"
CAMERA_NAME = "Soak Camera"
CAMERA_FORMATS = "1280x720@30 640x480@30 1920x1080@30"
QUIET_SECONDS = 12
GAP_LIMIT = 2.0
GROWTH_LIMIT = 0.05
REPORT_JITTER = 0.15  # the runner reports its counts every 0.1 s
# What the `resources` request answers that the soak samples, checks for growth like memory and shows:
# sample key, section, count, column heading.
RESOURCE_COUNTS = [
    ("glTextures", "gl", "textures", "tex"),
    ("glBuffers", "gl", "buffers", "buf"),
    ("glSurfaces", "gl", "surfaces", "surf"),
    ("glShaders", "gl", "shaders", "shdr"),
    ("glPrograms", "gl", "programs", "prog"),
    ("glBytes", "gl", "bytes", None),
    ("heapValues", "heap", "values", "values"),
]
# The shader and program caches keep one entry per distinct source for the process's life: a port value
# that first asks for a variant (octaves built in, the frost's noise drawn small or per pixel by the frame
# size) adds one whenever it comes, warm-up or not. They are bounded by the variants there are, so they are
# checked against a bound instead of for growth: one compiled per frame would pass it within minutes.
CACHE_COUNTS = {"glShaders": 64, "glPrograms": 64}


def now():
    return time.monotonic()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Runner:
    """The runner process (soak_runner.py): binds the channels, relays requests, counts telemetry."""

    def __init__(self, folder, log_path):
        self.log = open(log_path, "a")
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "soak_runner.py"), folder],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.log, text=True, bufsize=1,
        )
        self.counts = {}
        self.replies = {}
        self.cond = threading.Condition()
        self.write_lock = threading.Lock()
        self.ready = threading.Event()
        self.next_id = 0
        threading.Thread(target=self._read, daemon=True).start()
        if not self.ready.wait(10):
            raise RuntimeError("the runner didn't start")

    def _read(self):
        for line in self.proc.stdout:
            try:
                message = json.loads(line)
            except ValueError:
                continue
            with self.cond:
                if message.get("t") == "ready":
                    self.ready.set()
                elif message.get("t") == "counts":
                    self.counts = message
                elif message.get("t") == "reply":
                    self.replies[message["id"]] = message["reply"]
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    @property
    def pid(self):
        return self.proc.pid

    def alive(self):
        return self.proc.poll() is None

    def request(self, request, timeout=5.0):
        with self.cond:
            self.next_id += 1
            ident = self.next_id
        # The sampler and the faults both ask: one line at a time (not under `cond`, which the reader of the
        # replies needs while a write waits for the runner).
        with self.write_lock:
            try:
                self.proc.stdin.write(json.dumps({"id": ident, "request": request, "timeout": timeout}) + "\n")
                self.proc.stdin.flush()
            except (BrokenPipeError, ValueError):
                return {"ok": False, "error": "the runner has gone"}
        deadline = now() + timeout + 2
        with self.cond:
            while ident not in self.replies:
                if not self.alive() or now() > deadline:
                    return {"ok": False, "error": "the runner has gone"}
                self.cond.wait(0.1)
            return self.replies.pop(ident)

    def snapshot(self):
        with self.cond:
            return dict(self.counts)

    def kill(self):
        if self.alive():
            self.proc.kill()
        self.proc.wait()
        self.log.close()

    def close(self):
        if self.alive():
            try:
                self.proc.stdin.close()
            except BrokenPipeError:
                pass
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


class Receiver:
    """glimmerpane-receive on the sender's loopback address, counting the frames it reports."""

    def __init__(self, binary, port, log_path, env):
        self.log = open(log_path, "a")
        self.proc = subprocess.Popen(
            [binary, "--wait", "30", f"127.0.0.1:{port}"],
            stdout=subprocess.PIPE, stderr=self.log, text=True, bufsize=1, env=env,
        )
        self.frames = 0
        self.connected = threading.Event()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.log.write(line)
            if line.startswith("Connected"):
                self.connected.set()
            if "frames)" in line:
                try:
                    self.frames = int(line.rsplit("(", 1)[1].split()[0])
                except (ValueError, IndexError):
                    pass

    def alive(self):
        return self.proc.poll() is None

    def kill(self):
        if self.alive():
            self.proc.kill()  # no goodbye
        self.proc.wait()
        self.log.close()


class Soak:
    def __init__(self, options):
        self.options = options
        self.bin = options.bin
        self.out = options.out
        os.makedirs(self.out, exist_ok=True)
        self.random = random.Random(options.seed)
        self.work = tempfile.mkdtemp(prefix="glimmerpane-soak-")  # 0700
        self.camera_file = os.path.join(self.work, "cameras")
        self.ndi_port = free_port()
        registry = os.path.join(self.work, "ndi")
        os.mkdir(registry, 0o700)
        self.env = dict(os.environ)
        self.env.update({
            "GLIMMERPANE_NDI_BACKEND": "builtin",
            "GLIMMERPANE_NDI_PORT": str(self.ndi_port),
            "GLIMMERPANE_NDI_LISTEN": "127.0.0.1",
            "GLIMMERPANE_NDI_REGISTRY_DIR": registry,
            "GLIMMERPANE_VIRTUAL_CAMERAS": self.camera_file,
        })
        self.write_cameras(present=True)
        self.start = now()
        self.deadline = self.start + options.minutes * 60
        self.failures = []
        self.events = []  # faults and what followed them
        self.samples = []
        self.segments = []  # one per program run
        self.sessions = []  # final counts of each runner
        self.program = None
        self.program_log = None
        self.runner = None
        self.runner_index = 0
        self.expect_exit = False
        self.fault = None  # the fault in progress
        self.last_clear = self.start
        self.stall_reported = False
        self.receivers_frames = 0
        self.steady = None
        self.transients = []
        self.restarts = 0
        self.runner_kills = 0
        self.lock = threading.RLock()
        self.stop_sampling = threading.Event()

    # ---- helpers

    def elapsed(self):
        return now() - self.start

    def fail(self, text):
        print(f"[{self.elapsed():7.1f}s] FAIL: {text}", flush=True)
        self.failures.append({"t": round(self.elapsed(), 1), "text": text})

    def note(self, text):
        if self.options.verbose:
            print(f"[{self.elapsed():7.1f}s] {text}", flush=True)

    def write_cameras(self, present=True, delivered=None):
        temporary = self.camera_file + ".new"
        with open(temporary, "w") as file:
            os.fchmod(file.fileno(), 0o600)
            if present:
                line = f"{CAMERA_ID} | {CAMERA_NAME} | {CAMERA_FORMATS}"
                if delivered:
                    line += f" | {delivered}"
                file.write(line + "\n")
        os.replace(temporary, self.camera_file)

    # ---- the program and its runner

    def start_runner(self):
        self.runner_index += 1
        folder = os.path.join(self.work, "link")
        os.makedirs(folder, 0o700, exist_ok=True)
        self.runner = Runner(folder, os.path.join(self.out, "runner.log"))

    def retire_runner(self, killed):
        runner = self.runner
        if runner is None:
            return
        counts = runner.snapshot()
        counts["killed"] = killed
        self.sessions.append(counts)
        if killed:
            runner.kill()
        else:
            runner.close()
        self.runner = None

    def start_program(self, continue_if_runner_dies=True):
        folder = os.path.join(self.work, "link")
        arguments = [
            os.path.join(self.bin, "glimmerpane"),
            "--nox-control", "ipc://" + os.path.join(folder, "control"),
            "--nox-telemetry", "ipc://" + os.path.join(folder, "telemetry"),
            "--nox-runner-pid", str(self.runner.pid),
        ]
        if continue_if_runner_dies:
            arguments.append("--nox-continue-if-runner-dies")
        index = len(self.segments) + 1
        log_path = os.path.join(self.out, f"program-{index}.log")
        self.program_log = open(log_path, "w")
        self.program = subprocess.Popen(arguments, stdout=self.program_log, stderr=subprocess.STDOUT,
                                        env=self.env, stdin=subprocess.DEVNULL)
        self.expect_exit = False
        segment = {"index": index, "pid": self.program.pid, "log": log_path, "started": round(self.elapsed(), 1),
                   "continueIfRunnerDies": continue_if_runner_dies, "samples": []}
        self.segments.append(segment)
        self.set_up_program()
        return segment

    def set_up_program(self):
        deadline = now() + 30
        while now() < deadline:
            reply = self.runner.request({"op": "hello"}, timeout=2)
            if reply.get("ok"):
                break
            if self.program.poll() is not None:
                return False
        else:
            self.fail("the program didn't answer hello within 30 s")
            return False
        for request in (
            {"op": "set", "port": "ReceiveLiveVideo:device", "value": {"matchType": "id", "id": CAMERA_ID}},
            {"op": "set", "port": "ReceiveLiveVideo:width", "value": 1280},
            {"op": "set", "port": "ReceiveLiveVideo:height", "value": 720},
        ):
            # The link answers before the composition has started: port operations wait for it.
            while True:
                reply = self.runner.request(request)
                if reply.get("ok") or reply.get("error") != "The composition is not running." or now() > deadline:
                    break
                time.sleep(0.1)
            if not reply.get("ok"):
                self.fail(f"{request['port']} couldn't be set: {reply}")
        return True

    def program_alive(self):
        return self.program is not None and self.program.poll() is None

    def reap_program(self, expected):
        """Records the end of the program run; returns its exit status."""
        status = self.program.wait()
        self.program_log.close()
        segment = self.segments[-1]
        segment["ended"] = round(self.elapsed(), 1)
        segment["status"] = status
        with open(segment["log"], errors="replace") as log:
            text = log.read()
        for marker in ("AddressSanitizer", "ThreadSanitizer", "LeakSanitizer", "runtime error:"):
            if marker in text:
                self.fail(f"program {segment['index']}: a sanitizer report ({marker}) in {segment['log']}")
        segment["errorLines"] = text.count("Error: ")
        segment["warningLines"] = text.count("Warning: ")
        if not expected:
            self.fail(f"program {segment['index']} ended by itself with status {status}")
        elif status != 0:
            self.fail(f"program {segment['index']} ended with status {status}")
        self.program = None
        return status

    # ---- sampling

    def sample_loop(self):
        while not self.stop_sampling.wait(1.0 - (self.elapsed() % 1.0)):
            try:
                self.sample()
            except Exception as error:  # a process that just went away
                self.note(f"sample skipped: {error}")

    def sample(self):
        with self.lock:
            program, runner = self.program, self.runner
            fault = self.fault
        record = {"t": round(self.elapsed(), 1), "fault": fault}
        if program is not None and program.poll() is None:
            pid = program.pid
            with open(f"/proc/{pid}/status") as status:
                for line in status:
                    if line.startswith("VmRSS:"):
                        record["rssKiB"] = int(line.split()[1])
                    elif line.startswith("Threads:"):
                        record["threads"] = int(line.split()[1])
            record["fds"] = len(os.listdir(f"/proc/{pid}/fd"))
            record["program"] = len(self.segments)
        shm_count = shm_bytes = 0
        for name in os.listdir("/dev/shm"):
            try:
                info = os.lstat(os.path.join("/dev/shm", name))
            except OSError:
                continue
            if info.st_uid == os.geteuid():
                shm_count += 1
                shm_bytes += info.st_size
        record["shm"] = shm_count
        record["shmBytes"] = shm_bytes
        if runner is not None and "rssKiB" in record:
            # The pools' GL objects and the registered values, through the runner link.
            reply = runner.request({"op": "resources"}, timeout=1.0)
            resources = reply.get("resources") if reply.get("ok") else None
            if isinstance(resources, dict):
                record["gl"] = resources.get("gl", {})
                for key, section, name, _ in RESOURCE_COUNTS:
                    value = resources.get(section, {}).get(name)
                    if isinstance(value, int):
                        record[key] = value
        if runner is not None:
            counts = runner.snapshot()
            for key in ("frames", "dropped", "sent", "finished", "open", "unstarted_finished", "triggers"):
                record[key] = counts.get(key, 0)
            record["runner"] = self.runner_index
            last_sent = counts.get("last_sent", 0.0)
            # Frames must flow whenever no fault is in progress.
            if fault is None and program is not None and now() - max(last_sent, self.last_clear) > GAP_LIMIT + REPORT_JITTER:
                if not self.stall_reported:
                    self.fail(f"frames stopped for more than {GAP_LIMIT} s without a fault")
                    self.stall_reported = True
            elif last_sent > self.last_clear:
                self.stall_reported = False
        steady = self.steady
        record["received"] = self.receivers_frames + (steady.frames if steady else 0)
        self.samples.append(record)
        if self.segments and "rssKiB" in record:
            self.segments[-1]["samples"].append(record)

    # ---- faults

    def wait_for_frames(self, name, cleared):
        """Frames must resume within 2 s of `cleared`; records the gap."""
        runner = self.runner
        before = runner.snapshot().get("sent", 0) if runner else 0
        gap = None
        while now() - cleared < GAP_LIMIT + REPORT_JITTER + 3:
            if self.runner is not None and self.runner.snapshot().get("sent", 0) > before:
                gap = now() - cleared
                break
            if not self.program_alive():
                break
            time.sleep(0.02)
        self.events.append({"t": round(cleared - self.start, 1), "fault": name,
                            "framesAfter": None if gap is None else round(gap, 2)})
        if gap is None or gap > GAP_LIMIT + REPORT_JITTER:
            self.fail(f"frames didn't resume within {GAP_LIMIT} s after '{name}' cleared"
                      + ("" if gap is None else f" ({gap:.2f} s)"))
        with self.lock:
            self.fault = None
            self.last_clear = cleared

    def begin(self, name):
        with self.lock:
            self.fault = name
        self.note(f"fault: {name}")

    def fault_receiver(self):
        self.begin("receiver")
        receiver = Receiver(os.path.join(self.bin, "glimmerpane-receive"), self.ndi_port,
                            os.path.join(self.out, "receivers.log"), self.env)
        time.sleep(self.random.uniform(2, 5))
        receiver.kill()
        self.receivers_frames += receiver.frames
        self.wait_for_frames("receiver", now())

    def fault_stall(self):
        self.begin("stalled receiver")
        receiver = Receiver(os.path.join(self.bin, "glimmerpane-receive"), self.ndi_port,
                            os.path.join(self.out, "receivers.log"), self.env)
        receiver.connected.wait(5)
        time.sleep(0.5)
        receiver.proc.send_signal(signal.SIGSTOP)  # connected, never reads again
        # Frames must keep flowing to everyone else while it stalls.
        held = now()
        sent = self.runner.snapshot().get("sent", 0)
        steady = self.steady.frames if self.steady else 0
        time.sleep(self.random.uniform(4, 8))
        if self.runner.snapshot().get("sent", 0) == sent:
            self.fail("no frame was sent while a receiver stalled")
        if self.steady and self.steady.alive() and self.steady.frames == steady:
            self.fail("the steady receiver got no frame while another receiver stalled")
        self.note(f"stalled for {now() - held:.1f} s")
        receiver.kill()
        self.receivers_frames += receiver.frames
        self.wait_for_frames("stalled receiver", now())

    def fault_replug(self):
        self.begin("camera unplugged")
        self.write_cameras(present=False)
        time.sleep(self.random.uniform(1, 3))
        self.write_cameras(present=True)
        self.wait_for_frames("camera unplugged", now())

    def fault_resize(self):
        self.begin("camera size changed")
        size = self.random.choice(["640x360", "320x240", "1920x1080", "960x540"])
        self.write_cameras(present=True, delivered=size)
        time.sleep(self.random.uniform(2, 4))
        self.write_cameras(present=True)
        self.wait_for_frames("camera size changed", now())

    def fault_capture_size(self):
        self.begin("capture size set")
        width, height = self.random.choice([(640, 480), (1920, 1080)])
        self.runner.request({"op": "set", "port": "ReceiveLiveVideo:width", "value": width})
        self.runner.request({"op": "set", "port": "ReceiveLiveVideo:height", "value": height})
        time.sleep(self.random.uniform(2, 4))
        self.runner.request({"op": "set", "port": "ReceiveLiveVideo:width", "value": 1280})
        self.runner.request({"op": "set", "port": "ReceiveLiveVideo:height", "value": 720})
        self.wait_for_frames("capture size set", now())

    def fault_storm(self):
        self.begin("port storm")
        r = self.random

        def color():
            return {"r": r.random(), "g": r.random(), "b": r.random(), "a": r.random()}

        refused = 0
        for index in range(60):
            choice = index % 6
            if choice == 0:
                request = {"op": "set", "port": "FrostImage:brightness", "value": r.uniform(0, 3)}
            elif choice == 1:
                request = {"op": "set", "port": "FrostImage:color", "value": color()}
            elif choice == 2:
                request = {"op": "set", "port": f"MakeList:{r.randint(1, 3)}", "value": color()}
            elif choice == 3:
                request = {"op": "set", "port": "MapImageColors:filterOpacity", "value": r.random()}
            elif choice == 4 and index % 24 == 4:
                request = {"op": "set", "port": "SendNDIVideo:sourceName", "value": f"Soak {r.randint(0, 9999)}"}
            elif choice == 4:
                request = {"op": "set", "port": "FrostImage:levels", "value": r.randint(1, 4)}
            elif index % 24 == 5:
                request = {"op": "set", "port": "MakeList4:1", "value": r.choice(["Public", "Soak", "Studio,Public"])}
            else:
                request = {"op": "get", "port": "FrostImage:brightness"}
            if not self.runner.request(request).get("ok"):
                refused += 1
        for request in (
            {"op": "set", "port": "SendNDIVideo:sourceName", "value": "Nox Glimmerpane"},
            {"op": "set", "port": "MakeList4:1", "value": "Public"},
            {"op": "set", "port": "FrostImage:levels", "value": 1},
        ):
            if not self.runner.request(request).get("ok"):
                refused += 1
        if refused:
            self.fail(f"{refused} requests of a port storm were refused")
        self.wait_for_frames("port storm", now())

    def fault_pause(self):
        self.begin("paused")
        self.runner.request({"op": "pause"})
        time.sleep(self.random.uniform(1, 3))
        self.runner.request({"op": "resume"})
        self.wait_for_frames("paused", now())

    def fault_triggers(self):
        self.begin("hand-fired triggers")
        for _ in range(30):
            if not self.runner.request({"op": "fire", "port": "ManuallyFirableTrigger:spunOff"}).get("ok"):
                self.fail("a hand-fired trigger was refused")
                break
        self.wait_for_frames("hand-fired triggers", now())

    def fault_runner_kill(self):
        self.begin("runner killed (program continues)")
        with self.lock:
            self.retire_runner(killed=True)
        self.runner_kills += 1
        time.sleep(self.random.uniform(1, 3))
        if not self.program_alive():
            self.fail("the program stopped when its runner died, despite --nox-continue-if-runner-dies")
            self.reap_program(expected=True)
            with self.lock:
                self.start_runner()
                self.start_program()
        else:
            with self.lock:
                self.start_runner()
            self.set_up_program()
        self.wait_for_frames("runner killed (program continues)", now())

    def restart_test(self):
        """Stops the program cleanly, runs one without --nox-continue-if-runner-dies, kills its runner (it must
        stop by itself), and starts the next one."""
        self.begin("stop, restart, runner killed without continue")
        self.stop_program()
        with self.lock:
            self.start_runner()
            self.start_program(continue_if_runner_dies=False)
        self.restarts += 1
        self.wait_for_frames("program started", now())
        self.begin("runner killed (program stops)")
        with self.lock:
            self.retire_runner(killed=True)
        self.runner_kills += 1
        try:
            self.program.wait(10)
        except subprocess.TimeoutExpired:
            self.fail("the program kept running for 10 s after its runner died without --nox-continue-if-runner-dies")
            self.program.kill()
        self.reap_program(expected=True)
        with self.lock:
            self.start_runner()
            self.start_program()
        self.restarts += 1
        self.wait_for_frames("runner killed (program stops)", now())

    def stop_program(self):
        """A clean stop: every event that started has finished once "stopped" arrives."""
        reply = self.runner.request({"op": "stop"})
        if not reply.get("ok"):
            self.fail(f"stop was refused: {reply}")
        try:
            self.program.wait(20)
        except subprocess.TimeoutExpired:
            self.fail("the program didn't stop within 20 s of a stop request")
            self.program.kill()
        time.sleep(0.3)  # the runner's last counts
        counts = self.runner.snapshot()
        if not counts.get("stopped"):
            self.fail("no 'stopped' telemetry at a clean stop")
        if counts.get("open", 0) != 0:
            self.fail(f"{counts.get('open')} events started and never finished at a clean stop")
        with self.lock:
            self.retire_runner(killed=False)
        self.reap_program(expected=True)

    def check_program(self):
        if self.program is not None and self.program.poll() is not None:
            self.reap_program(expected=False)
            with self.lock:
                self.retire_runner(killed=False)
                self.start_runner()
                self.start_program()
            self.restarts += 1

    def quiet(self, label):
        with self.lock:
            self.fault = None
        end = now() + QUIET_SECONDS
        while now() < end:
            self.keep_steady_receiver()
            time.sleep(0.2)
        self.segments[-1].setdefault("quiet", []).append({"label": label, "until": round(self.elapsed(), 1)})

    def keep_steady_receiver(self):
        if self.steady is None or not self.steady.alive():
            if self.steady is not None:
                self.receivers_frames += self.steady.frames
                self.steady.log.close()
            self.steady = Receiver(os.path.join(self.bin, "glimmerpane-receive"), self.ndi_port,
                                   os.path.join(self.out, "receivers.log"), self.env)

    # ---- the run

    def run(self):
        faults = [self.fault_receiver, self.fault_stall, self.fault_replug, self.fault_resize,
                  self.fault_capture_size, self.fault_storm, self.fault_pause, self.fault_triggers,
                  self.fault_runner_kill]
        self.start_runner()
        self.start_program()
        threading.Thread(target=self.sample_loop, daemon=True).start()
        self.keep_steady_receiver()
        self.wait_for_frames("start", now())
        total = self.options.minutes * 60
        restart_times = [self.start + total * 0.75] if total < 1800 else \
            [self.start + t for t in range(900, int(total) - 120, 900)]
        phase_end = self.start + total - QUIET_SECONDS - 3
        try:
            # Warm-up: every fault once, then random ones up to a quarter of the run (memory settles only
            # after every frame size has been through the pools a few times: about 5 minutes here), then a
            # quiet window (the baseline).
            for fault in faults:
                self.keep_steady_receiver()
                fault()
                self.check_program()
                time.sleep(self.options.interval)
            while now() < self.start + total * 0.25:
                self.keep_steady_receiver()
                self.random.choice(faults)()
                self.check_program()
                time.sleep(self.options.interval)
            self.quiet("baseline")
            while now() < phase_end:
                if restart_times and now() >= restart_times[0]:
                    restart_times.pop(0)
                    self.quiet("end")
                    self.restart_test()
                    continue
                self.keep_steady_receiver()
                self.random.choice(faults)()
                self.check_program()
                time.sleep(self.options.interval)
            self.quiet("end")
            self.stop_program()
        except Exception as error:
            self.fail(f"the soak driver failed: {error!r}")
            raise
        finally:
            self.stop_sampling.set()
            if self.steady is not None:
                self.steady.kill()
                self.receivers_frames += self.steady.frames
            if self.program_alive():
                self.program.kill()
                self.reap_program(expected=True)
            if self.runner is not None:
                self.retire_runner(killed=True)
        self.evaluate()
        return self.report()

    # ---- evaluation and report

    def window(self, segment, label):
        """The samples of a quiet window of a program run, without its first two seconds."""
        marks = segment.get("quiet", [])
        for mark in marks:
            if mark["label"] == label:
                end = mark["until"]
                return [s for s in segment["samples"] if end - QUIET_SECONDS + 2 <= s["t"] <= end]
        return []

    def evaluate(self):
        self.growth = []
        for segment in self.segments:
            base, last = self.window(segment, "baseline"), self.window(segment, "end")
            if len(base) < 3 or len(last) < 3:
                continue
            entry = {"program": segment["index"], "from": base[0]["t"], "to": last[-1]["t"]}
            warm_up = [s for s in segment["samples"] if s["t"] <= base[-1]["t"]]
            high_water_keys = ["rssKiB"] + [key for key, _, _, _ in RESOURCE_COUNTS]
            for key in ["rssKiB", "fds", "threads"] + [key for key, _, _, _ in RESOURCE_COUNTS
                                                       if key not in CACHE_COUNTS]:
                # Memory and the counts of GL objects and values: the high-water mark of the warm-up, in which
                # every fault and every frame size has been seen once, against the quiet end. Resident memory
                # and the pools swing with the sizes in flight at a moment, so a quiet window alone is no
                # baseline; a leak still climbs past it.
                warm_values = [s[key] for s in warm_up if key in s]
                base_values = [s[key] for s in base if key in s]
                last_values = [s[key] for s in last if key in s]
                if not warm_values or not base_values or not last_values:
                    continue
                if key in high_water_keys:
                    before = max(warm_values)
                else:
                    before = statistics.median(base_values)
                after = statistics.median(last_values)
                entry[key] = [before, after, round((after - before) / before, 4) if before else 0]
                if key != "threads" and before and (after - before) / before > GROWTH_LIMIT:
                    self.fail(f"program {segment['index']}: {key} grew from {before} to {after} "
                              f"({100 * (after - before) / before:.1f}%) after warm-up")
            self.growth.append(entry)
        for key, limit in CACHE_COUNTS.items():
            most = max((s[key] for s in self.samples if key in s), default=0)
            if most > limit:
                self.fail(f"{key} reached {most}, more than the {limit} variants there are")
        # Every frame accounted for, per runner session that ended with a clean stop.
        self.accounting = []
        for counts in self.sessions:
            entry = {k: counts.get(k, 0) for k in ("frames", "dropped", "triggers", "finished",
                                                    "unstarted_finished", "open", "max_open", "sent")}
            entry["killed"] = counts.get("killed", False)
            entry["stopped"] = counts.get("stopped", False)
            # frames + other triggers + discarded while paused = finished + still open
            entry["balanced"] = (entry["frames"] + entry["triggers"] + entry["unstarted_finished"]
                                 == entry["finished"] + entry["open"])
            if entry["stopped"] and (entry["open"] != 0 or not entry["balanced"]):
                self.fail(f"events unaccounted for at a clean stop: {entry}")
            self.accounting.append(entry)

    def report(self):
        totals = {k: sum(s.get(k, 0) for s in self.accounting) for k in
                  ("frames", "dropped", "sent", "finished", "unstarted_finished", "triggers")}
        totals["captured"] = totals["frames"] + totals["dropped"] + totals["unstarted_finished"]
        totals["received"] = self.receivers_frames
        gaps = [e["framesAfter"] for e in self.events if e["framesAfter"] is not None]
        with_rss = [s for s in self.samples if "rssKiB" in s]
        summary = {
            "minutes": self.options.minutes,
            "seed": self.options.seed,
            "faults": len(self.events),
            "faultCounts": {},
            "programRuns": len(self.segments),
            "restarts": self.restarts,
            "runnerKills": self.runner_kills,
            "totals": totals,
            "framesAfterFault": {"max": max(gaps) if gaps else None,
                                 "median": statistics.median(gaps) if gaps else None},
            "rssKiB": [min(s["rssKiB"] for s in with_rss), max(s["rssKiB"] for s in with_rss)] if with_rss else None,
            "fds": [min(s["fds"] for s in with_rss), max(s["fds"] for s in with_rss)] if with_rss else None,
            "threads": [min(s["threads"] for s in with_rss), max(s["threads"] for s in with_rss)] if with_rss else None,
            "shm": [min(s["shm"] for s in self.samples), max(s["shm"] for s in self.samples)] if self.samples else None,
            "resources": {key: [min(s[key] for s in self.samples if key in s),
                                max(s[key] for s in self.samples if key in s)]
                          for key, _, _, _ in RESOURCE_COUNTS if any(key in s for s in self.samples)},
            "growth": self.growth,
            "accounting": self.accounting,
            "programs": [{k: v for k, v in s.items() if k != "samples"} for s in self.segments],
            "failures": self.failures,
            "passed": not self.failures,
        }
        for event in self.events:
            summary["faultCounts"][event["fault"]] = summary["faultCounts"].get(event["fault"], 0) + 1
        with open(os.path.join(self.out, "report.json"), "w") as file:
            json.dump({"summary": summary, "events": self.events, "samples": self.samples}, file, indent=1)
        self.print_table(summary)
        return 0 if not self.failures else 1

    def print_table(self, summary):
        print()
        print(f"{'time':>6} {'prog':>4} {'fault':<26} {'frames':>7} {'dropped':>7} {'sent':>7} {'received':>8} "
              f"{'RSS MiB':>8} {'fds':>4} {'thr':>4} {'shm':>4} " +
              " ".join(f"{heading:>6}" for _, _, _, heading in RESOURCE_COUNTS if heading))
        step = max(1, len(self.samples) // 40)
        for sample in self.samples[::step] + self.samples[-1:]:
            print(f"{sample['t']:6.0f} {sample.get('program', '-'):>4} {(sample['fault'] or '')[:26]:<26} "
                  f"{sample.get('frames', 0):7} {sample.get('dropped', 0):7} {sample.get('sent', 0):7} "
                  f"{sample.get('received', 0):8} {sample.get('rssKiB', 0) / 1024:8.1f} {sample.get('fds', 0):4} "
                  f"{sample.get('threads', 0):4} {sample.get('shm', 0):4} " +
                  " ".join(f"{sample.get(key, '-'):>6}" for key, _, _, heading in RESOURCE_COUNTS if heading))
        print("(frames, dropped and sent count from each runner's start; tex, buf, surf, shdr, prog: GL objects in "
              "the pools and shader caches; values: registered values)")
        print()
        print(json.dumps({k: summary[k] for k in ("faults", "faultCounts", "programRuns", "restarts", "runnerKills",
                                                   "totals", "framesAfterFault", "rssKiB", "fds", "threads",
                                                   "shm", "resources", "growth")}, indent=1))
        for failure in self.failures:
            print(f"FAIL at {failure['t']} s: {failure['text']}")
        # One check per fault cleared, per program run (no crash), per growth window and per clean stop.
        checked = sum(1 for entry in self.growth for key in entry if key not in ("program", "from", "to", "threads"))
        checks = len(self.events) + len(self.segments) + checked + \
            sum(1 for entry in self.accounting if entry["stopped"])
        failed = len(self.failures)
        print(f"soak: {max(0, checks - failed)} passed, {failed} failed")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bin", required=True, help="the build's bin folder (glimmerpane, glimmerpane-receive)")
    parser.add_argument("--minutes", type=float, default=2)
    parser.add_argument("--out", default="soak-report")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--interval", type=float, default=2.0, help="seconds between faults")
    parser.add_argument("--verbose", action="store_true")
    options = parser.parse_args()
    try:
        import zmq  # noqa: F401
    except ImportError:
        print("soak: needs pyzmq (apt-get install python3-zmq)", file=sys.stderr)
        return 2
    return Soak(options).run()


if __name__ == "__main__":
    sys.exit(main())
