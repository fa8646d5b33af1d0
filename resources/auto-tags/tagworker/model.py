"""The joint embedding model: a vision transformer and a text transformer whose outputs are
projected into one space and scaled to unit length, so that cosine similarity compares a
photo with a sentence.

Both encoders are pre-norm transformers. The vision side cuts the picture into patches, the
text side reads sentencepiece tokens; each mean-pools its final token states (the text side
over real tokens only) before its projection.
"""

import math

import torch
from torch import nn
from torch.nn import functional as F


class Attention(nn.Module):
    def __init__(self, width, heads):
        super().__init__()
        self.heads = heads
        self.qkv = nn.Linear(width, 3 * width)
        self.proj = nn.Linear(width, width)

    def forward(self, x, pad_mask=None):
        batch, tokens, width = x.shape
        head_width = width // self.heads
        q, k, v = self.qkv(x).reshape(batch, tokens, 3, self.heads, head_width).permute(2, 0, 3, 1, 4)
        scores = (q @ k.transpose(-2, -1)) / math.sqrt(head_width)
        if pad_mask is not None:
            scores = scores.masked_fill(pad_mask[:, None, None, :], float("-inf"))
        out = scores.softmax(dim=-1) @ v
        return self.proj(out.transpose(1, 2).reshape(batch, tokens, width))


class Mlp(nn.Module):
    def __init__(self, width, hidden):
        super().__init__()
        self.fc1 = nn.Linear(width, hidden)
        self.fc2 = nn.Linear(hidden, width)

    def forward(self, x):
        return self.fc2(F.gelu(self.fc1(x)))


class Block(nn.Module):
    def __init__(self, width, heads, mlp_width, eps):
        super().__init__()
        self.norm1 = nn.LayerNorm(width, eps=eps)
        self.attn = Attention(width, heads)
        self.norm2 = nn.LayerNorm(width, eps=eps)
        self.mlp = Mlp(width, mlp_width)

    def forward(self, x, pad_mask=None):
        x = x + self.attn(self.norm1(x), pad_mask)
        return x + self.mlp(self.norm2(x))


class VisionEncoder(nn.Module):
    def __init__(self, cfg, embed_dim, eps):
        super().__init__()
        self.patch_embed = nn.Conv2d(3, cfg.width, kernel_size=cfg.patch_size, stride=cfg.patch_size)
        self.position_embedding = nn.Parameter(torch.zeros(cfg.patches, cfg.width))
        self.blocks = nn.ModuleList(Block(cfg.width, cfg.heads, cfg.mlp_width, eps) for _ in range(cfg.layers))
        self.norm = nn.LayerNorm(cfg.width, eps=eps)
        self.projection = nn.Linear(cfg.width, embed_dim)

    def forward(self, pixels):
        x = self.patch_embed(pixels).flatten(2).transpose(1, 2) + self.position_embedding
        for block in self.blocks:
            x = block(x)
        return self.projection(self.norm(x).mean(dim=1))


class TextEncoder(nn.Module):
    def __init__(self, cfg, embed_dim, eps):
        super().__init__()
        self.token_embedding = nn.Embedding(cfg.vocab_size, cfg.width)
        self.position_embedding = nn.Parameter(torch.zeros(cfg.context_length, cfg.width))
        self.blocks = nn.ModuleList(Block(cfg.width, cfg.heads, cfg.mlp_width, eps) for _ in range(cfg.layers))
        self.norm = nn.LayerNorm(cfg.width, eps=eps)
        self.projection = nn.Linear(cfg.width, embed_dim)

    def forward(self, ids, valid):
        x = self.token_embedding(ids) + self.position_embedding[: ids.shape[1]]
        pad_mask = ~valid
        for block in self.blocks:
            x = block(x, pad_mask)
        weights = valid.to(x.dtype).unsqueeze(-1)
        pooled = (self.norm(x) * weights).sum(dim=1) / weights.sum(dim=1).clamp(min=1)
        return self.projection(pooled)


class JointEmbeddingModel(nn.Module):
    def __init__(self, config):
        super().__init__()
        self.config = config
        eps = config.layer_norm_eps
        self.vision = VisionEncoder(config.vision, config.embed_dim, eps)
        self.text = TextEncoder(config.text, config.embed_dim, eps)

    def embed_images(self, pixels):
        """Unit-length embeddings of a batch of normalised pictures [B, 3, S, S]."""
        return F.normalize(self.vision(pixels).float(), dim=-1)

    def embed_texts(self, ids, valid):
        """Unit-length embeddings of a batch of token ids [B, T] with their validity mask."""
        return F.normalize(self.text(ids, valid).float(), dim=-1)
