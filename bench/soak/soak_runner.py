#!/usr/bin/env python3
"""The soak test's runner: one process that binds the program's control and telemetry channels, as a
runner does, and that the soak driver can kill like any runner.

It takes requests as JSON lines on standard input ({"id": N, "request": {...}}) and answers each on
standard output ({"t": "reply", "id": N, "reply": {...}}); four times a second it writes the counts it
took from the telemetry ({"t": "counts", ...}). Needs pyzmq (Debian's python3-zmq).
"""

import json
import os
import sys
import threading
import time

import zmq

FRAME_PORT = "ReceiveLiveVideo:receivedFrame"
TRIGGER_PORTS = {
    FRAME_PORT,
    "FireOnStart2:started",
    "ManuallyFirableTrigger:spunOff",
    "SendNDIVideo:receivedMetadata",
    "SendNDIVideo:tallyProgramChanged",
    "SendNDIVideo:tallyPreviewChanged",
    "SendNDIVideo:connectionsChanged",
}
TOPICS = ["eventFinished", "eventDropped", "outputPortsUpdated", "nodeExecutionFinished", "stopped"]


class Counts:
    def __init__(self):
        self.lock = threading.Lock()
        self.frames = 0  # frame events that entered the graph
        self.dropped = 0  # frames the frame trigger dropped
        self.other_dropped = 0
        self.triggers = 0  # events of the other triggers
        self.finished = 0
        self.unstarted_finished = 0  # events that ended without entering the graph (discarded while paused)
        self.open = 0  # events started and not yet finished
        self.max_open = 0
        self.sent = 0  # frames the send node handled
        self.last_sent = 0.0  # monotonic time of the last one
        self.stopped = False
        self.messages = 0

    def snapshot(self):
        with self.lock:
            return {k: v for k, v in self.__dict__.items() if k != "lock"}


def telemetry_loop(context, endpoint, counts, stop):
    sub = context.socket(zmq.SUB)
    sub.setsockopt(zmq.RCVHWM, 0)
    for topic in TOPICS:
        sub.setsockopt(zmq.SUBSCRIBE, topic.encode())
    sub.bind(endpoint)
    poller = zmq.Poller()
    poller.register(sub, zmq.POLLIN)
    while not stop.is_set():
        if not poller.poll(100):
            continue
        while True:
            try:
                parts = sub.recv_multipart(zmq.NOBLOCK)
            except zmq.Again:
                break
            if len(parts) != 2:
                continue
            topic = parts[0].decode("utf-8", "replace")
            try:
                body = json.loads(parts[1])
            except ValueError:
                continue
            with counts.lock:
                counts.messages += 1
                if topic == "eventFinished":
                    counts.finished += 1
                    if counts.open > 0:
                        counts.open -= 1
                    else:
                        counts.unstarted_finished += 1
                elif topic == "eventDropped":
                    if body.get("port") == FRAME_PORT:
                        counts.dropped += 1
                    else:
                        counts.other_dropped += 1
                elif topic == "outputPortsUpdated":
                    port = body.get("port")
                    if body.get("event") and port in TRIGGER_PORTS:
                        if port == FRAME_PORT:
                            counts.frames += 1
                        else:
                            counts.triggers += 1
                        counts.open += 1
                        counts.max_open = max(counts.max_open, counts.open)
                elif topic == "nodeExecutionFinished":
                    if body.get("node") == "SendNDIVideo":
                        counts.sent += 1
                        counts.last_sent = time.monotonic()
                elif topic == "stopped":
                    counts.stopped = True
    sub.close(0)


def main():
    folder = sys.argv[1]
    context = zmq.Context()
    counts = Counts()
    stop = threading.Event()
    out_lock = threading.Lock()

    def write(message):
        with out_lock:
            sys.stdout.write(json.dumps(message) + "\n")
            sys.stdout.flush()

    control_endpoint = "ipc://" + os.path.join(folder, "control")
    telemetry = threading.Thread(
        target=telemetry_loop, args=(context, "ipc://" + os.path.join(folder, "telemetry"), counts, stop), daemon=True
    )
    telemetry.start()

    def make_request_socket():
        req = context.socket(zmq.REQ)
        req.setsockopt(zmq.LINGER, 0)
        for attempt in range(50):  # the previous socket may still hold the endpoint for a moment
            try:
                req.bind(control_endpoint)
                return req
            except zmq.ZMQError:
                if attempt == 49:
                    raise
                time.sleep(0.05)
        return req

    req = make_request_socket()

    def report():
        while not stop.is_set():
            snapshot = counts.snapshot()
            snapshot["t"] = "counts"
            write(snapshot)
            time.sleep(0.1)

    threading.Thread(target=report, daemon=True).start()
    write({"t": "ready", "pid": os.getpid()})

    for line in sys.stdin:
        try:
            message = json.loads(line)
        except ValueError:
            continue
        timeout_ms = int(message.get("timeout", 5) * 1000)
        try:
            req.send_string(json.dumps(message["request"]))
            if req.poll(timeout_ms, zmq.POLLIN):
                reply = json.loads(req.recv())
            else:
                reply = {"ok": False, "error": "no answer", "timeout": True}
                # A REQ socket without its answer can't send again: start over on the same endpoint.
                req.close(0)
                req = make_request_socket()
        except zmq.ZMQError as error:
            reply = {"ok": False, "error": str(error)}
        write({"t": "reply", "id": message.get("id"), "reply": reply})
    stop.set()
    write(dict(counts.snapshot(), t="counts"))


if __name__ == "__main__":
    main()
