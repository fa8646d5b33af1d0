"""The one error type of the worker: a snake_case code and an optional detail.

Its text is what the program receives in a reply's "message": "code" or "code: detail".
The program sorts such texts by the words in them (memory, space, network, 401/403), so
details keep the system's own wording.
"""


class WorkerError(Exception):
    def __init__(self, code, detail=None):
        super().__init__(code if detail is None else f"{code}: {detail}")
        self.code = code
        self.detail = detail

    @property
    def text(self):
        return str(self)


def describe(exc):
    """A one-line text for an unexpected exception, keeping the words that classify it."""
    if isinstance(exc, WorkerError):
        return exc.text
    if isinstance(exc, MemoryError):
        return "out of memory"
    if isinstance(exc, OSError) and exc.strerror:
        return f"{exc.strerror} (os error {exc.errno})"
    text = " ".join(str(exc).split())
    return f"{type(exc).__name__}: {text}" if text else type(exc).__name__
