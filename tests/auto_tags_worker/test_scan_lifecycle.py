"""How a scan mode worker ends: shutdown, the end of its input, a batch it cannot follow, no model.
Also that nothing but protocol lines reaches its standard output."""

import subprocess
import time
import unittest

import worker_process
from model_fixture import PreparedModel, encoded_picture
from worker_process import ScanWorker


class ScanLifecycleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.model = PreparedModel()

    @classmethod
    def tearDownClass(cls):
        cls.model.cleanup()

    def start(self, model_dir=None):
        worker = ScanWorker(model_dir or self.model.dir)
        self.addCleanup(worker.stop)
        return worker

    def test_shutdown_replies_stopped_and_exits_within_two_seconds(self):
        worker = self.start()
        self.assertEqual(worker.reply()["type"], "ready")
        worker.ask({"query": "犬", "type": "query"})
        start = time.monotonic()
        self.assertEqual(worker.ask({"type": "shutdown"}), {"type": "stopped"})
        self.assertEqual(worker.wait(2.0), 0, worker.log())
        self.assertLess(time.monotonic() - start, 2.0)

    def test_a_worker_whose_stderr_is_gone_still_serves(self):
        worker = ScanWorker(self.model.dir, stderr_closed=True)
        self.addCleanup(worker.stop)
        self.assertEqual(worker.reply()["type"], "ready")
        self.assertEqual(worker.ask({"query": "犬", "type": "query"})["type"], "query_embedding")
        self.assertEqual(worker.ask({"type": "paint"})["type"], "error")
        self.assertEqual(worker.ask({"type": "shutdown"}), {"type": "stopped"})
        self.assertEqual(worker.wait(2.0), 0)

    def test_the_end_of_input_ends_the_worker(self):
        worker = self.start()
        self.assertEqual(worker.reply()["type"], "ready")
        worker.close_input()
        self.assertEqual(worker.wait(2.0), 0, worker.log())
        with self.assertRaises(EOFError):
            worker.raw_reply(timeout=1)

    def test_input_ending_inside_an_image_batch_ends_the_worker(self):
        worker = self.start()
        worker.reply()
        jpeg = encoded_picture()
        worker.send({"lengths": [len(jpeg)], "type": "images_bytes"}, jpeg[:10])
        worker.close_input()
        self.assertEqual(worker.wait(2.0), 1)
        with self.assertRaises(EOFError):
            worker.raw_reply(timeout=1)

    def test_a_batch_header_without_usable_lengths_is_fatal(self):
        cases = ("12", [1, -1], [True], [2**40])
        workers = [self.start() for _ in cases]  # started together: each loads the model
        for lengths, worker in zip(cases, workers):
            with self.subTest(lengths=lengths):
                worker.reply()
                reply = worker.ask({"lengths": lengths, "type": "images_bytes"})
                self.assertEqual((reply["type"], reply["fatal"]), ("error", True))
                self.assertRegex(reply["message"], "^images_bytes_header_invalid")
                self.assertEqual(worker.wait(2.0), 1)

    def test_a_missing_model_is_answered_in_place_of_ready(self):
        worker = self.start(self.model.work / "no-model")
        reply = worker.reply()
        self.assertEqual(reply["type"], "error")
        self.assertRegex(reply["message"], "^model_not_prepared: .*model.safetensors is missing")
        self.assertEqual(worker.wait(5.0), 1)


class StdoutClaimTest(unittest.TestCase):
    def test_stray_writes_to_stdout_land_in_stderr(self):
        script = (
            "import os, sys\n"
            "from tagworker.channel import ReplyWriter, claim_stdout\n"
            "writer = ReplyWriter(claim_stdout())\n"
            "print('stray print')\n"
            "os.write(1, b'stray native write\\n')\n"
            "writer.send({'type': 'stopped'})\n"
        )
        done = subprocess.run([worker_process.PYTHON, "-c", script], capture_output=True, timeout=30,
                              cwd=worker_process.WORKER_DIR, env=worker_process.worker_env())
        self.assertEqual(done.stdout, b'{"type":"stopped"}\n')
        self.assertIn(b"stray print", done.stderr)
        self.assertIn(b"stray native write", done.stderr)


if __name__ == "__main__":
    unittest.main()
