#!/usr/bin/env python3
"""Writes a tiny instance of the auto-tag worker's model for tests, and prints its size and SHA-256.

    make_tiny_model.py random  --out DIR [--seed N] [--corpus FILE]
    make_tiny_model.py colours --out DIR [--colour WORDS=R,G,B ...] [--plain-word WORD ...] [--corpus FILE]

"random" sets every weight at random. "colours" sets them so that a plain-colour photo embeds
next to the prompts that name its colour (see tiny_model.py for how). WORDS is one or more
texts naming the colour, separated by "/", for example 赤/red=230,20,20; without --colour a
default set of eight colours is used. A colour word also counts inside a longer word ("赤" in
"赤ちゃん"); each --plain-word is kept whole and carries no colour. --corpus adds lines (for
example the concept prompts) to the tokenizer's training text. The model is written to
DIR/model.safetensors, ready to be used as ORMELA_AUTO_TAG_MODEL_SOURCE; the printed line is
JSON: {"path", "sha256", "size"}.

Run it with Debian's /usr/bin/python3, which sees python3-torch and python3-sentencepiece.
"""

import argparse
import hashlib
import json
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

import tiny_model  # noqa: E402


def parse_colour(text):
    try:
        words, rgb = text.rsplit("=", 1)
        values = tuple(int(v) for v in rgb.split(","))
        if len(values) != 3 or not all(0 <= v <= 255 for v in values) or not words:
            raise ValueError
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not WORDS=R,G,B") from None
    return tuple(w for w in words.split("/") if w), values


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("kind", choices=("random", "colours"))
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--colour", action="append", type=parse_colour, default=[])
    parser.add_argument("--plain-word", action="append", default=[])
    parser.add_argument("--corpus", type=Path)
    args = parser.parse_args(argv)

    extra = args.corpus.read_text(encoding="utf-8").splitlines() if args.corpus else []
    args.out.mkdir(parents=True, exist_ok=True)
    path = args.out / "model.safetensors"
    if args.kind == "random":
        tiny_model.random_model(path, seed=args.seed, extra_lines=extra)
    else:
        tiny_model.colour_model(path, colours=args.colour or None, extra_lines=extra, plain_words=args.plain_word)
    data = path.read_bytes()
    print(json.dumps({"path": str(path), "sha256": hashlib.sha256(data).hexdigest(), "size": len(data)}))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
