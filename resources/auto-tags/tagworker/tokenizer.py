"""Turns prompts into token ids with the sentencepiece model stored inside the weights file."""

import sentencepiece as spm
import torch

from .errors import WorkerError


class Tokenizer:
    def __init__(self, model_proto, vocab_size, context_length):
        try:
            self._sp = spm.SentencePieceProcessor(model_proto=bytes(model_proto))
        except (RuntimeError, OSError, TypeError) as exc:
            raise WorkerError("model_tokenizer_invalid", str(exc)) from None
        pieces = self._sp.get_piece_size()
        if pieces < 1 or pieces > vocab_size:
            raise WorkerError("model_tokenizer_invalid",
                              f"{pieces} pieces do not fit the text vocabulary of {vocab_size}")
        self.pad_id = self._sp.pad_id()
        if self.pad_id < 0:
            raise WorkerError("model_tokenizer_invalid", "the tokenizer has no padding piece")
        self._bos = self._sp.bos_id()
        self._eos = self._sp.eos_id()
        self._unk = self._sp.unk_id()
        self.context_length = context_length

    def ids(self, text):
        """One prompt's ids with its begin and end marks, cut to the context length."""
        body = self._sp.encode(text)
        head = [self._bos] if self._bos >= 0 else []
        tail = [self._eos] if self._eos >= 0 else []
        room = self.context_length - len(head) - len(tail)
        ids = head + body[:max(room, 0)] + tail
        if not ids:
            ids = [self._unk if self._unk >= 0 else self.pad_id]
        return ids[: self.context_length]

    def batch(self, texts):
        """Padded ids [B, T] and the mask of real tokens, T the longest prompt of the batch."""
        rows = [self.ids(t) for t in texts]
        width = max(len(r) for r in rows)
        ids = torch.full((len(rows), width), self.pad_id, dtype=torch.long)
        valid = torch.zeros((len(rows), width), dtype=torch.bool)
        for i, row in enumerate(rows):
            ids[i, : len(row)] = torch.tensor(row, dtype=torch.long)
            valid[i, : len(row)] = True
        return ids, valid
