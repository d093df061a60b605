import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { ActionMenu } from "./ActionMenu";
import { Pagination, SortableHeader } from "./DataTable";
import { FormField } from "./FormField";
import { DefinitionList, ProgressBar } from "./pageBlocks";

describe("form field", () => {
  const field = (props: { required?: boolean; help?: string; error?: string }) =>
    render(
      <FormField label="Email" {...props}>
        {(control) => <input {...control} />}
      </FormField>,
    );

  type Props = { help?: string; error?: string };
  it.each<[string, Props, string | null, string | null]>([
    // state, props, invalid, the note read out with the field
    ["plain", {}, null, null],
    ["with help", { help: "Pour les factures." }, null, "Pour les factures."],
    ["refused", { help: "Pour les factures.", error: "Adresse invalide." }, "true", "Adresse invalide."],
  ])("ties the label, the state and the note to the control when %s", (_, props, invalid, note) => {
    field(props);
    const input = screen.getByLabelText("Email");
    expect(input.getAttribute("aria-invalid")).toBe(invalid);
    const describedBy = input.getAttribute("aria-describedby");
    expect(describedBy ? document.getElementById(describedBy)?.textContent : null).toBe(note);
    // The error replaces the help text and is announced.
    if (props.error) {
      expect(screen.getByRole("alert").textContent).toBe(props.error);
      expect(screen.queryByText(props.help ?? "")).toBeNull();
    } else {
      expect(screen.queryByRole("alert")).toBeNull();
    }
  });

  it("marks a required field in its label and for assistive technology", () => {
    field({ required: true });
    const input = screen.getByLabelText("Email *");
    expect(input.getAttribute("aria-required")).toBe("true");
  });
});

describe("row action menu", () => {
  it("opens on its button, draws the destructive item apart and runs the chosen action once", async () => {
    const edit = vi.fn();
    const remove = vi.fn();
    render(
      <ActionMenu
        label="Plus d'actions"
        items={[
          { label: "Supprimer", onSelect: remove, destructive: true },
          { label: "Modifier", onSelect: edit },
        ]}
      />,
    );
    expect(screen.queryByRole("menu")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Plus d'actions" }));
    const menu = await screen.findByRole("menu");
    const items = within(menu).getAllByRole("menuitem");
    // Ordinary actions first; the destructive one last, after a separator, in its own colour.
    expect(items.map((i) => i.textContent)).toEqual(["Modifier", "Supprimer"]);
    expect(items[1].className).toContain("tv-menu__item--destructive");
    expect(items[0].className).not.toContain("destructive");
    expect(within(menu).getAllByRole("separator")).toHaveLength(1);
    await userEvent.click(items[1]);
    expect(remove).toHaveBeenCalledTimes(1);
    expect(edit).not.toHaveBeenCalled();
    expect(screen.queryByRole("menu")).toBeNull();
    // Once loaded, the same button opens it again, and Escape closes it without choosing.
    await userEvent.click(screen.getByRole("button", { name: "Plus d'actions" }));
    expect(await screen.findByRole("menu")).toBeTruthy();
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(edit).not.toHaveBeenCalled();
    expect(remove).toHaveBeenCalledTimes(1);
  });
});

describe("table parts", () => {
  it.each([
    ["ascending", "lucide-chevron-up"],
    ["descending", "lucide-chevron-down"],
    ["none", "lucide-chevrons-up-down"],
  ] as const)("a sortable header states %s and draws its arrow", async (state, arrow) => {
    const onSort = vi.fn();
    render(
      <table>
        <thead>
          <tr>
            <SortableHeader label="Nom" state={state} actionLabel="Trier par Nom" onSort={onSort} />
          </tr>
        </thead>
      </table>,
    );
    const header = screen.getByRole("columnheader");
    expect(header.getAttribute("aria-sort")).toBe(state);
    expect(header.querySelector(`svg.${arrow}`)).not.toBeNull();
    await userEvent.click(within(header).getByRole("button", { name: "Trier par Nom" }));
    expect(onSort).toHaveBeenCalledTimes(1);
  });

  it("pagination keeps the range and the page apart and stops at the ends", async () => {
    const onNext = vi.fn();
    render(<Pagination range="1-10 sur 25" page="Page 1/3" canPrev={false} canNext onPrev={() => {}} onNext={onNext} />);
    const nav = screen.getByRole("navigation");
    expect(screen.getByText("1-10 sur 25").parentElement).toBe(nav);
    expect(screen.getByText("Page 1/3").className).toBe("tv-pagination__page");
    expect((screen.getByRole("button", { name: "Précédent" }) as HTMLButtonElement).disabled).toBe(true);
    await userEvent.click(screen.getByRole("button", { name: "Suivant" }));
    expect(onNext).toHaveBeenCalledTimes(1);
  });
});

describe("figures", () => {
  it("a definition list keeps each label and its value in their own elements", () => {
    render(<DefinitionList items={[{ label: "Encaissé", value: "0,00 €", testId: "collected" }]} />);
    const item = screen.getByTestId("collected");
    expect(within(item).getByRole("term").textContent).toBe("Encaissé");
    expect(within(item).getByRole("definition").textContent).toBe("0,00 €");
  });

  it.each([
    [1, 3, "33.33"],
    [3, 3, "100"],
    [5, 3, "100"],
    [0, 0, "0"],
  ])("a progress bar at %i of %i fills %s%%", (value, max, width) => {
    render(<ProgressBar value={value} max={max} label="Étape" />);
    const bar = screen.getByRole("progressbar");
    expect(bar.getAttribute("aria-valuenow")).toBe(String(value));
    expect(parseFloat((bar.firstElementChild as HTMLElement).style.width).toFixed(2)).toBe(parseFloat(width).toFixed(2));
  });
});
