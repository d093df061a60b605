import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { AppProviders } from "../../../components";
import { createQueryClient } from "../../../ipc/queryClient";
import type { CabinetInfo, PractitionerIdentity, PractitionerIdentityView } from "../../../ipc/records";
import { installBridge, removeBridge, type Handler, type MockBridge } from "../../../test/bridge";
import { accountFields, accountNumberField, fieldErrors, PractitionerIdentityCard } from "./PractitionerIdentityCard";

const cabinet = (parts: Partial<CabinetInfo> = {}): CabinetInfo => ({ id: null, label: null, address_line1: null, address_line2: null, postcode: null, city: null, country: null, ...parts });
const none = (): PractitionerIdentity => ({ adeli: null, siren: null, rpps: null, cabinet: cabinet() });
const view = (extra: Partial<PractitionerIdentityView> = {}): PractitionerIdentityView => ({ local: none(), account: none(), complete: false, ...extra });

let bridge: MockBridge;
const calls = (name: string) => bridge.calls.filter(([c]) => c === name).map(([, a]) => a);
const input = (name: string) => document.querySelector(`input[name="identity_${name}"]`) as HTMLInputElement;

function renderCard(handlers: Record<string, Handler>) {
  bridge = installBridge(handlers);
  render(
    <AppProviders queryClient={createQueryClient()}>
      <PractitionerIdentityCard />
    </AppProviders>,
  );
  return screen.findByText("SIREN ou SIRET");
}
afterEach(() => removeBridge());

describe("practitioner identity rules", () => {
  it.each<[string, string, Record<string, string>, string | null]>([
    ["one refused field", "[siren] Saisissez un SIREN de 9 chiffres ou un SIRET de 14 chiffres.", { siren: "Saisissez un SIREN de 9 chiffres ou un SIRET de 14 chiffres." }, null],
    ["two refused fields", "[rpps] RPPS faux.\n[postcode] Le code postal compte 5 chiffres.", { rpps: "RPPS faux.", postcode: "Le code postal compte 5 chiffres." }, null],
    ["the ADELI's refusal", "[adeli] Saisissez un numéro ADELI de 9 chiffres.", { adeli: "Saisissez un numéro ADELI de 9 chiffres." }, null],
    ["a text of another kind", "Database error: locked", {}, "Database error: locked"],
    ["an unknown field stays in the text", "[country] inconnu", {}, "[country] inconnu"],
  ])("reads %s", (_name, message, fields, other) => {
    expect(fieldErrors(message)).toEqual({ fields, other });
  });

  // The backend's cases, and the blanks it drops: an ADELI typed in groups is still one.
  it.each<[string, "rpps" | "adeli"]>([
    ["759312345", "adeli"],
    ["759 312 345", "adeli"],
    ["759\u00a0312\u00a0345", "adeli"],
    ["759\u202f312\u202f345", "adeli"],
    [" 759312345\t", "adeli"],
    ["75931234", "rpps"],
    ["7593123456", "rpps"],
    ["75931234X", "rpps"],
    ["10001234567", "rpps"],
    ["100 012 345 67", "rpps"],
  ])("files the account's number %j as %s", (number, field) => {
    expect(accountNumberField(number)).toBe(field);
  });

  it("takes the numbers one by one from the account, and its address as a whole", () => {
    expect([...accountFields(none())]).toEqual([]);
    expect([...accountFields({ ...none(), siren: "732829320", rpps: " " })]).toEqual(["siren"]);
    expect([...accountFields({ ...none(), adeli: "759312345" })]).toEqual(["adeli"]);
    expect([...accountFields({ ...none(), cabinet: cabinet({ address_line1: null, address_line2: null, postcode: null, city: "Lyon" }) })]).toEqual(["address_line1", "address_line2", "postcode", "city"]);
  });
});

