"""Reads and writes weights in the safetensors layout, with no code of the file ever run.

Layout: an unsigned 64-bit little-endian header length N, N bytes of UTF-8 JSON, then the data
buffer. The JSON object maps each tensor name to {"dtype", "shape", "data_offsets": [begin, end]}
(offsets into the buffer) and may hold "__metadata__", an object of strings.

Invariants checked before any tensor is handed out: the header fits the file and the limit, every
tensor's byte range matches its dtype and shape, lies inside the buffer, no two overlap, and
together they cover the buffer exactly. The buffer is memory-mapped; a tensor is copied out on
request, so memory holds one tensor more than the caller keeps.
"""

import json
import mmap
import os
import struct
from dataclasses import dataclass

import numpy as np

MAX_HEADER_BYTES = 100 * 1024 * 1024
METADATA_KEY = "__metadata__"

# dtype name -> numpy dtype of the stored little-endian values. BF16 is stored as its raw 16 bits.
_DTYPES = {
    "F64": np.dtype("<f8"),
    "F32": np.dtype("<f4"),
    "F16": np.dtype("<f2"),
    "BF16": np.dtype("<u2"),
    "I64": np.dtype("<i8"),
    "I32": np.dtype("<i4"),
    "I16": np.dtype("<i2"),
    "I8": np.dtype("i1"),
    "U8": np.dtype("u1"),
    "BOOL": np.dtype("?"),
}
_NUMPY_NAMES = {
    np.dtype("f8"): "F64", np.dtype("f4"): "F32", np.dtype("f2"): "F16",
    np.dtype("i8"): "I64", np.dtype("i4"): "I32", np.dtype("i2"): "I16",
    np.dtype("i1"): "I8", np.dtype("u1"): "U8", np.dtype("?"): "BOOL",
}
FLOAT_DTYPES = ("F64", "F32", "F16", "BF16")


class SafetensorsError(ValueError):
    """The file is not a well-formed weights file."""


@dataclass(frozen=True)
class TensorInfo:
    name: str
    dtype: str
    shape: tuple
    begin: int
    end: int


@dataclass(frozen=True)
class RawTensor:
    """A tensor given as its stored bytes, for dtypes numpy lacks (BF16)."""
    dtype: str
    shape: tuple
    data: bytes


def bf16_from_float32(values):
    """The BF16 bit patterns of float32 values, rounded to nearest even."""
    bits = np.ascontiguousarray(values, dtype="<f4").view("<u4").astype(np.uint64)
    rounded = (bits + 0x7FFF + ((bits >> 16) & 1)) >> 16
    return rounded.astype("<u2")


def float32_from_bf16(bits):
    return (np.asarray(bits, dtype="<u2").astype("<u4") << 16).view("<f4")


def parse_header(header_bytes, buffer_len):
    """Checks a header against a data buffer of `buffer_len` bytes; returns (infos, metadata)."""
    try:
        text = header_bytes.decode("utf-8")
    except UnicodeDecodeError as exc:
        raise SafetensorsError(f"header is not UTF-8 ({exc.reason} at byte {exc.start})") from None
    try:
        doc = json.loads(text, parse_constant=_refuse_constant)
    except (ValueError, RecursionError) as exc:
        raise SafetensorsError(f"header is not JSON ({exc})") from None
    if not isinstance(doc, dict):
        raise SafetensorsError("header is not a JSON object")

    metadata = doc.pop(METADATA_KEY, {})
    if not isinstance(metadata, dict) or not all(isinstance(v, str) for v in metadata.values()):
        raise SafetensorsError("header metadata is not an object of strings")

    infos = [_tensor_info(name, entry, buffer_len) for name, entry in doc.items()]
    _check_coverage(infos, buffer_len)
    return {info.name: info for info in infos}, dict(metadata)


def _refuse_constant(name):
    raise ValueError(f"{name} is not a JSON number")


def _tensor_info(name, entry, buffer_len):
    if not name:
        raise SafetensorsError("a tensor has an empty name")
    if not isinstance(entry, dict) or set(entry) != {"dtype", "shape", "data_offsets"}:
        raise SafetensorsError(f"tensor {name!r}: entry must hold exactly dtype, shape and data_offsets")
    dtype, shape, offsets = entry["dtype"], entry["shape"], entry["data_offsets"]
    if dtype not in _DTYPES:
        raise SafetensorsError(f"tensor {name!r}: unknown dtype {dtype!r}")
    if not isinstance(shape, list) or not all(_is_count(d) for d in shape):
        raise SafetensorsError(f"tensor {name!r}: shape must be a list of non-negative integers")
    if not isinstance(offsets, list) or len(offsets) != 2 or not all(_is_count(o) for o in offsets):
        raise SafetensorsError(f"tensor {name!r}: data_offsets must be two non-negative integers")
    begin, end = offsets
    if begin > end or end > buffer_len:
        raise SafetensorsError(
            f"tensor {name!r}: data_offsets [{begin}, {end}] lie outside the data of {buffer_len} bytes")
    expected = _DTYPES[dtype].itemsize
    for d in shape:
        expected *= d
    if end - begin != expected:
        raise SafetensorsError(
            f"tensor {name!r}: {end - begin} bytes do not hold a {dtype} tensor of shape {shape}")
    return TensorInfo(name, dtype, tuple(shape), begin, end)


