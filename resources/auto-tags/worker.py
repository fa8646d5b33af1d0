"""The auto-tag worker: turns photos and texts into 768-number embeddings for the program.

    worker.py prepare --model-dir DIR [--model-url URL] [--model-sha256 HEX] [--model-size BYTES]
                                      [--model-source-dir DIR]
    worker.py scan --model-dir DIR

Standard output carries protocol lines only, one JSON object each; diagnostics go to standard
error. The device comes from ORMELA_AUTO_TAG_DEVICE ("cpu", "cuda", else the best one); the
model source settings may also come from ORMELA_AUTO_TAG_MODEL_URL, ORMELA_AUTO_TAG_MODEL_SHA256,
ORMELA_AUTO_TAG_MODEL_SIZE and ORMELA_AUTO_TAG_MODEL_SOURCE.
"""

import argparse
import os
import sys

from tagworker import constants
from tagworker.channel import ReplyWriter, RequestReader, claim_stdout, log
from tagworker.errors import WorkerError, describe
from tagworker.settings import ENV_DEVICE, resolve_source


class _ArgumentError(Exception):
    pass


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        raise _ArgumentError(message)


def parse_arguments(argv):
    parser = _Parser(prog="worker.py", add_help=False)
    parser.add_argument("mode", choices=("prepare", "scan"))
    parser.add_argument("--model-dir", required=True)
    parser.add_argument("--model-url")
    parser.add_argument("--model-sha256")
    parser.add_argument("--model-size")
    parser.add_argument("--model-source-dir")
    return parser.parse_args(argv)


def main(argv):
    writer = ReplyWriter(claim_stdout())
    try:
        args = parse_arguments(argv)
    except _ArgumentError as exc:
        writer.send({"type": "error", "message": f"worker_arguments_invalid: {exc}"})
        return 2
    device_setting = os.environ.get(ENV_DEVICE, "auto")
    try:
        if args.mode == "prepare":
            from tagworker.prepare import run_prepare
            try:
                source = resolve_source(args.model_url, args.model_sha256, args.model_size,
                                        args.model_source_dir, os.environ)
            except WorkerError as exc:
                writer.send({"type": "error", "message": exc.text})
                return 1
            return run_prepare(args.model_dir, source, device_setting, writer.send)
        from tagworker.scan import run_scan
        reader = RequestReader(sys.stdin.buffer, constants.MAX_REQUEST_LINE)
        return run_scan(args.model_dir, device_setting, reader, writer)
    except BrokenPipeError:
        log("the program stopped reading; exiting")
        return 1
    except MemoryError:
        writer.send({"type": "error", "message": describe(MemoryError())})
        return 1


if __name__ == "__main__":
    code = main(sys.argv[1:])
    try:
        sys.stderr.flush()
    except (OSError, ValueError):
        pass
    # Leave at once: the program waits for the exit, and tearing down the numeric libraries'
    # thread pools adds nothing after the last reply.
    os._exit(code)
