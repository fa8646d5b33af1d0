#!/usr/bin/env python3
"""Writes a gzip-compressed tar archive from a JSON list of entries, for tests:
  make_tar.py SPEC_JSON OUT
Each entry: {"name", "type": file|dir|symlink|hardlink|chardev|fifo, "data", "mode",
"target"}; names are written exactly as given (absolute names and ".." included)."""
import io
import json
import sys
import tarfile

KINDS = {"file": tarfile.REGTYPE, "dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE,
         "hardlink": tarfile.LNKTYPE, "chardev": tarfile.CHRTYPE, "fifo": tarfile.FIFOTYPE}

with open(sys.argv[1]) as f:
    entries = json.load(f)
with tarfile.open(sys.argv[2], "w:gz", format=tarfile.PAX_FORMAT) as tar:
    for e in entries:
        info = tarfile.TarInfo(e["name"])
        info.type = KINDS[e.get("type", "file")]
        info.mode = int(e.get("mode", "755" if info.type == tarfile.DIRTYPE else "644"), 8)
        info.linkname = e.get("target", "")
        data = e.get("data", "").encode()
        if info.type == tarfile.REGTYPE:
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
        else:
            tar.addfile(info)
