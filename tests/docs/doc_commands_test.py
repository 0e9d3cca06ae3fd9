#!/usr/bin/env python3
"""Every command of the README and the documents, run as written there, from the table
tests/docs/commands.txt (its head says how to read and add rows).

- The commands of a document are the lines of its ```sh blocks (a line ending in a backslash
  goes on, a comment after # is no part of it) and its inline code that begins with a program:
  a path (a word with a slash, or ending in .sh, .exe, .py), a PowerShell command (Verb-Noun)
  or a program on PATH, followed by at least one argument. Every fenced block names its language, so that a block of commands is
  never taken for output or the other way round.
- Every such command has a row, and every row's command is in its document as written (spaces
  and line breaks aside): a command that changed in the document without its row, or the other
  way round, fails.
- The rows of one document run in order in one shell, from where its `in` line says, with the
  placeholders replaced; each must end with its exit code and print a line that holds its
  text, and none may print Wine's own diagnostics.

    python3 tests/docs/doc_commands_test.py RELEASE_FOLDER

RELEASE_FOLDER holds the zips of scripts/package.sh, whose tools zip the rows in `tools` and
`empty` folders use. The checkout must be built (scripts/build.sh)."""
import concurrent.futures
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
TABLE = os.path.join(HERE, "commands.txt")
RELEASE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(SOURCE, "build", "release"))
# Where the outputs of each document's rows stay after the run, to read when a row fails.
OUTPUTS = os.path.join(SOURCE, "build", "doc-commands")
DOCUMENTS = ["README.md", *sorted(os.path.relpath(p, SOURCE) for p in glob.glob(os.path.join(SOURCE, "docs", "*.md"))),
             "examples/starter/README.md"]
COMMAND_LANGUAGES = {"sh", "bash", "shell"}
# Wine's own diagnostics (channel:class lines, the loader's messages), which no documented
# command may print.
WINE_NOISE = re.compile(r"^([0-9a-f]{4}:)?(err|fixme|warn|trace):[A-Za-z0-9_]+:|^wine: |^Wine cannot|wineserver: ")
SESSION_SECONDS = 1200


def normal(text):
    return " ".join(text.split())


def strip_comment(line):
    """A line without a comment that begins with # outside quotes after a space."""
    quote = None
    for i, c in enumerate(line):
        if quote:
            if c == quote:
                quote = None
        elif c in "'\"":
            quote = c
        elif c == "#" and (i == 0 or line[i - 1].isspace()):
            return line[:i].rstrip()
    return line.rstrip()


def is_program(word):
    """A word that names a program: a Windows path or name ending in .exe, a path whose last
    part is a name (not a date such as 01/13/2021), a script, or a program on PATH."""
    if not word or word.startswith("-") or "=" in word:
        return False
    if "\\" in word or word.lower().endswith(".exe"):
        return word.lower().endswith(".exe")
    if "/" in word:
        return re.fullmatch(r"[A-Za-z_.~][A-Za-z0-9_.+-]*", word.rstrip("/").split("/")[-1] or "") is not None
    # A PowerShell command, Verb-Noun, as a trader's guide gives it for Windows.
    if re.fullmatch(r"[A-Z][a-z]+-[A-Z][A-Za-z]+", word):
        return True
    return word.endswith((".sh", ".py")) or shutil.which(word) is not None


def document_commands(path):
    """The commands of one document: [(line number, command)], and the fenced blocks that name
    no language."""
    with open(os.path.join(SOURCE, path), encoding="utf-8") as f:
        text = f.read()
    commands, unnamed = [], []
    lines = text.split("\n")
    fence, language, pending, pending_line = None, "", "", 0
    prose = []
    for number, line in enumerate(lines, 1):
        opening = re.match(r"^\s*(```+|~~~+)\s*([^\s`]*)", line)
        if fence is None and opening:
            fence, language = opening.group(1), opening.group(2).lower()
            if not language:
                unnamed.append(number)
            prose.append("")
            continue
        if fence is not None:
            if line.strip().startswith(fence) and line.strip().strip(fence[0]) == "":
                fence = None
            elif language in COMMAND_LANGUAGES:
                code = strip_comment(line)
                if not pending:
                    pending_line = number
                if code.endswith("\\"):
                    pending += code[:-1] + " "
                    continue
                pending += code
                if pending.strip():
                    commands.append((pending_line, normal(pending)))
                pending = ""
            prose.append("")
            continue
        prose.append(line)
    # Inline code, which may run over a line break; the line is where it begins.
    joined = "\n".join(prose)
    for match in re.finditer(r"(?<!`)`([^`]+)`(?!`)", joined):
        span = normal(match.group(1))
        words = span.split(" ")
        if len(words) >= 2 and is_program(words[0]):
            commands.append((joined.count("\n", 0, match.start()) + 1, span))
    return commands, unnamed


