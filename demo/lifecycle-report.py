#!/usr/bin/env python3
"""Reports of the lifecycle demo (demo/lifecycle.sh).

  lifecycle-report.py actions VERBOSE_LOG OVINST_PART SEQUENCE_TSV ACTIONS_TSV EXPORTS RAN_OUT
      One row per custom action of the package that ran in msiexec's verbose
      log (and the standard actions of an upgrade), in the order they ran:
      its sequence, the time it started, its result and the install log
      (ovinst.log) lines it wrote, folded under it. SEQUENCE_TSV and
      ACTIONS_TSV are the package's InstallExecuteSequence and CustomAction
      tables (msiinfo export). The verbose log names an action of the install
      script twice: when the sequence schedules it and when the script runs
      it; a row shows the run, or "scheduled, not run". Install-log lines written by actions this log does not
      show (the earlier release's removal, which the installer runs as a
      separate msiexec) follow in a table of their own. The exports that ran
      are appended to RAN_OUT, one a line with "this" or "removal".

  lifecycle-report.py placement SEQUENCE_TSV EXPORTS NAME:KIND:RAN_FILE...
      One line per export: the steps it ran in, and whether that fits its
      condition (see placement()). Exits 1 when one is out of place.

  lifecycle-report.py secrets CANARIES ROOT... [--exclude PATH]...
      Searches every file below the ROOTs created or changed since the
      CANARIES file was written (no file older can hold one: the canaries are
      made afresh for each run) for each canary of the CANARIES file
      (NAME=VALUE lines): as text, as UTF-16LE text, and in the hex forms of a
      registry export (REG_BINARY and REG_EXPAND_SZ/REG_MULTI_SZ data). Prints
      one line per finding and exits 1 when there is one.
"""
import os
import re
import sys

START = re.compile(r"^Action start (\d?\d:\d\d:\d\d): ([A-Za-z0-9_.]+)\.")
ENDED = re.compile(r"^Action ended (\d?\d:\d\d:\d\d): ([A-Za-z0-9_.]+)\. Return value (-?\d+)\.")
LOG_LINE = re.compile(r"^[^:]*: \d\d/\d\d/\d\d (\d\d:\d\d:\d\d) (.*)$")
CA_EXEC = re.compile(r"^--- CA exec: ([A-Za-z0-9_]+)")
UPGRADE_ACTIONS = ("FindRelatedProducts", "RemoveExistingProducts", "InstallFinalize")
RESULTS = {"1": "success", "2": "cancelled", "3": "FAILED",
           "0": "FAILED (Wine writes 0 where Windows writes 3)", "scheduled": "scheduled, not run"}


def read_text(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] in (b"\xff\xfe", b"\xfe\xff"):
        return data.decode("utf-16")
    return data.decode("utf-8", "replace")


def padded(time):
    return time if len(time) == 8 else "0" + time


def verbose_runs(path, wanted, scripted):
    """[action, start, end, return value] in the order the actions ended; an
    action of the install script only once, with its run's times, or with
    the value "scheduled" when the script did not run it."""
    starts, runs, scheduled = {}, [], {}
    for line in read_text(path).splitlines():
        m = START.match(line)
        if m:
            starts[m.group(2)] = padded(m.group(1))
            continue
        m = ENDED.match(line)
        if not m or m.group(2) not in wanted:
            continue
        name, end = m.group(2), padded(m.group(1))
        run = [name, starts.get(name, end), end, m.group(3)]
        if name in scripted and name not in scheduled:
            scheduled[name] = run
            run[3] = "scheduled"
            runs.append(run)
        elif name in scripted and scheduled[name] in runs:
            runs.remove(scheduled[name])  # now it runs: the row moves to its run
            runs.append(run)
        else:
            runs.append(run)
    return runs


def log_segments(path, actions):
    """[action, time, lines] per "--- CA exec" block of the install log part.
    A block named after something that is not one of the package's actions
    (a helper that marks its own start) continues the block before it."""
    segments = []
    current = None
    for raw in read_text(path).splitlines():
        m = LOG_LINE.match(raw)
        time, text = (m.group(1), m.group(2)) if m else ("", raw)
        ca = CA_EXEC.match(text)
        if ca and (ca.group(1) in actions or current is None):
            current = [ca.group(1), time, []]
            segments.append(current)
            continue
        if set(text.strip()) <= {"="} or re.match(r"^-+ ?(Begin|End) Logging", text.strip()):
            continue  # the frame's separators around each action
        if current is None:
            current = ["(before any action)", time, []]
            segments.append(current)
        current[1] = current[1] or time
        current[2].append(text)
    return segments


