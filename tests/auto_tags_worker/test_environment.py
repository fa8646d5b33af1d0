"""The worker's environment as the program builds it: a virtual environment made with
--system-site-packages, pip run without a package index, then the worker run from it."""

import json
import os
import subprocess
import unittest
from pathlib import Path

import worker_process
from model_fixture import ModelSourceDir

REQUIREMENTS = worker_process.WORKER_DIR / "requirements.txt"


def offline_env():
    env = {k: v for k, v in worker_process.worker_env().items() if not k.startswith("PIP_")}
    env["PIP_NO_INDEX"] = "1"
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    return env


class EnvironmentTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.source = ModelSourceDir()
        cls.runtime = cls.source.new_model_dir().parent / "runtime"
        subprocess.run([worker_process.PYTHON, "-m", "venv", "--system-site-packages", str(cls.runtime)],
                       check=True, capture_output=True, timeout=120)
        cls.python = cls.runtime / "bin" / "python"

    @classmethod
    def tearDownClass(cls):
        cls.source.cleanup()

    def test_the_requirement_list_is_met_without_a_package_index(self):
        self.assertTrue(REQUIREMENTS.read_bytes().decode("utf-8"))
        for args in (["install", "--upgrade", "pip"], ["install", "-r", str(REQUIREMENTS)]):
            with self.subTest(args=args):
                done = subprocess.run([str(self.python), "-m", "pip", *args], capture_output=True, timeout=120,
                                      env=offline_env())
                self.assertEqual(done.returncode, 0, done.stdout.decode() + done.stderr.decode())

    def test_the_worker_prepares_from_the_environment(self):
        model_dir = self.source.new_model_dir()
        env = {**worker_process.worker_env(), "ORMELA_AUTO_TAG_MODEL_SOURCE": str(self.source.dir)}
        done = subprocess.run([str(self.python), str(worker_process.WORKER), "prepare", "--model-dir", str(model_dir)],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=120, env=env,
                              cwd=os.path.dirname(self.python))
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        self.assertEqual(json.loads(done.stdout.splitlines()[-1])["type"], "prepared")
        self.assertTrue(Path(model_dir, "model.safetensors").stat().st_size > 0)


if __name__ == "__main__":
    unittest.main()
