"""Where the model setup finds the pinned weights file: the settings and their defaults.

Each setting is taken from the command line, else from the environment, else its default. No
default address or digest is built in: the file is published by whoever hosts it, and a
download is only made when both its SHA-256 and its size are pinned.
"""

import re
from dataclasses import dataclass
from urllib.parse import urlsplit

from .errors import WorkerError

ENV_URL = "ORMELA_AUTO_TAG_MODEL_URL"
ENV_SHA256 = "ORMELA_AUTO_TAG_MODEL_SHA256"
ENV_SIZE = "ORMELA_AUTO_TAG_MODEL_SIZE"
ENV_SOURCE_DIR = "ORMELA_AUTO_TAG_MODEL_SOURCE"
ENV_DEVICE = "ORMELA_AUTO_TAG_DEVICE"

DEFAULT_URL = None
DEFAULT_SHA256 = None
DEFAULT_SIZE = None
DEFAULT_SOURCE_DIR = None


@dataclass(frozen=True)
class ModelSource:
    url: str = None
    sha256: str = None
    size: int = None
    source_dir: str = None


def _pick(cli_value, environ, name, default):
    if cli_value:
        return cli_value
    return environ.get(name) or default


def resolve_source(url, sha256, size, source_dir, environ):
    """The effective settings from command-line values (None when not given) and `environ`."""
    url = _pick(url, environ, ENV_URL, DEFAULT_URL)
    sha256 = _pick(sha256, environ, ENV_SHA256, DEFAULT_SHA256)
    size = _pick(size, environ, ENV_SIZE, DEFAULT_SIZE)
    source_dir = _pick(source_dir, environ, ENV_SOURCE_DIR, DEFAULT_SOURCE_DIR)

    if url is not None:
        parts = urlsplit(url)
        if parts.scheme not in ("http", "https") or not parts.hostname:
            raise WorkerError("model_settings_invalid", f"{ENV_URL} must be an http or https address")
    if sha256 is not None:
        if not re.fullmatch(r"[0-9A-Fa-f]{64}", sha256):
            raise WorkerError("model_settings_invalid", f"{ENV_SHA256} must be 64 hexadecimal digits")
        sha256 = sha256.lower()
    if size is not None:
        if isinstance(size, str) and not re.fullmatch(r"[0-9]{1,15}", size):
            raise WorkerError("model_settings_invalid", f"{ENV_SIZE} must be a number of bytes")
        size = int(size)
        if size < 1:
            raise WorkerError("model_settings_invalid", f"{ENV_SIZE} must be at least 1")
    return ModelSource(url=url, sha256=sha256, size=size, source_dir=source_dir)
