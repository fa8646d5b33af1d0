"""Small instances of the auto-tag worker's model for tests, built at test time.

Same architecture and code as the real model, with narrow widths and few layers; the
embedding width stays 768 because the protocol fixes it. The config and a sentencepiece
tokenizer (trained here on a few Japanese and English prompts) travel inside the weights file,
as they do for the real model.

Two kinds:
- random_model: every weight random (seeded). Embeddings are real but mean nothing.
- colour_model: weights set so that a plain-colour photo embeds next to the prompts that name
  its colour. How, in short (details at colour_state):
  * the tokenizer keeps every colour word as one piece; a colour word's token embedding is a
    large value in a slot of its own ("indicator slot"), every other token embeds as zero;
  * the vision patch embedding takes the mean red, green and blue of each patch (plus a
    constant), and one MLP in the vision block fires for a colour only when the patch colour
    is close to it, writing a large value into that colour's indicator slot;
  * attention outputs and every other MLP output are zero, so the blocks pass these features
    through; the final layer norm turns a dominant slot into a fixed direction;
  * both projections map indicator slot k to embedding axis k; small biases on two spare axes
    keep embeddings of colourless prompts and photos defined (and far from every colour).
  So a red photo and "写真に赤が写っています。" both point along the "red" axis (cosine ≈ 0.99),
  while other colours score near zero or below.
"""

import io
import json
import sys
from pathlib import Path

import numpy as np
import sentencepiece as spm
import torch

WORKER_DIR = Path(__file__).resolve().parents[3] / "resources" / "auto-tags"
if str(WORKER_DIR) not in sys.path:
    sys.path.insert(0, str(WORKER_DIR))

from tagworker.config import TOKENIZER_TENSOR, CONFIG_METADATA_KEY, parse_config  # noqa: E402
from tagworker.model import JointEmbeddingModel  # noqa: E402
from tagworker.safetensors_io import write_safetensors  # noqa: E402

EMBED_DIM = 768

# Colour words of the Japanese prompts and their English names, with the colour they stand for.
DEFAULT_COLOURS = [
    ("赤", "red", (230, 20, 20)),
    ("緑", "green", (20, 170, 40)),
    ("青", "blue", (20, 40, 220)),
    ("黄色", "yellow", (245, 220, 20)),
    ("白", "white", (250, 250, 250)),
    ("黒", "black", (10, 10, 10)),
    ("紫", "purple", (130, 30, 160)),
    ("オレンジ", "orange", (250, 130, 10)),
]

_CORPUS = [
    "写真に{}が写っています。",
    "{}の写真",
    "a photo of {}",
    "{} colour",
]
_WORDS = ["犬", "猫", "海", "山", "空", "花", "車", "人", "建物", "食べ物", "夕焼け", "雪", "森", "川", "鳥",
          "dog", "cat", "sea", "mountain", "sky", "flower", "car", "person", "building", "food", "sunset"]


def tiny_config(vocab_size, width=32, layers=2, mlp_width=64):
    return parse_config({
        "architecture": "joint-embedding", "version": 1, "embed_dim": EMBED_DIM,
        "vision": {"image_size": 32, "patch_size": 8, "width": width, "layers": layers, "heads": 2,
                   "mlp_width": mlp_width},
        "text": {"vocab_size": vocab_size, "context_length": 32, "width": width, "layers": layers, "heads": 2,
                 "mlp_width": mlp_width},
        "image_mean": [0.5, 0.5, 0.5], "image_std": [0.5, 0.5, 0.5],
    })


def train_tokenizer(symbols=(), extra_lines=()):
    """A sentencepiece model (serialized) trained on template prompts; `symbols` stay single pieces."""
    lines = [t.format(w) for t in _CORPUS for w in list(_WORDS) + list(symbols)] * 4 + list(extra_lines)
    out = io.BytesIO()
    spm.SentencePieceTrainer.train(
        sentence_iterator=iter(lines), model_writer=out, vocab_size=400, hard_vocab_limit=False,
        model_type="unigram", character_coverage=1.0, pad_id=0, unk_id=1, bos_id=2, eos_id=3,
        user_defined_symbols=list(symbols), minloglevel=2, num_threads=1)
    return out.getvalue()


