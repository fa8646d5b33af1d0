"""The weights reader and writer: round trips, and damaged files refused with a reason."""

import json
import os
import struct
import tempfile
import unittest

import numpy as np

import worker_process  # noqa: F401  (puts the worker on the import path)
from tagworker.safetensors_io import (MAX_HEADER_BYTES, RawTensor, SafetensorsError, SafetensorsReader,
                                      bf16_from_float32, read_metadata, write_safetensors)


def file_bytes(header, data=b""):
    raw = header if isinstance(header, bytes) else json.dumps(header).encode("utf-8")
    return struct.pack("<Q", len(raw)) + raw + data


class SafetensorsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.path = os.path.join(self.dir.name, "w.safetensors")

    def tearDown(self):
        self.dir.cleanup()

    def write_bytes(self, data):
        with open(self.path, "wb") as f:
            f.write(data)

    def test_round_trip_keeps_values_shapes_dtypes_and_metadata(self):
        rng = np.random.default_rng(3)
        tensors = {
            "f32": rng.normal(size=(3, 4)).astype(np.float32),
            "f64": rng.normal(size=(5,)),
            "f16": rng.normal(size=(2, 2, 2)).astype(np.float16),
            "i64": np.arange(-3, 3, dtype=np.int64),
            "u8": np.frombuffer(b"\x00\x01\xfe\xff", dtype=np.uint8),
            "flag": np.array([True, False]),
            "scalar": np.array(2.5, dtype=np.float32),
            "empty": np.zeros((0, 7), dtype=np.float32),
            "名前": np.ones(3, dtype=np.int8),
        }
        write_safetensors(self.path, tensors, {"config": '{"a": 1}', "ja": "日本語"})
        with SafetensorsReader(self.path) as reader:
            self.assertEqual(reader.metadata, {"config": '{"a": 1}', "ja": "日本語"})
            self.assertEqual(sorted(reader.names()), sorted(tensors))
            for name, value in tensors.items():
                got = reader.array(name)
                self.assertEqual(got.dtype, value.dtype, name)
                self.assertEqual(got.shape, value.shape, name)
                np.testing.assert_array_equal(got, value, err_msg=name)
        with open(self.path, "rb") as f:
            self.assertEqual(struct.unpack("<Q", f.read(8))[0] % 8, 0, "data starts 8-aligned")

    def test_bf16_reads_back_as_float32(self):
        values = np.array([1.0, -2.5, 3.140625, 0.0], dtype=np.float32)
        write_safetensors(self.path, {"b": RawTensor("BF16", (4,), bf16_from_float32(values).tobytes())})
        with SafetensorsReader(self.path) as reader:
            got = reader.array("b")
        self.assertEqual(got.dtype, np.float32)
        np.testing.assert_array_equal(got, values)

    def test_big_endian_input_is_stored_little_endian(self):
        write_safetensors(self.path, {"x": np.array([1.5, 2.0], dtype=">f4")})
        with SafetensorsReader(self.path) as reader:
            np.testing.assert_array_equal(reader.array("x"), [1.5, 2.0])

    def test_writer_refuses_what_it_cannot_store(self):
        cases = [
            ({"x": np.array(["text"])}, None, "no stored form"),
            ({"x": np.zeros(2, dtype=np.complex64)}, None, "no stored form"),
            ({"__metadata__": np.zeros(1)}, None, "not allowed"),
            ({"": np.zeros(1)}, None, "not allowed"),
            ({"x": np.zeros(1)}, {"n": 1}, "metadata"),
            ({"x": RawTensor("BF16", (3,), b"\x00\x00")}, None, "bytes for shape"),
            ({"x": RawTensor("Q4", (1,), b"\x00")}, None, "unknown dtype"),
        ]
        for tensors, metadata, reason in cases:
            with self.subTest(reason=reason, tensors=list(tensors)):
                with self.assertRaisesRegex(SafetensorsError, reason):
                    write_safetensors(self.path, tensors, metadata)
                self.assertEqual([n for n in os.listdir(self.dir.name) if ".tmp-" in n], [])

    def test_damaged_files_are_refused_with_their_reason(self):
        good = {"a": {"dtype": "F32", "shape": [2], "data_offsets": [0, 8]}}
        cases = {
            "empty file": (b"", "too short"),
            "truncated length": (b"\x10\x00\x00", "too short"),
            "header runs past the end": (struct.pack("<Q", 500) + b"{}", "past the end"),
            "over-long header length": (struct.pack("<Q", MAX_HEADER_BYTES + 1) + b"{}", "over the limit"),
            "huge header length": (struct.pack("<Q", 2**64 - 1) + b"{}", "over the limit"),
            "truncated data": (file_bytes(good, b"\x00" * 4), "outside the data"),
            "non-UTF-8 header": (file_bytes(b'{"\xff": 1}'), "not UTF-8"),
            "non-JSON header": (file_bytes(b"{not json"), "not JSON"),
            "NaN in header": (file_bytes(b'{"__metadata__": {"x": NaN}}'), "not JSON"),
            "header not an object": (file_bytes(b"[1, 2]"), "not a JSON object"),
            "bad dtype": (file_bytes({"a": {"dtype": "F8", "shape": [1], "data_offsets": [0, 1]}}, b"\x00"),
                          "unknown dtype"),
            "offsets out of range": (file_bytes({"a": {"dtype": "U8", "shape": [4], "data_offsets": [2, 6]}},
                                                b"\x00" * 4), "outside the data"),
            "offsets reversed": (file_bytes({"a": {"dtype": "U8", "shape": [0], "data_offsets": [3, 1]}},
                                            b"\x00" * 4), "outside the data"),
            "negative offset": (file_bytes({"a": {"dtype": "U8", "shape": [1], "data_offsets": [-1, 0]}}),
                                "two non-negative"),
            "size does not match shape": (file_bytes({"a": {"dtype": "F32", "shape": [3], "data_offsets": [0, 8]}},
                                                     b"\x00" * 8), "do not hold"),
            "negative dimension": (file_bytes({"a": {"dtype": "U8", "shape": [-1], "data_offsets": [0, 0]}}),
                                   "shape"),
            "boolean dimension": (file_bytes({"a": {"dtype": "U8", "shape": [True], "data_offsets": [0, 1]}},
                                             b"\x00"), "shape"),
            "overlapping tensors": (file_bytes({"a": {"dtype": "U8", "shape": [4], "data_offsets": [0, 4]},
                                                "b": {"dtype": "U8", "shape": [2], "data_offsets": [2, 4]}},
                                               b"\x00" * 4), "overlaps"),
            "gap between tensors": (file_bytes({"a": {"dtype": "U8", "shape": [1], "data_offsets": [1, 2]}},
                                               b"\x00" * 2), "gap"),
            "bytes after the tensors": (file_bytes(good, b"\x00" * 12), "cover 8 of the 12"),
            "extra entry member": (file_bytes({"a": {"dtype": "U8", "shape": [1], "data_offsets": [0, 1],
                                                     "x": 1}}, b"\x00"), "exactly"),
            "metadata not strings": (file_bytes({"__metadata__": {"n": 1}}), "metadata"),
        }
        for label, (data, reason) in cases.items():
            with self.subTest(label):
                self.write_bytes(data)
                with self.assertRaisesRegex(SafetensorsError, reason):
                    read_metadata(self.path)

    def test_a_header_with_no_tensors_reads(self):
        self.write_bytes(file_bytes({"__metadata__": {"k": "v"}}))
        self.assertEqual(read_metadata(self.path), {"k": "v"})


if __name__ == "__main__":
    unittest.main()
