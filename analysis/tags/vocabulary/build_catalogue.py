#!/usr/bin/env python3
"""Builds analysis/tags/concept_catalogue.json from the vocabulary files beside this script.

The vocabulary is written by hand in small files (NN-topic.txt), one concept a line:

    # a comment
    > mammal                      following concepts have this parent ("> ." for none)
    dog = 犬 ; canine, いぬ, わんちゃん :: a dog visible in the image
    t-shirt = Tシャツ [T-shirt]
    !age baby = 赤ちゃん          not automatic, with the reason named by the word after "!"

    id = Japanese name [English name] ; aliases (comma-separated) :: English description

The English name defaults to the id with "-" and "_" read as spaces. Every concept's aliases are its
two names plus the listed ones, sorted by bytes. The category of a concept is its parent's id (its own
id for a root). The script refuses the vocabulary, and writes nothing, when an id is malformed or
repeated, a parent is unknown, a chain of parents loops or is longer than four steps, a name is
missing, or two concepts share a Japanese or English name.

Run it after editing a vocabulary file and commit both:  python3 build_catalogue.py
With --check it writes nothing and fails when the committed catalogue differs from what the vocabulary
gives (a test runs it so); -v also lists names and aliases that lead to more than one concept.
"""

import json
import re
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent
OUTPUT = HERE.parent / "concept_catalogue.json"
MAX_DEPTH = 4
ID_PATTERN = re.compile(r"^[a-z0-9]+(?:[-_][a-z0-9]+)*$")

REASONS = {
    "age": "人物の年齢層を推定するため、自動候補から除外",
    "sex": "人物の性別を推定するため、自動候補から除外",
    "age-sex": "人物の年齢層と性別を推定するため、自動候補から除外",
    "relation": "人物どうしの関係を推定するため、自動候補から除外",
    "sex-relation": "人物の性別と関係を推定するため、自動候補から除外",
    "legacy": "以前の語彙のIDで、過去のレビュー結果を復元するためだけに残す",
}
REASONS_EN = {
    "age": "guesses a person's age",
    "sex": "guesses a person's sex",
    "age-sex": "guesses a person's age and sex",
    "relation": "guesses relationships between people",
    "sex-relation": "guesses a person's sex and relationships",
    "legacy": "older id kept only to restore earlier review decisions",
}

LINE = re.compile(
    r"^(?:!(?P<reason>[a-z-]+)\s+)?(?P<id>\S+)\s*=\s*(?P<ja>[^\[;:]+?)\s*"
    r"(?:\[(?P<en>[^\]]+)\])?\s*(?:;\s*(?P<aliases>[^:]*?))?\s*(?:::\s*(?P<desc>.+))?$"
)


class VocabularyError(Exception):
    pass


def read_vocabulary():
    concepts = []
    for path in sorted(HERE.glob("[0-9][0-9]-*.txt")):
        parent = None
        for number, raw in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            line = raw.strip()
            where = f"{path.name}:{number}"
            if not line or line.startswith("#"):
                continue
            if line.startswith(">"):
                name = line[1:].strip()
                parent = None if name == "." else name
                continue
            m = LINE.match(line)
            if not m:
                raise VocabularyError(f"{where}: cannot read {line!r}")
            cid = m["id"]
            reason = m["reason"]
            if reason is not None and reason not in REASONS:
                raise VocabularyError(f"{where}: unknown reason {reason!r}")
            en = (m["en"] or cid.replace("-", " ").replace("_", " ")).strip()
            ja = m["ja"].strip()
            extra = [a.strip() for a in (m["aliases"] or "").split(",") if a.strip()]
            concepts.append({
                "where": where,
                "id": cid,
                "reason": reason,
                "parent": parent,
                "ja": ja,
                "en": en,
                "aliases": sorted(set([en, ja] + extra), key=lambda s: s.encode("utf-8")),
                "description": (m["desc"] or "").strip(),
            })
    return concepts


