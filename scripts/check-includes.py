#!/usr/bin/env python3
"""check-includes.py: reports includes that break the layout of the C++ areas.

- Two folders of one area that include each other both ways (a folder is the directory that holds
  the file; the area's own top files form the area's folder).
- An area that includes an area above it (the order is the ground-up list of the design notes;
  `edit` and `analysis` stand side by side and include neither each other).

Prints one line per finding and exits 1 when there is any; prints "no findings" otherwise.
"""
import os
import re
import sys
from collections import defaultdict

# Ground-up order: an area may include only areas with a lower rank.
RANK = {"common": 0, "platform": 1, "library": 2, "media": 3, "indexer": 4,
        "edit": 5, "analysis": 5, "app": 6}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    return os.path.dirname(path) or "."


def main():
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
    os.chdir(root)
    # edges[(from_folder, to_folder)] = one example "file -> header"
    edges = {}
    layering = []
    for area in RANK:
        for dirpath, _, files in os.walk(area):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(dirpath, name)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for line in f:
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        target_area = target.split("/", 1)[0]
                        if target_area not in RANK or not os.path.exists(target):
                            continue
                        if target_area != area:
                            if RANK[target_area] >= RANK[area]:
                                layering.append(f"{path} -> {target}")
                            continue
                        a, b = folder_of(path), folder_of(target)
                        if a != b:
                            edges.setdefault((a, b), f"{path} -> {target}")
    both_ways = defaultdict(list)
    for (a, b), example in sorted(edges.items()):
        if a < b and (b, a) in edges:
            both_ways[(a, b)] = [example, edges[(b, a)]]
    for (a, b), examples in sorted(both_ways.items()):
        print(f"both ways: {a} <-> {b}   ({examples[0]}; {examples[1]})")
    for line in layering:
        print(f"upward: {line}")
    if not both_ways and not layering:
        print("no findings")
        return 0
    return 1


if __name__ == "__main__":
    sys.exit(main())
