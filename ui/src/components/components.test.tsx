import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { i18n } from "../i18n";
import { avatarColor } from "./avatarColor";
import { BoundedNumberField } from "./BoundedNumberField";
import { ConfirmDialog } from "./ConfirmDialog";
import { ErrorBoundary } from "../layout/ErrorBoundary";
import { formatDate, formatDateMedium, formatDelta, formatMinorAmount, formatMoney, formatPercent, formatTime, parseDate } from "./format";
import { limits, maxAmount, sanitizePostalCode } from "./limits";
import { Modal } from "./Modal";
import { SegmentedChoice } from "./SegmentedChoice";

afterEach(async () => {
  await i18n.changeLanguage("fr");
});

// Intl output uses narrow and plain no-break spaces; compare on ordinary ones.
const spaces = (text: string) => text.replace(/[\u00a0\u202f]/g, " ");

describe("limits", () => {
  it("keep only the first five digits of a pasted postal code", () => {
    expect(sanitizePostalCode(" 75 0a1-2 34")).toBe("75012");
    expect(sanitizePostalCode("abc")).toBe("");
  });

  it("stop a name field at its limit", async () => {
    render(<input aria-label="nom" maxLength={limits.patientName} />);
    const field = screen.getByLabelText("nom") as HTMLInputElement;
    await userEvent.type(field, "x".repeat(limits.patientName + 5));
    expect(field.value).toHaveLength(100);
  });

  it("allow larger amounts for MGA only", () => {
    expect([maxAmount("EUR"), maxAmount("chf"), maxAmount("MGA")]).toEqual([1000, 1000, 5_000_000]);
  });
});

describe("BoundedNumberField", () => {
  function Field({ onChange }: { onChange: (v: number) => void }) {
    const [value, setValue] = useState<number>(4);
    return (
      <BoundedNumberField
        aria-label="séances"
        value={value}
        min={limits.mutuelleSessions.min}
        max={limits.mutuelleSessions.max}
        onChange={(v) => {
          setValue(v);
          onChange(v);
        }}
      />
    );
  }

  it.each([
    ["15", 12],
    ["-3", 0],
    ["7", 7],
  ])("reports a typed %s as %d", (typed, reported) => {
    const onChange = vi.fn();
    render(<Field onChange={onChange} />);
    fireEvent.change(screen.getByLabelText("séances"), { target: { value: typed } });
    expect(onChange).toHaveBeenLastCalledWith(reported);
    expect((screen.getByLabelText("séances") as HTMLInputElement).value).toBe(String(reported));
  });

  it("changes nothing when emptied", () => {
    const onChange = vi.fn();
    render(<Field onChange={onChange} />);
    fireEvent.change(screen.getByLabelText("séances"), { target: { value: "" } });
    expect(onChange).not.toHaveBeenCalled();
  });
});

describe("SegmentedChoice", () => {
  function Choice({ initial, onChange = () => {} }: { initial: string; onChange?: (v: string) => void }) {
    const [value, setValue] = useState(initial);
    return (
      <SegmentedChoice
        label="Choix"
        value={value}
        onChange={(v) => {
          setValue(v);
          onChange(v);
        }}
        options={[
          { value: "a", label: "A" },
          { value: "b", label: "B", disabled: true },
          { value: "c", label: "C" },
          { value: "d", label: "D" },
        ]}
      />
    );
  }
  const checked = () => screen.getAllByRole("radio").find((r) => r.getAttribute("aria-checked") === "true")?.textContent;

  it("wraps around with the arrows and skips disabled options", () => {
    render(<Choice initial="d" />);
    fireEvent.keyDown(screen.getByRole("radio", { name: "D" }), { key: "ArrowRight" });
    expect(checked()).toBe("A");
    expect(document.activeElement?.textContent).toBe("A");
    fireEvent.keyDown(screen.getByRole("radio", { name: "A" }), { key: "ArrowDown" });
    expect(checked()).toBe("C");
    fireEvent.keyDown(screen.getByRole("radio", { name: "C" }), { key: "ArrowUp" });
    expect(checked()).toBe("A");
    fireEvent.keyDown(screen.getByRole("radio", { name: "A" }), { key: "ArrowLeft" });
    expect(checked()).toBe("D");
    fireEvent.keyDown(screen.getByRole("radio", { name: "D" }), { key: "Home" });
    expect(checked()).toBe("A");
    fireEvent.keyDown(screen.getByRole("radio", { name: "A" }), { key: "End" });
    expect(checked()).toBe("D");
  });

  it("keeps only the selected option in the tab order and ignores disabled clicks", () => {
    const onChange = vi.fn();
    render(<Choice initial="c" onChange={onChange} />);
    expect(screen.getAllByRole("radio").map((r) => r.tabIndex)).toEqual([-1, -1, 0, -1]);
    fireEvent.click(screen.getByRole("radio", { name: "B" }));
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("radio", { name: "A" }));
    expect(onChange).toHaveBeenCalledWith("a");
    expect(screen.getByRole("radiogroup", { name: "Choix" })).toBeTruthy();
  });

  it("puts the first enabled option in the tab order when nothing is selected", () => {
    render(<SegmentedChoice label="x" value={null} onChange={() => {}} options={[{ value: "a", label: "A", disabled: true }, { value: "b", label: "B" }]} />);
    expect(screen.getAllByRole("radio").map((r) => r.tabIndex)).toEqual([-1, 0]);
  });
});

