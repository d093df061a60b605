import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it, vi } from "vitest";
import { FormField } from "./FormField";
import { SearchField } from "./SearchField";
import { Tabs } from "./Tabs";
import { Select, TextArea, TextInput } from "./TextInput";

describe("text controls", () => {
  it.each([
    ["text input", (error?: string) => <FormField label="Nom" error={error}>{(c) => <TextInput {...c} />}</FormField>],
    ["text area", (error?: string) => <FormField label="Nom" error={error}>{(c) => <TextArea {...c} />}</FormField>],
    [
      "select",
      (error?: string) => (
        <FormField label="Nom" error={error}>
          {(c) => (
            <Select {...c}>
              <option value="a">A</option>
            </Select>
          )}
        </FormField>
      ),
    ],
  ])("the %s wears the field look and shows its field's error state", (_, field) => {
    const { rerender } = render(field());
    const control = screen.getByLabelText("Nom");
    expect(control.classList.contains("tv-input")).toBe(true);
    expect(control.getAttribute("aria-invalid")).toBeNull();
    rerender(field("Obligatoire."));
    expect(screen.getByLabelText("Nom").getAttribute("aria-invalid")).toBe("true");
  });

  it("keeps the screen's own class and the invalid flag given directly", () => {
    render(<TextInput aria-label="Montant" className="tv-money" invalid />);
    const input = screen.getByLabelText("Montant");
    expect(input.className).toBe("tv-input tv-money");
    expect(input.getAttribute("aria-invalid")).toBe("true");
  });

  it("passes the chosen option to the screen", async () => {
    const onChange = vi.fn();
    render(
      <Select aria-label="Statut" defaultValue="a" onChange={(e) => onChange(e.target.value)}>
        <option value="a">A</option>
        <option value="b">B</option>
      </Select>,
    );
    await userEvent.selectOptions(screen.getByLabelText("Statut"), "b");
    expect(onChange).toHaveBeenCalledWith("b");
  });
});

describe("search field", () => {
  it("is a labelled search box that reports what is typed", async () => {
    function Box() {
      const [value, setValue] = useState("");
      return (
        <>
          <SearchField label="Rechercher un patient" value={value} onValueChange={setValue} maxLength={5} />
          <output>{value}</output>
        </>
      );
    }
    render(<Box />);
    const box = screen.getByRole("searchbox", { name: "Rechercher un patient" });
    expect(box.getAttribute("placeholder")).toBe("Rechercher un patient");
    await userEvent.type(box, "Aubert");
    expect(screen.getByRole("status").textContent).toBe("Auber");
  });
});

describe("tabs", () => {
  const items = [
    { value: "a", label: "Premier" },
    { value: "b", label: "Deuxième" },
    { value: "c", label: "Troisième" },
  ] as const;

  function Panel({ refuse }: { refuse?: string }) {
    const [value, setValue] = useState<"a" | "b" | "c">("a");
    return (
      <Tabs
        label="Sections"
        items={items}
        value={value}
        onSelect={(next) => next !== refuse && setValue(next)}
        tabId={(v) => `tab-${v}`}
        panelId={(v) => `panel-${v}`}
      />
    );
  }

  it("ties each tab to its panel and keeps only the selected one in the Tab order", () => {
    render(<Panel />);
    expect(screen.getByRole("tablist", { name: "Sections" })).toBeTruthy();
    const tabs = screen.getAllByRole("tab");
    expect(tabs.map((tab) => [tab.id, tab.getAttribute("aria-controls"), tab.getAttribute("aria-selected"), tab.tabIndex])).toEqual([
      ["tab-a", "panel-a", "true", 0],
      ["tab-b", "panel-b", "false", -1],
      ["tab-c", "panel-c", "false", -1],
    ]);
  });

  it.each([
    ["{ArrowRight}", "Deuxième"],
    ["{ArrowLeft}", "Troisième"],
    ["{End}", "Troisième"],
    ["{ArrowRight}{Home}", "Premier"],
  ])("moves the selection and the focus with %s", async (keys, expected) => {
    render(<Panel />);
    screen.getByRole("tab", { name: "Premier" }).focus();
    await userEvent.keyboard(keys);
    const tab = screen.getByRole("tab", { name: expected });
    expect(tab.getAttribute("aria-selected")).toBe("true");
    expect(document.activeElement).toBe(tab);
  });

  it("leaves the selection to the screen, which may refuse it", async () => {
    render(<Panel refuse="b" />);
    await userEvent.click(screen.getByRole("tab", { name: "Deuxième" }));
    expect(screen.getByRole("tab", { name: "Premier" }).getAttribute("aria-selected")).toBe("true");
  });
});
