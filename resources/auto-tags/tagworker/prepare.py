"""Prepare mode: make the pinned weights available in the model folder, load them, try them on
the device, and report the settings the scan mode will use.

Progress lines, in order: "model_files" (checking what the folder holds; byte counts while an
installed file is hashed or a local copy is made), "download" with byte counts, then
"model_reconstruct" (building the model from the weights), "device_ready", "smoke_test", and
last "prepared" or "error".
"""

import io
import json
import os
from pathlib import Path

from PIL import Image

from . import constants, fetch
from .embedder import Embedder, decode_picture, vector_error
from .errors import WorkerError, describe
from .loader import load_model, select_device
from .channel import log

PART_SUFFIX = ".part"
SMOKE_PROMPT = "写真に猫が写っています。"


def stage(name, done=None, total=None, unit=None):
    message = {"type": "stage", "stage": name}
    if done is not None:
        message.update(done=done, total=total, unit=unit)
    return message


def run_prepare(model_dir, source, device_setting, emit):
    """Runs the whole setup, sending every line through `emit`; returns the exit code."""
    try:
        emit(prepared_report(*_prepare(Path(model_dir), source, device_setting, emit)))
        return 0
    except Exception as exc:  # every failure ends as one "error" line
        log(f"model setup failed: {describe(exc)}")
        emit({"type": "error", "message": describe(exc)})
        return 1


def prepared_report(device, dimensions):
    return {
        "type": "prepared",
        "revision": constants.MODEL_REVISION,
        "model": constants.MODEL_ID,
        "image_dimensions": dimensions,
        "device": device.name,
        "dtype": device.dtype_name,
        "image_batch_size": device.image_batch_size,
        "batch_protocol": constants.BATCH_PROTOCOL,
    }


def _prepare(model_dir, source, device_setting, emit):
    emit(stage("model_files"))
    try:
        model_dir.mkdir(parents=True, exist_ok=True)
    except OSError as exc:
        raise WorkerError("model_folder_create_failed", describe(exc)) from None
    weights = model_dir / constants.WEIGHTS_FILE
    part = model_dir / (constants.WEIGHTS_FILE + PART_SUFFIX)
    _remove(part)  # left by an earlier run that was stopped
    device = select_device(device_setting)

    loaded = None
    if weights.is_file():
        sha256 = _check_installed(weights, source, emit)
        if sha256 is not None:
            emit(stage("model_reconstruct"))
            try:
                loaded = load_model(weights, device)
                _write_descriptions(model_dir, loaded, weights.stat().st_size, sha256)
            except WorkerError as exc:
                log(f"the installed weights cannot be used ({exc.text}); fetching them again")
        if loaded is None:
            for name in (constants.WEIGHTS_FILE, constants.CONFIG_FILE, constants.MANIFEST_FILE):
                _remove(model_dir / name)

    if loaded is None:
        sha256 = _fetch(model_dir, part, source, emit)
        emit(stage("model_reconstruct"))
        try:
            loaded = load_model(part, device)
        except BaseException:
            _remove(part)
            raise
        os.replace(part, weights)
        _write_descriptions(model_dir, loaded, weights.stat().st_size, sha256)

    emit({**stage("device_ready"), "device": device.name})
    emit(stage("smoke_test"))
    return device, _smoke_test(loaded)


def _check_installed(weights, source, emit):
    """The SHA-256 of the installed file when it is the pinned one (any file when none is pinned)."""
    size = weights.stat().st_size
    if size == 0 or (source.size is not None and size != source.size):
        log(f"the installed weights have {size} bytes, not the pinned size")
        return None
    progress = fetch.Progress(lambda done, total: emit(stage("model_files", done, total, "bytes")), size)
    _, sha256 = fetch.hash_file(weights, progress)
    if source.sha256 is not None and sha256 != source.sha256:
        log(f"the installed weights have sha256 {sha256}, not the pinned {source.sha256}")
        return None
    return sha256


def _fetch(model_dir, part, source, emit):
    """Puts the pinned file at `part` from the local folder, else from the address."""
    local = Path(source.source_dir) / constants.WEIGHTS_FILE if source.source_dir else None
    if local is not None and local.is_file():
        total = source.size or local.stat().st_size
        fetch.check_free_space(model_dir, total)
        progress = fetch.Progress(lambda done, t: emit(stage("model_files", done, t, "bytes")), total)
        log(f"copying the model weights from {local}")
        return fetch.copy_local(local, part, source.size, source.sha256, progress)
    if source.url is not None:
        if source.sha256 is None or source.size is None:
            raise WorkerError("model_download_unpinned",
                              "a download address needs ORMELA_AUTO_TAG_MODEL_SHA256 and ORMELA_AUTO_TAG_MODEL_SIZE")
        fetch.check_free_space(model_dir, source.size)
        progress = fetch.Progress(lambda done, t: emit(stage("download", done, t, "bytes")), source.size)
        emit(stage("download", 0, source.size, "bytes"))
        log(f"downloading the model weights from {source.url}")
        return fetch.download(source.url, part, source.size, source.sha256, progress)
    if local is not None:
        # A source is set, it only lacks the file: the folder is named, for the user to fix it.
        raise WorkerError("model_source_incomplete", str(Path(source.source_dir)))
    raise WorkerError(
        "model_source_missing",
        f"no model weights are installed and no source is set: set ORMELA_AUTO_TAG_MODEL_SOURCE to a "
        f"folder holding {constants.WEIGHTS_FILE}, or ORMELA_AUTO_TAG_MODEL_URL with "
        "ORMELA_AUTO_TAG_MODEL_SHA256 and ORMELA_AUTO_TAG_MODEL_SIZE")


def _write_descriptions(model_dir, loaded, size, sha256):
    """config.json beside the weights (read by people and checks) and the manifest of the
    installed file, whose digest also keys the text-embedding cache."""
    manifest = {"file": constants.WEIGHTS_FILE, "model": constants.MODEL_ID,
                "revision": constants.MODEL_REVISION, "sha256": sha256, "size": size}
    _write_text(model_dir / constants.CONFIG_FILE, loaded.model.config.to_json())
    _write_text(model_dir / constants.MANIFEST_FILE, json.dumps(manifest, indent=2, sort_keys=True) + "\n")


def _smoke_test(loaded):
    """Embeds one picture (through the same JPEG decoding as a request) and one prompt; returns
    the width of the picture's embedding."""
    embedder = Embedder(loaded)
    picture = Image.new("RGB", (96, 64))
    picture.putdata([(x * 2, y * 3, 128) for y in range(64) for x in range(96)])
    encoded = io.BytesIO()
    picture.save(encoded, format="JPEG", quality=80)
    image_vector = embedder.images([decode_picture(encoded.getvalue())])[0]
    problem = vector_error(image_vector)
    if problem:
        raise WorkerError("smoke_test_failed", problem)
    embedder.texts([SMOKE_PROMPT])
    return int(image_vector.shape[0])


def _write_text(path, text):
    tmp = path.with_name(path.name + f".tmp-{os.getpid()}")
    tmp.write_text(text, encoding="utf-8")
    os.replace(tmp, path)


def _remove(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass
