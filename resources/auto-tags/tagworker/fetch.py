"""Brings the weights file into the model folder: from a local folder or over HTTP(S).

Either way the bytes are streamed into a ".part" file beside the target while their SHA-256 is
computed; a copy that is longer than the pinned size is cut off at once, and any failure
removes the partial file. The caller moves the checked file into place.

Sizes and digests go to the log, not into error texts: the program sorts error texts by the
numbers in them too ("403", "1455"), and a digest or a byte count must not read as one.
"""

import hashlib
import os
import shutil
import time
import urllib.error
import urllib.parse
import urllib.request
from http.client import HTTPException

from .channel import log
from .errors import WorkerError

CHUNK = 1 << 20
TIMEOUT_SECONDS = 60
PROGRESS_INTERVAL = 0.25
# Room kept free beside the weights for the rest of the data directory.
SPACE_MARGIN = 64 << 20


class Progress:
    """Calls `report(done, total)` at most every 0.25 s, and always for the last count."""

    def __init__(self, report, total, clock=time.monotonic):
        self._report = report
        self._total = total
        self._clock = clock
        self._last = None
        self._last_done = None

    def update(self, done, final=False):
        now = self._clock()
        due = self._last is None or now - self._last >= PROGRESS_INTERVAL
        if (due or final) and done != self._last_done:
            self._last, self._last_done = now, done
            self._report(done, self._total)


class _Sink:
    """The partial file with its running digest and the size check."""

    def __init__(self, path, limit):
        self.path = path
        self.limit = limit
        self.size = 0
        self.digest = hashlib.sha256()
        self._file = open(path, "wb")

    def write(self, chunk):
        if self.limit is not None and self.size + len(chunk) > self.limit:
            log(f"the source holds more than the pinned {self.limit} bytes")
            raise WorkerError("model_download_size_mismatch", "the source holds more bytes than the pinned size")
        self._file.write(chunk)
        self.digest.update(chunk)
        self.size += len(chunk)

    def finish(self, expected_sha256):
        self._file.flush()
        os.fsync(self._file.fileno())
        self._file.close()
        if self.limit is not None and self.size != self.limit:
            log(f"got {self.size} bytes, the pinned file has {self.limit}")
            raise WorkerError("model_download_size_mismatch", "the file is shorter than the pinned size")
        actual = self.digest.hexdigest()
        if expected_sha256 is not None and actual != expected_sha256:
            log(f"the file has SHA-256 {actual}, the pinned file has {expected_sha256}")
            raise WorkerError("model_download_hash_mismatch", "the file's SHA-256 digest is not the pinned one")
        return actual

    def abandon(self):
        self._file.close()
        try:
            os.unlink(self.path)
        except FileNotFoundError:
            pass


def check_free_space(folder, size):
    if size is None:
        return
    free = shutil.disk_usage(folder).free
    if free < size + SPACE_MARGIN:
        log(f"the model needs {size} bytes and a margin; {free} bytes are free")
        raise WorkerError("model_disk_space", "no space left for the model on the model folder's disk")


def hash_file(path, progress):
    digest, done = hashlib.sha256(), 0
    with open(path, "rb") as f:
        while chunk := f.read(CHUNK):
            digest.update(chunk)
            done += len(chunk)
            progress.update(done)
    progress.update(done, final=True)
    return done, digest.hexdigest()


def copy_local(source, part_path, size, sha256, progress):
    """Copies `source` to `part_path`; returns its SHA-256."""
    sink = _Sink(part_path, size)
    try:
        with open(source, "rb") as f:
            while chunk := f.read(CHUNK):
                sink.write(chunk)
                progress.update(sink.size)
        progress.update(sink.size, final=True)
        return sink.finish(sha256)
    except BaseException:
        sink.abandon()
        raise


class _HttpOnlyRedirects(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, req, fp, code, msg, headers, newurl):
        if urllib.parse.urlsplit(newurl).scheme not in ("http", "https"):
            raise urllib.error.HTTPError(newurl, code, "redirect to a non-HTTP address refused", headers, fp)
        return super().redirect_request(req, fp, code, msg, headers, newurl)


def download(url, part_path, size, sha256, progress):
    """Downloads `url` to `part_path`; returns its SHA-256. Network failures keep the system's
    wording after "network error:" so that the program can tell them apart."""
    opener = urllib.request.build_opener(_HttpOnlyRedirects)
    request = urllib.request.Request(url, headers={"User-Agent": "kestil-auto-tags", "Accept-Encoding": "identity"})
    sink = None
    try:
        with opener.open(request, timeout=TIMEOUT_SECONDS) as response:
            announced = response.headers.get("Content-Length")
            if announced and announced.isdigit() and size is not None and int(announced) != size:
                log(f"the server announces {announced} bytes, the pinned file has {size}")
                raise WorkerError("model_download_size_mismatch", "the server announces another size than the pinned one")
            sink = _Sink(part_path, size)
            while chunk := response.read(CHUNK):
                sink.write(chunk)
                progress.update(sink.size)
            if announced and announced.isdigit() and sink.size < int(announced):
                # http.client ends a short body quietly when it is read in pieces.
                log(f"the server sent {sink.size} of {announced} bytes")
                raise ConnectionError("the body ended early")
        progress.update(sink.size, final=True)
        return sink.finish(sha256)
    except urllib.error.HTTPError as exc:
        _abandon(sink)
        raise WorkerError("model_download_failed", f"HTTP {exc.code} {exc.reason}") from None
    except urllib.error.URLError as exc:
        _abandon(sink)
        raise WorkerError("model_download_failed", f"network error: {exc.reason}") from None
    except (HTTPException, ConnectionError, TimeoutError) as exc:
        _abandon(sink)
        log(f"connection lost after {sink.size if sink else 0} bytes")
        raise WorkerError("model_download_failed",
                          f"network error: connection lost ({type(exc).__name__}: {exc})") from None
    except BaseException:
        _abandon(sink)
        raise


def _abandon(sink):
    if sink is not None:
        sink.abandon()
