#!/usr/bin/env python3
"""The include check on small trees: the order of the areas, the folders that include each other
both ways, and the SQLite calls outside library/."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check-includes.py")


class Tree:
    """A throw-away checkout: the check in its scripts/ folder and every file named, each with the
    given text. The check runs as the lead runs it, on the checkout it lies in."""

    def __init__(self, files):
        self.dir = tempfile.TemporaryDirectory()
        self.script = os.path.join(self.dir.name, "scripts", "check-includes.py")
        os.makedirs(os.path.dirname(self.script))
        shutil.copy(SCRIPT, self.script)
        for path, text in files.items():
            full = os.path.join(self.dir.name, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as f:
                f.write(text)

    def switch(self, line, replacement):
        """Edits one line of the check, as the lead does to switch a list or a flag."""
        with open(self.script, encoding="utf-8") as f:
            text = f.read()
        assert line in text, line
        with open(self.script, "w", encoding="utf-8") as f:
            f.write(text.replace(line, replacement))

    def run(self, *args):
        done = subprocess.run([sys.executable, self.script, *args], capture_output=True, text=True)
        return done.returncode, done.stdout


def including(target):
    return f'// A file.\n#include "{target}"\n'


HEADERS = {f"{area}/x.h": "// A header.\n" for area in
           ["common", "platform", "media", "library", "userdata", "indexer", "edit", "analysis", "app"]}


class CheckTest(unittest.TestCase):
    def tree(self, files):
        tree = Tree(files)
        self.addCleanup(tree.dir.cleanup)
        return tree


class AreaOrder(CheckTest):
    def test_each_include_between_areas(self):
        # (from, to, allowed)
        cases = [
            ("platform", "common", True),
            ("media", "platform", True),
            ("library", "common", True),
            ("userdata", "library", True),
            ("userdata", "media", True),
            ("indexer", "userdata", True),
            ("edit", "userdata", True),
            ("analysis", "userdata", True),
            ("app", "analysis", True),
            ("library", "media", False),
            ("userdata", "indexer", False),
            ("edit", "indexer", False),
            ("analysis", "indexer", False),
            ("indexer", "edit", False),
            ("analysis", "edit", False),
            ("library", "userdata", False),
            ("common", "platform", False),
        ]
        for source, target, allowed in cases:
            with self.subTest(f"{source} -> {target}"):
                tree = self.tree({**HEADERS, f"{source}/a.cpp": including(f"{target}/x.h")})
                code, out = tree.run()
                if allowed:
                    self.assertEqual((code, out.strip()), (0, "no findings"))
                else:
                    self.assertEqual(code, 1)
                    self.assertIn(f"upward: {source}/a.cpp -> {target}/x.h", out)

    def test_media_on_library_fails_unless_listed_as_pending(self):
        tree = self.tree({**HEADERS, "media/a.cpp": including("library/x.h")})
        code, out = tree.run()
        self.assertEqual(code, 1)
        self.assertIn("upward: media/a.cpp -> library/x.h", out)
        tree.switch("PENDING_LAYERING = set()", 'PENDING_LAYERING = {("media", "library")}')
        code, out = tree.run()
        self.assertEqual(code, 0)
        self.assertIn("upward (pending, not failing): media/a.cpp -> library/x.h", out)

    def test_folders_of_one_area_that_include_each_other(self):
        tree = self.tree({"indexer/a/one.h": including("indexer/b/two.h"), "indexer/b/two.h": including("indexer/a/one.h")})
        code, out = tree.run()
        self.assertEqual(code, 1)
        self.assertIn("both ways: indexer/a <-> indexer/b", out)


class SqlOutsideLibrary(CheckTest):
    def test_calls_are_found_in_code_only(self):
        # (text of app/a.cpp, found)
        cases = [
            ("void f(db::Connection& c) { auto st = c.prepare(kSql); }\n", True),
            ("void f(Stmt* st) { st->bind(1, id); }\n", True),
            ("void f(Stmt* st) { auto s = st->step(); }\n", True),
            ("void f(Conn& c) { (void)c.exec(\"BEGIN\"); }\n", True),
            ("void f(const db::Statement& st);\n", True),
            ("void f(db::StatementCache& cache);\n", True),
            ("int f(Stmt* st) { return st->column_int(0); }\n", True),
            ("int f(sqlite3* db) { return sqlite3_changes(db); }\n", True),
            ("#include <sqlite3.h>\n", True),
            ("void f(Stmt* st) { int n = 1'000; st->bind(1, n); }\n", True),
            ("// st->bind(1, id) happens in the store\n", False),
            ("/* c.prepare(kSql) */ int x;\n", False),
            ('const char* t = "call st->step() later";\n', False),
            ('const char* t = R"(sqlite3_open(x))";\n', False),
            ("auto g = std::bind(f, 1);\n", False),
            ("void f(Connection& c) { auto rows = store::media::managed_files(c, ids); }\n", False),
        ]
        for text, found in cases:
            with self.subTest(text):
                code, out = self.tree({"app/a.cpp": "// A file.\n" + text}).run()
                self.assertEqual(code, 1 if found else 0)
                self.assertEqual("sql outside library: app/a.cpp:2:" in out, found, out)

    def test_findings_fail_unless_switched_off(self):
        tree = self.tree({"analysis/a.cpp": "// A file.\nvoid f(C& c) { c.prepare(s); }\n"})
        code, out = tree.run()
        self.assertEqual(code, 1)
        self.assertNotIn("not failing", out)
        tree.switch("SQL_FINDINGS_FAIL = True", "SQL_FINDINGS_FAIL = False")
        code, out = tree.run()
        self.assertEqual(code, 0)
        self.assertIn("(not failing yet)", out)
        code, out = tree.run("--sql-fails")
        self.assertEqual(code, 1)

    def test_library_may_call_sqlite(self):
        tree = self.tree({"library/a.cpp": "// A file.\n#include <sqlite3.h>\nvoid f(C& c) { c.prepare(s); }\n"})
        self.assertEqual(tree.run(), (0, "no findings\n"))


if __name__ == "__main__":
    unittest.main()
