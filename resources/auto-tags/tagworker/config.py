"""The model's shape, read from the JSON that travels in the weights file's metadata.

Every number is bounded before a module is built from it, so a damaged or hostile config
cannot ask for an absurd allocation.
"""

import json
from dataclasses import asdict, dataclass

ARCHITECTURE = "joint-embedding"
ARCHITECTURE_VERSION = 1
CONFIG_METADATA_KEY = "config"
TOKENIZER_TENSOR = "tokenizer.model"


class ConfigError(ValueError):
    pass


@dataclass(frozen=True)
class VisionConfig:
    image_size: int
    patch_size: int
    width: int
    layers: int
    heads: int
    mlp_width: int

    @property
    def patches(self):
        return (self.image_size // self.patch_size) ** 2


@dataclass(frozen=True)
class TextConfig:
    vocab_size: int
    context_length: int
    width: int
    layers: int
    heads: int
    mlp_width: int


@dataclass(frozen=True)
class ModelConfig:
    embed_dim: int
    vision: VisionConfig
    text: TextConfig
    image_mean: tuple
    image_std: tuple
    layer_norm_eps: float = 1e-5

    def to_dict(self):
        doc = asdict(self)
        doc["image_mean"] = list(self.image_mean)
        doc["image_std"] = list(self.image_std)
        return {"architecture": ARCHITECTURE, "version": ARCHITECTURE_VERSION, **doc}

    def to_json(self):
        return json.dumps(self.to_dict(), indent=2, sort_keys=True) + "\n"


def _int(doc, key, low, high):
    value = doc.get(key)
    if not isinstance(value, int) or isinstance(value, bool) or not low <= value <= high:
        raise ConfigError(f"{key} must be an integer from {low} to {high}")
    return value


def _floats(doc, key, low, high):
    value = doc.get(key)
    if (not isinstance(value, list) or len(value) != 3
            or not all(isinstance(v, (int, float)) and not isinstance(v, bool) and low <= v <= high
                       for v in value)):
        raise ConfigError(f"{key} must be three numbers from {low} to {high}")
    return tuple(float(v) for v in value)


def _section(doc, key):
    value = doc.get(key)
    if not isinstance(value, dict):
        raise ConfigError(f"{key} must be an object")
    return value


def _width_and_heads(doc, section):
    width = _int(doc, "width", 8, 4096)
    heads = _int(doc, "heads", 1, 64)
    if width % heads:
        raise ConfigError(f"{section}.width must be a multiple of {section}.heads")
    return width, heads


def parse_config(doc):
    if not isinstance(doc, dict):
        raise ConfigError("config must be a JSON object")
    if doc.get("architecture") != ARCHITECTURE or doc.get("version") != ARCHITECTURE_VERSION:
        raise ConfigError(f"config is not for the {ARCHITECTURE} architecture, version {ARCHITECTURE_VERSION}")

    v = _section(doc, "vision")
    v_width, v_heads = _width_and_heads(v, "vision")
    image_size = _int(v, "image_size", 8, 1024)
    patch_size = _int(v, "patch_size", 1, 64)
    if image_size % patch_size or (image_size // patch_size) ** 2 > 4096:
        raise ConfigError("vision.image_size must be a multiple of vision.patch_size with at most 4096 patches")
    vision = VisionConfig(image_size, patch_size, v_width, _int(v, "layers", 1, 48), v_heads,
                          _int(v, "mlp_width", 1, 16384))

    t = _section(doc, "text")
    t_width, t_heads = _width_and_heads(t, "text")
    text = TextConfig(_int(t, "vocab_size", 8, 1_000_000), _int(t, "context_length", 4, 1024),
                      t_width, _int(t, "layers", 1, 48), t_heads, _int(t, "mlp_width", 1, 16384))

    eps = doc.get("layer_norm_eps", 1e-5)
    if not isinstance(eps, (int, float)) or isinstance(eps, bool) or not 0 < eps < 1:
        raise ConfigError("layer_norm_eps must be a number between 0 and 1")
    return ModelConfig(
        embed_dim=_int(doc, "embed_dim", 1, 4096),
        vision=vision,
        text=text,
        image_mean=_floats(doc, "image_mean", 0.0, 1.0),
        image_std=_floats(doc, "image_std", 1e-3, 10.0),
        layer_norm_eps=float(eps),
    )


def parse_config_json(text):
    try:
        doc = json.loads(text)
    except ValueError as exc:
        raise ConfigError(f"config is not JSON ({exc})") from None
    return parse_config(doc)
