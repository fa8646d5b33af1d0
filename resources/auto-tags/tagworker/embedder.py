"""Pictures and texts in, unit-length 768-number embeddings out.

Pictures are decoded from JPEG or PNG bytes only, turned upright, cut to their centre square,
scaled to the model's input size and normalised by the config's mean and standard deviation.
"""

import io
import re
import warnings

import numpy as np
import torch
from PIL import Image, ImageOps

from . import constants
from .errors import WorkerError

Image.MAX_IMAGE_PIXELS = constants.MAX_IMAGE_PIXELS
_FORMATS = ("JPEG", "PNG")
TEXT_CHUNK = 64


def decode_picture(data):
    """An RGB picture from encoded bytes, or WorkerError("image_decode_failed")."""
    if not data:
        raise WorkerError("image_decode_failed", "no image bytes")
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("error", Image.DecompressionBombWarning)
            picture = Image.open(io.BytesIO(data), formats=_FORMATS)
            picture.draft("RGB", (1024, 1024))
            picture = ImageOps.exif_transpose(picture)
            return picture.convert("RGB")
    except MemoryError:
        raise
    except Exception as exc:  # decoders fail on damaged data with many exception types
        raise WorkerError("image_decode_failed", _decoder_text(exc)) from None


def _decoder_text(exc):
    """The decoder's message without object addresses, whose digits could read as error numbers."""
    text = re.sub(r"<[^<>]*>|0x[0-9a-fA-F]+", "", str(exc))
    return " ".join(text.split()) or type(exc).__name__


def read_picture_file(path):
    """The bytes of a picture file named by a request, bounded like a byte batch image."""
    try:
        with open(path, "rb") as f:
            data = f.read(constants.MAX_IMAGE_BYTES + 1)
    except OSError as exc:
        raise WorkerError("image_read_failed", f"{exc.strerror} (os error {exc.errno})") from None
    if len(data) > constants.MAX_IMAGE_BYTES:
        raise WorkerError("image_too_large", f"over {constants.MAX_IMAGE_BYTES} bytes")
    return data


class Embedder:
    def __init__(self, loaded):
        self.model = loaded.model
        self.tokenizer = loaded.tokenizer
        self.device = loaded.device
        cfg = loaded.model.config
        self.image_size = cfg.vision.image_size
        self._mean = torch.tensor(cfg.image_mean).view(3, 1, 1)
        self._std = torch.tensor(cfg.image_std).view(3, 1, 1)

    def pixels(self, picture):
        """The model input [3, S, S] of one RGB picture."""
        # The centre square first, then the scaling: a very long, thin picture never grows.
        size = self.image_size
        width, height = picture.size
        side = min(width, height)
        left, top = (width - side) // 2, (height - side) // 2
        square = picture.resize((size, size), Image.BICUBIC, box=(left, top, left + side, top + side))
        values = torch.from_numpy(np.asarray(square, dtype=np.float32).copy()).permute(2, 0, 1) / 255.0
        return (values - self._mean) / self._std

    def images(self, pictures):
        """Embeddings [n, 768] of RGB pictures, in one pass through the vision encoder.

        Rows are not checked: a caller that answers per picture tests each with vector_error.
        """
        batch = torch.stack([self.pixels(p) for p in pictures])
        with torch.inference_mode():
            out = self.model.embed_images(batch.to(self.device.torch_device, self.device.dtype))
        return _shaped(out.cpu().numpy())

    def texts(self, texts):
        """Embeddings [n, 768] of texts, in chunks so that memory stays bounded."""
        rows = []
        with torch.inference_mode():
            for start in range(0, len(texts), TEXT_CHUNK):
                ids, valid = self.tokenizer.batch(texts[start:start + TEXT_CHUNK])
                out = self.model.embed_texts(ids.to(self.device.torch_device), valid.to(self.device.torch_device))
                rows.append(out.cpu().numpy())
        if not rows:
            return np.zeros((0, constants.EMBED_DIM), dtype=np.float32)
        vectors = _shaped(np.concatenate(rows))
        for vector in vectors:
            problem = vector_error(vector)
            if problem:
                raise WorkerError(problem)
        return vectors


def _shaped(vectors):
    vectors = np.asarray(vectors, dtype=np.float32)
    if vectors.ndim != 2 or vectors.shape[1] != constants.EMBED_DIM:
        raise WorkerError("embedding_shape_invalid", f"shape {list(vectors.shape)}")
    return vectors


def vector_error(vector):
    """Why the program could not use this vector (not finite, or no unit length), or None."""
    if not np.all(np.isfinite(vector)) or not np.linalg.norm(vector) >= 0.5:
        return "embedding_not_finite"
    return None
