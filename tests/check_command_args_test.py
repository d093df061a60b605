#!/usr/bin/env python3
"""Checks the catalog-keys check on small fixture trees: each case is a command module and what it must report."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_command_args  # noqa: E402

CATALOG = """const CommandSpec kCatalog[] = {
    {"get_patient", {"id"}, R::Async, F::Object, O::Patients},
    {"list_sessions_in_range", {"from", "to"}, R::Async, F::Object, O::Sessions, true},
    {"upload_portal_invoice",
     {"patientId", "pdfPath"},
     R::Async,
     F::Object,
     O::Portal},
    {"lock_database", {}, R::Async, F::Text, O::Vault},
};
"""


def module(body, registrations):
    return (
        "namespace {\n"
        + body
        + "\n}  // namespace\n\nvoid register_x_commands(CommandRegistry& registry) {\n"
        + "".join(f"  registry.add({r});\n" for r in registrations)
        + "}\n"
    )


CASES = [
    (
        "listed keys, a helper and a multi-line row",
        module(
            """CommandReply get_patient(CommandContext& ctx) {
  const auto id = ctx.args.required<std::int64_t>("id");
  return encode(Checked<int>(id));
}

// "to" read by a helper of the file, with a nested template argument.
std::optional<std::vector<std::string>> upper(const CommandArgs& args) { return args.optional<std::vector<std::string>>("to"); }

CommandReply in_range(CommandContext& ctx) {
  auto from = ctx.args.required<std::string>("from");
  return encode(upper(ctx.args));
}

CommandReply upload(CommandContext& ctx) {
  if (ctx.args.optional<std::string>("pdfPath")) { return {}; }
  return encode(ctx.args.required<std::int64_t>("patientId"));
}""",
            ['"get_patient", get_patient', '"list_sessions_in_range", in_range', '"upload_portal_invoice", upload'],
        ),
        [],
    ),
    (
        "an unlisted key in the handler",
        module(
            """CommandReply get_patient(CommandContext& ctx) {
  const auto id = ctx.args.required<std::int64_t>("id");
  const auto extra = ctx.args.optional<bool>("withNotes");
  return {};
}""",
            ['"get_patient", get_patient'],
        ),
        ["src/commands/x.cpp: get_patient: reads `withNotes`, which its catalog row does not list"],
    ),
    (
        "an unlisted key two calls down",
        module(
            """bool deep(const CommandArgs& args) { return args.required<bool>("force"); }
bool middle(const CommandArgs& args) { return deep(args); }
CommandReply lock(CommandContext& ctx) {
  if (middle(ctx.args)) return {};
  return {};
}""",
            ['"lock_database", lock'],
        ),
        ["src/commands/x.cpp: lock_database: reads `force`, which its catalog row does not list"],
    ),
    (
        "a key of another command's row, read in a lambda written in place",
        module("", ['"lock_database", [](CommandContext& ctx) {\n    (void)ctx.args.required<std::string>("id");\n    return CommandReply{};\n  }']),
        ["src/commands/x.cpp: lock_database: reads `id`, which its catalog row does not list"],
    ),
    (
        "a key that is not a literal",
        module(
            """CommandReply get_patient(CommandContext& ctx) {
  const char* key = "id";
  return encode(ctx.args.required<std::int64_t>(key));
}""",
            ['"get_patient", get_patient'],
        ),
        ["src/commands/x.cpp: get_patient: reads a key that is not a literal: (key)"],
    ),
    (
        "a handler from elsewhere, and a name outside the catalog",
        module("", ['"get_patient", other::get_patient', '"get_patients", get_patient']),
        [
            "src/commands/x.cpp: get_patient: its handler is not a function of this file nor a lambda written here",
            "src/commands/x.cpp: get_patients: not in the catalog",
        ],
    ),
]


class CommandArgsCheck(unittest.TestCase):
    def test_cases(self):
        for name, text, expected in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as root:
                commands = os.path.join(root, "src", "commands")
                os.makedirs(commands)
                with open(os.path.join(commands, "command_catalog.cpp"), "w", encoding="utf-8") as f:
                    f.write(CATALOG)
                with open(os.path.join(commands, "x.cpp"), "w", encoding="utf-8") as f:
                    f.write(text)
                self.assertEqual(check_command_args.check(root), expected)

    def test_reads_the_real_catalog(self):
        root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
        with open(os.path.join(root, "src", "commands", "command_catalog.cpp"), encoding="utf-8") as f:
            rows = check_command_args.catalog_rows(f.read())
        self.assertEqual(len(rows), 165)
        self.assertEqual(rows["upload_portal_invoice"],
                         ["patientId", "pdfPath", "invoiceRef", "amountMinor", "currency", "sessionDate"])
        self.assertEqual(rows["lock_database"], [])
        self.assertEqual(rows["open_vault_folder"], [])


if __name__ == "__main__":
    unittest.main()
