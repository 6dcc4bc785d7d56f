#!/usr/bin/env python3
"""The declaration check catches each kind of drift between package/ and the
library: each case changes one thing in a copy of the source tree and expects
`generate.py --check` to fail naming it. Run by ctest (package.CheckCatchesDrift).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
GENERATE = os.path.join(HERE, "generate.py")
COPIED = ["kdrInstUtil.def", "package", "docs", "demo/actions.list",
          "util", "frame", "service", "tool", "cert", "config", "net", "db", "xml", "setup"]


def edit(tree, path, old, new):
    full = os.path.join(tree, path)
    with open(full, encoding="utf-8") as f:
        text = f.read()
    if old not in text:
        raise AssertionError(f"{path}: fixture text not found: {old!r}")
    with open(full, "w", encoding="utf-8") as f:
        f.write(text.replace(old, new, 1))


# name, [(file, old text, new text)], what the check must say
CASES = [
    ("export missing from the list",
     [("kdrInstUtil.def", "OVCheckReboot", "OVCheckReboot\n    OVNotDeclared")],
     "OVNotDeclared: exported by kdrInstUtil.def but not in package/actions.txt"),
    ("error id the code posts but the template lacks",
     [("setup/maintenance.cpp", "kErrorResetRegSecurity = 25030", "kErrorResetRegSecurity = 25999")],
     "error 25999: used in setup/maintenance.cpp but not in package/messages.txt"),
    ("CustomActionData field count differs from the list",
     [("xml/xml_actions.cpp", "CustomActionData of OVUpdateVarrowXML: OVFW_DIR;TempFolder",
       "CustomActionData of OVUpdateVarrowXML: OVFW_DIR")],
     "OVUpdateVarrowXML: xml/xml_actions.cpp reads 1 CustomActionData fields, package/actions.txt gives 2"),
    ("declared fields differ from the count the code splits",
     [("db/msde_actions.cpp", "ActionDataFields(session, 4)", "ActionDataFields(session, 3)")],
     "the comment declares 4 fields, the code splits 3"),
    ("arguments the code passes differ from the template",
     [("db/db_checks.cpp", "kMsgSystemDbWithSchema, {dbName}", "kMsgSystemDbWithSchema, {dbName, dbName}")],
     "error 25103: the library passes [2] argument(s), package/messages.txt lists 1"),
    ("generated file edited by hand",
     [("package/kdrInstUtil.wxs", 'Sequence="4110"', 'Sequence="4111"')],
     "package/kdrInstUtil.wxs is not what package/generate.py writes"),
    ("secret field not marked",
     [("package/actions.txt", "data: [DB_PASSWORD] | secret: the database password",
       "data: [DB_PASSWORD] | the database password")],
     "names a secret property but is not marked secret"),
]


class CheckCatchesDrift(unittest.TestCase):
    def setUp(self):
        self.tree = tempfile.mkdtemp(prefix="kdr-generate-")
        for name in COPIED:
            source, target = os.path.join(ROOT, name), os.path.join(self.tree, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            (shutil.copytree if os.path.isdir(source) else shutil.copy)(source, target)

    def tearDown(self):
        shutil.rmtree(self.tree)

    def check(self):
        run = subprocess.run([sys.executable, GENERATE, "--root", self.tree, "--check"],
                             capture_output=True, text=True)
        return run.returncode, run.stderr

    def test_unchanged_tree_passes(self):
        code, errors = self.check()
        self.assertEqual((code, errors), (0, ""))

    def test_each_drift_fails_the_check(self):
        for name, edits, expected in CASES:
            with self.subTest(name):
                self.tearDown()
                self.setUp()
                for path, old, new in edits:
                    edit(self.tree, path, old, new)
                code, errors = self.check()
                self.assertEqual(code, 1, errors)
                self.assertIn(expected, errors)


if __name__ == "__main__":
    unittest.main()
