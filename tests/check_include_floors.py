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

Inside the services floor the same holds one level down. Each subsystem folder (SERVICE_TIERS)
sits on a tier: the kernel of shared pieces, the online client, the record-keeping subsystems,
then the workflows and search. A subsystem includes its own tier and the tiers below, the
subsystems of one tier never include each other in a loop, nor do the folders of services/ counted
with their subfolders (a subfolder such as vault/keys may sit on a lower tier than its folder, and a
loop through it is a loop all the same), and a file outside a subsystem (in
another subsystem, in app/, in commands/...) includes only that subsystem's entry header,
`entry.h` at the top of its folder, or one of the headers of the folder that the entry itself
includes (its public headers: the use cases and the types callers need); every other file of the
folder is its own. The few files at the root of services/ are the kernel's shared pieces, open to
every file.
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

# (folder under src/services/, tier name, tier), from the bottom tier up. The longest folder that
# holds a file is its subsystem; the files at the root of services/ belong to no subsystem.
SERVICES = "src/services/"
SERVICE_TIERS = [
    ("vault/keys/", "kernel", 0),
    ("account/", "online client", 1),
    ("auth_http/", "online client", 1),
    ("support/", "online client", 1),
    ("calendar/", "record-keeping", 2),
    ("concepts/", "record-keeping", 2),
    ("invoice_numbering/", "record-keeping", 2),
    ("invoice_settings/", "record-keeping", 2),
    ("patients/", "record-keeping", 2),
    ("practitioner_identity/", "record-keeping", 2),
    ("session_stats/", "record-keeping", 2),
    ("sessions/", "record-keeping", 2),
    ("settings/", "record-keeping", 2),
    ("tariffs/", "record-keeping", 2),
    ("backup/", "workflows and search", 3),
    ("email/", "workflows and search", 3),
    ("imports/", "workflows and search", 3),
    ("invoice_generation/", "workflows and search", 3),
    ("portal/", "workflows and search", 3),
    ("search/", "workflows and search", 3),
    ("sidecars/", "workflows and search", 3),
    ("updater/", "workflows and search", 3),
    ("vault/", "workflows and search", 3),
]
ENTRY = "entry.h"
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')


def floor_of(rel):
    """(name, floor) of a checkout-relative path, or None when no floor claims it."""
    for prefix, name, level in FLOORS:
        if rel.startswith(prefix):
            return name, level
    return None


def subsystem_of(rel):
    """(folder under services/, tier name, tier) of a file of services/; "" for its root files; None when
    no tier claims the file's folder."""
    inside = rel[len(SERVICES):]
    if "/" not in inside:
        return ""
    best = None
    for folder, name, level in SERVICE_TIERS:
        if inside.startswith(folder) and (best is None or len(folder) > len(best[0])):
            best = (folder, name, level)
    return best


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


def loops(edges, what="folders of one floor", skip=()):
    """One text per group of folders that include each other, with an include per arrow; a group whose
    members are those of a group in `skip` is left out (already told)."""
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
        if set(group) in [set(g) for g in skip]:
            done.update(group)
            continue
        done.update(group)
        arrows = [f"{edges[x][y]}" for x in group for y in group if y in edges.get(x, {})]
        out.append(f"{' <-> '.join(group)}: {what} include each other ({'; '.join(arrows)})")
    return out


def public_headers(root, folder):
    """The files that the entry of the subsystem `folder` (under services/) includes: those of its
    own folder among them are the ones other folders may include besides the entry."""
    entry = SERVICES + folder + ENTRY
    named = set()
    try:
        with open(os.path.join(root, entry), encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
    except OSError:
        return named
    for line in lines:
        m = INCLUDE.match(line)
        if not m:
            continue
        # A file of another subsystem named here stays that subsystem's: it is looked up by its own.
        target = resolve(root, entry, m.group(1) or m.group(2), m.group(1) is not None)
        if target:
            named.add(target)
    return named


def violations(root):
    """Problems of the tree under `root`, one text per problem, in file order; and the file count."""
    problems = []
    public = {}  # subsystem folder -> its public headers, read once
    same_floor = {}  # folder name -> {folder name it includes: first such include}
    service_edges = {}  # the same between subsystems of one tier
    folder_edges = {}  # the same between the folders of services/, whatever their subfolders' tiers
    count = 0
    for rel in source_files(root):
        count += 1
        own = floor_of(rel)
        if own is None:
            problems.append(f"{rel}: no floor for this file: add its folder to FLOORS in {os.path.basename(__file__)}")
            continue
        if rel.startswith(SERVICES) and subsystem_of(rel) is None:
            problems.append(f"{rel}: no tier for this folder: add it to SERVICE_TIERS in {os.path.basename(__file__)}")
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
                if target.startswith(SERVICES) and own[1] >= floor_of(SERVICES)[1]:
                    problems_in_services(rel, number, spelled, target, service_edges, problems,
                                         lambda folder: public.setdefault(folder, public_headers(root, folder)))
                    folder_arrow(rel, number, spelled, target, folder_edges)
    tier_loops = loops(service_edges, "subsystems of one tier")
    told = [line.split(":", 1)[0].split(" <-> ") for line in tier_loops]
    folder_loops = loops(folder_edges, "folders of services, with their subfolders,", skip=told)
    return problems + loops(same_floor) + tier_loops + folder_loops, count


def top_folder(rel):
    """The folder of services/ that holds a file, subfolders counted in it ("services/vault" for
    vault/keys/...); None for the root's files and files outside services/."""
    if not rel.startswith(SERVICES):
        return None
    inside = rel[len(SERVICES):]
    return f"services/{inside.split('/', 1)[0]}" if "/" in inside else None


def folder_arrow(rel, number, spelled, target, edges):
    """The arrow between two folders of services/ that one include draws, if any."""
    mine, theirs = top_folder(rel), top_folder(target)
    if mine and theirs and mine != theirs:
        edges.setdefault(mine, {}).setdefault(theirs, f"{rel}:{number} #include {spelled}")


def problems_in_services(rel, number, spelled, target, edges, problems, public_of):
    """Adds the problems of one include of a file of services/, and its arrow between subsystems;
    `public_of(folder)` gives the headers a subsystem's entry names."""
    theirs = subsystem_of(target)
    if not theirs:  # the root's shared pieces, or a folder already reported for itself
        return
    mine = None  # a file outside the floor: the floors above may include any tier
    if rel.startswith(SERVICES):
        mine = subsystem_of(rel)
        if mine is None:
            return
        if mine == "":
            mine = ("", "kernel", 0)
    if mine and mine[0] == theirs[0]:
        return
    where = f"{rel}:{number}: #include {spelled}"
    if target != SERVICES + theirs[0] + ENTRY and target not in public_of(theirs[0]):
        problems.append(f"{where} reaches into services/{theirs[0]}: include services/{theirs[0]}{ENTRY}")
    if mine is None:
        return
    if theirs[2] > mine[2]:
        problems.append(f"{where} goes up from services/{mine[0]} ({mine[1]}, tier {mine[2]}) "
                        f"to services/{theirs[0]} ({theirs[1]}, tier {theirs[2]})")
    elif theirs[2] == mine[2]:
        edges.setdefault(f"services/{mine[0]}".rstrip("/"), {}).setdefault(
            f"services/{theirs[0]}".rstrip("/"), f"{rel}:{number} #include {spelled}")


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
    print(f"include floors: {count} files, no include goes up a floor or a tier, no private include across subsystems")
    return 0


if __name__ == "__main__":
    sys.exit(main())