describe("the practitioner identity card", () => {
  it("without an account, lets every field be typed and saves them into the vault", async () => {
    const saved = view({
      local: { adeli: "759312345", siren: "73282932000074", rpps: "10001234567", cabinet: cabinet({ address_line1: "12 rue de la Paix", address_line2: null, postcode: "75002", city: "Paris" }) },
      complete: true,
    });
    // The backend answers the saved identity, and reads it back the same once asked again.
    let stored = view();
    await renderCard({ get_practitioner_identity: () => stored, save_practitioner_identity: () => (stored = saved) });
    expect(screen.getByText(/une facture française les exige/)).toBeTruthy();
    for (const name of ["siren", "rpps", "adeli", "address_line1", "address_line2", "postcode", "city"]) expect(input(name).readOnly).toBe(false);
    expect(screen.getByText("RPPS")).toBeTruthy();
    expect(screen.getByText("ADELI")).toBeTruthy();
    await userEvent.type(input("siren"), "732 829 320 00074");
    await userEvent.type(input("rpps"), "10001234567");
    await userEvent.type(input("adeli"), "759 312 345");
    await userEvent.type(input("address_line1"), "12 rue de la Paix");
    await userEvent.type(input("postcode"), "75002");
    await userEvent.type(input("city"), "Paris");
    await userEvent.click(screen.getByTestId("identity-save"));
    await waitFor(() => expect(calls("save_practitioner_identity")).toHaveLength(1));
    expect(calls("save_practitioner_identity")[0]).toEqual({
      identity: { siren: "732 829 320 00074", rpps: "10001234567", adeli: "759 312 345", cabinet: cabinet({ address_line1: "12 rue de la Paix", address_line2: null, postcode: "75002", city: "Paris" }) },
    });
    expect(await screen.findByText("Données du praticien enregistrées.")).toBeTruthy();
    expect(screen.getByText("Votre identité de facturation est complète.")).toBeTruthy();
    expect(input("siren").value).toBe("73282932000074"); // the stored, cleaned form
    expect(input("adeli").value).toBe("759312345");
  });

  it("shows each refusal on its own field, and clears it once that field is edited", async () => {
    await renderCard({
      get_practitioner_identity: () => view(),
      save_practitioner_identity: () => {
        throw { ValidationError: "[siren] Ce numéro SIRET n'est pas valide : sa clé de contrôle ne correspond pas.\n[adeli] Saisissez un numéro ADELI de 9 chiffres.\n[postcode] Le code postal compte 5 chiffres." };
      },
    });
    await userEvent.type(input("siren"), "73282932000075");
    await userEvent.type(input("adeli"), "10001234567");
    await userEvent.type(input("postcode"), "750");
    await userEvent.click(screen.getByTestId("identity-save"));
    expect(await screen.findByText("Ce numéro SIRET n'est pas valide : sa clé de contrôle ne correspond pas.")).toBeTruthy();
    expect(screen.getByText("Le code postal compte 5 chiffres.")).toBeTruthy();
    expect(input("siren").getAttribute("aria-invalid")).toBe("true");
    expect(input("postcode").getAttribute("aria-invalid")).toBe("true");
    expect(screen.getByText("Saisissez un numéro ADELI de 9 chiffres.")).toBeTruthy();
    expect(input("adeli").getAttribute("aria-invalid")).toBe("true");
    expect(input("rpps").getAttribute("aria-invalid")).toBeNull();
    expect(screen.getByText(/une facture française les exige/)).toBeTruthy();
    await userEvent.type(input("siren"), "4");
    expect(input("siren").getAttribute("aria-invalid")).toBeNull();
    expect(input("postcode").getAttribute("aria-invalid")).toBe("true");
  });

  it("keeps what the account provides read-only and sends only the rest", async () => {
    const account: PractitionerIdentity = { adeli: "759312345", siren: "443061841", rpps: null, cabinet: cabinet({ address_line1: "1 place Bellecour", address_line2: null, postcode: "69002", city: "Lyon" }) };
    await renderCard({ get_practitioner_identity: () => view({ account, local: { ...none(), siren: "999999999" } }), save_practitioner_identity: () => view({ account, complete: true }) });
    expect(input("siren").readOnly).toBe(true);
    expect(input("siren").value).toBe("443061841");
    expect(input("city").readOnly).toBe(true);
    expect(input("city").value).toBe("Lyon");
    expect(input("adeli").readOnly).toBe(true);
    expect(input("adeli").value).toBe("759312345");
    expect(input("rpps").readOnly).toBe(false);
    expect(screen.getAllByText("Fourni par votre compte en ligne.")).toHaveLength(6);
    await userEvent.type(input("rpps"), "10001234567");
    await userEvent.click(screen.getByTestId("identity-save"));
    await waitFor(() => expect(calls("save_practitioner_identity")).toHaveLength(1));
    expect(calls("save_practitioner_identity")[0]).toEqual({ identity: { ...none(), rpps: "10001234567" } });
  });
});