def validate(concepts):
    by_id = {}
    for c in concepts:
        if not ID_PATTERN.match(c["id"]):
            raise VocabularyError(f"{c['where']}: malformed id {c['id']!r}")
        if c["id"] in by_id:
            raise VocabularyError(f"{c['where']}: id {c['id']!r} repeats {by_id[c['id']]['where']}")
        if not c["ja"].strip() or not c["en"].strip():
            raise VocabularyError(f"{c['where']}: a name is missing")
        if not re.search(r"[^\x00-\x7f]", c["ja"]):
            raise VocabularyError(f"{c['where']}: Japanese name {c['ja']!r} has no Japanese character")
        by_id[c["id"]] = c
    for c in concepts:
        if c["parent"] is not None and c["parent"] not in by_id:
            raise VocabularyError(f"{c['where']}: unknown parent {c['parent']!r}")
    for c in concepts:
        steps, seen, node = 0, {c["id"]}, c
        while node["parent"] is not None:
            steps += 1
            if node["parent"] in seen:
                raise VocabularyError(f"{c['where']}: parents of {c['id']!r} loop")
            seen.add(node["parent"])
            node = by_id[node["parent"]]
        if steps > MAX_DEPTH:
            raise VocabularyError(f"{c['where']}: {c['id']!r} is {steps} steps from its root")
    for field in ("ja", "en"):
        owner = {}
        for c in concepts:
            key = c[field].lower()
            if key in owner:
                raise VocabularyError(
                    f"{c['where']}: {field} name {c[field]!r} is also that of {owner[key]['id']!r}")
            owner[key] = c
    return by_id


def alias_clashes(concepts):
    """Names or aliases that lead to more than one concept: allowed, but worth a look."""
    owners = {}
    for c in concepts:
        for text in c["aliases"]:
            owners.setdefault(text.lower(), set()).add(c["id"])
    return {text: ids for text, ids in owners.items() if len(ids) > 1}


def concept_object(c):
    return {
        "id": c["id"],
        "automatic": c["reason"] is None,
        "automatic_reason": REASONS[c["reason"]] if c["reason"] else None,
        "category": c["parent"] or c["id"],
        "parent": c["parent"],
        "exclusive_group": None,
        "ja": c["ja"],
        "en": c["en"],
        "labels": {"ja": c["ja"], "en": c["en"]},
        "description": c["description"],
        "aliases": c["aliases"],
    }


def source_labels(concepts):
    labels = []
    for c in concepts:
        kind = "concept" if c["reason"] is None else ("legacy" if c["reason"] == "legacy" else "non_automatic")
        entry = {"en": c["en"], "concept_id": c["id"], "kind": kind, "automatic": c["reason"] is None}
        if c["reason"]:
            entry["reason"] = REASONS_EN[c["reason"]]
        labels.append(entry)
        for alias in c["aliases"]:
            if alias != c["en"] and alias.isascii():
                labels.append({"en": alias, "concept_id": c["id"], "kind": "alias",
                               "automatic": c["reason"] is None})
    return labels


def render(concepts):
    """One concept a line, so that a change to the vocabulary reads as a small diff."""
    dump = lambda value: json.dumps(value, ensure_ascii=False, separators=(",", ":"))
    head = {
        "schema_version": 1,
        "vocab_rev": 6,
        "source": {
            "name": "Kestil everyday photo concepts",
            "url": None,
            "commit": None,
            "license": "written for this application, under the application's own terms",
            "ram_source_url": None,
            "ram_source_commit": None,
            "production_approved": True,
            "upstream_warning": "",
        },
    }
    non_automatic = [
        {"id": c["id"], "en": c["en"], "ja": c["ja"], "reason": REASONS_EN[c["reason"]]}
        for c in concepts if c["reason"]
    ]
    out = ["{"]
    for key, value in head.items():
        out.append(f"{dump(key)}:{dump(value)},")
    out.append('"concepts":[')
    out.append(",\n".join(dump(concept_object(c)) for c in concepts))
    out.append("],")
    out.append('"excluded":[],')
    out.append('"non_automatic":[')
    out.append(",\n".join(dump(x) for x in non_automatic))
    out.append("],")
    out.append('"source_labels":[')
    out.append(",\n".join(dump(x) for x in source_labels(concepts)))
    out.append("]")
    out.append("}")
    return "\n".join(out) + "\n"


def main():
    try:
        concepts = read_vocabulary()
        validate(concepts)
    except VocabularyError as e:
        print(f"vocabulary error: {e}", file=sys.stderr)
        return 1
    text = render(concepts)
    if "--check" in sys.argv:
        current = OUTPUT.read_bytes() if OUTPUT.exists() else b""
        if current != text.encode("utf-8"):
            print(f"{OUTPUT.name} is not what the vocabulary gives: run {Path(__file__).name}", file=sys.stderr)
            return 1
        return 0
    OUTPUT.write_text(text, encoding="utf-8")
    roots = sum(1 for c in concepts if c["parent"] is None)
    manual = sum(1 for c in concepts if c["reason"])
    print(f"{len(concepts)} concepts ({len(concepts) - manual} automatic, {manual} not), {roots} roots")
    if "-v" in sys.argv:
        for text, ids in sorted(alias_clashes(concepts).items()):
            print(f"  shared name {text!r}: {', '.join(sorted(ids))}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