def _vocab_for(proto):
    pieces = spm.SentencePieceProcessor(model_proto=proto).get_piece_size()
    return -(-pieces // 8) * 8


def _write(path, config, state, proto):
    tensors = {name: value.detach().cpu().numpy().astype(np.float32) for name, value in state.items()}
    tensors[TOKENIZER_TENSOR] = np.frombuffer(proto, dtype=np.uint8)
    write_safetensors(path, tensors, {CONFIG_METADATA_KEY: json.dumps(config.to_dict())})
    return Path(path)


def random_model(path, seed=1, extra_lines=()):
    """Writes a tiny model with random weights to `path`."""
    proto = train_tokenizer(extra_lines=extra_lines)
    config = tiny_config(_vocab_for(proto))
    torch.manual_seed(seed)
    model = JointEmbeddingModel(config)
    with torch.no_grad():
        for name, value in model.state_dict().items():
            if "position_embedding" in name:
                value.normal_(0, 0.02)
    return _write(path, config, model.state_dict(), proto)


# Feature layout of the colour model's token states.
_RGB = slice(0, 3)
_ON, _OFF = 3, 4
_FIRST_SLOT = 5
_IMAGE_SPARE_AXIS = EMBED_DIM - 2
_TEXT_SPARE_AXIS = EMBED_DIM - 1
_SLOT_VALUE = 100.0
_SHARPNESS = 4000.0


def _layer_norm(x):
    x = x - x.mean()
    return x / np.sqrt((x * x).mean() + 1e-5)


def _patch_features(rgb, width):
    """The token features that the colour model's patch embedding gives a plain patch of `rgb`."""
    x = np.zeros(width)
    x[_RGB] = (np.asarray(rgb, dtype=np.float64) / 255.0 - 0.5) / 0.5
    x[_ON], x[_OFF] = 1.0, -1.0
    return x


def colour_state(config, colours, colour_ids):
    """The weights of the colour model. `colours`: list of (rgb); `colour_ids`: token ids per colour."""
    width = config.vision.width
    patch = config.vision.patch_size
    model = JointEmbeddingModel(config)
    state = model.state_dict()
    rng = np.random.default_rng(7)
    with torch.no_grad():
        for name, value in state.items():
            if name.endswith("norm1.weight") or name.endswith("norm2.weight") or name.endswith("norm.weight"):
                value.fill_(1.0)
            elif ".qkv." in name or ".fc1." in name:
                value.copy_(torch.from_numpy(rng.normal(0, 0.02, tuple(value.shape))))  # no effect: outputs are zero
            else:
                value.zero_()

        # Vision: patch means of R, G, B and the constant pair.
        conv = state["vision.patch_embed.weight"]
        for channel in range(3):
            conv[channel, channel] = 1.0 / (patch * patch)
        state["vision.patch_embed.bias"][_ON] = 1.0
        state["vision.patch_embed.bias"][_OFF] = -1.0

        # Vision: one MLP unit per colour, firing only near that colour.
        prototypes = np.stack([_layer_norm(_patch_features(rgb, width)) for rgb in colours])
        cosines = prototypes @ prototypes.T / width
        fc1_w, fc1_b = state["vision.blocks.0.mlp.fc1.weight"], state["vision.blocks.0.mlp.fc1.bias"]
        fc2_w = state["vision.blocks.0.mlp.fc2.weight"]
        for k, prototype in enumerate(prototypes):
            nearest = max((cosines[k, j] for j in range(len(colours)) if j != k), default=0.0)
            if nearest > 0.999:
                raise ValueError(f"colour {colours[k]} is too close to another colour")
            threshold = (1.0 + nearest) / 2.0
            fc1_w[k] = torch.from_numpy(_SHARPNESS * prototype / width)
            fc1_b[k] = -_SHARPNESS * threshold
            fc2_w[_FIRST_SLOT + k, k] = _SLOT_VALUE / (_SHARPNESS * (1.0 - threshold))

        # Text: colour words embed into their slot; every other token is zero.
        table = state["text.token_embedding.weight"]
        for k, ids in enumerate(colour_ids):
            for token in ids:
                table[token] = 0.0
                table[token, _FIRST_SLOT + k] = _SLOT_VALUE

        for side, spare in (("vision", _IMAGE_SPARE_AXIS), ("text", _TEXT_SPARE_AXIS)):
            projection = state[f"{side}.projection.weight"]
            for k in range(len(colours)):
                projection[k, _FIRST_SLOT + k] = 1.0
            state[f"{side}.projection.bias"][spare] = 0.05
    return state


def colour_model(path, colours=None, extra_lines=(), plain_words=()):
    """Writes the colour-aware tiny model. `colours`: list of (words, rgb), words a tuple of the
    texts that name the colour (Japanese, English, ...). A colour word is matched inside longer
    words too ("赤" in "赤ちゃん"); `plain_words` are kept whole as colourless pieces instead."""
    colours = colours or [((ja, en), rgb) for ja, en, rgb in DEFAULT_COLOURS]
    symbols = [w for words, _ in colours for w in words] + list(plain_words)
    proto = train_tokenizer(symbols, extra_lines)
    sp = spm.SentencePieceProcessor(model_proto=proto)
    colour_ids = [[sp.piece_to_id(w) for w in words] for words, _ in colours]
    width = max(32, -(-(_FIRST_SLOT + len(colours) + 3) // 2) * 2)
    config = tiny_config(_vocab_for(proto), width=width, layers=1, mlp_width=max(64, len(colours)))
    return _write(path, config, colour_state(config, [rgb for _, rgb in colours], colour_ids), proto)
