"""The text-embedding cache file that the program reads after a "labels" reply names its key.

Layout (little-endian): the 8 bytes "ORMTXT01", a 32-bit header length h (1 to 4096), h bytes of
JSON {"cache_key", "count", "dimensions", "format": 1}, then count vectors of 768 float32
values, and nothing after them.

The key is a digest of everything the vectors depend on: the model and its weights, the device
and number type, the request's vocabulary and prompt members, and every label text. So a file
whose header holds the key of a request holds that request's vectors.
"""

import hashlib
import json
import os
import struct

import numpy as np

from . import constants

MAGIC = b"ORMTXT01"
FORMAT = 1
MAX_HEADER = 4096
KEY_PREFIX = "txt1-"


def cache_key(identity, labels):
    """`identity`: a JSON-able dict of what else the vectors depend on."""
    digest = hashlib.sha256()
    digest.update(json.dumps(identity, sort_keys=True, separators=(",", ":")).encode("utf-8"))
    digest.update(struct.pack("<Q", len(labels)))
    for label in labels:
        data = label.encode("utf-8", "surrogatepass")
        digest.update(struct.pack("<Q", len(data)))
        digest.update(data)
    return KEY_PREFIX + digest.hexdigest()


def header_bytes(key, count):
    header = json.dumps({"cache_key": key, "count": count, "dimensions": constants.EMBED_DIM, "format": FORMAT},
                        separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    if len(header) > MAX_HEADER:
        raise ValueError("cache header over 4096 bytes")
    return header


def file_matches(path, key, count):
    """True when the file at `path` is a complete cache file for this key and count."""
    expected_header = header_bytes(key, count)
    expected_size = len(MAGIC) + 4 + len(expected_header) + count * constants.EMBED_DIM * 4
    try:
        if os.stat(path).st_size != expected_size:
            return False
        with open(path, "rb") as f:
            head = f.read(len(MAGIC) + 4 + len(expected_header))
    except OSError:
        return False
    return head == MAGIC + struct.pack("<I", len(expected_header)) + expected_header


def write_file(path, key, vectors):
    """Writes the vectors under `key`; the old file is replaced only by a complete new one."""
    vectors = np.ascontiguousarray(vectors, dtype="<f4")
    header = header_bytes(key, vectors.shape[0])
    directory = os.path.dirname(os.path.abspath(path))
    os.makedirs(directory, exist_ok=True)
    tmp = f"{path}.tmp-{os.getpid()}"
    try:
        with open(tmp, "wb") as out:
            out.write(MAGIC)
            out.write(struct.pack("<I", len(header)))
            out.write(header)
            out.write(vectors.tobytes())
            out.flush()
            os.fsync(out.fileno())
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