def _is_count(value):
    return isinstance(value, int) and not isinstance(value, bool) and value >= 0


def _check_coverage(infos, buffer_len):
    position = 0
    for info in sorted(infos, key=lambda i: (i.begin, i.end)):
        if info.begin != position:
            kind = "overlaps another tensor" if info.begin < position else "leaves a gap before it"
            raise SafetensorsError(f"tensor {info.name!r} {kind}")
        position = info.end
    if position != buffer_len:
        raise SafetensorsError(f"tensors cover {position} of the {buffer_len} data bytes")


class SafetensorsReader:
    """An open weights file. Use as a context manager; tensors are copied out of the mapping."""

    def __init__(self, path):
        self._file = open(path, "rb")
        self._map = None
        try:
            self._open()
        except BaseException:
            self.close()
            raise

    def _open(self):
        size = os.fstat(self._file.fileno()).st_size
        head = self._file.read(8)
        if len(head) < 8:
            raise SafetensorsError(f"file of {size} bytes is too short for a header length")
        (header_len,) = struct.unpack("<Q", head)
        if header_len > MAX_HEADER_BYTES:
            raise SafetensorsError(f"header length {header_len} is over the limit of {MAX_HEADER_BYTES}")
        if 8 + header_len > size:
            raise SafetensorsError(f"header length {header_len} runs past the end of the file ({size} bytes)")
        header = self._file.read(header_len)
        if len(header) != header_len:
            raise SafetensorsError("file ended inside the header")
        self._data_start = 8 + header_len
        self.tensors, self.metadata = parse_header(header, size - self._data_start)
        if size > 0:
            self._map = mmap.mmap(self._file.fileno(), 0, access=mmap.ACCESS_READ)

    def close(self):
        if self._map is not None:
            self._map.close()
            self._map = None
        self._file.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def names(self):
        return list(self.tensors)

    def raw(self, name):
        """The stored bytes of one tensor."""
        info = self.tensors[name]
        start = self._data_start + info.begin
        return bytes(self._map[start:start + (info.end - info.begin)]) if info.end > info.begin else b""

    def array(self, name):
        """A fresh native-order numpy copy of one tensor; BF16 comes back as float32."""
        info = self.tensors[name]
        values = np.frombuffer(self.raw(name), dtype=_DTYPES[info.dtype]).reshape(info.shape)
        if info.dtype == "BF16":
            return float32_from_bf16(values).reshape(info.shape)
        return values.astype(values.dtype.newbyteorder("="), copy=True)


def read_metadata(path):
    """Only the metadata of a weights file, after the whole header has been checked."""
    with SafetensorsReader(path) as reader:
        return reader.metadata


def write_safetensors(path, tensors, metadata=None):
    """Writes `tensors` (name -> numpy array or RawTensor) and string `metadata` to `path`.

    The file appears whole: it is written beside the target and renamed over it.
    """
    if metadata is not None and not all(isinstance(k, str) and isinstance(v, str) for k, v in metadata.items()):
        raise SafetensorsError("metadata must map strings to strings")
    entries = []
    for name, value in tensors.items():
        if not isinstance(name, str) or not name or name == METADATA_KEY:
            raise SafetensorsError(f"tensor name {name!r} is not allowed")
        entries.append((name, *_stored_form(name, value)))
    # Wider values first so that every tensor starts on a multiple of its own size.
    entries.sort(key=lambda e: (-_DTYPES[e[1]].itemsize, e[0]))

    header, offset = {}, 0
    for name, dtype, shape, data in entries:
        header[name] = {"dtype": dtype, "shape": list(shape), "data_offsets": [offset, offset + len(data)]}
        offset += len(data)
    if metadata:
        header[METADATA_KEY] = dict(metadata)
    header_bytes = json.dumps(header, separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    header_bytes += b" " * (-len(header_bytes) % 8)

    tmp = f"{path}.tmp-{os.getpid()}"
    try:
        with open(tmp, "wb") as out:
            out.write(struct.pack("<Q", len(header_bytes)))
            out.write(header_bytes)
            for _, _, _, data in entries:
                out.write(data)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.unlink(tmp)
        raise


def _stored_form(name, value):
    if isinstance(value, RawTensor):
        if value.dtype not in _DTYPES:
            raise SafetensorsError(f"tensor {name!r}: unknown dtype {value.dtype!r}")
        expected = _DTYPES[value.dtype].itemsize * int(np.prod(value.shape, dtype=np.int64))
        if len(value.data) != expected:
            raise SafetensorsError(f"tensor {name!r}: {len(value.data)} bytes for shape {list(value.shape)}")
        return value.dtype, tuple(value.shape), bytes(value.data)
    array = np.asarray(value)
    dtype = _NUMPY_NAMES.get(array.dtype.newbyteorder("="))
    if dtype is None:
        raise SafetensorsError(f"tensor {name!r}: numpy dtype {array.dtype} has no stored form")
    stored = np.ascontiguousarray(array, dtype=_DTYPES[dtype])
    return dtype, array.shape, stored.tobytes()
