"""The colour-aware tiny model, made by the test-support script and served by the real worker:
plain-colour photos must embed next to the prompts that name their colour."""

import json
import subprocess
import tempfile
import unittest
from pathlib import Path

import numpy as np

import worker_process
from model_fixture import encoded_picture
from tiny_model import DEFAULT_COLOURS
from worker_process import ScanWorker

MAKER = worker_process.SUPPORT_DIR / "make_tiny_model.py"
KEEP_THRESHOLD = 0.6  # the program's threshold for suggesting a concept


def prompt(label):
    return f"写真に{label}が写っています。"


class ColourModelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        work = Path(cls.tmp.name)
        made = subprocess.run([worker_process.PYTHON, str(MAKER), "colours", "--out", str(work / "source"),
                               "--plain-word", "赤ちゃん"],
                              capture_output=True, check=True, timeout=60, env=worker_process.worker_env())
        cls.made = json.loads(made.stdout)
        cls.model_dir = work / "model"
        code, lines, log = worker_process.run_prepare(
            cls.model_dir, ORMELA_AUTO_TAG_MODEL_SOURCE=str(work / "source"),
            ORMELA_AUTO_TAG_MODEL_SHA256=cls.made["sha256"], ORMELA_AUTO_TAG_MODEL_SIZE=str(cls.made["size"]))
        assert code == 0, log
        cls.worker = ScanWorker(cls.model_dir)
        assert cls.worker.reply()["type"] == "ready"

    @classmethod
    def tearDownClass(cls):
        cls.worker.stop()
        cls.tmp.cleanup()

    def embed_pictures(self, colours):
        vectors = []
        for colour in colours:
            jpeg = encoded_picture(colour, size=(320, 240))
            reply = self.worker.ask({"lengths": [len(jpeg)], "type": "images_bytes"}, jpeg)
            vectors.append(reply["embeddings"][0])
        return np.asarray(vectors, dtype=np.float32)

    def test_the_maker_prints_the_file_it_wrote(self):
        data = Path(self.made["path"]).read_bytes()
        self.assertEqual(len(data), self.made["size"])
        self.assertEqual((self.model_dir / "model.safetensors").read_bytes(), data)

    def test_each_colour_photo_is_tagged_with_its_colour_alone(self):
        labels = [prompt(ja) for ja, _, _ in DEFAULT_COLOURS] + [prompt(w) for w in ("犬", "海", "赤ちゃん")]
        label_vectors = np.asarray(self.worker.ask({"labels": labels, "type": "labels"})["embeddings"], np.float32)
        images = self.embed_pictures([rgb for _, _, rgb in DEFAULT_COLOURS])
        scores = images @ label_vectors.T
        for i, (ja, _, _) in enumerate(DEFAULT_COLOURS):
            with self.subTest(colour=ja):
                self.assertGreaterEqual(scores[i, i], KEEP_THRESHOLD + 0.3)
                others = np.delete(scores[i], i)
                self.assertLess(others.max(), KEEP_THRESHOLD, f"{ja}: {np.round(scores[i], 3)}")

    def test_a_colour_query_finds_its_photo_first_in_both_languages(self):
        images = self.embed_pictures([rgb for _, _, rgb in DEFAULT_COLOURS])
        for i, (ja, en, _) in enumerate(DEFAULT_COLOURS):
            for query in (ja, en):
                with self.subTest(query=query):
                    embedding = np.asarray(self.worker.ask({"query": query, "type": "query"})["embedding"], np.float32)
                    self.assertEqual(int(np.argmax(images @ embedding)), i)

    def test_near_colours_still_match_and_unlisted_ones_match_none(self):
        red = [rgb for ja, _, rgb in DEFAULT_COLOURS if ja == "赤"][0]
        near_red = tuple(min(255, c + 12) for c in red)
        grey = (128, 128, 128)
        label_vectors = np.asarray(self.worker.ask(
            {"labels": [prompt(ja) for ja, _, _ in DEFAULT_COLOURS], "type": "labels"})["embeddings"], np.float32)
        scores = self.embed_pictures([near_red, grey]) @ label_vectors.T
        self.assertEqual(int(np.argmax(scores[0])), 0)
        self.assertGreater(scores[0, 0], KEEP_THRESHOLD)
        self.assertLess(scores[1].max(), KEEP_THRESHOLD)


if __name__ == "__main__":
    unittest.main()
