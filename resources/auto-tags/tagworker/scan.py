"""Scan mode: load the prepared model, say "ready", then answer one request line at a time.

Every request gets exactly one reply line, in order. A request that cannot be understood gets
{"type": "error", "message": ...} and the worker reads on. The one exception is an image batch
header whose byte count cannot be trusted: the input can no longer be split into requests, so
the reply carries "fatal": true and the worker exits. The end of the input ends the worker.
"""

import json
import os
import traceback

from . import constants, text_cache
from .channel import LineTooLong, log
from .embedder import Embedder, decode_picture, read_picture_file, vector_error
from .errors import WorkerError, describe
from .loader import load_model, select_device


class InputEnded(Exception):
    """The program closed the worker's input."""


class StreamLost(Exception):
    """The input can no longer be split into requests."""


def error_reply(text, fatal=False):
    reply = {"type": "error", "message": text}
    if fatal:
        reply["fatal"] = True
    return reply


def parse_request(line):
    """The request object of one line, or a WorkerError saying why the line is no request."""
    try:
        text = line.decode("utf-8")
    except UnicodeDecodeError as exc:
        raise WorkerError("request_not_utf8", f"invalid byte at {exc.start}") from None
    try:
        request = json.loads(text, parse_constant=_refuse_constant)
    except (ValueError, RecursionError) as exc:
        raise WorkerError("request_not_json", str(exc)) from None
    if not isinstance(request, dict):
        raise WorkerError("request_not_object")
    if not isinstance(request.get("type"), str):
        raise WorkerError("request_type_missing")
    return request


def _refuse_constant(name):
    raise ValueError(f"{name} is not a JSON number")


def weights_identity(model_dir):
    """What names the installed weights: the manifest's digest when it describes the file."""
    weights = os.path.join(model_dir, constants.WEIGHTS_FILE)
    stat = os.stat(weights)
    try:
        with open(os.path.join(model_dir, constants.MANIFEST_FILE), encoding="utf-8") as f:
            manifest = json.load(f)
        if manifest.get("size") == stat.st_size and isinstance(manifest.get("sha256"), str):
            return "sha256:" + manifest["sha256"]
    except (OSError, ValueError, AttributeError):
        pass
    return f"file:{stat.st_size}:{stat.st_mtime_ns}"


