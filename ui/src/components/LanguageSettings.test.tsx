import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { AppProviders } from "./AppProviders";
import { installBridge, removeBridge, type MockBridge } from "../test/bridge";
import { i18n, LOCALE_STORAGE_KEY } from "../i18n";
import { LanguageSettings } from "./LanguageSettings";

let bridge: MockBridge;
beforeEach(async () => {
  localStorage.clear();
  await i18n.changeLanguage("fr");
  bridge = installBridge();
});
afterEach(async () => {
  removeBridge();
  await act(() => i18n.changeLanguage("fr"));
});

describe("language settings", () => {
  it("switch every text, store the choice, tell the backend and show one toast for quick repeats", async () => {
    render(
      <AppProviders>
        <LanguageSettings />
      </AppProviders>,
    );
    expect(screen.getByRole("radio", { name: "Français" }).getAttribute("aria-checked")).toBe("true");
    await userEvent.click(screen.getByRole("radio", { name: "English" }));
    await waitFor(() => expect(screen.getByRole("heading").textContent).toBe("General"));
    await userEvent.click(screen.getByRole("radio", { name: "French" }));
    await userEvent.click(screen.getByRole("radio", { name: "English" }));
    await waitFor(() => expect(screen.getAllByText("Preference saved")).toHaveLength(1));
    expect(localStorage.getItem(LOCALE_STORAGE_KEY)).toBe("en");
    expect(bridge.calls).toEqual([
      ["set_app_locale", { locale: "en" }],
      ["set_app_locale", { locale: "fr" }],
      ["set_app_locale", { locale: "en" }],
    ]);
  });

  it("show French when the stored language is unusable", () => {
    localStorage.setItem(LOCALE_STORAGE_KEY, "de");
    render(<LanguageSettings />);
    expect(screen.getByRole("radio", { name: "Français" }).getAttribute("aria-checked")).toBe("true");
  });
});