describe("dialogs", () => {
  it("a confirmation dialog closed with Escape runs the cancel callback", async () => {
    const onCancel = vi.fn();
    const onConfirm = vi.fn();
    render(<ConfirmDialog open title="Supprimer ?" description="Irréversible" confirmLabel="Supprimer" cancelLabel="Annuler" onConfirm={onConfirm} onCancel={onCancel} variant="destructive" />);
    await userEvent.keyboard("{Escape}");
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it("disables both buttons while confirming", () => {
    render(<ConfirmDialog open title="T" description="D" confirmLabel="OK" cancelLabel="Non" onConfirm={() => {}} onCancel={() => {}} confirming />);
    expect((screen.getByRole("button", { name: "OK" }) as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Non" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("a modal without description gives a hidden one and a translated close label", async () => {
    const onClose = vi.fn();
    render(<Modal open title="Titre" onClose={onClose}>corps</Modal>);
    const dialog = screen.getByRole("dialog");
    expect(dialog.getAttribute("aria-describedby")).toBeTruthy();
    expect(document.getElementById(dialog.getAttribute("aria-describedby")!)?.textContent).toBe("Contenu de la fenêtre");
    await userEvent.click(screen.getByRole("button", { name: "Fermer" }));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("a sheet can hide its close button and submits as one form", async () => {
    const onSubmit = vi.fn();
    render(
      <Modal open title="Panneau" variant="sheet" hideClose onClose={() => {}} onSubmit={onSubmit} footer={<button type="submit">Envoyer</button>}>
        <input aria-label="champ" />
      </Modal>,
    );
    expect(screen.queryByRole("button", { name: "Fermer" })).toBeNull();
    expect(screen.getByRole("dialog").dataset.variant).toBe("sheet");
    await userEvent.click(screen.getByRole("button", { name: "Envoyer" }));
    expect(onSubmit).toHaveBeenCalledTimes(1);
  });
});

describe("ErrorBoundary", () => {
  it("replaces a failing screen with the reload card", async () => {
    const Broken = () => {
      throw new Error("boom");
    };
    const onReload = vi.fn();
    vi.spyOn(console, "error").mockImplementation(() => {});
    render(
      <ErrorBoundary onReload={onReload}>
        <Broken />
      </ErrorBoundary>,
    );
    expect(screen.getByRole("heading").textContent).toBe("Une erreur inattendue est survenue");
    await userEvent.click(screen.getByRole("button", { name: "Recharger" }));
    expect(onReload).toHaveBeenCalledTimes(1);
    vi.restoreAllMocks();
  });
});

describe("avatarColor", () => {
  // The hash kept to 32 signed bits, computed with big integers.
  const reference = (name: string) => {
    let h = 5381n;
    for (const ch of name) for (let i = 0; i < ch.length; i++) h = BigInt.asIntN(32, h * 33n + BigInt(ch.charCodeAt(i)));
    const index = Number((h < 0n ? -h : h) % 4n);
    return ["teal", "orange", "pink", "purple"][index];
  };

  it("hashes short names by hand", () => {
    // 5381 % 4 = 1; 5381 * 33 + 65 = 177638, % 4 = 2; 177638 * 33 + 66 = 5862120, % 4 = 0.
    expect([avatarColor(""), avatarColor("A"), avatarColor("AB")]).toEqual(["orange", "pink", "teal"]);
  });

  it("keeps long names to 32 bits", () => {
    for (const name of ["Bérénice Lefèvre-Dubois", "x".repeat(200), "Zoé"]) expect(avatarColor(name)).toBe(reference(name));
  });
});

describe("formatting", () => {
  it("formats money for the regional formats", async () => {
    expect(spaces(formatMoney(1234.5, "EUR"))).toBe("1 234,50 €");
    expect(spaces(formatMoney(null))).toBe("—");
    await act(() => i18n.changeLanguage("en"));
    expect(formatMoney(1234.5, "EUR")).toBe("€1,234.50");
  });

  it("shows minor units with the currency's decimals and refuses fractions", () => {
    expect(spaces(formatMinorAmount(123450, "EUR"))).toBe("1 234,50 €");
    expect(spaces(formatMinorAmount(5000, "MGA"))).toMatch(/^5 000\s?MGA$|^5 000 Ar$/);
    expect(formatMinorAmount(undefined)).toBe("—");
    expect(() => formatMinorAmount(12.5)).toThrow("amountMinor must be an integer, got 12.5");
  });

  it("formats percentages and signed deltas", async () => {
    await act(() => i18n.changeLanguage("en"));
    expect(formatPercent(12)).toBe("12.0");
    expect(formatDelta(3.46)).toBe("+3.5%");
    expect(formatDelta(-2)).toBe("-2%");
    expect(formatDelta(0)).toBe("0%");
    expect(formatDelta(5, false)).toBe("+5");
  });

  it("reads the date forms the screens send", () => {
    expect(parseDate("2026-01-05T14h30")?.getHours()).toBe(14);
    expect(parseDate("2026-01-05")?.getHours()).toBe(0);
    expect(parseDate("2026-01-05 09:15")?.getMinutes()).toBe(15);
    expect(parseDate("2026-02-30")).toBeNull();
    expect(formatDate("2026-01-05")).toBe("05/01/2026");
    expect(formatTime("2026-01-05T14h30")).toBe("14:30");
    expect(formatDate("pas une date")).toBe("");
    expect(formatDateMedium("")).toBe("—");
    expect(formatDateMedium("2026-03-02T10h00")).toBe("2 mars 2026");
  });
});
