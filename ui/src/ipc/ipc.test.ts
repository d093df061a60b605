import { afterEach, describe, expect, it } from "vitest";
import { installBridge, removeBridge } from "../test/bridge";
import type { CreatePatientInput } from "./records";
import {
  buildSessionListQuery,
  CommandError,
  conceptsApi,
  invokeCommand,
  listen,
  normalizeCommandError,
  openDialog,
  parseNumericId,
  patientsApi,
  queryKeys,
  rawInvoke,
  readAppVersion,
  sessionsApi,
  toCommandError,
} from ".";

afterEach(removeBridge);

describe("normalizeCommandError", () => {
  it.each([
    ["a mapped validation text", { ValidationError: "tariff must be active" }, "sessions.error.tariff_inactive"],
    ["an unmapped validation text", { ValidationError: "[email] invalid address" }, "[email] invalid address"],
    ["a validation text of another case", { ValidationError: "Tariff must be active" }, "Tariff must be active"],
    ["NotFound whatever its text", { NotFound: "patient 12" }, "error.not_found"],
    ["NotFound with no text", { NotFound: null }, "error.not_found"],
    ["another kind", { Unauthorized: "locked" }, "locked"],
    ["the first non-empty text in key order", { a: 3, b: "", c: "second", d: "third" }, "second"],
    ["an object with only an empty text", { Internal: "" }, "Unknown error"],
    ["a plain text", "Command nope not found", "Command nope not found"],
    ["an empty text", "", "Unknown error"],
    ["null", null, "Unknown error"],
    ["undefined", undefined, "Unknown error"],
    ["a number", 42, "Unknown error"],
  ])("%s", (_label, value, expected) => {
    expect(normalizeCommandError(value)).toBe(expected);
  });

  it("ignores a ValidationError that is not text and carries on", () => {
    expect(normalizeCommandError({ ValidationError: 7, NotFound: "x" })).toBe("error.not_found");
  });
});

describe("toCommandError", () => {
  it("keeps the raw value beside the message", () => {
    const raw = { Unauthorized: "session expired" };
    const error = toCommandError(raw);
    expect(error).toBeInstanceOf(CommandError);
    expect([error.name, error.message, error.raw, error.kind]).toEqual(["CommandError", "session expired", raw, "Unauthorized"]);
    const text = toCommandError("plain failure");
    expect([text.message, text.raw, text.kind]).toEqual(["plain failure", "plain failure", undefined]);
  });

  it("takes an error value's own message", () => {
    const cause = new TypeError("bad");
    const error = toCommandError(cause);
    expect([error.message, error.raw]).toEqual(["bad", cause]);
  });
});

describe("invokeCommand", () => {
  it("passes the name and arguments unchanged and answers the result", async () => {
    const bridge = installBridge({ get_patient: (args) => ({ id: args?.id }) });
    await expect(invokeCommand("get_patient", { id: 4 })).resolves.toEqual({ id: 4 });
    await invokeCommand("get_all_patients");
    expect(bridge.calls).toEqual([
      ["get_patient", { id: 4 }],
      ["get_all_patients", undefined],
    ]);
  });

  it("throws a CommandError for every rejection, once, without retry", async () => {
    const bridge = installBridge({ delete_patient: () => Promise.reject({ NotFound: "gone" }) });
    const error = await invokeCommand("delete_patient", { id: 1 }).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(CommandError);
    expect((error as CommandError).message).toBe("error.not_found");
    expect(bridge.calls).toHaveLength(1);
  });

  it("fails with a CommandError outside the desktop shell", async () => {
    const error = await invokeCommand("get_all_patients").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(CommandError);
    expect((error as CommandError).raw).toBeInstanceOf(Error);
  });
});

describe("parseNumericId", () => {
  it.each([
    ["12", 12],
    ["  7", 7],
    ["+3", 3],
    ["-5", -5],
    ["12abc", 12],
    ["007", 7],
  ])("reads %s as %d", (text, value) => {
    expect(parseNumericId(text)).toBe(value);
  });

  it.each(["new", "", "abc12", "+", " - 1", "99999999999999999999"])("refuses %j", (text) => {
    expect(() => parseNumericId(text)).toThrow(new TypeError(`Invalid numeric id: ${text}`));
  });
});