class Row:
    def __init__(self, document, line, exit_code, text, command):
        self.document, self.line, self.text, self.command = document, line, text, command
        self.exit_code = None if exit_code == "-" else int(exit_code)

    def runs(self):
        return self.exit_code is not None


def read_table():
    """The rows by document, and each document's place and placeholders."""
    sessions, rows, document, problems = {}, {}, None, []
    with open(TABLE, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            heading = re.match(r"^in (\S+): (checkout|tools|empty)((?: [A-Z][A-Z_]*=\S+)*)$", line)
            if heading:
                document = heading.group(1)
                sessions[document] = (heading.group(2), dict(p.split("=", 1) for p in heading.group(3).split()))
                rows.setdefault(document, [])
                continue
            fields = line.split(" | ", 2)
            if document is None or len(fields) != 3 or not re.fullmatch(r"-|[0-9]+", fields[0].strip()):
                problems.append(f"{TABLE} line {number}: expected 'EXIT | TEXT | COMMAND' under an 'in FILE: ...' line: {line!r}")
                continue
            exit_code, text, command = (field.strip() for field in fields)
            rows[document].append(Row(document, number, exit_code, "" if text == "-" else text, normal(command)))
    return sessions, rows, problems


def unpack(zip_path, folder):
    """A zip unpacked with the modes it records (the scripts stay executable)."""
    with zipfile.ZipFile(zip_path) as z:
        for info in z.infolist():
            target = z.extract(info, folder)
            mode = info.external_attr >> 16
            if mode & 0o777 and not info.is_dir():
                os.chmod(target, mode & 0o777)
        tops = {name.split("/")[0] for name in z.namelist()}
    return os.path.join(folder, tops.pop())


def substitute(command, placeholders):
    for name, value in placeholders.items():
        command = re.sub(rf"(?<![A-Za-z0-9_]){name}(?![A-Za-z0-9_])", value, command)
    return command


def run_session(document, where, placeholders, rows, tools_zip):
    """Runs the rows of one document in order in one shell: [(row, exit code, output)]."""
    folder = os.path.join(OUTPUTS, re.sub(r"[^A-Za-z0-9.]+", "-", document))
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    scratch = tempfile.mkdtemp(prefix="doc-commands.")
    environment = dict(os.environ)
    values = {}
    try:
        if where == "checkout":
            start = SOURCE
        else:
            # An author's machine: a home of its own, the tools zip of this build unpacked, and one
            # Wine prefix for the tools kept in the build folder, made once.
            environment["HOME"] = os.path.join(scratch, "home")
            os.makedirs(environment["HOME"])
            environment["TOOLS_WINEPREFIX"] = os.path.join(SOURCE, "build", "tools-wineprefix")
            environment.pop("VALIDATE_WINEPREFIX", None)
            tools = unpack(tools_zip, os.path.join(scratch, "unpacked"))
            values["tools"] = tools
            start = tools if where == "tools" else os.path.join(scratch, "empty")
            os.makedirs(start, exist_ok=True)
        resolved = {name: values.get(value, value) for name, value in placeholders.items()}
        script = ["set +e", f"cd {shlex_quote(start)} || exit 99"]
        for i, row in enumerate(rows):
            if not row.runs():
                continue
            with open(os.path.join(folder, f"{i}.command"), "w", encoding="utf-8") as f:
                f.write(substitute(row.command, resolved) + "\n")
            script.append(f"eval \"$(cat {shlex_quote(os.path.join(folder, f'{i}.command'))})\" "
                          f">{shlex_quote(os.path.join(folder, f'{i}.out'))} 2>&1 </dev/null; "
                          f"echo $? >{shlex_quote(os.path.join(folder, f'{i}.exit'))}")
        try:
            subprocess.run(["bash", "-c", "\n".join(script)], env=environment, timeout=SESSION_SECONDS,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        except subprocess.TimeoutExpired:
            pass
        results = []
        for i, row in enumerate(rows):
            if not row.runs():
                continue
            exit_path, out_path = os.path.join(folder, f"{i}.exit"), os.path.join(folder, f"{i}.out")
            code, output = None, ""
            if os.path.exists(exit_path):
                with open(exit_path) as f:
                    code = int(f.read())
            if os.path.exists(out_path):
                with open(out_path, encoding="utf-8", errors="replace") as f:
                    output = f.read()
            results.append((row, code, output, out_path))
        return results
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def shlex_quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


SESSIONS, ROWS, TABLE_PROBLEMS = read_table()


class TheTable(unittest.TestCase):
    def test_the_table_reads(self):
        self.assertEqual(TABLE_PROBLEMS, [])

    def test_every_fenced_block_names_its_language(self):
        unnamed = [f"{d} line {n}" for d in DOCUMENTS for n in document_commands(d)[1]]
        self.assertEqual(unnamed, [], "a fenced block without a language: ```sh for commands (each a row of "
                                      "tests/docs/commands.txt), ```text for output")

    def test_every_command_of_the_documents_has_a_row(self):
        missing = []
        for document in DOCUMENTS:
            known = {row.command for row in ROWS.get(document, [])}
            for line, command in document_commands(document)[0]:
                if command not in known:
                    missing.append(f"{document} line {line}: {command}")
        self.assertEqual(missing, [], "commands of the documents with no row in tests/docs/commands.txt")

    def test_every_row_is_in_its_document_as_written(self):
        stale = []
        for document, rows in ROWS.items():
            if not os.path.exists(os.path.join(SOURCE, document)):
                stale.append(f"{document}: no such document")
                continue
            found = {command for _, command in document_commands(document)[0]}
            stale += [f"{TABLE} line {row.line}: {row.command}" for row in rows if row.command not in found]
        self.assertEqual(stale, [], f"rows whose command is no longer in their document as written")

    def test_every_row_that_is_not_run_says_why(self):
        silent = [f"{TABLE} line {row.line}" for rows in ROWS.values() for row in rows if not row.runs() and not row.text]
        self.assertEqual(silent, [])


class TheCommands(unittest.TestCase):
    """Each document's rows, run as written; the documents side by side, each in its own shell
    and folders."""

    @classmethod
    def setUpClass(cls):
        tools = glob.glob(os.path.join(RELEASE, "Varnostrelium-*-tools-win32.zip"))
        tools_zip = tools[0] if len(tools) == 1 else None
        cls.results = {}
        with concurrent.futures.ThreadPoolExecutor(max(1, len(SESSIONS))) as pool:
            runs = {}
            for document, (where, placeholders) in SESSIONS.items():
                if where != "checkout" and tools_zip is None:
                    cls.results[document] = f"{RELEASE} holds no tools zip: run scripts/package.sh --out {RELEASE}"
                    continue
                runs[document] = pool.submit(run_session, document, where, placeholders, ROWS[document], tools_zip)
            for document, run in runs.items():
                cls.results[document] = run.result()


def add_session(document):
    def test(self):
        results = self.results[document]
        if isinstance(results, str):
            self.fail(results)
        wrong = []
        for row, code, output, out_path in results:
            said = f"\n    {TABLE} line {row.line}: {row.command}\n    its output ({out_path}), the last lines:\n" + \
                   "\n".join("      " + l for l in output.splitlines()[-15:])
            if code is None:
                wrong.append(f"not run to its end (the rows before it took over {SESSION_SECONDS} s, or the shell ended)" + said)
                continue
            if code != row.exit_code:
                wrong.append(f"exit {code}, expected {row.exit_code}" + said)
            if row.text and not any(row.text in line for line in output.splitlines()):
                wrong.append(f"no line holds {row.text!r}" + said)
            noise = [l for l in output.splitlines() if WINE_NOISE.search(l)]
            if noise:
                wrong.append(f"Wine's own diagnostics: {noise[:3]}" + said)
        self.assertEqual(wrong, [], "\n".join(wrong))
    setattr(TheCommands, "test_" + re.sub(r"[^A-Za-z0-9]+", "_", document), test)


for each in SESSIONS:
    add_session(each)


if __name__ == "__main__":
    unittest.main(verbosity=2)