def fold(lines, most=4, width=110):
    """The first lines of a block, the rest counted; warnings and errors always."""
    shown = 0
    for number, line in enumerate(lines):
        if number >= most and not re.search(r"ERROR|WARNING|[Ff]ailed", line):
            continue
        shown += 1
        while len(line) > width:
            print("      | " + line[:width])
            line = "  " + line[width:]
        print("      | " + line)
    if shown < len(lines):
        print("      | ... %d more lines" % (len(lines) - shown))


def table(path):
    rows = {}
    with open(path) as f:
        for number, line in enumerate(f):
            fields = line.rstrip("\r\n").split("\t")
            if number >= 3 and len(fields) >= 2:
                rows[fields[0]] = fields[1:]
    return rows


def actions(verbose, ovinst, sequence_tsv, actions_tsv, exports_file, ran_out):
    with open(exports_file) as f:
        exports = [line.strip() for line in f if line.strip()]
    sequence = {name: fields[1] for name, fields in table(sequence_tsv).items()}
    custom = table(actions_tsv)
    scripted = {name for name, fields in custom.items() if int(fields[0]) & 0x400}
    wanted = {name for name in custom if not name.startswith("Set")} | set(UPGRADE_ACTIONS)
    runs = verbose_runs(verbose, wanted, scripted)
    segments = log_segments(ovinst, set(custom) | set(exports)) if os.path.exists(ovinst) else []

    # A block belongs to the run of its action whose start and end hold its
    # time; the others were written by a run this log does not show.
    owned = {id(run): [] for run in runs}
    foreign = []
    for segment in segments:
        name, time, _ = segment
        match = [run for run in runs if run[0] == name and run[3] != "scheduled" and
                 (not time or run[1] <= time <= run[2])]
        (owned[id(match[-1])] if match else foreign).append(segment)

    print("  %-5s %-8s %-38s %s" % ("seq", "started", "action", "result"))
    for run in runs:
        name, start, _, value = run
        print("  %-5s %-8s %-38s %s %s" % (sequence.get(name, "-"), start, name, value, RESULTS.get(value, "?")))
        for segment in owned[id(run)]:
            fold(segment[2])
    if foreign:
        print("  install-log blocks of actions not in this msiexec log (the earlier release's removal, run by the")
        print("  installer as a separate msiexec):")
        for name, time, lines in foreign:
            print("  %-5s %-8s %s" % ("", time, name))
            fold(lines)
    with open(ran_out, "a") as f:
        for run in runs:
            if run[0] in exports and run[3] != "scheduled":
                f.write(run[0] + "\tthis\n")
        for segment in foreign:
            if segment[0] in exports:
                f.write(segment[0] + "\tremoval\n")


