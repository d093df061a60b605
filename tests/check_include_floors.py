#!/usr/bin/env python3
"""Fails when a file of src/ or types/ includes a file of a higher floor.

Usage: tests/check_include_floors.py [--root DIR]   (DIR defaults to the checkout)

Every `#include "..."` is resolved as the compiler does (the including file's folder, then src/,
then the checkout root), and so is every `#include <...>` (src/, then the root), so that angle
brackets cannot smuggle an include past the check; includes that resolve outside src/ and types/
(the standard library, GTK, SQLCipher) are not ours and are skipped.
A file may include its own floor and any floor below it, and the folders of one floor may not
include each other in a loop (logging may include telemetry or the other way round, not both).
A file no floor claims is an error too, so that a new folder gets its place in FLOORS before it
grows includes.
"""

import argparse
import os
import re
import sys

# (path prefix under the checkout, floor name, floor), from the bottom floor up.
FLOORS = [
    ("types/", "types", 0),
    ("src/domain/", "domain", 1),
    ("src/crypto/", "crypto", 1),
    ("src/runtime/", "runtime", 1),
    ("src/build_info.h", "runtime", 1),  # values fixed at build time; includes nothing
    ("src/database/", "database", 2),
    ("src/logging/", "logging", 2),
    ("src/telemetry/", "telemetry", 2),
    ("src/services/", "services", 3),
    ("src/app/", "app", 4),
    ("src/commands/", "commands", 5),
    ("src/shell/", "shell", 6),
    ("src/menu/", "shell", 6),  # the native menu's model: only the shell builds menus
    ("src/main.cpp", "main", 7),
]

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')


def floor_of(rel):
    """(name, floor) of a checkout-relative path, or None when no floor claims it."""
    for prefix, name, level in FLOORS:
        if rel.startswith(prefix):
            return name, level
    return None


def ours(rel):
    return rel.startswith("src/") or rel.startswith("types/")


def resolve(root, including_rel, target, quoted):
    """Checkout-relative path of an include, or None when it is not a file of the checkout."""
    bases = (os.path.dirname(including_rel), "src", "") if quoted else ("src", "")
    for base in bases:
        candidate = os.path.normpath(os.path.join(base, target))
        if candidate.startswith(".."):
            continue
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate.replace(os.sep, "/")
    return None


def source_files(root):
    for top in ("src", "types"):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/")


def loops(edges):
    """One text per group of same-floor folders that include each other, with an include per arrow."""
    reach = {}
    for a in edges:
        seen, todo = set(), [a]
        while todo:
            for b in edges.get(todo.pop(), {}):
                if b not in seen:
                    seen.add(b)
                    todo.append(b)
        reach[a] = seen
    out, done = [], set()
    for a in sorted(edges):
        group = sorted({a} | {b for b in reach[a] if a in reach.get(b, ())})
        if len(group) < 2 or a in done:
            continue
        done.update(group)
        arrows = [f"{edges[x][y]}" for x in group for y in group if y in edges.get(x, {})]
        out.append(f"{' <-> '.join(group)}: folders of one floor include each other ({'; '.join(arrows)})")
    return out


def violations(root):
    """Problems of the tree under `root`, one text per problem, in file order; and the file count."""
    problems = []
    same_floor = {}  # folder name -> {folder name it includes: first such include}
    count = 0
    for rel in source_files(root):
        count += 1
        own = floor_of(rel)
        if own is None:
            problems.append(f"{rel}: no floor for this file: add its folder to FLOORS in {os.path.basename(__file__)}")
            continue
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                quoted = m.group(1) is not None
                spelled = f'"{m.group(1)}"' if quoted else f"<{m.group(2)}>"
                target = resolve(root, rel, m.group(1) or m.group(2), quoted)
                if target is None or not ours(target):
                    continue
                theirs = floor_of(target)
                if theirs is None:
                    problems.append(f"{rel}:{number}: #include {spelled}: {target} has no floor")
                elif theirs[1] > own[1]:
                    problems.append(
                        f"{rel}:{number}: #include {spelled} goes up from {own[0]} (floor {own[1]}) "
                        f"to {theirs[0]} (floor {theirs[1]})"
                    )
                elif theirs[1] == own[1] and theirs[0] != own[0]:
                    same_floor.setdefault(own[0], {}).setdefault(theirs[0], f"{rel}:{number} #include {spelled}")
    return problems + loops(same_floor), count


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="checkout to check (default: this one)")
    args = parser.parse_args(argv)
    if not os.path.isdir(os.path.join(args.root, "src")):
        print(f"include floors: no src/ under {args.root}", file=sys.stderr)
        return 2
    problems, count = violations(args.root)
    for p in problems:
        print(p)
    if problems:
        print(f"include floors: {len(problems)} problem(s) in {count} files")
        return 1
    print(f"include floors: {count} files, no include goes up a floor")
    return 0


if __name__ == "__main__":
    sys.exit(main())