describe("command groups", () => {
  it("parse identifiers and send camelCase keys around snake_case records", async () => {
    const bridge = installBridge();
    await patientsApi.get("42");
    await patientsApi.update("9", { first_name: "x" } as CreatePatientInput);
    await sessionsApi.updateSessionNote("3", "texte");
    await sessionsApi.bulkUpdateTariff(["1", 2], null);
    expect(bridge.calls).toEqual([
      ["get_patient", { id: 42 }],
      ["update_patient", { input: { first_name: "x", id: 9 } }],
      ["update_session_note", { input: { session_id: 3, content_raw: "texte" } }],
      ["bulk_update_sessions_tariff", { sessionIds: [1, 2], tariffId: null }],
    ]);
  });

  it("send the concept commands their ids as decimal texts, which the backend reads in place of numbers", async () => {
    const bridge = installBridge({ list_patient_concepts: () => [], get_concept_mentions: () => [] });
    await conceptsApi.listPatientConcepts(7);
    await conceptsApi.listPatientConcepts("007");
    await conceptsApi.getMentions(7, "12");
    await conceptsApi.getMentions("7", 12, null);
    expect(bridge.calls).toEqual([
      ["list_patient_concepts", { patientId: "7" }],
      ["list_patient_concepts", { patientId: "7" }],
      ["get_concept_mentions", { patientId: "7", conceptId: "12", limit: 50 }],
      ["get_concept_mentions", { patientId: "7", conceptId: "12", limit: null }],
    ]);
    expect(() => conceptsApi.getMentions(7, "person")).toThrow("Invalid numeric id: person");
    // What the shell answers a number, as the test bridge answers it too.
    await expect(rawInvoke("get_concept_mentions", { patientId: "7", conceptId: 12, limit: 50 })).rejects.toBe(
      "invalid args `conceptId` for command `get_concept_mentions`: invalid type: integer `12`, expected a string",
    );
  });

  it("refuse a route word as an identifier before calling", async () => {
    const bridge = installBridge();
    expect(() => patientsApi.get("new")).toThrow("Invalid numeric id: new");
    expect(bridge.calls).toEqual([]);
  });

  it("build the session list query from the screen state", () => {
    const query = buildSessionListQuery({
      page: 2,
      pageSize: 25,
      sortBy: "date",
      sortOrder: "desc",
      filters: { modality: "", status: "done", dateFrom: "2026-01-05", dateTo: "2026-01-31", search: "  dup  ", hasRemainingMutuelleSlots: "no", billingStatus: "unbilled" },
      fixedBillingStatus: "billed",
      fixedPatientId: "17",
    });
    expect(query).toEqual({
      page: 2,
      page_size: 25,
      sort_by: "date",
      sort_order: "desc",
      modality: null,
      status: "done",
      payment_status: null,
      email_status: null,
      billing_status: "billed",
      date_from: "2026-01-05T00:00:00.000Z",
      date_to: "2026-01-31T23:59:59.999Z",
      search: "dup",
      has_mutuelle: null,
      has_remaining_mutuelle_slots: null,
      patient_id: 17,
    });
    const open = buildSessionListQuery({ page: 1, pageSize: 10, sortBy: "date", sortOrder: "asc", filters: { search: "   ", hasRemainingMutuelleSlots: "yes", billingStatus: "unbilled" } });
    expect([open.search, open.has_remaining_mutuelle_slots, open.billing_status, open.date_from, open.patient_id]).toEqual([null, true, "unbilled", null, null]);
  });
});

describe("query keys", () => {
  it("nest under their prefixes and fill absent values with null", () => {
    expect(queryKeys.sessions.list({ a: 1 }, "date", "asc", 1)).toEqual(["sessions", "list", { a: 1 }, "date", "asc", 1, null, null]);
    expect(queryKeys.patients.list()).toEqual(["patients", "list", ""]);
    expect(queryKeys.patientBilling.summary(3)).toEqual(["patient", 3, "billing", "summary"]);
    expect(queryKeys.security.recoveryStatus).toEqual(["recovery_status"]);
    expect(queryKeys.calendarConflicts.list(false)).toEqual(["calendar-conflicts", false]);
  });
});

describe("shell primitives", () => {
  it("answer the defaults outside the desktop shell", async () => {
    expect(await readAppVersion()).toBe("0.0.0");
    const unlisten = await listen("database://unlocked", () => {});
    await expect(unlisten()).resolves.toBeUndefined();
  });

  it("read the version, and 0.0.0 when the shell fails", async () => {
    installBridge({ "plugin:app|version": () => "0.3.2" });
    expect(await readAppVersion()).toBe("0.3.2");
    installBridge({ "plugin:app|version": () => Promise.reject("nope") });
    expect(await readAppVersion()).toBe("0.0.0");
  });

  it("deliver events until the subscription ends", async () => {
    const bridge = installBridge();
    const seen: unknown[] = [];
    const unlisten = await listen("menu://check-updates", (e) => seen.push(e.payload));
    bridge.emit("menu://check-updates", { source: "menu" });
    await unlisten();
    bridge.emit("menu://check-updates", { source: "menu" });
    expect(seen).toEqual([{ source: "menu" }]);
  });

  it("register the handler through the raw bridge when it has no listen helper", async () => {
    const calls: Array<[string, unknown]> = [];
    const callbacks = new Map<number, (v: unknown) => void>();
    window.__TOLVAREK__ = {
      invoke: (cmd, args) => {
        calls.push([cmd, args]);
        return Promise.resolve(cmd === "plugin:event|listen" ? 77 : null);
      },
      registerCallback: (fn) => (callbacks.set(5, fn), 5),
      unregisterCallback: (id) => void callbacks.delete(id),
    };
    const unlisten = await listen("a://b", () => {});
    expect(callbacks.size).toBe(1);
    await unlisten();
    await unlisten();
    expect(callbacks.size).toBe(0);
    expect(calls).toEqual([
      ["plugin:event|listen", { event: "a://b", target: { kind: "Any" }, handler: 5 }],
      ["plugin:event|unlisten", { event: "a://b", eventId: 77 }],
    ]);
  });

  it("send dialog options frozen", async () => {
    const bridge = installBridge({ "plugin:dialog|open": () => null });
    await openDialog({ multiple: false, filters: [{ name: "CSV", extensions: ["csv"] }] });
    const options = bridge.calls[0][1]?.options as Record<string, unknown>;
    expect(Object.isFrozen(options)).toBe(true);
    expect(options).toEqual({ multiple: false, filters: [{ name: "CSV", extensions: ["csv"] }] });
  });
});
