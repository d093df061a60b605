#!/usr/bin/env python3
"""Checks that every command handler reads only the argument keys its catalog row lists.

The catalog (src/commands/command_catalog.cpp) is the list of what each command reads. This
reads every command module of src/commands/, finds the function each `registry.add("name", fn)`
registers (or the lambda written in place), follows the calls it makes to the other functions of
its file, and collects every key it reads through `args.required<T>("key")` or
`args.optional<T>("key")`. A key its row does not list is reported, as is a registration whose
handler cannot be found or an argument read with a key that is not a literal.
Debug builds refuse such a read at run time too (CommandArgs); this check covers the paths no
test happens to run.
"""

import argparse
import os
import re
import sys

ROW = re.compile(r'\{\s*"([a-z_]+)",\s*\{([^{}]*)\}\s*,\s*R::', re.S)
KEY = re.compile(r'"([A-Za-z0-9_]+)"')
REGISTRATION = re.compile(r'registry\.add\(\s*"([a-z_]+)",\s*')
# A function defined at the start of a line: its name, and its body up to the brace that closes it.
FUNCTION = re.compile(r'^[A-Za-z_][\w:<>,\s&*]*?\b([a-z_][a-z0-9_]*)\(([^;{}]*)\)\s*(?:->[^{;]*)?\{', re.M)
READ = re.compile(r'\bargs\.(?:required|optional)\s*<')
IDENT_CALL = re.compile(r'\b([a-z_][a-z0-9_]*)\s*\(')


def catalog_rows(text):
    """Command name -> the keys of its row."""
    return {name: KEY.findall(keys) for name, keys in ROW.findall(text)}


def block_end(text, open_brace):
    """The index just past the brace matching the one at `open_brace` (strings and comments skipped)."""
    depth = 0
    i = open_brace
    while i < len(text):
        c = text[i]
        if text.startswith("//", i):
            i = text.find("\n", i)
            if i < 0:
                return len(text)
            continue
        if c == '"':
            i += 1
            while i < len(text) and text[i] != '"':
                i += 2 if text[i] == "\\" else 1
        elif c == "'":
            i += 1
            while i < len(text) and text[i] != "'":
                i += 2 if text[i] == "\\" else 1
        elif c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return len(text)


def reads_in(body):
    """The keys read in `body`, and the reads whose key is not a literal."""
    keys, unreadable = [], []
    for m in READ.finditer(body):
        # Past the template argument (which may nest `<>`), to the call's first argument.
        depth, i = 1, m.end()
        while i < len(body) and depth:
            depth += {"<": 1, ">": -1}.get(body[i], 0)
            i += 1
        rest = body[i:].lstrip()
        literal = re.match(r'\(\s*"([A-Za-z0-9_]+)"\s*\)', rest)
        if literal:
            keys.append(literal.group(1))
        else:
            unreadable.append(rest[: rest.find(")") + 1] if ")" in rest else rest[:40])
    return keys, unreadable


def module_functions(text):
    """Function name -> its body, for the functions defined at the start of a line."""
    functions = {}
    for m in FUNCTION.finditer(text):
        if m.group(1) in ("if", "for", "while", "switch", "return"):
            continue
        functions.setdefault(m.group(1), text[m.end() - 1 : block_end(text, m.end() - 1)])
    return functions


def handler_body(text, functions, at):
    """The handler registered at `at`: a function of the file by name, or a lambda written in place."""
    name = re.match(r'([a-z_][a-z0-9_]*)\s*\)', text[at:])
    if name:
        return functions.get(name.group(1))
    lam = re.match(r'\[[^\]]*\]\s*\([^)]*\)\s*(?:->[^{]*)?\{', text[at:])
    if lam:
        start = at + lam.end() - 1
        return text[start : block_end(text, start)]
    return None


def keys_read(body, functions):
    """The keys read by `body` and by the functions of its file it calls, transitively."""
    keys, unreadable, seen, todo = set(), [], set(), [body]
    while todo:
        b = todo.pop()
        k, u = reads_in(b)
        keys.update(k)
        unreadable += u
        for call in IDENT_CALL.findall(b):
            if call in functions and call not in seen:
                seen.add(call)
                todo.append(functions[call])
    return keys, unreadable


def check(root):
    """The faults found under `root`, one text each."""
    commands = os.path.join(root, "src", "commands")
    with open(os.path.join(commands, "command_catalog.cpp"), encoding="utf-8") as f:
        rows = catalog_rows(f.read())
    faults = []
    for file in sorted(os.listdir(commands)):
        if not file.endswith(".cpp") or file in ("command_catalog.cpp", "dispatcher.cpp"):
            continue
        with open(os.path.join(commands, file), encoding="utf-8") as f:
            text = f.read()
        functions = module_functions(text)
        for reg in REGISTRATION.finditer(text):
            command = reg.group(1)
            where = f"src/commands/{file}: {command}"
            if command not in rows:
                faults.append(f"{where}: not in the catalog")
                continue
            body = handler_body(text, functions, reg.end())
            if body is None:
                faults.append(f"{where}: its handler is not a function of this file nor a lambda written here")
                continue
            keys, unreadable = keys_read(body, functions)
            for key in sorted(keys - set(rows[command])):
                faults.append(f"{where}: reads `{key}`, which its catalog row does not list")
            for read in unreadable:
                faults.append(f"{where}: reads a key that is not a literal: {read}")
    return faults


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    args = parser.parse_args(argv)
    faults = check(args.root)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} argument read(s) the catalog does not list")
        return 1
    print("every handler reads only the keys of its catalog row")
    return 0


if __name__ == "__main__":
    sys.exit(main())
