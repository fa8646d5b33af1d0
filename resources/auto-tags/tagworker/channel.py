"""The worker's two streams: request lines (and image bytes) in, one JSON reply line out.

Standard output belongs to the protocol alone. `claim_stdout` moves the real descriptor aside
and points descriptor 1 at standard error, so that a stray print of any library, Python or
native, lands in the log instead of corrupting a reply.
"""

import json
import os
import sys

import numpy as np


def claim_stdout():
    """Returns a descriptor for protocol lines; everything else written to stdout goes to stderr."""
    sys.stdout.flush()
    protocol_fd = os.dup(1)
    os.set_inheritable(protocol_fd, False)
    os.dup2(2, 1)
    sys.stdout = sys.stderr
    return protocol_fd


def log(message):
    """One diagnostic line. When standard error is gone (the program could not open its log),
    it is pointed at /dev/null instead, so that no later write anywhere fails on it."""
    try:
        print(f"[auto-tags] {message}", file=sys.stderr, flush=True)
    except (OSError, ValueError):
        silence_stderr()


def silence_stderr():
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 2)
    os.dup2(devnull, 1)
    os.close(devnull)
    try:
        sys.stderr.flush()
    except (OSError, ValueError):
        pass


def encode(value):
    """Compact JSON of a reply. Numpy vectors are written as 32-bit floats with 9 significant
    digits, which read back to the same float; a value that is not finite is refused."""
    if isinstance(value, np.ndarray):
        if value.ndim == 1:
            if not np.all(np.isfinite(value)):
                raise ValueError("a vector holds a value that is not finite")
            return "[" + ",".join(f"{v:.9g}" for v in value.astype(np.float32).tolist()) + "]"
        return "[" + ",".join(encode(row) for row in value) + "]"
    if isinstance(value, dict):
        return "{" + ",".join(json.dumps(str(k)) + ":" + encode(v) for k, v in value.items()) + "}"
    if isinstance(value, (list, tuple)):
        return "[" + ",".join(encode(v) for v in value) + "]"
    return json.dumps(value, allow_nan=False)


class ReplyWriter:
    """Writes one line per reply and flushes it at once (the program waits for each line)."""

    def __init__(self, fd):
        self._fd = fd

    def send(self, reply):
        data = (encode(reply) + "\n").encode("ascii")
        view = memoryview(data)
        while view:
            written = os.write(self._fd, view)
            view = view[written:]


class LineTooLong(Exception):
    pass


class RequestReader:
    """Reads request lines and the raw bytes that follow an image batch header."""

    def __init__(self, stream, max_line):
        self._stream = stream
        self._max_line = max_line

    def read_line(self):
        """The next line without its line feed, None at the end of input; LineTooLong after
        the rest of an over-long line has been skipped."""
        line = self._stream.readline(self._max_line + 1)
        if not line:
            return None
        if line.endswith(b"\n"):
            return line[:-1]
        if len(line) <= self._max_line:
            return line  # the last line of the input, without a line feed
        while True:
            rest = self._stream.readline(1 << 20)
            if not rest or rest.endswith(b"\n"):
                raise LineTooLong()

    def read_exact(self, count):
        """Exactly `count` bytes, or None when the input ends first."""
        chunks, remaining = [], count
        while remaining:
            chunk = self._stream.read(remaining)
            if not chunk:
                return None
            chunks.append(chunk)
            remaining -= len(chunk)
        return b"".join(chunks)
