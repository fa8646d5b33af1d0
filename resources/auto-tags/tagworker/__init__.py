"""The auto-tag worker: a joint image/text embedding model and the line protocol that serves it."""
