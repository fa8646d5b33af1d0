"""Runs the real worker script as a child process and speaks its line protocol, for tests."""

import io
import json
import os
import queue
import subprocess
import sys
import threading
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
WORKER_DIR = ROOT / "resources" / "auto-tags"
WORKER = WORKER_DIR / "worker.py"
SUPPORT_DIR = ROOT / "tests" / "support" / "auto_tags"
for folder in (WORKER_DIR, SUPPORT_DIR):
    if str(folder) not in sys.path:
        sys.path.insert(0, str(folder))

PYTHON = os.environ.get("ORMELA_AUTO_TAG_PYTHON", "/usr/bin/python3")
REPLY_TIMEOUT = 60.0


def worker_env(**extra):
    """The environment the program gives a worker, without any model source settings of the caller."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("ORMELA_AUTO_TAG_")}
    env.update(PYTHONUTF8="1", HF_HUB_DISABLE_TELEMETRY="1", ORMELA_AUTO_TAG_DEVICE="cpu",
               PYTHONDONTWRITEBYTECODE="1")
    env.update(extra)
    return env


def run_prepare(model_dir, *args, timeout=60, **env):
    """Runs prepare mode to its end; returns (exit code, parsed stdout lines, stderr text)."""
    done = subprocess.run([PYTHON, str(WORKER), "prepare", "--model-dir", str(model_dir), *args],
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout, env=worker_env(**env))
    lines = [json.loads(line) for line in done.stdout.decode("utf-8").splitlines()]
    return done.returncode, lines, done.stderr.decode("utf-8", "replace")


class ScanWorker:
    """A scan mode worker. Reply lines are read by a thread so that every wait has a limit."""

    def __init__(self, model_dir, stderr_closed=False, **env):
        """`stderr_closed`: close the reading end of the worker's standard error at once, as the
        program does when it cannot create the log file."""
        self.proc = subprocess.Popen([PYTHON, str(WORKER), "scan", "--model-dir", str(model_dir)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=worker_env(HF_HUB_OFFLINE="1", TRANSFORMERS_OFFLINE="1", **env))
        self.lines = queue.Queue()
        self.stderr = io.BytesIO()
        threading.Thread(target=self._read_stdout, daemon=True).start()
        if stderr_closed:
            self.proc.stderr.close()
        else:
            threading.Thread(target=self._read_stderr, daemon=True).start()

    def _read_stdout(self):
        for line in self.proc.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def _read_stderr(self):
        for chunk in iter(lambda: self.proc.stderr.read1(65536), b""):
            self.stderr.write(chunk)

    def raw_reply(self, timeout=REPLY_TIMEOUT):
        line = self.lines.get(timeout=timeout)
        if line is None:
            raise EOFError("the worker closed its output")
        return line

    def reply(self, timeout=REPLY_TIMEOUT):
        line = self.raw_reply(timeout)
        assert line.endswith(b"\n"), line
        return json.loads(line.decode("utf-8"))

    def send_raw(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def send(self, message, tail=b""):
        self.send_raw(json.dumps(message, separators=(",", ":"), sort_keys=True).encode("utf-8") + b"\n" + tail)

    def ask(self, message, tail=b""):
        self.send(message, tail)
        return self.reply()

    def close_input(self):
        self.proc.stdin.close()

    def wait(self, timeout):
        """Exit code, or None when the worker is still running after `timeout` seconds."""
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def log(self):
        return self.stderr.getvalue().decode("utf-8", "replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except (OSError, ValueError):
                pass


def timed(fn):
    start = time.monotonic()
    result = fn()
    return result, time.monotonic() - start
