import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { describe, expect, it } from "vitest";
import * as Menu from "@radix-ui/react-dropdown-menu";
import { Modal } from "./Modal";

function Opener() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Modifier
      </button>
      <Modal open={open} title="Fiche" onClose={() => setOpen(false)}>
        <label>
          Nom
          <input disabled />
        </label>
        <label>
          Prénom
          <input />
        </label>
      </Modal>
    </>
  );
}

// A row menu whose item opens a dialog, as the patient list's "Modifier" does.
function RowMenu() {
  const [open, setOpen] = useState(false);
  return (
    <>
      <Menu.Root>
        <Menu.Trigger>Actions</Menu.Trigger>
        <Menu.Portal>
          <Menu.Content>
            <Menu.Item onSelect={() => setOpen(true)}>Modifier</Menu.Item>
          </Menu.Content>
        </Menu.Portal>
      </Menu.Root>
      <Modal open={open} title="Fiche" onClose={() => setOpen(false)}>
        <label>
          Prénom
          <input />
        </label>
      </Modal>
    </>
  );
}

// The lock screen and the consent question, both open at start.
function TwoAtOnce() {
  const [consent, setConsent] = useState(true);
  return (
    <>
      <main data-testid="page">
        <button type="button">Menu</button>
      </main>
      <Modal open title="Déverrouiller" onClose={() => {}} hideClose>
        <label>
          Mot de passe
          <input type="password" />
        </label>
      </Modal>
      <Modal open={consent} title="Statistiques" onClose={() => setConsent(false)}>
        <button type="button" onClick={() => setConsent(false)}>
          Refuser
        </button>
        <button type="button" onClick={() => setConsent(false)}>
          Accepter
        </button>
      </Modal>
    </>
  );
}

// Walks up to the element hanging under the body.
const portalOf = (el: Element) => {
  let node = el;
  while (node.parentElement && node.parentElement !== document.body) node = node.parentElement;
  return node;
};
const hidden = (el: Element) => {
  for (let node: Element | null = el; node; node = node.parentElement) if (node.getAttribute("aria-hidden") === "true") return true;
  return false;
};

describe("dialog focus", () => {
  it("focuses the first usable field on open, not the close button, and gives the focus back to the opener on close", async () => {
    render(<Opener />);
    const opener = screen.getByRole("button", { name: "Modifier" });
    await userEvent.click(opener);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText("Prénom")));
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(opener));
  });

  it("gives the focus back to the menu button when the dialog was opened from one of its items", async () => {
    render(<RowMenu />);
    const trigger = screen.getByRole("button", { name: "Actions" });
    await userEvent.click(trigger);
    await userEvent.click(await screen.findByRole("menuitem", { name: "Modifier" }));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText("Prénom")));
    await userEvent.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(trigger));
  });

  it("a dialog of answers only focuses its first answer", async () => {
    render(<TwoAtOnce />);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "Refuser" })));
  });

  it("hides the page but neither of two open dialogs, and once the top one closes the focus goes to the one below", async () => {
    render(<TwoAtOnce />);
    // Looked up among hidden elements too, so that the check below is the one that decides.
    const lock = await screen.findByRole("dialog", { name: "Déverrouiller", hidden: true });
    const consent = await screen.findByRole("dialog", { name: "Statistiques", hidden: true });
    await waitFor(() => expect(hidden(screen.getByTestId("page"))).toBe(true));
    expect(hidden(lock)).toBe(false);
    expect(hidden(consent)).toBe(false);
    expect(portalOf(lock).getAttribute("aria-hidden")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Refuser" }));
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Statistiques" })).toBeNull());
    await waitFor(() => expect(document.activeElement).toBe(screen.getByLabelText("Mot de passe")));
    expect(hidden(lock)).toBe(false);
    expect(hidden(screen.getByTestId("page"))).toBe(true);
  });
});
