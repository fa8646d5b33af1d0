"""Prepare mode from a local folder: the progress lines, the files it leaves, and its refusals."""

import json
import tempfile
import unittest

import worker_process
from model_fixture import STAGE_ORDER, ModelSourceDir, folder_names, prepare_in_process, stages
from tagworker import constants
from tagworker.errors import WorkerError
from tagworker.settings import resolve_source

PREPARED = {
    "type": "prepared", "revision": "914f7f89142e33e77833254d9c9b90c3cef7303b", "model": constants.MODEL_ID,
    "image_dimensions": 768, "device": "cpu", "dtype": "float32", "image_batch_size": 1,
    "batch_protocol": "images-bytes-v1",
}
INSTALLED = ["config.json", "model-manifest.json", "model.safetensors"]


class PrepareTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.source = ModelSourceDir()

    @classmethod
    def tearDownClass(cls):
        cls.source.cleanup()

    def test_the_script_prepares_from_a_local_folder(self):
        model_dir = self.source.new_model_dir()
        code, lines, log = worker_process.run_prepare(
            model_dir, ORMELA_AUTO_TAG_MODEL_SOURCE=str(self.source.dir),
            ORMELA_AUTO_TAG_MODEL_SHA256=self.source.sha256, ORMELA_AUTO_TAG_MODEL_SIZE=str(self.source.size))
        self.assertEqual(code, 0, log)
        self.assertEqual(lines[-1], PREPARED)
        names = stages(lines)
        self.assertEqual(names[0], "model_files")
        self.assertEqual([s for s in STAGE_ORDER if s in names], ["model_files", "model_reconstruct",
                                                                  "device_ready", "smoke_test"])
        self.assertEqual(names, sorted(names, key=STAGE_ORDER.index), "stages come in order")
        copies = [line for line in lines if line.get("stage") == "model_files" and "done" in line]
        self.assertEqual(copies[-1], {"type": "stage", "stage": "model_files", "done": self.source.size,
                                      "total": self.source.size, "unit": "bytes"})
        self.assertEqual(folder_names(model_dir), INSTALLED)
        self.assertEqual((model_dir / "model.safetensors").read_bytes(), self.source.data)
        config = json.loads((model_dir / "config.json").read_text())
        self.assertEqual(config["embed_dim"], 768)
        manifest = json.loads((model_dir / "model-manifest.json").read_text())
        self.assertEqual((manifest["sha256"], manifest["size"]), (self.source.sha256, self.source.size))

    def test_the_script_without_any_source_says_what_to_set(self):
        model_dir = self.source.new_model_dir()
        code, lines, _ = worker_process.run_prepare(model_dir)
        self.assertEqual(code, 1)
        self.assertEqual(lines[-1]["type"], "error")
        self.assertRegex(lines[-1]["message"], r"^model_source_missing: .*ORMELA_AUTO_TAG_MODEL_SOURCE.*"
                                               r"ORMELA_AUTO_TAG_MODEL_URL")
        self.assertEqual(folder_names(model_dir), [])

    def test_a_source_folder_without_the_weights_is_named(self):
        model_dir = self.source.new_model_dir()
        with tempfile.TemporaryDirectory() as empty:
            code, lines, _ = worker_process.run_prepare(model_dir, ORMELA_AUTO_TAG_MODEL_SOURCE=empty)
            self.assertEqual(code, 1)
            self.assertEqual(lines[-1]["type"], "error")
            self.assertEqual(lines[-1]["message"], f"model_source_incomplete: {empty}")
        self.assertEqual(folder_names(model_dir), [])

    def test_bad_arguments_get_an_error_line(self):
        code, lines, _ = worker_process.run_prepare("/tmp", "--model-size")
        self.assertEqual(code, 2)
        self.assertRegex(lines[-1]["message"], "^worker_arguments_invalid")

    def test_an_installed_model_is_reused_without_a_source(self):
        model_dir = self.source.new_model_dir()
        self.assertEqual(prepare_in_process(model_dir, source_dir=str(self.source.dir))[0], 0)
        code, lines = prepare_in_process(model_dir, sha256=self.source.sha256)
        self.assertEqual((code, lines[-1]["type"]), (0, "prepared"), lines)
        self.assertEqual(folder_names(model_dir), INSTALLED)

    def test_a_damaged_or_unpinned_installed_file_is_fetched_again(self):
        model_dir = self.source.new_model_dir()
        self.assertEqual(prepare_in_process(model_dir, source_dir=str(self.source.dir))[0], 0)
        other = ModelSourceDir(seed=9)
        self.addCleanup(other.cleanup)
        for label, content in (("damaged", b"\x08" + b"\x00" * 7 + b"garbage!"), ("another model", other.data)):
            with self.subTest(label):
                (model_dir / "model.safetensors").write_bytes(content)
                code, lines = prepare_in_process(model_dir, source_dir=str(self.source.dir), sha256=self.source.sha256)
                self.assertEqual(code, 0, lines)
                self.assertEqual((model_dir / "model.safetensors").read_bytes(), self.source.data)

    def test_a_copy_that_is_not_the_pinned_file_is_refused_and_removed(self):
        cases = {
            "wrong hash": ({"sha256": "0" * 64}, "^model_download_hash_mismatch: .*not the pinned one$"),
            "too short": ({"size": self.source.size + 1}, "^model_download_size_mismatch: .*shorter"),
            "too long": ({"size": self.source.size - 1}, "^model_download_size_mismatch: the source holds more"),
        }
        for label, (pins, reason) in cases.items():
            with self.subTest(label):
                model_dir = self.source.new_model_dir()
                code, lines = prepare_in_process(model_dir, source_dir=str(self.source.dir), **pins)
                self.assertEqual((code, lines[-1]["type"]), (1, "error"))
                self.assertRegex(lines[-1]["message"], reason)
                for number in (self.source.sha256, str(self.source.size)):
                    self.assertNotIn(number, lines[-1]["message"], "digests and sizes go to the log only")
                self.assertEqual(folder_names(model_dir), [], "nothing half-copied is left")

    def test_weights_that_are_not_a_model_are_refused_before_they_are_installed(self):
        bad = self.source.new_model_dir().parent / "bad"
        bad.mkdir()
        (bad / "model.safetensors").write_bytes(b"\x02" + b"\x00" * 7 + b"{}")
        model_dir = self.source.new_model_dir()
        code, lines = prepare_in_process(model_dir, source_dir=str(bad))
        self.assertEqual(code, 1)
        self.assertRegex(lines[-1]["message"], "^model_config_invalid")
        self.assertEqual(folder_names(model_dir), [])

    def test_a_partial_file_of_a_stopped_run_is_removed(self):
        model_dir = self.source.new_model_dir()
        model_dir.mkdir(parents=True)
        (model_dir / "model.safetensors.part").write_bytes(b"half")
        self.assertEqual(prepare_in_process(model_dir)[0], 1)
        self.assertEqual(folder_names(model_dir), [])

    def test_settings_are_checked(self):
        cases = [
            ({"sha256": "xyz"}, {}, "SHA256 must be 64"),
            ({"size": "12kB"}, {}, "SIZE must be a number"),
            ({"size": "0"}, {}, "at least 1"),
            ({"url": "ftp://example.invalid/m"}, {}, "http or https"),
            ({}, {"ORMELA_AUTO_TAG_MODEL_URL": "file:///etc/passwd"}, "http or https"),
        ]
        for cli, env, reason in cases:
            with self.subTest(cli=cli, env=env):
                args = {k: cli.get(k) for k in ("url", "sha256", "size", "source_dir")}
                with self.assertRaisesRegex(WorkerError, "model_settings_invalid: .*" + reason):
                    resolve_source(environ=env, **args)

    def test_the_command_line_wins_over_the_environment(self):
        source = resolve_source("http://a.test/m", None, None, None,
                                {"ORMELA_AUTO_TAG_MODEL_URL": "http://b.test/m", "ORMELA_AUTO_TAG_MODEL_SHA256": "A" * 64,
                                 "ORMELA_AUTO_TAG_MODEL_SIZE": "42"})
        self.assertEqual((source.url, source.sha256, source.size), ("http://a.test/m", "a" * 64, 42))


if __name__ == "__main__":
    unittest.main()
