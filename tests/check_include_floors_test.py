#!/usr/bin/env python3
"""Checks the include-floor check on small fixture trees: each case is a tree and what it must report."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_include_floors  # noqa: E402

# A tree every case starts from: one file per floor, each including the floor below it.
BASE = {
    "types/record.h": "#pragma once\n",
    "src/domain/text.h": '#pragma once\n#include "types/record.h"\n',
    "src/crypto/random.h": "#pragma once\n#include <array>\n",
    "src/runtime/env.h": "#pragma once\n",
    "src/database/database.h": '#pragma once\n#include "domain/text.h"\n#include "crypto/random.h"\n',
    "src/logging/log.h": '#pragma once\n#include "runtime/env.h"\n',
    "src/telemetry/client.h": '#pragma once\n#include "logging/log.h"\n',
    "src/services/patients/patient_query.h": '#pragma once\n#include "database/database.h"\n',
    "src/services/patients/entry.h": '#pragma once\n#include "services/patients/patient_query.h"\n',
    "src/app/app_state.h": '#pragma once\n#include "services/patients/entry.h"\n',
    "src/commands/patient.cpp": '#include "app/app_state.h"\n#include "telemetry/client.h"\n',
    "src/shell/run.cpp": '#include "commands/patient.cpp"\n#include "menu/menu_model.h"\n',
    "src/menu/menu_model.h": '#pragma once\n#include "runtime/env.h"\n',
    "src/main.cpp": '#include "shell/run.cpp"\n',
}

CASES = [
    # (name, files added or replaced, expected report lines)
    ("the base tree is clean", {}, []),
    ("a floor may include its own floor in another folder",
     {"src/database/pool.cpp": '#include "logging/log.h"\n#include "telemetry/client.h"\n'}, []),
    ("a lower floor including a higher one is named with file, line and include",
     {"src/domain/money.h": '#pragma once\n// money\n#include "services/patients/patient_query.h"\n'},
     ['src/domain/money.h:3: #include "services/patients/patient_query.h" goes up from domain (floor 1) '
      "to services (floor 3)"]),
    ("types may include nothing of src",
     {"types/patient.h": '#include "runtime/env.h"\n'},
     ['types/patient.h:1: #include "runtime/env.h" goes up from types (floor 0) to runtime (floor 1)']),
    ("services may not include commands, found through a relative path",
     {"src/services/patients/rules.cpp": '#include "patient_query.h"\n#include "../../commands/patient.cpp"\n'},
     ['src/services/patients/rules.cpp:2: #include "../../commands/patient.cpp" goes up from services (floor 3) '
      "to commands (floor 5)"]),
    ("an include beside the file wins over one under src/",
     {"src/logging/database/database.h": "#pragma once\n",
      "src/logging/sink.cpp": '#include "database/database.h"\n'},
     []),
    ("spaces inside the directive do not hide it",
     {"src/crypto/aead.h": '  #  include   "app/app_state.h"\n'},
     ['src/crypto/aead.h:1: #include "app/app_state.h" goes up from crypto (floor 1) to app (floor 4)']),
    ("angle brackets do not hide an include of the tree",
     {"src/runtime/pool.h": '#include <vector>\n#include <commands/patient.cpp>\n'},
     ["src/runtime/pool.h:2: #include <commands/patient.cpp> goes up from runtime (floor 1) to commands (floor 5)"]),
    ("angle brackets never look beside the including file",
     {"src/domain/commands/patient.cpp": "\n", "src/domain/rules.h": '#include <commands/patient.cpp>\n'},
     ["src/domain/rules.h:1: #include <commands/patient.cpp> goes up from domain (floor 1) to commands (floor 5)"]),
    ("library, unresolved and outside-the-tree includes are not ours",
     {"src/domain/json.h": '#include <nlohmann/json.hpp>\n#include "generated/build_info.cpp"\n'
                           '#include "deps/sqlcipher/sqlite3.h"\n',
      "deps/sqlcipher/sqlite3.h": "#pragma once\n"}, []),
    ("a file no floor claims is reported, as is an include of one",
     {"src/extras/helper.h": "#pragma once\n",
      "src/runtime/pool.h": '#include "extras/helper.h"\n'},
     ["src/extras/helper.h: no floor for this file: add its folder to FLOORS in check_include_floors.py",
      'src/runtime/pool.h:1: #include "extras/helper.h": src/extras/helper.h has no floor']),
    ("every violation of a file is listed",
     {"src/logging/log.cpp": '#include "logging/log.h"\n#include "services/patients/patient_query.h"\n'
                             '#include "shell/run.cpp"\n'},
     ['src/logging/log.cpp:2: #include "services/patients/patient_query.h" goes up from logging (floor 2) '
      "to services (floor 3)",
      'src/logging/log.cpp:3: #include "shell/run.cpp" goes up from logging (floor 2) to shell (floor 6)']),
    ("folders of one floor may not include each other",
     {"src/logging/startup.h": '#pragma once\n#include "telemetry/client.h"\n'},
     ['logging <-> telemetry: folders of one floor include each other '
      '(src/logging/startup.h:2 #include "telemetry/client.h"; src/telemetry/client.h:2 #include "logging/log.h")']),
    ("a loop through three folders of one floor is one report",
     {"src/domain/text.h": '#pragma once\n#include "crypto/random.h"\n',
      "src/crypto/random.h": '#pragma once\n#include "runtime/env.h"\n',
      "src/runtime/env.h": '#pragma once\n#include "domain/text.h"\n'},
     ['crypto <-> domain <-> runtime: folders of one floor include each other '
      '(src/crypto/random.h:2 #include "runtime/env.h"; src/domain/text.h:2 #include "crypto/random.h"; '
      'src/runtime/env.h:2 #include "domain/text.h")']),
    ("main sits on top: nothing may include it",
     {"src/shell/window.cpp": '#include "main.cpp"\n'},
     ['src/shell/window.cpp:1: #include "main.cpp" goes up from shell (floor 6) to main (floor 7)']),
]


# Inside services: subsystems on the tiers of the real table, each with its entry.
SERVICES_BASE = {
    "src/services/service_error.h": '#pragma once\n#include "database/database.h"\n',
    "src/services/vault/keys/backup_key.h": '#pragma once\n#include "services/service_error.h"\n',
    "src/services/vault/keys/entry.h": '#pragma once\n#include "services/vault/keys/backup_key.h"\n',
    # A header of the folder that its entry does not include: the folder's own.
    "src/services/vault/keys/key_file.h": '#pragma once\n#include "services/service_error.h"\n',
    "src/services/auth_http/url.h": '#pragma once\n#include "services/service_error.h"\n',
    "src/services/auth_http/entry.h": '#pragma once\n#include "services/auth_http/url.h"\n',
    "src/services/tariffs/tariff_rules.h": '#pragma once\n#include "services/patients/entry.h"\n',
    "src/services/tariffs/entry.h": '#pragma once\n#include "services/tariffs/tariff_rules.h"\n',
    "src/services/imports/common/csv_table.h": '#pragma once\n#include "services/service_error.h"\n',
    "src/services/imports/doctolib/scan.cpp":
        '#include "services/imports/common/csv_table.h"\n#include "services/tariffs/entry.h"\n'
        '#include "services/auth_http/entry.h"\n',
    "src/services/imports/common/date_parsing.h": '#pragma once\n#include "services/service_error.h"\n',
    "src/services/imports/entry.h": '#pragma once\n#include "services/imports/common/csv_table.h"\n',
    "src/services/backup/backup_settings_store.h": '#pragma once\n#include "services/vault/keys/entry.h"\n',
    "src/services/backup/entry.h": '#pragma once\n#include "services/backup/backup_settings_store.h"\n',
    "src/services/vault/unlock.cpp": '#include "services/vault/keys/entry.h"\n',
    "src/services/vault/entry.h": '#pragma once\n#include "services/service_error.h"\n',
    "src/commands/vault.cpp": '#include "services/vault/entry.h"\n#include "services/service_error.h"\n',
}

SERVICE_CASES = [
    # (name, files added or replaced, expected report lines)
    ("subsystems including lower tiers' entries, the root's pieces and their own subfolders are clean", {}, []),
    ("a subsystem including another's private file is told which header to include",
     {"src/services/patients/patient_rows.h": '#pragma once\n#include "database/database.h"\n',
      "src/services/tariffs/tariff_rules.h": '#pragma once\n#include "services/patients/patient_rows.h"\n'},
     ['src/services/tariffs/tariff_rules.h:2: #include "services/patients/patient_rows.h" reaches into '
      "services/patients/: include services/patients/entry.h"]),
    ("a header the entry includes is public: other folders may include it instead of the entry",
     {"src/services/tariffs/tariff_rules.h": '#pragma once\n#include "services/patients/patient_query.h"\n',
      "src/app/import_runs.cpp": '#include "services/imports/common/csv_table.h"\n'}, []),
    ("a header the entry stops including is the folder's own again, in a subfolder too",
     {"src/services/patients/entry.h": '#pragma once\n#include "services/patients/patient_rows.h"\n',
      "src/services/patients/patient_rows.h": '#pragma once\n#include "services/patients/patient_query.h"\n',
      "src/services/tariffs/tariff_rules.h": '#pragma once\n#include "services/patients/patient_query.h"\n',
      "src/app/import_runs.cpp": '#include "services/imports/entry.h"\n#include "services/imports/common/date_parsing.h"\n'},
     ['src/app/import_runs.cpp:2: #include "services/imports/common/date_parsing.h" reaches into '
      "services/imports/: include services/imports/entry.h",
      'src/services/tariffs/tariff_rules.h:2: #include "services/patients/patient_query.h" reaches into '
      "services/patients/: include services/patients/entry.h"]),
    ("an entry's include of another subsystem's file makes it no public header of the entry's",
     {"src/services/imports/entry.h": '#pragma once\n#include "services/imports/common/csv_table.h"\n'
                                      '#include "services/vault/keys/key_file.h"\n',
      "src/commands/vault.cpp": '#include "services/vault/keys/key_file.h"\n'},
     ['src/commands/vault.cpp:1: #include "services/vault/keys/key_file.h" reaches into '
      "services/vault/keys/: include services/vault/keys/entry.h",
      'src/services/imports/entry.h:3: #include "services/vault/keys/key_file.h" reaches into '
      "services/vault/keys/: include services/vault/keys/entry.h"]),
    ("commands and app include only entries and their public headers too",
     {"src/commands/vault.cpp": '#include "services/vault/unlock.cpp"\n'},
     ['src/commands/vault.cpp:1: #include "services/vault/unlock.cpp" reaches into services/vault/: '
      "include services/vault/entry.h"]),
    ("the keys' folder is a subsystem of its own inside the vault's",
     {"src/services/vault/unlock.cpp": '#include "services/vault/keys/key_file.h"\n'},
     ['src/services/vault/unlock.cpp:1: #include "services/vault/keys/key_file.h" reaches into '
      "services/vault/keys/: include services/vault/keys/entry.h"]),
    ("a subsystem including a higher tier's entry goes up",
     {"src/services/auth_http/url.h": '#pragma once\n#include "services/tariffs/entry.h"\n'},
     ['src/services/auth_http/url.h:2: #include "services/tariffs/entry.h" goes up from services/auth_http/ '
      "(online client, tier 1) to services/tariffs/ (record-keeping, tier 2)"]),
    ("the root's shared pieces are the kernel: they include no subsystem above it",
     {"src/services/service_error.h": '#pragma once\n#include "services/auth_http/entry.h"\n'},
     ['src/services/service_error.h:2: #include "services/auth_http/entry.h" goes up from services/ '
      "(kernel, tier 0) to services/auth_http/ (online client, tier 1)"]),
    ("subsystems of one tier may not include each other in a loop",
     {"src/services/vault/entry.h": '#pragma once\n#include "services/imports/entry.h"\n',
      "src/services/imports/common/csv_table.h": '#pragma once\n#include "services/vault/entry.h"\n'},
     ["services/imports <-> services/vault: subsystems of one tier include each other "
      '(src/services/imports/common/csv_table.h:2 #include "services/vault/entry.h"; '
      'src/services/vault/entry.h:2 #include "services/imports/entry.h")']),
    ("a loop through three subsystems of one tier is one report",
     {"src/services/patients/entry.h": '#pragma once\n#include "services/session_stats/entry.h"\n',
      "src/services/session_stats/entry.h": '#pragma once\n#include "services/tariffs/entry.h"\n'},
     ["services/patients <-> services/session_stats <-> services/tariffs: subsystems of one tier include each other "
      '(src/services/patients/entry.h:2 #include "services/session_stats/entry.h"; '
      'src/services/session_stats/entry.h:2 #include "services/tariffs/entry.h"; '
      'src/services/tariffs/tariff_rules.h:2 #include "services/patients/entry.h")']),
    ("a loop through a subfolder on a lower tier is a loop of its folders",
     {"src/services/vault/vault_files.cpp": '#include "services/backup/entry.h"\n'},
     ["services/backup <-> services/vault: folders of services, with their subfolders, include each other "
      '(src/services/backup/backup_settings_store.h:2 #include "services/vault/keys/entry.h"; '
      'src/services/vault/vault_files.cpp:1 #include "services/backup/entry.h")']),
    ("a loop through subfolders on both sides is one report",
     {"src/services/imports/common/csv_table.h": '#pragma once\n#include "services/vault/keys/entry.h"\n',
      "src/services/vault/keys/backup_key.h": '#pragma once\n#include "services/imports/entry.h"\n'},
     ['src/services/vault/keys/backup_key.h:2: #include "services/imports/entry.h" goes up from services/vault/keys/ '
      "(kernel, tier 0) to services/imports/ (workflows and search, tier 3)",
      "services/imports <-> services/vault: folders of services, with their subfolders, include each other "
      '(src/services/imports/common/csv_table.h:2 #include "services/vault/keys/entry.h"; '
      'src/services/vault/keys/backup_key.h:2 #include "services/imports/entry.h")']),
    ("a loop of one tier is told once, as the subsystems' loop",
     {"src/services/vault/entry.h": '#pragma once\n#include "services/backup/entry.h"\n',
      "src/services/backup/backup_settings_store.h": '#pragma once\n#include "services/vault/entry.h"\n'},
     ["services/backup <-> services/vault: subsystems of one tier include each other "
      '(src/services/backup/backup_settings_store.h:2 #include "services/vault/entry.h"; '
      'src/services/vault/entry.h:2 #include "services/backup/entry.h")']),
    ("includes inside one folder's subfolders draw no loop",
     {"src/services/imports/common/csv_table.h": '#pragma once\n#include "services/imports/entry.h"\n'}, []),
    ("a folder of services no tier claims is reported",
     {"src/services/extras/helper.h": '#pragma once\n'},
     ["src/services/extras/helper.h: no tier for this folder: add it to SERVICE_TIERS in check_include_floors.py"]),
    ("lower floors including a service are told only that they go up",
     {"src/logging/sink.cpp": '#include "services/vault/unlock.cpp"\n'},
     ['src/logging/sink.cpp:1: #include "services/vault/unlock.cpp" goes up from logging (floor 2) '
      "to services (floor 3)"]),
]


def write_tree(root, files):
    for rel, text in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)


def run_check(root):
    out = io.StringIO()
    with contextlib.redirect_stdout(out):
        status = check_include_floors.main(["--root", root])
    return status, out.getvalue().splitlines()


class IncludeFloorsTest(unittest.TestCase):
    def test_cases(self):
        for name, extra, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, {**BASE, **extra})
                status, lines = run_check(root)
                self.assertEqual(lines[:-1], expected)
                self.assertEqual(status, 1 if expected else 0)
                self.assertTrue(lines[-1].startswith("include floors: "), lines[-1])

    def test_service_cases(self):
        for name, extra, expected in SERVICE_CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                write_tree(root, {**BASE, **SERVICES_BASE, **extra})
                status, lines = run_check(root)
                self.assertEqual(lines[:-1], expected)
                self.assertEqual(status, 1 if expected else 0)

    def test_every_subsystem_of_the_tier_table_is_in_order(self):
        levels = [level for _, _, level in check_include_floors.SERVICE_TIERS]
        self.assertEqual(levels, sorted(levels))
        names = {}
        for folder, name, level in check_include_floors.SERVICE_TIERS:
            self.assertTrue(folder.endswith("/"), folder)
            self.assertEqual(names.setdefault(name, level), level, name)

    def test_a_tree_without_src_is_refused(self):
        with tempfile.TemporaryDirectory() as root:
            err = io.StringIO()
            with contextlib.redirect_stderr(err), contextlib.redirect_stdout(io.StringIO()):
                self.assertEqual(check_include_floors.main(["--root", root]), 2)
            self.assertIn("no src/", err.getvalue())

    def test_every_floor_of_the_table_is_in_order(self):
        # One table, read top to bottom: a floor never goes back down.
        levels = [level for _, _, level in check_include_floors.FLOORS]
        self.assertEqual(levels, sorted(levels))
        names = {}
        for _, name, level in check_include_floors.FLOORS:
            self.assertEqual(names.setdefault(name, level), level, name)


if __name__ == "__main__":
    unittest.main()
