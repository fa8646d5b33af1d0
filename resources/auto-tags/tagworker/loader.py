"""Builds the model and its tokenizer from a weights file, checking every tensor first.

Nothing in the file is executed: the config is JSON, the tensors are plain arrays and the
tokenizer is a sentencepiece model given to sentencepiece as bytes.
"""

from dataclasses import dataclass

import torch

from . import constants
from .config import CONFIG_METADATA_KEY, TOKENIZER_TENSOR, ConfigError, parse_config_json
from .errors import WorkerError
from .model import JointEmbeddingModel
from .safetensors_io import FLOAT_DTYPES, SafetensorsError, SafetensorsReader
from .tokenizer import Tokenizer


@dataclass
class Device:
    torch_device: torch.device
    dtype: torch.dtype
    name: str
    dtype_name: str
    image_batch_size: int


def select_device(setting):
    """The device for ORMELA_AUTO_TAG_DEVICE: "cpu", "cuda", or anything else for the best one."""
    cuda = torch.cuda.is_available()
    if setting == "cuda" and not cuda:
        raise WorkerError("cuda_unavailable", "CUDA was asked for but PyTorch sees no CUDA device")
    if setting != "cpu" and cuda:
        return Device(torch.device("cuda"), torch.bfloat16, "cuda", "bf16", constants.CUDA_IMAGE_BATCH)
    return Device(torch.device("cpu"), torch.float32, "cpu", "float32", constants.CPU_IMAGE_BATCH)


@dataclass
class LoadedModel:
    model: JointEmbeddingModel
    tokenizer: Tokenizer
    device: Device


def read_config(reader):
    text = reader.metadata.get(CONFIG_METADATA_KEY)
    if text is None:
        raise WorkerError("model_config_invalid", "the weights file carries no config")
    try:
        config = parse_config_json(text)
    except ConfigError as exc:
        raise WorkerError("model_config_invalid", str(exc)) from None
    if config.embed_dim != constants.EMBED_DIM:
        raise WorkerError("model_config_invalid", f"embed_dim is {config.embed_dim}, not {constants.EMBED_DIM}")
    return config


def load_model(weights_path, device):
    try:
        with SafetensorsReader(weights_path) as reader:
            config = read_config(reader)
            model = JointEmbeddingModel(config)
            _fill_parameters(model, reader)
            proto = _tokenizer_bytes(reader)
    except SafetensorsError as exc:
        raise WorkerError("model_weights_invalid", str(exc)) from None
    except FileNotFoundError:
        raise WorkerError("model_not_prepared", f"{weights_path} is missing; run the model setup") from None
    tokenizer = Tokenizer(proto, config.text.vocab_size, config.text.context_length)
    model.eval()
    model.to(device=device.torch_device, dtype=device.dtype)
    return LoadedModel(model, tokenizer, device)


def _fill_parameters(model, reader):
    expected = model.state_dict()
    stored = set(reader.names()) - {TOKENIZER_TENSOR}
    missing = sorted(set(expected) - stored)
    if missing:
        raise WorkerError("model_weights_invalid", f"tensor {missing[0]!r} is missing ({len(missing)} in all)")
    extra = sorted(stored - set(expected))
    if extra:
        raise WorkerError("model_weights_invalid", f"tensor {extra[0]!r} is not part of the model")
    with torch.no_grad():
        for name, target in expected.items():
            info = reader.tensors[name]
            if info.dtype not in FLOAT_DTYPES or info.shape != tuple(target.shape):
                raise WorkerError("model_weights_invalid",
                                  f"tensor {name!r} is {info.dtype} {list(info.shape)}, "
                                  f"the model needs floats of shape {list(target.shape)}")
            target.copy_(torch.from_numpy(reader.array(name)))


def _tokenizer_bytes(reader):
    info = reader.tensors.get(TOKENIZER_TENSOR)
    if info is None or info.dtype != "U8" or len(info.shape) != 1:
        raise WorkerError("model_weights_invalid", f"no {TOKENIZER_TENSOR!r} byte tensor in the weights file")
    return reader.raw(TOKENIZER_TENSOR)
