#!/usr/bin/env python3
"""Writes what package authors use from the declarations of kdrInstUtil.dll.

    python3 package/generate.py            write the generated files
    python3 package/generate.py --check    fail when a generated file is stale
                                           or the declarations disagree with
                                           kdrInstUtil.def or the code
    python3 package/generate.py [--root TREE] ...
                                           the same for another source tree
    python3 package/generate.py wixl FRAGMENT MESSAGES OUTDIR
                                           what a wixl build needs besides the
                                           fragment (see wixl_outputs)

Sources: package/actions.txt (the actions) and package/messages.txt (Error and
UIText texts). Generated, checked in: package/kdrInstUtil.wxs (WiX v3
fragment), package/kdrInstUtil-messages.wxs (Error/UIText template),
docs/actions.md (the reference) and demo/actions.list (the demo's sequence
table, read by scripts/demo.sh and demo/check-exports.sh).

Standard library only.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape, quoteattr



def set_root(root):
    """The source tree to read and write (the one this file is in by default)."""
    global ROOT, ACTIONS, MESSAGES, FRAGMENT, TEMPLATE, REFERENCE, DEMO_LIST, DEF_FILE
    ROOT = root
    ACTIONS = os.path.join(ROOT, "package", "actions.txt")
    MESSAGES = os.path.join(ROOT, "package", "messages.txt")
    FRAGMENT = os.path.join(ROOT, "package", "kdrInstUtil.wxs")
    TEMPLATE = os.path.join(ROOT, "package", "kdrInstUtil-messages.wxs")
    REFERENCE = os.path.join(ROOT, "docs", "actions.md")
    DEMO_LIST = os.path.join(ROOT, "demo", "actions.list")
    DEF_FILE = os.path.join(ROOT, "kdrInstUtil.def")


set_root(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The library's own folders (the runner and the tests are not the library).
CODE_FOLDERS = ["util", "frame", "service", "tool", "cert", "config", "net", "db", "xml", "setup"]

WIX_NS = "http://schemas.microsoft.com/wix/2006/wi"
BINARY = "kdrInstUtil"
KINDS = ["immediate", "deferred", "deferred-system", "rollback", "commit"]
ACTION_KEYS = ["kind", "sequence", "condition", "does", "when", "reads", "sets", "messages", "result"]

# Custom-action type bits.
TYPE_DLL_BINARY = 1
TYPE_SET_PROPERTY = 51
TYPE_IN_SCRIPT = 0x400
TYPE_ROLLBACK = 0x100
TYPE_COMMIT = 0x200
TYPE_NO_IMPERSONATE = 0x800
TYPE_HIDE_TARGET = 0x2000


class Problem(Exception):
    pass


# ---------------------------------------------------------------------------
# Reading the declarations


def read_records(path):
    """(line, key, value) for every "key: value" with its continuation lines."""
    records = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n").rstrip()
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if line[0] in " \t":
                if not records:
                    raise Problem(f"{path}:{number}: continuation line without a key")
                n, key, value = records[-1]
                records[-1] = (n, key, (value + " " + line.strip()).strip())
                continue
            m = re.match(r"([a-z]+):(.*)$", line)
            if not m:
                raise Problem(f"{path}:{number}: expected \"key: value\"")
            records.append((number, m.group(1), m.group(2).strip()))
    return records


def id_list(text):
    return [] if text.strip() in ("", "-") else [x.strip() for x in text.split(",")]


def read_actions(path=None):
    path = path or ACTIONS
    """secrets, groups [{title, about, actions}], actions [dict] in file order."""
    where = os.path.relpath(path, ROOT)
    secrets = None
    groups, actions = [], []
    current = None
    for number, key, value in read_records(path):
        if key == "secrets":
            secrets = value.split()
        elif key == "group":
            groups.append({"title": value, "about": "", "actions": []})
            current = None
        elif key == "about":
            if not groups:
                raise Problem(f"{where}:{number}: \"about\" outside a group")
            groups[-1]["about"] = value
        elif key == "action":
            if not groups:
                raise Problem(f"{where}:{number}: action outside a group")
            current = {"name": value, "line": number, "data": []}
            actions.append(current)
            groups[-1]["actions"].append(current)
        elif current is None:
            raise Problem(f"{where}:{number}: \"{key}\" outside an action")
        elif key == "data":
            value_text, _, about = value.partition("|")
            about = about.strip()
            field = {"value": value_text.strip(), "about": about, "secret": False, "count": 1}
            if about.startswith("secret:"):
                field["secret"] = True
                field["about"] = about[len("secret:"):].strip()
            m = re.match(r"(\d+) fields:\s*(.*)$", about)
            if m:
                field["count"] = int(m.group(1))
                field["about"] = m.group(2)
            current["data"].append(field)
        elif key in ACTION_KEYS:
            if key in current:
                raise Problem(f"{where}:{number}: {current['name']}: \"{key}\" given twice")
            current[key] = value
        else:
            raise Problem(f"{where}:{number}: unknown key \"{key}\"")
    if secrets is None:
        raise Problem(f"{where}: no \"secrets:\" line")

    used = {}
    for action in actions:
        name, line = action["name"], action["line"]
        if not re.match(r"^[A-Za-z_][A-Za-z0-9_]*$", name):
            raise Problem(f"{where}:{line}: bad export name \"{name}\"")
        for key in ACTION_KEYS:
            if key not in action:
                raise Problem(f"{where}:{line}: {name}: no \"{key}\"")
        if action["kind"] not in KINDS:
            raise Problem(f"{where}:{line}: {name}: unknown kind \"{action['kind']}\"")
        if not re.match(r"^\d+$", action["sequence"]):
            raise Problem(f"{where}:{line}: {name}: bad sequence \"{action['sequence']}\"")
        action["sequence"] = int(action["sequence"])
        action["messages"] = id_list(action["messages"])
        deferred = action["kind"] != "immediate"
        if deferred and not action["data"]:
            raise Problem(f"{where}:{line}: {name}: a {action['kind']} action needs its CustomActionData")
        if not deferred and action["data"]:
            raise Problem(f"{where}:{line}: {name}: CustomActionData is for deferred kinds only")
        for field in action["data"]:
            named = re.findall(r"\[([A-Za-z_][A-Za-z0-9_.]*)\]", field["value"])
            holds_secret = any(p in secrets for p in named)
            if field["secret"] != holds_secret:
                raise Problem(f"{where}:{line}: {name}: field {field['value']} "
                              + ("is marked secret but names no property of \"secrets:\""
                                 if field["secret"] else "names a secret property but is not marked secret"))
        action["hidden"] = any(f["secret"] for f in action["data"])
        numbers = [action["sequence"]] + ([action["sequence"] - 1] if deferred else [])
        for n in numbers:
            if n in used:
                raise Problem(f"{where}:{line}: {name}: sequence {n} is taken by {used[n]}")
            used[n] = name if n == action["sequence"] else "Set_" + name
    names = [a["name"] for a in actions]
    twice = sorted({n for n in names if names.count(n) > 1})
    if twice:
        raise Problem(f"{where}: listed twice: {' '.join(twice)}")
    return secrets, groups, actions


def read_messages(path=None):
    path = path or MESSAGES
    """[{id, args, text, error}] in file order."""
    where = os.path.relpath(path, ROOT)
    messages = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f, 1):
            line = raw.rstrip("\n").rstrip()
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            parts = [p.strip() for p in line.split("|", 2)]
            if len(parts) != 3 or not parts[0] or not parts[2]:
                raise Problem(f"{where}:{number}: expected \"ID | ARGUMENTS | TEXT\"")
            ident, args, text = parts
            if not re.match(r"^(\d+|[A-Za-z_][A-Za-z0-9_]*)$", ident):
                raise Problem(f"{where}:{number}: bad id \"{ident}\"")
            kinds = [] if args == "-" else re.findall(r"\((text|number)\)", args)
            if args != "-" and len(kinds) != len(re.findall(r"\([^)]*\)", args)):
                raise Problem(f"{where}:{number}: each argument ends in \"(text)\" or \"(number)\"")
            messages.append({"id": ident, "args": args, "kinds": kinds, "text": text, "error": ident.isdigit()})
            conversions = re.findall(r"%[-+ #0]*\d*(?:\.\d+)?l?([sdiuoxX%])", text)
            for kind, letters in (("text", "s"), ("number", "diuoxX")):
                wanted = sum(1 for c in conversions if c in letters)
                if wanted > kinds.count(kind):
                    raise Problem(f"{where}:{number}: {ident}: the text has {wanted} {kind} conversion(s), "
                                  f"the library passes {kinds.count(kind)}")
    ids = [m["id"] for m in messages]
    twice = sorted({i for i in ids if ids.count(i) > 1})
    if twice:
        raise Problem(f"{where}: listed twice: {' '.join(twice)}")
    return messages


# ---------------------------------------------------------------------------
# What each kind means for the package


def setter(action):
    return "Set_" + action["name"]


def data_value(action):
    return ";".join(f["value"] for f in action["data"])


def field_count(action):
    return sum(f["count"] for f in action["data"])


def execute_attributes(kind):
    """Execute and Impersonate of a kind. Impersonate="yes" is WiX's default;
    it is written out because wixl otherwise sets the no-impersonation bit."""
    return {
        "immediate": ("immediate", "yes"),
        "deferred": ("deferred", "yes"),
        "deferred-system": ("deferred", "no"),
        "rollback": ("rollback", "no"),
        "commit": ("commit", "no"),
    }[kind]


def wix_type(element):
    """The CustomAction type WiX v3 writes for a CustomAction element."""
    if element.get("Property") is not None and element.get("Value") is not None:
        base = TYPE_SET_PROPERTY
    elif element.get("BinaryKey") is not None and element.get("DllEntry") is not None:
        base = TYPE_DLL_BINARY
    else:
        raise Problem(f"CustomAction {element.get('Id')}: neither a DLL call nor a property setter")
    execute = element.get("Execute", "immediate")
    bits = {"immediate": 0, "deferred": TYPE_IN_SCRIPT, "rollback": TYPE_IN_SCRIPT | TYPE_ROLLBACK,
            "commit": TYPE_IN_SCRIPT | TYPE_COMMIT}[execute]
    if execute != "immediate" and element.get("Impersonate", "yes") == "no":
        bits |= TYPE_NO_IMPERSONATE
    if element.get("HideTarget") == "yes":
        bits |= TYPE_HIDE_TARGET
    return base | bits


# ---------------------------------------------------------------------------
# The fragment


def attr(name, value):
    return f" {name}={quoteattr(value)}"


def make_fragment(secrets, groups, actions):
    hidden_props = secrets + [a["name"] for a in actions if a["hidden"]]
    out = ['<?xml version="1.0" encoding="utf-8"?>',
           "<!--",
           "  kdrInstUtil.dll for WiX v3 package authors. Generated by package/generate.py",
           "  from package/actions.txt: edit that list, not this file.",
           "",
           "  Add this file to candle's and light's command lines and reference it from",
           "  the Product, e.g. <CustomActionRef Id=\"OVExtractSetupFiles\"/>: that pulls in",
           "  the whole fragment: the library's Binary row (kdrInstUtil.dll, found",
           "  through light's -b folders), every export as a custom action, the setters",
           "  (Set_<export>) that build each deferred action's CustomActionData in the",
           "  order the action reads its fields, MsiHiddenProperties, and a suggested",
           "  InstallExecuteSequence. Actions and setters whose data carry a password",
           "  hide their data from the installer's log (HideTarget).",
           "",
           "  Sequence numbers are suggestions around the standard actions (CostFinalize",
           "  1000, InstallValidate 1400, InstallInitialize 1500, RemoveFiles 3500,",
           "  InstallFiles 4000, InstallFinalize 6600); move what your dialogs run to",
           "  their events and drop what your product does not need. A setter keeps",
           "  the number just before its action. The secret properties of your dialogs",
           "  belong in MsiHiddenProperties too. docs/actions.md describes every action.",
           "-->",
           f'<Wix xmlns="{WIX_NS}">',
           "  <Fragment>",
           f'    <Binary Id="{BINARY}" SourceFile="kdrInstUtil.dll"/>',
           ""]
    for group in groups:
        out.append(f"    <!-- {group['title']} -->")
        for a in group["actions"]:
            execute, impersonate = execute_attributes(a["kind"])
            hide = attr("HideTarget", "yes") if a["hidden"] else ""
            out.append(f'    <CustomAction{attr("Id", a["name"])}{attr("BinaryKey", BINARY)}'
                       f'{attr("DllEntry", a["name"])}{attr("Execute", execute)}'
                       f'{attr("Impersonate", impersonate)}{attr("Return", "check")}{hide}/>')
            if a["data"]:
                out.append(f'    <CustomAction{attr("Id", setter(a))}{attr("Property", a["name"])}'
                           f'{attr("Value", data_value(a))}{attr("Impersonate", "yes")}{hide}/>')
        out.append("")
    out.append("    <!-- The installer writes none of these properties' values to its log: the")
    out.append("         passwords, and the CustomActionData of the actions that carry one. -->")
    out.append(f'    <Property Id="MsiHiddenProperties"{attr("Value", ";".join(hidden_props))}/>')
    out.append("")
    out.append("    <InstallExecuteSequence>")
    rows = []
    for a in actions:
        if a["data"]:
            rows.append((a["sequence"] - 1, setter(a), a["condition"]))
        rows.append((a["sequence"], a["name"], a["condition"]))
    for number, name, condition in sorted(rows):
        if condition:
            out.append(f'      <Custom{attr("Action", name)}{attr("Sequence", str(number))}>'
                       f"{escape(condition)}</Custom>")
        else:
            out.append(f'      <Custom{attr("Action", name)}{attr("Sequence", str(number))}/>')
    out.append("    </InstallExecuteSequence>")
    out.append("  </Fragment>")
    out.append("</Wix>")
    return "\n".join(out) + "\n"


def posted_by(actions):
    users = {}
    for a in actions:
        for ident in a["messages"]:
            users.setdefault(ident, []).append(a["name"])
    return users


def make_template(messages, actions):
    users = posted_by(actions)
    out = ['<?xml version="1.0" encoding="utf-8"?>',
           "<!--",
           "  The Error-table and UIText texts kdrInstUtil.dll posts or shows. Generated",
           "  by package/generate.py from package/messages.txt: edit that list.",
           "",
           "  Reference it from the Product with <UIRef Id=\"kdrInstUtilMessages\"/> and put",
           "  your product's wording in place of these texts. Each comment names the",
           "  actions that use the text and the arguments the library fills in itself,",
           "  in order: a printf conversion (%s a text, %u a number) takes the next",
           "  argument of its kind; a text may leave arguments out, never use more.",
           "  Texts posted by id are formatted by the installer, so [Property]",
           "  references work there; texts the library fills itself are shown as filled.",
           "-->",
           f'<Wix xmlns="{WIX_NS}">',
           "  <Fragment>",
           '    <UI Id="kdrInstUtilMessages">']
    for m in messages:
        who = ", ".join(users.get(m["id"], [])) or "-"
        args = m["args"] if m["args"] != "-" else "none"
        out.append(f"      <!-- {escape(who)}; arguments: {escape(args)} -->")
        if m["error"]:
            out.append(f'      <Error Id="{m["id"]}">{escape(m["text"])}</Error>')
        else:
            out.append(f'      <UIText Id="{m["id"]}">{escape(m["text"])}</UIText>')
    out += ["    </UI>", "  </Fragment>", "</Wix>"]
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------------------
# The demo's sequence table


def make_demo_list(groups):
    out = ["# Generated by package/generate.py from package/actions.txt: do not edit.",
           "# The demo package's custom actions, one per export of kdrInstUtil.def",
           "# (check-exports.sh compares the two), in the order of package/actions.txt:",
           "#",
           "#   Export | Kind | Sequence | Condition | CustomActionData",
           "#",
           "# package/kdrInstUtil.wxs declares them; docs/actions.md describes them."]
    for group in groups:
        out.append("")
        out.append(f"# {group['title']}")
        rows = [(a["name"], a["kind"], str(a["sequence"]), a["condition"], data_value(a)) for a in group["actions"]]
        widths = [max(len(r[i]) for r in rows) for i in range(4)]
        for r in rows:
            line = " | ".join(r[i].ljust(widths[i]) for i in range(4)) + " | " + r[4]
            out.append(line.rstrip())
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------------------
# The reference


KIND_TEXT = {
    "immediate": "immediate",
    "deferred": "deferred, as the installing user",
    "deferred-system": "deferred, in the system context (no impersonation)",
    "rollback": "rollback, in the system context",
    "commit": "commit, in the system context",
}


def md(text):
    """Plain text in a Markdown table cell."""
    return text.replace("|", "\\|").replace("<", "&lt;").replace(">", "&gt;")


def code(text):
    """Text in a code span inside a table cell."""
    return "`" + text.replace("|", "\\|") + "`"


def type_number(action, setter_row=False):
    execute, impersonate = execute_attributes(action["kind"])
    element = ET.Element("CustomAction", {"Execute": execute, "Impersonate": impersonate})
    if setter_row:
        element.set("Property", action["name"])
        element.set("Value", "x")
        del element.attrib["Execute"]
    else:
        element.set("BinaryKey", BINARY)
        element.set("DllEntry", action["name"])
    if action["hidden"]:
        element.set("HideTarget", "yes")
    return wix_type(element)


def make_reference(secrets, groups, actions, messages):
    texts = {m["id"]: m for m in messages}
    users = posted_by(actions)
    out = ["<!-- Generated by package/generate.py from package/actions.txt and package/messages.txt:",
           "     edit those lists, then run `python3 package/generate.py`. -->",
           "# kdrInstUtil.dll actions: a reference for package authors",
           "",
           "kdrInstUtil.dll has one export per custom action. This page says, for each",
           "of them, what it does, where it belongs in the installation, which",
           "properties it reads and sets, the CustomActionData a deferred action",
           "expects, and what it returns and reports. Every action writes what it",
           "does to the install log \"ovinst.log\" in the setup's temp folder.",
           "",
           "## Using the library in a package",
           "",
           "- `package/kdrInstUtil.wxs` is a WiX v3 fragment with the library's Binary",
           "  row, every export as a custom action with its execution bits, the type-51",
           "  setter `Set_<export>` of each deferred action (it builds the",
           "  CustomActionData in the order given below, under the same condition, one",
           "  sequence number before the action), `MsiHiddenProperties` and a suggested",
           "  InstallExecuteSequence. Reference any of its actions from your Product",
           "  (`<CustomActionRef Id=\"OVExtractSetupFiles\"/>`) to link all of it.",
           "- `package/kdrInstUtil-messages.wxs` holds the Error-table and UIText texts",
           "  the library posts or shows (`<UIRef Id=\"kdrInstUtilMessages\"/>`); put your",
           "  product's wording in place of the demo's.",
           "- The tool and its companion files go into Binary rows named after the files",
           "  (see OVExtractSetupFiles and `demo/tool-files.list`).",
           "- Results: 0 is success; 1602 and 1603 end the installation (a deferred",
           "  failure rolls it back); 1627 is a failed function.",
           "",
           "Execution bits (CustomAction type):",
           "",
           "| Kind | Type | Bits |",
           "|---|---|---|",
           "| immediate | 1 | DLL in the Binary table |",
           "| deferred | 1025 | + 0x400 in the install script, as the installing user |",
           "| deferred-system | 3073 | + 0x400 in the script, + 0x800 no impersonation (the action changes the machine) |",
           "| rollback | 3329 | + 0x100 rollback, in the script, no impersonation |",
           "| commit | 3585 | + 0x200 commit, in the script, no impersonation |",
           "| setter | 51 | sets a property from a formatted text |",
           "",
           "A deferred action or setter whose data carry a password also has 0x2000",
           "(hide target): the installer logs neither the CustomActionData nor the",
           "setter's value. The secret properties (" + ", ".join(f"`{s}`" for s in secrets) + ")",
           "and the properties of those actions are in `MsiHiddenProperties`. The",
           "library itself never writes a password to its log.",
           "",
           "### Building with wixl",
           "",
           "The demo package (`demo/build-package.sh`) is built from the same fragment",
           "with wixl, which takes a Fragment with these elements only as the body of",
           "the Product: `package/generate.py wixl` turns it into an include file",
           "(`<?include kdrInstUtil.wxi ?>` in `demo/package.wxs`), and msibuild then",
           "adds what wixl cannot express:",
           "",
           "- the rollback (0x100) and commit (0x200) bits: wixl writes",
           "  `Execute=\"rollback\"` and `\"commit\"` as immediate actions;",
           "- the hide-target bit (0x2000): wixl ignores `HideTarget`;",
           "- the Error and UIText tables of the template: wixl stops at `<UI>`,",
           "  `<Error>` and `<UIText>`.",
           "",
           "wixl also places an action given `After=` far from its target, so the",
           "fragment gives every action an explicit `Sequence`, and it sets the",
           "no-impersonation bit unless `Impersonate=\"yes\"` is written, so the fragment",
           "writes it for immediate actions and setters (WiX's default anyway).",
           "`build-package.sh` checks every CustomAction type against the one WiX",
           "would write.",
           "",
           "## All actions",
           "",
           "| Action | Kind | Sequence | What it does |",
           "|---|---|---|---|"]
    for a in actions:
        out.append(f"| [{a['name']}](#{a['name'].lower()}) | {a['kind']} | {a['sequence']} | {md(a['does'])} |")
    for group in groups:
        out += ["", f"## {group['title']}", "", md(group["about"])]
        for a in group["actions"]:
            out += ["", f"### {a['name']}", "", md(a["does"]), "", "| | |", "|---|---|"]
            kind = f"{KIND_TEXT[a['kind']]}; type {type_number(a)}"
            if a["hidden"]:
                kind += " (with hide target)"
            out.append(f"| Kind | {kind} |")
            where = f"{a['sequence']}" + (f", condition {code(a['condition'])}" if a["condition"] else ", no condition")
            if a["data"]:
                where += f"; setter `{setter(a)}` (type {type_number(a, True)}) at {a['sequence'] - 1}"
            out.append(f"| Suggested sequence | {where} |")
            out.append(f"| When | {md(a['when'])} |")
            out.append(f"| Reads | {md(a['reads'])} |")
            out.append(f"| Sets | {md(a['sets'])} |")
            if a["data"]:
                fields, n = [], 1
                for f in a["data"]:
                    label = f"{n}" if f["count"] == 1 else f"{n}-{n + f['count'] - 1}"
                    secret = " **secret**:" if f["secret"] else ""
                    fields.append(f"{label}. {code(f['value'])}{secret} {md(f['about'])}")
                    n += f["count"]
                out.append(f"| CustomActionData | {'<br>'.join(fields)} |")
            if a["messages"]:
                out.append("| Messages | " + "<br>".join(f"{i}: {md(texts[i]['text'])}" for i in a["messages"]) + " |")
            else:
                out.append("| Messages | - |")
            out.append(f"| Result | {md(a['result'])} |")
    out += ["", "## Messages", "",
            "The Error-table ids and UIText keys the library uses, with the demo's",
            "texts. Arguments: what the library passes when it fills the text itself,",
            "in order (a `%s` takes the next text, a `%u` the next number).",
            "",
            "| Id | Used by | Arguments | Demo text |",
            "|---|---|---|---|"]
    for m in messages:
        who = ", ".join(users.get(m["id"], [])) or "-"
        out.append(f"| {m['id']} | {who} | {md(m['args'])} | {md(m['text'])} |")
    return "\n".join(out) + "\n"


# ---------------------------------------------------------------------------
# Checks against the library


def def_exports():
    names, inside = [], False
    with open(DEF_FILE, encoding="utf-8") as f:
        for line in f:
            line = line.split(";", 1)[0].strip()
            if not line:
                continue
            if line.upper() == "EXPORTS":
                inside = True
                continue
            if inside:
                names.append(re.split(r"[=@\s]", line, 1)[0])
    return names


def code_files():
    for folder in CODE_FOLDERS:
        base = os.path.join(ROOT, folder)
        for dirpath, _, files in os.walk(base):
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    path = os.path.join(dirpath, name)
                    with open(path, encoding="utf-8", errors="replace") as f:
                        yield os.path.relpath(path, ROOT), f.read()


def check_code(actions, messages):
    problems = []
    names = [a["name"] for a in actions]
    exports = def_exports()
    for n in sorted(set(exports) - set(names)):
        problems.append(f"{n}: exported by kdrInstUtil.def but not in package/actions.txt")
    for n in sorted(set(names) - set(exports)):
        problems.append(f"{n}: in package/actions.txt but not exported by kdrInstUtil.def")

    sources = dict(code_files())
    # Error ids: every number 25000-28999 in the library's code is one.
    in_code = {}
    constants = {}
    for path, text in sources.items():
        for m in re.finditer(r"(?<![\w-])(2[58]\d{3})(?![\w-])", text):
            in_code.setdefault(m.group(1), path)
        for m in re.finditer(r"constexpr\s+int\s+(k\w+)\s*=\s*(\d+)\s*;", text):
            constants[m.group(1)] = m.group(2)
    errors = {m["id"]: m for m in messages if m["error"]}
    for i in sorted(set(in_code) - set(errors)):
        problems.append(f"error {i}: used in {in_code[i]} but not in package/messages.txt")
    for i in sorted(set(errors) - set(in_code)):
        problems.append(f"error {i}: in package/messages.txt but the library never uses it")
    known = {m["id"] for m in messages}
    declared = {i for a in actions for i in a["messages"]}
    for a in actions:
        for i in a["messages"]:
            if i not in known:
                problems.append(f"{a['name']}: message {i} is not in package/messages.txt")
    for i in sorted(known - declared):
        problems.append(f"message {i}: no action of package/actions.txt lists it")
    for m in messages:
        if not m["error"] and not any(f'"{m["id"]}"' in t for t in sources.values()):
            problems.append(f"UIText {m['id']}: the library never names it")

    # Arguments the library passes to the texts it fills itself.
    passed = {}
    for path, text in sources.items():
        for m in re.finditer(r"MsiUtil_FormatErrorMessage\(\s*session,\s*(k\w+),\s*\{([^}]*)\}", text):
            count = len([x for x in m.group(2).split(",") if x.strip()])
            passed.setdefault(m.group(1), set()).add(count)
        for m in re.finditer(r"RunInstallerProgram\((?:[^;]*?),\s*(k\w+),\s*(k\w+),", text):
            passed.setdefault(m.group(1), set()).add(1)
            passed.setdefault(m.group(2), set()).add(1)
    for constant, counts in sorted(passed.items()):
        ident = constants.get(constant)
        if ident is None or ident not in errors:
            problems.append(f"{constant}: filled with arguments but not a known error id")
            continue
        declared_count = len(errors[ident]["kinds"])
        if counts != {declared_count}:
            problems.append(f"error {ident}: the library passes {sorted(counts)} argument(s), "
                            f"package/messages.txt lists {declared_count}")

    # CustomActionData: each reader declares the fields it takes in a comment
    # "// CustomActionData of <export>[ and <export>]: FIELD;FIELD;...".
    # Where the comment stands alone and the next lines split the data with a
    # declared count (ActionDataFields(session, N), Util_SplitAroundSecret(data,
    # separator, BEFORE, AFTER)), that count must agree with the comment.
    readers = {}
    marker = re.compile(r"//\s*CustomActionData of ([A-Za-z_][\w ,]*?):\s*(.+)$")
    for path, text in sources.items():
        lines = text.split("\n")
        for index, line in enumerate(lines):
            m = marker.search(line)
            if not m:
                continue
            declared_fields = len(m.group(2).strip().split(";"))
            names = [n for n in re.split(r"\s*(?:,|\band\b)\s*", m.group(1)) if n]
            for name in names:
                readers.setdefault(name, []).append((path, declared_fields))
            alone = not marker.search(lines[index - 1]) and not marker.search(lines[index + 1])
            following = "\n".join(lines[index + 1:index + 9])
            split = re.search(r"ActionDataFields\(session,\s*(\d+)\)", following)
            counted = int(split.group(1)) if split else None
            split = re.search(r"Util_SplitAroundSecret\(\w+,\s*\w+,\s*(\d+),\s*(\d+)\)", following)
            if split:
                counted = int(split.group(1)) + 1 + int(split.group(2))
            if alone and len(names) == 1 and counted is not None and counted != declared_fields:
                problems.append(f"{path}:{index + 1}: the comment declares {declared_fields} fields, "
                                f"the code splits {counted}")
    for a in actions:
        found = readers.pop(a["name"], [])
        if a["kind"] == "immediate":
            if found:
                problems.append(f"{a['name']}: immediate, but {found[0][0]} declares its CustomActionData")
            continue
        if len(found) != 1:
            problems.append(f"{a['name']}: expected one \"// CustomActionData of {a['name']}: ...\" comment "
                            f"at the code that reads its fields, found {len(found)}")
            continue
        if found[0][1] != field_count(a):
            problems.append(f"{a['name']}: {found[0][0]} reads {found[0][1]} CustomActionData fields, "
                            f"package/actions.txt gives {field_count(a)}")
    for name, found in sorted(readers.items()):
        problems.append(f"{found[0][0]}: declares the CustomActionData of {name}, which is no action")
    return problems


# ---------------------------------------------------------------------------
# What a wixl build needs


def wixl_outputs(fragment_path, messages_path, outdir):
    """kdrInstUtil.wxi: the fragment's content as an include for a Product
    (wixl takes these elements in a Product only); fixups.sql: one msibuild
    query a line for the type bits wixl drops (rollback, commit, hide
    target); types.tsv: every CustomAction's type as WiX writes it, for a
    check after msibuild; Error.idt and UIText.idt from the template."""
    tag = lambda e: e.tag.split("}", 1)[-1]
    fragment = ET.parse(fragment_path).getroot()
    body = [child for f in fragment if tag(f) == "Fragment" for child in f]

    def plain(element):
        copy = ET.Element(tag(element), element.attrib)
        copy.text, copy.tail = element.text, None
        for child in element:
            copy.append(plain(child))
        return copy

    include = ET.Element("Include")
    for element in body:
        include.append(plain(element))
    ET.indent(include)
    with open(os.path.join(outdir, "kdrInstUtil.wxi"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n' + ET.tostring(include, encoding="unicode") + "\n")

    dropped = TYPE_ROLLBACK | TYPE_COMMIT | TYPE_HIDE_TARGET
    with open(os.path.join(outdir, "fixups.sql"), "w", encoding="utf-8") as sql, \
         open(os.path.join(outdir, "types.tsv"), "w", encoding="utf-8") as types:
        for element in body:
            if tag(element) != "CustomAction":
                continue
            number = wix_type(element)
            types.write(f"{element.get('Id')}\t{number}\n")
            if number & dropped:
                sql.write(f"UPDATE `CustomAction` SET `Type` = {number} WHERE `Action` = '{element.get('Id')}'\n")

    template = ET.parse(messages_path).getroot()
    with open(os.path.join(outdir, "Error.idt"), "w", encoding="utf-8", newline="\n") as err, \
         open(os.path.join(outdir, "UIText.idt"), "w", encoding="utf-8", newline="\n") as ui:
        err.write("Error\tMessage\ni2\tL0\nError\tError\n")
        ui.write("Key\tText\ns72\tL255\nUIText\tKey\n")
        for element in template.iter():
            if tag(element) == "Error":
                err.write(f"{element.get('Id')}\t{element.text or ''}\n")
            elif tag(element) == "UIText":
                ui.write(f"{element.get('Id')}\t{element.text or ''}\n")


# ---------------------------------------------------------------------------


def generated():
    secrets, groups, actions = read_actions()
    messages = read_messages()
    return {
        FRAGMENT: make_fragment(secrets, groups, actions),
        TEMPLATE: make_template(messages, actions),
        REFERENCE: make_reference(secrets, groups, actions, messages),
        DEMO_LIST: make_demo_list(groups),
    }, actions, messages


def main(argv):
    if len(argv) > 2 and argv[1] == "--root":
        set_root(os.path.abspath(argv[2]))
        argv = argv[:1] + argv[3:]
    try:
        if len(argv) == 5 and argv[1] == "wixl":
            wixl_outputs(argv[2], argv[3], argv[4])
            return 0
        files, actions, messages = generated()
        if len(argv) == 2 and argv[1] == "--check":
            problems = check_code(actions, messages)
            for path, text in files.items():
                try:
                    with open(path, encoding="utf-8") as f:
                        current = f.read()
                except FileNotFoundError:
                    current = None
                if current != text:
                    problems.append(f"{os.path.relpath(path, ROOT)} is not what package/generate.py writes: "
                                    "run python3 package/generate.py")
            for p in problems:
                print(f"generate: {p}", file=sys.stderr)
            if problems:
                return 1
            print(f"generate: {len(actions)} actions and {len(messages)} messages match the library; "
                  "the generated files are up to date")
            return 0
        if len(argv) != 1:
            print(__doc__, file=sys.stderr)
            return 2
        for path, text in files.items():
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        return 0
    except Problem as problem:
        print(f"generate: {problem}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