def placement(sequence_tsv, exports_file, steps):
    """Where each export ran, one column per step, and whether that fits its
    condition: an action for a first install ("NOT Installed") runs in every
    install and upgrade that completes and never in a repair or a removal; one
    for the removal only (REMOVE~="ALL") runs in no install or repair; one
    kept from the removal (NOT REMOVE~="ALL") runs in none; one without a
    condition runs in every step that completes. The earlier release's
    removal during an upgrade counts as a removal. STEPS: NAME:KIND:RAN_FILE,
    KIND install, install-failed, repair or remove."""
    with open(exports_file) as f:
        exports = [line.strip() for line in f if line.strip()]
    condition = {name: fields[0] for name, fields in table(sequence_tsv).items()}
    columns = []
    for step in steps:
        name, kind, path = step.split(":", 2)
        ran = {"this": set(), "removal": set()}
        if os.path.exists(path):
            with open(path) as f:
                for line in f:
                    export, _, where = line.strip().partition("\t")
                    ran.setdefault(where, set()).add(export)
        columns.append((name, kind, ran))
    for number, column in enumerate(columns, 1):
        print("  step %d: %s (%s)" % (number, column[0], column[1]))
    print("  %-38s %s  condition" % ("export", " ".join("%-3d" % n for n in range(1, len(columns) + 1))))
    wrong = []
    for export in exports:
        cond = condition.get(export, "")
        first = "NOT Installed" in cond
        removal_only = re.search(r'(^|[^T] )REMOVE~="ALL"', cond) is not None or cond.startswith('REMOVE~="ALL"')
        kept_from_removal = 'NOT REMOVE~="ALL"' in cond
        plain = cond.strip() == ""
        cells, problems = [], []
        for name, kind, ran in columns:
            here, removal = export in ran["this"], export in ran["removal"]
            cells.append("%-3s" % (("x" if here else "") + ("r" if removal else "") or "."))
            kinds = [(kind, here)] + ([("remove", removal)] if ran["removal"] else [])
            for k, did in kinds:
                if did and first and k in ("repair", "remove"):
                    problems.append("ran in %s (%s)" % (name, k))
                if did and removal_only and k != "remove":
                    problems.append("ran in %s (%s)" % (name, k))
                if did and kept_from_removal and k == "remove":
                    problems.append("ran in %s's removal" % name)
                # The removal inside an upgrade shows only the install-log
                # blocks, which some actions open under a helper's name: only
                # the step's own msiexec is held to what must run.
                if did or (k, did) != kinds[0]:
                    continue
                if k == "install" and first and cond.strip() == "NOT Installed":
                    problems.append("did not run in %s" % name)
                if k != "install-failed" and plain:
                    problems.append("did not run in %s" % name)
        if not any(export in c[2]["this"] or export in c[2]["removal"] for c in columns):
            problems.append("ran in no step")
        print("  %-38s %s  %s" % (export, " ".join(cells), cond or "(none)"))
        if problems:
            wrong.append("%s: %s" % (export, "; ".join(problems)))
    print("  (x: ran in the step's msiexec; r: ran in the earlier release's removal during the step)")
    for line in wrong:
        print("  NOT IN ITS PLACE: " + line)
    return 1 if wrong else 0


def forms(value):
    raw = value.encode("utf-8")
    wide = value.encode("utf-16-le")
    hexed = lambda data: ",".join("%02x" % b for b in data).encode()
    return [("text", raw), ("UTF-16 text", wide), ("registry hex", hexed(raw)), ("registry hex UTF-16", hexed(wide))]


def secrets(canaries_file, args):
    roots, excluded = [], []
    while args:
        arg = args.pop(0)
        if arg == "--exclude":
            excluded.append(os.path.realpath(args.pop(0)))
        else:
            roots.append(arg)
    canaries = []
    made = os.stat(canaries_file).st_mtime - 1
    with open(canaries_file) as f:
        for line in f:
            name, _, value = line.strip().partition("=")
            if value:
                canaries.append((name, forms(value)))
    found = 0
    for root in roots:
        for folder, dirs, files in os.walk(root):  # links are not followed
            dirs[:] = [d for d in dirs if os.path.realpath(os.path.join(folder, d)) not in excluded]
            for name in files:
                path = os.path.join(folder, name)
                if os.path.islink(path) or not os.path.isfile(path) or os.path.realpath(path) in excluded:
                    continue
                if os.stat(path).st_ctime < made:  # the change time, which no copy keeps
                    continue
                try:
                    with open(path, "rb") as f:
                        data = f.read()
                except OSError:
                    continue
                # A registry export folds long hex data over lines.
                joined = data.replace(b"\\\r\n", b"").replace(b"\\\n", b"").replace(b" ", b"")
                for secret, variants in canaries:
                    for form, pattern in variants:
                        haystack = joined if form.startswith("registry") else data
                        if pattern in haystack:
                            print("  FOUND %s (%s) in %s" % (secret, form, path))
                            found += 1
    return 1 if found else 0


def main():
    if len(sys.argv) == 8 and sys.argv[1] == "actions":
        actions(*sys.argv[2:])
        return 0
    if len(sys.argv) >= 5 and sys.argv[1] == "placement":
        return placement(sys.argv[2], sys.argv[3], sys.argv[4:])
    if len(sys.argv) >= 4 and sys.argv[1] == "secrets":
        return secrets(sys.argv[2], sys.argv[3:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