class ScanSession:
    def __init__(self, embedder, identity, reader, writer):
        self.embedder = embedder
        self.device = embedder.device
        self.identity = identity
        self.reader = reader
        self.writer = writer
        self.handlers = {
            "labels": self.labels,
            "image": self.image,
            "images_bytes": self.images_bytes,
            "query": self.query,
            "shutdown": self.shutdown,
        }

    def ready(self):
        return {
            "type": "ready",
            "revision": constants.MODEL_REVISION,
            "model": constants.MODEL_ID,
            "device": self.device.name,
            "dtype": self.device.dtype_name,
            "batch_protocol": constants.BATCH_PROTOCOL,
            "image_batch_size": self.device.image_batch_size,
            "dimensions": constants.EMBED_DIM,
        }

    def serve(self):
        """Answers requests until "shutdown" or the end of the input; returns the exit code."""
        self.writer.send(self.ready())
        while True:
            try:
                line = self.reader.read_line()
            except LineTooLong:
                self.writer.send(error_reply(f"request_line_too_long: over {constants.MAX_REQUEST_LINE} bytes"))
                continue
            if line is None:
                log("input ended; exiting")
                return 0
            try:
                request = parse_request(line)
                handler = self.handlers.get(request["type"])
                if handler is None:
                    raise WorkerError("request_type_unknown", request["type"][:80])
                reply = handler(request)
            except WorkerError as exc:
                reply = error_reply(exc.text)
            except InputEnded:
                log("input ended inside an image batch; exiting")
                return 1
            except StreamLost as exc:
                self.writer.send(error_reply(str(exc), fatal=True))
                return 1
            except Exception as exc:  # a fault of this worker: answered, logged, and served on
                log("request failed:\n" + traceback.format_exc())
                reply = error_reply(f"worker_request_failed: {describe(exc)}")
            self.writer.send(reply)
            if reply.get("type") == "stopped":
                return 0

    # Requests.

    def labels(self, request):
        labels = request.get("labels")
        if not isinstance(labels, list) or len(labels) > constants.MAX_LABELS \
                or not all(isinstance(t, str) for t in labels):
            raise WorkerError("labels_request_invalid", f"labels must be a list of at most {constants.MAX_LABELS} texts")
        for i, label in enumerate(labels):
            _require_unicode(label, f"label {i}")
        revision = request.get("model_revision", constants.MODEL_REVISION)
        if revision != constants.MODEL_REVISION:
            raise WorkerError("labels_revision_mismatch", f"this worker runs revision {constants.MODEL_REVISION}")
        cache_path = request.get("cache_path")
        if cache_path is not None and (not isinstance(cache_path, str) or not cache_path):
            raise WorkerError("labels_request_invalid", "cache_path must be a non-empty text")

        reply = {"type": "labels", "device": self.device.name}
        if cache_path is None:
            return {**reply, "embeddings": self.embedder.texts(labels)}
        _require_unicode(cache_path, "cache_path")
        key = text_cache.cache_key(self._cache_identity(request), labels)
        if request.get("force_rebuild") is not True and text_cache.file_matches(cache_path, key, len(labels)):
            return {**reply, "cache_key": key}
        vectors = self.embedder.texts(labels)
        try:
            text_cache.write_file(cache_path, key, vectors)
        except OSError as exc:
            log(f"cannot write the text-embedding cache {cache_path}: {describe(exc)}; sending the vectors")
            return {**reply, "embeddings": vectors}
        return {**reply, "cache_key": key}

    def _cache_identity(self, request):
        members = ("vocab_rev", "vocab_hash", "locale", "prompt_version")
        return {
            "model": constants.MODEL_ID,
            "revision": constants.MODEL_REVISION,
            "weights": self.identity,
            "device": self.device.name,
            "dtype": self.device.dtype_name,
            "request": {m: request.get(m) for m in members},
        }

    def image(self, request):
        path = request.get("path")
        if not isinstance(path, str) or not path:
            raise WorkerError("image_request_invalid", "path must be a non-empty text")
        _require_unicode(path, "path")
        vector = self.embedder.images([decode_picture(read_picture_file(path))])[0]
        problem = vector_error(vector)
        if problem:
            raise WorkerError(problem)
        return {"type": "image", "embedding": vector}

    def images_bytes(self, request):
        lengths = request.get("lengths")
        if not isinstance(lengths, list) or not all(
                isinstance(n, int) and not isinstance(n, bool) and n >= 0 for n in lengths):
            raise StreamLost("images_bytes_header_invalid: lengths must be a list of byte counts")
        total = sum(lengths)
        if total > constants.MAX_BATCH_BYTES:
            raise StreamLost(f"images_bytes_header_invalid: {total} bytes is over the batch limit "
                             f"of {constants.MAX_BATCH_BYTES}")
        data = self.reader.read_exact(total)
        if data is None:
            raise InputEnded()
        if len(lengths) > constants.MAX_BATCH_IMAGES:
            raise WorkerError("image_batch_too_large", f"{len(lengths)} images, at most {constants.MAX_BATCH_IMAGES}")

        embeddings, errors, pictures, slots = [None] * len(lengths), [None] * len(lengths), [], []
        offset = 0
        for i, length in enumerate(lengths):
            chunk = data[offset:offset + length]
            offset += length
            try:
                if length > constants.MAX_IMAGE_BYTES:
                    raise WorkerError("image_too_large", f"over {constants.MAX_IMAGE_BYTES} bytes")
                pictures.append(decode_picture(chunk))
                slots.append(i)
            except WorkerError as exc:
                errors[i] = exc.text
        if pictures:
            vectors = self.embedder.images(pictures)
            for slot, vector in zip(slots, vectors):
                problem = vector_error(vector)
                if problem:
                    errors[slot] = problem
                else:
                    embeddings[slot] = vector
        return {"type": "images", "device": self.device.name, "embeddings": embeddings, "errors": errors}

    def query(self, request):
        query = request.get("query")
        if not isinstance(query, str) or not query.strip() or len(query) > constants.MAX_QUERY_CHARS:
            raise WorkerError("query_invalid", f"query must be a text of 1 to {constants.MAX_QUERY_CHARS} characters")
        _require_unicode(query, "query")
        return {"type": "query_embedding", "embedding": self.embedder.texts([query])[0]}

    def shutdown(self, request):
        return {"type": "stopped"}


def _require_unicode(text, what):
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        raise WorkerError("request_text_invalid", f"{what} is not valid Unicode") from None


def run_scan(model_dir, device_setting, reader, writer):
    """Loads the model and serves; a model that cannot be loaded is answered with one error line
    in place of "ready"."""
    try:
        device = select_device(device_setting)
        loaded = load_model(os.path.join(model_dir, constants.WEIGHTS_FILE), device)
        identity = weights_identity(model_dir)
    except Exception as exc:
        log(f"the model cannot be loaded: {describe(exc)}")
        writer.send(error_reply(describe(exc)))
        return 1
    log(f"model loaded on {device.name} ({device.dtype_name})")
    return ScanSession(Embedder(loaded), identity, reader, writer).serve()
