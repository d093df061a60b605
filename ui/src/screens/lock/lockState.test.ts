import { describe, expect, it } from "vitest";
import { initialLockModel, lockReducer, toDatabaseState, type LockAction, type LockModel, type LockState } from "./lockState";

const run = (actions: LockAction[], from: LockModel = initialLockModel) => actions.reduce(lockReducer, from);
const showing = (state: LockState, extra: Partial<LockModel> = {}): LockModel => ({ ...initialLockModel, ...extra, state });
const typed = (password: string, confirm = ""): LockAction[] => [
  { type: "typed", field: "password", value: password },
  { type: "typed", field: "confirm", value: confirm },
];

describe("the vault's state as the check answers it", () => {
  it.each<[unknown, string]>([
    ["first_run", "first_run"],
    ["corrupted", "corrupted"],
    ["vault_missing", "vault_missing"],
    ["inconsistent", "inconsistent"],
    ["ready", "ready"],
    ["something_new", "ready"],
    [null, "ready"],
  ])("reads %j as %s", (answer, state) => expect(toDatabaseState(answer)).toBe(state));
});

describe("the lock screen's states", () => {
  it("starts idle on the unlock form, with nothing typed and no check answered", () => {
    expect(initialLockModel).toEqual({
      state: { view: "form", vault: "ready", recovery: null },
      password: "",
      confirm: "",
      error: null,
      checking: false,
      checks: 0,
      submitting: false,
      unlocking: false,
      attempts: 0,
      resetOpen: false,
      resetting: false,
    });
    expect(run([{ type: "check_started" }])).toMatchObject({ checking: true, checks: 0 });
  });

  it.each<[string, LockState]>([
    ["first_run", { view: "form", vault: "first_run", recovery: null }],
    ["ready", { view: "form", vault: "ready", recovery: null }],
    ["corrupted", { view: "trouble", trouble: "corrupted", vault: "corrupted" }],
    ["vault_missing", { view: "trouble", trouble: "vault_missing", vault: "vault_missing" }],
    ["inconsistent", { view: "inconsistent" }],
  ])("a check answering %s shows that", (vault, state) => {
    const checked = run([{ type: "check_started" }, { type: "checked", vault: vault as "ready" }]);
    expect(checked.state).toEqual(state);
    expect(checked).toMatchObject({ checking: false, checks: 1 });
  });

  it("keeps the recovery step through a check that leaves the form up, and drops it for another view", () => {
    const recovering = run([{ type: "recovery", stage: "reset" }]);
    expect(run([{ type: "checked", vault: "ready" }], recovering).state).toEqual({ view: "form", vault: "ready", recovery: "reset" });
    const afterTrouble = run([{ type: "checked", vault: "corrupted" }, { type: "checked", vault: "ready" }], recovering);
    expect(afterTrouble.state).toEqual({ view: "form", vault: "ready", recovery: null });
  });

  it("shows a failed check with its text, and keeps the last refusal", () => {
    const failed = run([{ type: "refused", error: "wrong", keepPassword: true }, { type: "check_started" }, { type: "check_failed", message: "no answer" }]);
    expect(failed.state).toEqual({ view: "check_failed", message: "no answer" });
    expect(failed).toMatchObject({ checking: false, checks: 1, error: "wrong" });
  });

  it("starts each opening without passwords, refusal or recovery step, on the view it had", () => {
    const before = run([...typed("secret", "secret"), { type: "refused", error: "wrong", keepPassword: true }, { type: "recovery", stage: "code" }]);
    expect(run([{ type: "opened" }], before)).toEqual({ ...initialLockModel, attempts: before.attempts });
    const trouble = showing({ view: "trouble", trouble: "key_file", vault: "ready" }, { error: "old" });
    expect(run([{ type: "opened" }], trouble)).toEqual({ ...trouble, error: null });
  });

  it("counts each attempt, and says whether an existing vault is being opened", () => {
    const started = run([...typed("secret"), { type: "refused", error: "old", keepPassword: true }, { type: "submit_started", unlocking: true }]);
    expect(started).toMatchObject({ error: null, submitting: true, unlocking: true, attempts: 0 });
    expect(run([{ type: "submit_started", unlocking: false }]).unlocking).toBe(false);
    expect(run([{ type: "submit_ended" }], started)).toMatchObject({ submitting: false, unlocking: false, attempts: 1 });
  });

  it.each<[string, boolean, string, string]>([
    ["a wrong password clears what was typed", false, "", ""],
    ["a failed migration keeps it, to try again", true, "secret", "secret2"],
  ])("%s", (_name, keepPassword, password, confirm) => {
    const refused = run([...typed("secret", "secret2"), { type: "refused", error: "no", keepPassword }]);
    expect(refused).toMatchObject({ error: "no", password, confirm });
  });

  it.each<[string, LockState, string]>([
    ["an existing vault", { view: "form", vault: "ready", recovery: null }, "ready"],
    ["a vault tried in spite of its disagreement", { view: "form", vault: "inconsistent", recovery: null }, "inconsistent"],
    ["a vault just created", { view: "form", vault: "first_run", recovery: null }, "first_run"],
  ])("shows the files' damage found opening %s, without the password", (_name, state, vault) => {
    const damaged = run([...typed("secret", "secret"), { type: "damaged", trouble: "key_file" }], showing(state));
    expect(damaged.state).toEqual({ view: "trouble", trouble: "key_file", vault });
    expect(damaged).toMatchObject({ password: "", confirm: "" });
  });

  it("takes damage only from an unlock of the form", () => {
    const failed = showing({ view: "check_failed", message: null }, { password: "x" });
    expect(run([{ type: "damaged", trouble: "vault_file" }], failed)).toBe(failed);
  });

  it("tries the password of a disagreeing vault only once asked, and only from that view", () => {
    const inconsistent = showing({ view: "inconsistent" });
    expect(run([{ type: "try_anyway" }], inconsistent).state).toEqual({ view: "form", vault: "inconsistent", recovery: null });
    const failed = showing({ view: "check_failed", message: null });
    expect(run([{ type: "try_anyway" }], failed)).toBe(failed);
  });

  it("switches to the recovery code and back only on the form", () => {
    expect(run([{ type: "recovery", stage: "code" }]).state).toEqual({ view: "form", vault: "ready", recovery: "code" });
    expect(run([{ type: "recovery", stage: "code" }, { type: "recovery", stage: null }]).state).toEqual(initialLockModel.state);
    const trouble = showing({ view: "trouble", trouble: "corrupted", vault: "corrupted" });
    expect(run([{ type: "recovery", stage: "code" }], trouble)).toBe(trouble);
  });

  it("creates a new vault after a reset, with nothing typed or refused left", () => {
    const trouble = showing({ view: "trouble", trouble: "corrupted", vault: "corrupted" }, { error: "old", password: "x", confirm: "y" });
    const asked = run([{ type: "reset_asked", open: true }, { type: "reset_started" }], trouble);
    expect(asked).toMatchObject({ resetOpen: true, resetting: true });
    expect(run([{ type: "reset_done" }], asked)).toEqual({ ...initialLockModel, state: { view: "form", vault: "first_run", recovery: null } });
  });

  it("keeps the view after a refused reset, closing its question and telling why", () => {
    const trouble = showing({ view: "inconsistent" }, { resetOpen: true, resetting: true, password: "x" });
    expect(run([{ type: "reset_failed", error: "locked" }], trouble)).toEqual({ ...trouble, resetOpen: false, resetting: false, error: "locked" });
    expect(run([{ type: "reset_asked", open: false }], { ...trouble, resetting: false }).resetOpen).toBe(false);
  });

  it("unlocks with what was typed cleared", () => {
    expect(run([...typed("secret", "secret"), { type: "unlocked" }])).toMatchObject({ password: "", confirm: "" });
  });
});
