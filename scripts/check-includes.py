#!/usr/bin/env python3
"""check-includes.py: reports includes that break the layout of the C++ areas, and SQLite calls
outside library/.

- Two folders of one area that include each other both ways (a folder is the directory that holds
  the file; the area's own top files form the area's folder).
- An area that includes an area above it or beside it. The order, from the ground up:
  common <- platform <- media, library <- userdata <- indexer, edit, analysis <- app. Areas of one
  step (media and library; indexer, edit and analysis) include neither each other.
- A file outside library/ that calls the SQLite API: a sqlite3_ function or <sqlite3.h>, or the
  wrapper's statements (db::Statement, the statement cache, prepare, step, bind, exec, column reads).

Prints one line per finding. Exits 1 when there is a layering finding or, while SQL_FINDINGS_FAIL is
True (or with --sql-fails), a SQL finding. Includes between the
area pairs of PENDING_LAYERING are printed as pending and do not fail either. Prints "no findings"
when there is nothing to print.
"""
import argparse
import os
import re
import sys
from collections import defaultdict

# Ground-up order: an area may include only areas with a lower rank.
RANK = {"common": 0, "platform": 1, "media": 2, "library": 2, "userdata": 3,
        "indexer": 4, "edit": 4, "analysis": 4, "app": 5}

# Every statement lives in library/store: a SQLite call outside library/ fails the check.
SQL_FINDINGS_FAIL = True

# (from area, to area) includes that are still being moved away: printed, not failing.
PENDING_LAYERING = set()

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')

# Matched on the code with its comments and string literals blanked out.
SQL_CALL = re.compile(
    r"\bsqlite3_\w+"
    r"|#\s*include\s*<sqlite3\.h>"
    r"|\bdb::(?:Statement|StatementCache)\b"
    r"|\bdb::(?:column_type|read_int|read_opt_int|read_text|read_number|bind_ids)\s*\("
    r"|(?:\.|->)\s*(?:prepare|step|bind|bind_null|bind_blob|exec|query_int|last_insert_rowid)\s*\("
    r"|(?:\.|->)\s*column_(?:int|text|blob|double|opt_int|opt_text|opt_double)\s*\("
)


def folder_of(path):
    return os.path.dirname(path) or "."


def in_number(text, i):
    """Whether the quote at `i` separates the digits of a number (1'000) rather than opening a
    character literal."""
    j = i
    while j > 0 and (text[j - 1].isalnum() or text[j - 1] in "_'."):
        j -= 1
    return j < i and text[j].isdigit()


def blank_comments_and_strings(text):
    """The text with comments, string and character literals replaced by spaces (line breaks kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            out.append(" " * (end - i))
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delimiter = text[i + 2:open_paren] if open_paren >= 0 else ""
            end = text.find(")" + delimiter + '"', open_paren + 1) if open_paren >= 0 else -1
            end = n if end < 0 else end + len(delimiter) + 2
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        elif c == "'" and in_number(text, i):
            out.append(c)
            i += 1
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            end = min(j + 1, n)
            out.append(re.sub(r"[^\n]", " ", text[i:end]))
            i = end
        else:
            out.append(c)
            i += 1
    return "".join(out)


def sql_calls(text):
    """(line number, matched text) of each SQLite call in a C++ source text."""
    code = blank_comments_and_strings(text)
    return [(code.count("\n", 0, m.start()) + 1, m.group(0).strip()) for m in SQL_CALL.finditer(code)]


def sources(area):
    for dirpath, dirnames, files in os.walk(area):
        dirnames.sort()
        for name in sorted(files):
            if name.endswith((".h", ".cpp")):
                yield os.path.join(dirpath, name)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--root", help="the tree to check (default: this checkout)")
    parser.add_argument("--sql-fails", action="store_true", help="SQL findings fail the check")
    args = parser.parse_args(argv)
    root = os.path.abspath(args.root or os.path.join(os.path.dirname(__file__), ".."))
    os.chdir(root)
    sql_fails = SQL_FINDINGS_FAIL or args.sql_fails

    # edges[(from_folder, to_folder)] = one example "file -> header"
    edges = {}
    layering, pending, sql = [], [], []
    for area in RANK:
        for path in sources(area):
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for line in text.splitlines():
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = m.group(1)
                target_area = target.split("/", 1)[0]
                if target_area not in RANK or not os.path.exists(target):
                    continue
                if target_area != area:
                    if RANK[target_area] >= RANK[area]:
                        found = f"{path} -> {target}"
                        (pending if (area, target_area) in PENDING_LAYERING else layering).append(found)
                    continue
                a, b = folder_of(path), folder_of(target)
                if a != b:
                    edges.setdefault((a, b), f"{path} -> {target}")
            if area != "library":
                calls = sql_calls(text)
                if calls:
                    line, what = calls[0]
                    more = f" and {len(calls) - 1} more" if len(calls) > 1 else ""
                    sql.append(f"{path}:{line}: {what}{more}")
    both_ways = defaultdict(list)
    for (a, b), example in sorted(edges.items()):
        if a < b and (b, a) in edges:
            both_ways[(a, b)] = [example, edges[(b, a)]]
    for (a, b), examples in sorted(both_ways.items()):
        print(f"both ways: {a} <-> {b}   ({examples[0]}; {examples[1]})")
    for line in layering:
        print(f"upward: {line}")
    for line in pending:
        print(f"upward (pending, not failing): {line}")
    for line in sql:
        print(f"sql outside library: {line}" + ("" if sql_fails else "   (not failing yet)"))
    if not (both_ways or layering or pending or sql):
        print("no findings")
    failed = both_ways or layering or (sql and sql_fails)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
