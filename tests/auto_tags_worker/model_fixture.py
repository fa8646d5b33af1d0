"""Tiny model files made once per test module, and the expectations of a prepared folder."""

import hashlib
import os
import tempfile
from pathlib import Path

import worker_process  # noqa: F401  (import path)
import tiny_model
from tagworker.prepare import run_prepare
from tagworker.settings import ModelSource

STAGE_ORDER = ["model_files", "download", "model_reconstruct", "device_ready", "smoke_test"]


class ModelSourceDir:
    """A folder holding a random tiny model, as a local model source."""

    def __init__(self, seed=1):
        self._tmp = tempfile.TemporaryDirectory()
        self.dir = Path(self._tmp.name) / "source"
        self.dir.mkdir()
        self.weights = tiny_model.random_model(self.dir / "model.safetensors", seed=seed)
        self.data = self.weights.read_bytes()
        self.sha256 = hashlib.sha256(self.data).hexdigest()
        self.size = len(self.data)

    def new_model_dir(self):
        return Path(tempfile.mkdtemp(dir=self._tmp.name)) / "model"

    def cleanup(self):
        self._tmp.cleanup()


def prepare_in_process(model_dir, **source):
    """Prepare mode in this process (same code as the script, without the interpreter start)."""
    lines = []
    code = run_prepare(model_dir, ModelSource(**source), "cpu", lines.append)
    return code, lines


def stages(lines):
    return [line["stage"] for line in lines if line.get("type") == "stage"]


def folder_names(model_dir):
    return sorted(os.listdir(model_dir)) if os.path.isdir(model_dir) else []


def encoded_picture(colour=(200, 30, 30), size=(64, 48), fmt="JPEG"):
    """A small plain picture, encoded as the program's previews are (JPEG quality 80) or as PNG."""
    import io
    from PIL import Image
    out = io.BytesIO()
    Image.new("RGB", size, colour).save(out, format=fmt, quality=80)
    return out.getvalue()


class PreparedModel:
    """A model folder prepared (in this process) from a random tiny model."""

    def __init__(self, seed=1):
        self.source = ModelSourceDir(seed)
        self.dir = self.source.new_model_dir()
        code, lines = prepare_in_process(self.dir, source_dir=str(self.source.dir))
        if code != 0:
            raise RuntimeError(f"model setup failed: {lines[-1]}")
        self.work = self.dir.parent

    def cleanup(self):
        self.source.cleanup()
