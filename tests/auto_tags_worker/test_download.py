"""Prepare mode over HTTP, against a server on 127.0.0.1 started by the test."""

import socket
import threading
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import worker_process
from model_fixture import ModelSourceDir, folder_names, prepare_in_process, stages


class _Handler(BaseHTTPRequestHandler):
    data = b""

    def log_message(self, *args):
        pass

    def do_GET(self):
        data = self.data
        if self.path == "/model":
            self._send(200, data)
        elif self.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "/model")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path == "/redirect-file":
            self.send_response(302)
            self.send_header("Location", "file:///etc/hostname")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path == "/forbidden":
            self._send(403, b"no")
        elif self.path == "/missing":
            self._send(404, b"no")
        elif self.path == "/longer":
            self._send(200, data + b"more", length=False)
        elif self.path == "/drop":
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
        else:
            self._send(404, b"")

    def _send(self, status, body, length=True):
        self.send_response(status)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)


class DownloadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.source = ModelSourceDir()
        handler = type("Handler", (_Handler,), {"data": cls.source.data})
        cls.server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
        cls.base = f"http://127.0.0.1:{cls.server.server_address[1]}"
        threading.Thread(target=cls.server.serve_forever, daemon=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()
        cls.source.cleanup()

    def pinned(self, path):
        return {"url": self.base + path, "sha256": self.source.sha256, "size": self.source.size}

    def test_the_script_downloads_with_byte_progress(self):
        model_dir = self.source.new_model_dir()
        code, lines, log = worker_process.run_prepare(
            model_dir, "--model-url", self.base + "/model", "--model-sha256", self.source.sha256,
            "--model-size", str(self.source.size))
        self.assertEqual(code, 0, log)
        self.assertEqual(lines[-1]["type"], "prepared")
        progress = [line for line in lines if line.get("stage") == "download"]
        self.assertEqual(progress[0], {"type": "stage", "stage": "download", "done": 0,
                                       "total": self.source.size, "unit": "bytes"})
        self.assertEqual(progress[-1]["done"], self.source.size)
        done = [line["done"] for line in progress]
        self.assertEqual(done, sorted(done))
        self.assertEqual(stages(lines)[-3:], ["model_reconstruct", "device_ready", "smoke_test"])
        self.assertEqual((model_dir / "model.safetensors").read_bytes(), self.source.data)

    def test_a_redirect_to_the_file_is_followed(self):
        code, lines = prepare_in_process(self.source.new_model_dir(), **self.pinned("/redirect"))
        self.assertEqual((code, lines[-1]["type"]), (0, "prepared"), lines[-1])

    def test_failed_downloads_leave_nothing_behind(self):
        wrong_hash = {**self.pinned("/model"), "sha256": "f" * 64}
        closed_port = socket.socket()
        closed_port.bind(("127.0.0.1", 0))
        refused = f"http://127.0.0.1:{closed_port.getsockname()[1]}/model"
        closed_port.close()
        cases = {
            "wrong hash": (wrong_hash, "^model_download_hash_mismatch"),
            "forbidden": (self.pinned("/forbidden"), "^model_download_failed: HTTP 403"),
            "not found": (self.pinned("/missing"), "^model_download_failed: HTTP 404"),
            "dropped connection": (self.pinned("/drop"), "^model_download_failed: network error: connection lost"),
            "longer than pinned": (self.pinned("/longer"), "^model_download_size_mismatch"),
            "announced size differs": ({**self.pinned("/model"), "size": self.source.size + 1},
                                       "^model_download_size_mismatch: the server announces"),
            "redirect off HTTP": (self.pinned("/redirect-file"), "^model_download_failed: HTTP 302"),
            "nobody listening": ({**self.pinned("/model"), "url": refused},
                                 "^model_download_failed: network error: .*[Cc]onnection refused"),
            "address without a pin": ({"url": self.base + "/model"}, "^model_download_unpinned"),
        }
        for label, (source, reason) in cases.items():
            with self.subTest(label):
                model_dir = self.source.new_model_dir()
                code, lines = prepare_in_process(model_dir, **source)
                self.assertEqual((code, lines[-1]["type"]), (1, "error"))
                self.assertRegex(lines[-1]["message"], reason)
                self.assertEqual(folder_names(model_dir), [], "no partial download is left")

    def test_a_local_folder_is_used_before_the_address(self):
        code, lines = prepare_in_process(self.source.new_model_dir(), source_dir=str(self.source.dir),
                                         **self.pinned("/forbidden"))
        self.assertEqual((code, lines[-1]["type"]), (0, "prepared"), lines[-1])
        self.assertNotIn("download", stages(lines))


if __name__ == "__main__":
    unittest.main()
