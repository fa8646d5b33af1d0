"""Scan mode, request by request, against one running worker with a tiny random model."""

import json
import os
import struct
import unittest
from pathlib import Path

import numpy as np

from model_fixture import PreparedModel, encoded_picture
from worker_process import ScanWorker

PROMPTS = ["写真に犬が写っています。", "写真に猫が写っています。", "a photo of the sea"]
REVISION = "914f7f89142e33e77833254d9c9b90c3cef7303b"


def labels_request(labels, **extra):
    return {"type": "labels", "labels": labels, "model_revision": REVISION, "vocab_rev": 6,
            "vocab_hash": "0123456789abcdef", "locale": "ja", "prompt_version": "ja-photo-classification-v1", **extra}


def vector(values):
    array = np.asarray(values, dtype=np.float32)
    assert array.shape == (768,), array.shape
    assert abs(float(np.linalg.norm(array)) - 1.0) < 1e-4
    return array


def read_cache_file(path):
    data = Path(path).read_bytes()
    assert data[:8] == b"ORMTXT01"
    (length,) = struct.unpack("<I", data[8:12])
    header = json.loads(data[12:12 + length])
    vectors = np.frombuffer(data[12 + length:], dtype="<f4").reshape(-1, 768)
    return header, vectors, len(data) - 12 - length


class ScanProtocolTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.model = PreparedModel()
        cls.worker = ScanWorker(cls.model.dir)
        cls.ready_line = cls.worker.raw_reply()

    @classmethod
    def tearDownClass(cls):
        cls.worker.stop()
        cls.model.cleanup()

    def ask(self, message, tail=b""):
        reply = self.worker.ask(message, tail)
        self.assertIsInstance(reply, dict)
        return reply

    def assert_error(self, reply, code):
        self.assertEqual(reply["type"], "error", reply)
        self.assertRegex(reply["message"], "^" + code)
        self.assertNotIn("fatal", reply)

    def test_ready_is_the_first_line(self):
        self.assertTrue(self.ready_line.endswith(b"\n"))
        self.assertEqual(json.loads(self.ready_line), {
            "type": "ready", "revision": REVISION, "model": "kestil/ja-joint-embed-1", "device": "cpu",
            "dtype": "float32", "batch_protocol": "images-bytes-v1", "image_batch_size": 1, "dimensions": 768})

    def test_labels_come_back_as_vectors_without_a_cache_path(self):
        reply = self.ask(labels_request(PROMPTS))
        self.assertEqual((reply["type"], reply["device"]), ("labels", "cpu"))
        self.assertEqual(len(reply["embeddings"]), 3)
        vectors = [vector(v) for v in reply["embeddings"]]
        self.assertLess(float(vectors[0] @ vectors[1]), 0.9999)
        self.assertEqual(self.ask(labels_request([]))["embeddings"], [])

    def test_labels_with_a_cache_path_write_the_cache_file_once(self):
        path = str(self.model.work / "text-embeddings.bin")
        reply = self.ask(labels_request(PROMPTS, cache_path=path))
        self.assertEqual(reply["type"], "labels")
        self.assertNotIn("embeddings", reply)
        key = reply["cache_key"]
        header, vectors, payload = read_cache_file(path)
        self.assertEqual(header, {"cache_key": key, "count": 3, "dimensions": 768, "format": 1})
        self.assertEqual(payload, 3 * 3072, "nothing follows the vectors")
        inline = np.asarray(self.ask(labels_request(PROMPTS))["embeddings"], dtype=np.float32)
        np.testing.assert_array_equal(vectors, inline)

        before = os.stat(path)
        self.assertEqual(self.ask(labels_request(PROMPTS, cache_path=path))["cache_key"], key)
        after = os.stat(path)
        self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns), "file reused")

        self.assertEqual(self.ask(labels_request(PROMPTS, cache_path=path, force_rebuild=True))["cache_key"], key)
        self.assertNotEqual(os.stat(path).st_ino, before.st_ino, "force_rebuild writes the file again")

        with open(path, "r+b") as f:
            f.truncate(100)
        self.assertEqual(self.ask(labels_request(PROMPTS, cache_path=path))["cache_key"], key)
        self.assertEqual(read_cache_file(path)[2], 3 * 3072, "a damaged file is rewritten")

    def test_the_cache_key_follows_labels_and_vocabulary(self):
        path = str(self.model.work / "keys.bin")
        base = self.ask(labels_request(PROMPTS, cache_path=path))["cache_key"]
        changed = [
            labels_request(PROMPTS[:2], cache_path=path),
            labels_request(PROMPTS[::-1], cache_path=path),
            labels_request(PROMPTS, cache_path=path, vocab_hash="fedcba9876543210"),
            labels_request(PROMPTS, cache_path=path, prompt_version="other"),
        ]
        keys = [self.ask(request)["cache_key"] for request in changed]
        self.assertEqual(len({base, *keys}), 5)
        self.assertEqual(read_cache_file(path)[0]["cache_key"], keys[-1])

    def test_an_unwritable_cache_path_falls_back_to_vectors(self):
        blocker = self.model.work / "not-a-folder"
        blocker.write_bytes(b"")
        reply = self.ask(labels_request(PROMPTS, cache_path=str(blocker / "cache.bin")))
        self.assertEqual(len(reply["embeddings"]), 3)

    def test_image_by_path_and_by_bytes_agree(self):
        jpeg = encoded_picture()
        path = self.model.work / "preview.jpg"
        path.write_bytes(jpeg)
        by_path = vector(self.ask({"path": str(path), "type": "image"})["embedding"])
        reply = self.ask({"lengths": [len(jpeg)], "type": "images_bytes"}, jpeg)
        self.assertEqual((reply["type"], reply["device"], reply["errors"]), ("images", "cpu", [None]))
        np.testing.assert_array_equal(vector(reply["embeddings"][0]), by_path)

    def test_an_image_batch_answers_per_image(self):
        pictures = [encoded_picture((10, 200, 10)), b"this is no picture", encoded_picture(fmt="PNG"), b""]
        reply = self.ask({"lengths": [len(p) for p in pictures], "type": "images_bytes"}, b"".join(pictures))
        self.assertEqual(reply["type"], "images")
        embeddings, errors = reply["embeddings"], reply["errors"]
        vector(embeddings[0])
        vector(embeddings[2])
        self.assertEqual((embeddings[1], embeddings[3]), (None, None))
        self.assertEqual((errors[0], errors[2]), (None, None))
        self.assertRegex(errors[1], "^image_decode_failed: ")
        self.assertEqual(errors[3], "image_decode_failed: no image bytes")
        self.assertEqual(self.ask({"lengths": [], "type": "images_bytes"}),
                         {"type": "images", "device": "cpu", "embeddings": [], "errors": []})

    def test_a_batch_over_eight_images_is_refused_and_its_bytes_skipped(self):
        jpeg = encoded_picture()
        self.assert_error(self.ask({"lengths": [len(jpeg)] * 9, "type": "images_bytes"}, jpeg * 9),
                          "image_batch_too_large")
        self.assertEqual(self.ask({"query": "犬", "type": "query"})["type"], "query_embedding")

    def test_image_requests_that_fail_get_error_replies(self):
        text_file = self.model.work / "notes.jpg"
        text_file.write_text("<html>not a photo</html>")
        self.assert_error(self.ask({"path": str(self.model.work / "absent.jpg"), "type": "image"}),
                          r"image_read_failed: No such file or directory \(os error 2\)")
        self.assert_error(self.ask({"path": str(text_file), "type": "image"}), "image_decode_failed")
        self.assert_error(self.ask({"path": str(self.model.work), "type": "image"}), "image_read_failed")

    def test_a_query_embeds_like_the_same_label(self):
        reply = self.ask({"query": PROMPTS[0], "type": "query"})
        self.assertEqual(reply["type"], "query_embedding")
        label = self.ask(labels_request([PROMPTS[0]]))["embeddings"][0]
        np.testing.assert_allclose(vector(reply["embedding"]), label, atol=1e-6)

    def test_malformed_requests_get_error_replies_and_the_worker_goes_on(self):
        cases = [
            (b"not json", "request_not_json"),
            (b"\xff\xfe{}", "request_not_utf8"),
            (b"", "request_not_json"),
            (b"[1,2]", "request_not_object"),
            (b'{"kind":"labels"}', "request_type_missing"),
            (b'{"type":5}', "request_type_missing"),
            (b'{"type":"paint"}', "request_type_unknown: paint"),
            (b'{"query":NaN,"type":"query"}', "request_not_json"),
            (b'{"query":"","type":"query"}', "query_invalid"),
            (b'{"query":"   ","type":"query"}', "query_invalid"),
            (b'{"query":"\\ud800","type":"query"}', "request_text_invalid"),
            (b'{"labels":"abc","type":"labels"}', "labels_request_invalid"),
            (b'{"labels":[1],"type":"labels"}', "labels_request_invalid"),
            (b'{"cache_path":7,"labels":["a"],"type":"labels"}', "labels_request_invalid"),
            (b'{"labels":["a"],"model_revision":"x","type":"labels"}', "labels_revision_mismatch"),
            (b'{"path":null,"type":"image"}', "image_request_invalid"),
            (b"x" * (16 * 1024 * 1024 + 10), "request_line_too_long"),
        ]
        for line, code in cases:
            with self.subTest(line=line[:60]):
                self.worker.send_raw(line + b"\n")
                self.assert_error(self.worker.reply(), code)
        self.worker.send_raw(b'{"query":"a","type":"query"}\r\n')
        self.assertEqual(self.worker.reply()["type"], "query_embedding", "a carriage return is allowed")


if __name__ == "__main__":
    unittest.main()
