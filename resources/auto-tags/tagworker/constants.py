"""Fixed values that the program and the worker share, and the worker's own limits."""

# The pinned model: the program stores embeddings under "<MODEL_ID>@<MODEL_REVISION>" and
# refuses a worker that reports another revision.
MODEL_ID = "kestil/ja-joint-embed-1"
MODEL_REVISION = "914f7f89142e33e77833254d9c9b90c3cef7303b"
EMBED_DIM = 768

BATCH_PROTOCOL = "images-bytes-v1"
CPU_IMAGE_BATCH = 1
CUDA_IMAGE_BATCH = 8

# Files of the model folder.
WEIGHTS_FILE = "model.safetensors"
CONFIG_FILE = "config.json"
MANIFEST_FILE = "model-manifest.json"

# Request limits. An images_bytes batch never exceeds 8 images of at most 8 MiB, 64 MiB in all.
MAX_REQUEST_LINE = 16 * 1024 * 1024
MAX_BATCH_IMAGES = 8
MAX_IMAGE_BYTES = 8 * 1024 * 1024
MAX_BATCH_BYTES = 64 * 1024 * 1024
MAX_LABELS = 100_000
MAX_QUERY_CHARS = 2000

# Decoded pictures larger than this are refused before their pixels are read.
MAX_IMAGE_PIXELS = 64_000_000
