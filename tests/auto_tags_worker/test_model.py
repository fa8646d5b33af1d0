"""The model built from a weights file: what it embeds, and which files it refuses."""

import json
import os
import tempfile
import unittest

import numpy as np
from PIL import Image

import worker_process  # noqa: F401  (puts the worker and the tiny-model maker on the import path)
import tiny_model
from tagworker.config import CONFIG_METADATA_KEY, TOKENIZER_TENSOR
from tagworker.embedder import Embedder
from tagworker.errors import WorkerError
from tagworker.loader import load_model, select_device
from tagworker.safetensors_io import RawTensor, SafetensorsReader, bf16_from_float32, write_safetensors


def read_all(path):
    with SafetensorsReader(path) as reader:
        return {name: reader.array(name) for name in reader.names()}, dict(reader.metadata)


class ModelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.weights = os.path.join(cls.dir.name, "model.safetensors")
        tiny_model.random_model(cls.weights, seed=5)
        cls.embedder = Embedder(load_model(cls.weights, select_device("cpu")))

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def variant(self, change):
        tensors, metadata = read_all(self.weights)
        change(tensors, metadata)
        path = os.path.join(self.dir.name, "variant.safetensors")
        write_safetensors(path, tensors, metadata)
        return path

    def test_text_embeddings_are_unit_vectors_that_do_not_depend_on_batch_padding(self):
        prompts = ["写真に犬が写っています。", "a photo of a cat", "写真に夕焼けの海と山と空が写っています。"]
        together = self.embedder.texts(prompts)
        self.assertEqual(together.shape, (3, 768))
        np.testing.assert_allclose(np.linalg.norm(together, axis=1), 1.0, rtol=1e-5)
        for i, prompt in enumerate(prompts):
            np.testing.assert_allclose(self.embedder.texts([prompt])[0], together[i], atol=1e-5)
        self.assertLess(float(together[0] @ together[1]), 0.9999, "different prompts embed differently")

    def test_image_embeddings_do_not_depend_on_the_batch(self):
        pictures = [Image.new("RGB", (40, 30), (200, 10, 10)), Image.radial_gradient("L").convert("RGB")]
        together = self.embedder.images(pictures)
        self.assertEqual(together.shape, (2, 768))
        np.testing.assert_allclose(np.linalg.norm(together, axis=1), 1.0, rtol=1e-5)
        for i, picture in enumerate(pictures):
            np.testing.assert_allclose(self.embedder.images([picture])[0], together[i], atol=1e-5)

    def test_a_long_thin_picture_is_cut_before_it_is_scaled(self):
        pixels = self.embedder.pixels(Image.new("RGB", (1, 200_000), (0, 0, 255)))
        self.assertEqual(tuple(pixels.shape), (3, 32, 32))
        np.testing.assert_allclose(pixels[2].numpy(), 1.0, atol=1e-6)

    def test_half_precision_weights_load_as_the_same_model(self):
        def to_bf16(tensors, _):
            for name in [n for n in tensors if n != TOKENIZER_TENSOR]:
                value = tensors[name].astype(np.float32)
                tensors[name] = RawTensor("BF16", value.shape, bf16_from_float32(value).tobytes())
        embedder = Embedder(load_model(self.variant(to_bf16), select_device("cpu")))
        a = embedder.texts(["a photo of a dog"])[0]
        b = self.embedder.texts(["a photo of a dog"])[0]
        self.assertGreater(float(a @ b), 0.99)

    def test_damaged_models_are_refused_with_their_reason(self):
        def set_config(**changes):
            def change(_, metadata):
                doc = json.loads(metadata[CONFIG_METADATA_KEY])
                doc.update(changes)
                metadata[CONFIG_METADATA_KEY] = json.dumps(doc)
            return change

        def drop(name):
            return lambda tensors, _: tensors.pop(name)

        def put(name, value):
            return lambda tensors, _: tensors.__setitem__(name, value)

        cases = {
            "no config": (lambda _, metadata: metadata.pop(CONFIG_METADATA_KEY), "model_config_invalid: .*no config"),
            "config not JSON": (lambda _, m: m.__setitem__(CONFIG_METADATA_KEY, "{"), "model_config_invalid: .*not JSON"),
            "other width": (set_config(embed_dim=512), "model_config_invalid: embed_dim is 512"),
            "other architecture": (set_config(architecture="x"), "model_config_invalid: .*architecture"),
            "absurd layers": (set_config(text={"vocab_size": 400, "context_length": 32, "width": 32,
                                               "layers": 10_000, "heads": 2, "mlp_width": 64}),
                              "model_config_invalid: layers"),
            "missing tensor": (drop("text.norm.weight"), "model_weights_invalid: tensor 'text.norm.weight' is missing"),
            "unknown tensor": (put("vision.extra", np.zeros(2, np.float32)), "model_weights_invalid: .*'vision.extra'"),
            "wrong shape": (put("text.norm.weight", np.zeros(33, np.float32)), "model_weights_invalid: .*shape"),
            "integer weights": (put("text.norm.weight", np.zeros(32, np.int32)), "model_weights_invalid: .*I32"),
            "no tokenizer": (drop(TOKENIZER_TENSOR), "model_weights_invalid: .*tokenizer"),
            "tokenizer garbage": (put(TOKENIZER_TENSOR, np.frombuffer(b"not a model", np.uint8)),
                                  "model_tokenizer_invalid"),
        }
        for label, (change, reason) in cases.items():
            with self.subTest(label):
                path = self.variant(change)
                with self.assertRaisesRegex(WorkerError, reason):
                    load_model(path, select_device("cpu"))

    def test_a_missing_file_means_the_model_is_not_prepared(self):
        with self.assertRaisesRegex(WorkerError, "model_not_prepared"):
            load_model(os.path.join(self.dir.name, "absent.safetensors"), select_device("cpu"))

    def test_cuda_asked_for_without_a_device_is_refused(self):
        import torch
        if torch.cuda.is_available():
            self.skipTest("this machine has a CUDA device")
        with self.assertRaisesRegex(WorkerError, "cuda_unavailable"):
            select_device("cuda")
        self.assertEqual(select_device("auto").name, "cpu")


if __name__ == "__main__":
    unittest.main()
