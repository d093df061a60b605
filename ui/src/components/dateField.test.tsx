import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useState } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { i18n } from "../i18n";
import { DateField } from "./DateField";
import { dateTextError, isDateValue, maskDateText, readDateText } from "./dateText";
import { Modal } from "./Modal";

afterEach(async () => {
  await act(async () => {
    await i18n.changeLanguage("fr");
  });
});

// A form holding the field's value, as the patient form does.
function Harness({ initial = "", withTime = false, max, seen }: { initial?: string; withTime?: boolean; max?: string; seen: string[] }) {
  const [value, setValue] = useState(initial);
  return (
    <>
      <label htmlFor="d">Date</label>
      <DateField
        id="d"
        value={value}
        withTime={withTime}
        max={max}
        onChange={(v) => {
          seen.push(v);
          setValue(v);
        }}
      />
      <output data-testid="value">{value}</output>
    </>
  );
}

const field = () => screen.getByLabelText("Date") as HTMLInputElement;

// The calendar loads on first opening: wait for its month grid.
async function openCalendar(button: string, name: string) {
  await userEvent.click(screen.getByRole("button", { name: button }));
  const calendar = await screen.findByRole("dialog", { name });
  await within(calendar).findByRole("grid", {}, { timeout: 25_000 });
  return calendar;
}
const value = () => screen.getByTestId("value").textContent;

describe("typing a date", () => {
  it.each([
    // keys typed, text shown, value handed to the form
    ["14031985", "14/03/1985", "1985-03-14"],
    ["1403", "14/03/", "14/03/"],
    ["1/3/1985", "1/3/1985", "1985-03-01"],
    ["14.03.1985", "14/03/1985", "1985-03-14"],
    ["31021990", "31/02/1990", "31/02/1990"],
    ["29022024", "29/02/2024", "2024-02-29"],
    ["29022023", "29/02/2023", "29/02/2023"],
    ["1403198512", "14/03/1985", "1985-03-14"],
  ])("%j shows %j and gives %j", async (keys, shown, given) => {
    const seen: string[] = [];
    render(<Harness seen={seen} />);
    await userEvent.type(field(), keys);
    expect(field().value).toBe(shown);
    expect(value()).toBe(given);
  });

  it("writes the separator after a full group and lets Backspace go past it", async () => {
    const seen: string[] = [];
    render(<Harness seen={seen} />);
    await userEvent.type(field(), "14");
    expect(field().value).toBe("14/");
    await userEvent.type(field(), "{Backspace}");
    expect(field().value).toBe("14");
    await userEvent.type(field(), "{Backspace}");
    expect(field().value).toBe("1");
  });

  it("tidies a short day and month when the field is left, and empties to no value", async () => {
    const seen: string[] = [];
    render(<Harness seen={seen} />);
    await userEvent.type(field(), "1/3/1985");
    await userEvent.tab();
    expect(field().value).toBe("01/03/1985");
    await userEvent.clear(field());
    expect(value()).toBe("");
    expect(seen.at(-1)).toBe("");
  });

  it("never keeps an older date while it is retyped", async () => {
    const seen: string[] = [];
    render(<Harness seen={seen} initial="1985-03-14" />);
    expect(field().value).toBe("14/03/1985");
    await userEvent.type(field(), "{Backspace}");
    expect(value()).toBe("14/03/198");
  });

  it.each([
    ["140319850930", "14/03/1985 09:30", "1985-03-14T09:30"],
    ["140319852561", "14/03/1985 25:61", "14/03/1985 25:61"],
    ["1403198509", "14/03/1985 09:", "14/03/1985 09:"],
  ])("with a time, %j shows %j and gives %j", async (keys, shown, given) => {
    const seen: string[] = [];
    render(<Harness seen={seen} withTime />);
    await userEvent.type(field(), keys);
    expect(field().value).toBe(shown);
    expect(value()).toBe(given);
  });

  it.each([
    ["fr", "JJ/MM/AAAA", "JJ/MM/AAAA HH:MM"],
    ["en", "DD/MM/YYYY", "DD/MM/YYYY HH:MM"],
  ])("in %s it asks for %s, and the same day/month/year order whatever the system locale", async (language, datePlaceholder, timePlaceholder) => {
    await act(async () => {
      await i18n.changeLanguage(language);
    });
    const seen: string[] = [];
    const { unmount } = render(<Harness seen={seen} initial="1985-03-14" />);
    expect(field().placeholder).toBe(datePlaceholder);
    expect(field().value).toBe("14/03/1985");
    await userEvent.clear(field());
    await userEvent.type(field(), "02011990");
    expect(value()).toBe("1990-01-02");
    unmount();
    render(<Harness seen={seen} withTime initial="1985-03-14T18:05" />);
    expect(field().placeholder).toBe(timePlaceholder);
    expect(field().value).toBe("14/03/1985 18:05");
  });

  it("shows a value set from outside in the new language's form", async () => {
    const seen: string[] = [];
    render(<Harness seen={seen} initial="2001-12-25" />);
    await act(async () => {
      await i18n.changeLanguage("en");
    });
    expect(field().value).toBe("25/12/2001");
  });
});

describe("reading typed text", () => {
  it.each([
    ["", false, { kind: "empty" }],
    ["14/03/85", false, { kind: "incomplete" }],
    ["00/03/1985", false, { kind: "invalid" }],
    ["14/13/1985", false, { kind: "invalid" }],
    ["14/03/0985", false, { kind: "invalid" }],
    ["29/02/2000", false, { kind: "valid", value: "2000-02-29" }],
    ["29/02/1900", false, { kind: "invalid" }],
    ["14/03/1985 9:30", true, { kind: "valid", value: "1985-03-14T09:30" }],
    ["14/03/1985 23:60", true, { kind: "invalid" }],
    ["14/03/1985", true, { kind: "incomplete" }],
  ])("%j (time %s) reads as %j", (text, withTime, state) => {
    expect(readDateText(text, withTime)).toEqual(state);
  });

  it.each([
    ["1985-03-14", false, "14/03/1985"],
    ["1985-03-14T07:45", true, "14/03/1985 07:45"],
    ["14/03/19", false, "14/03/19"],
  ])("pasting %j (time %s) gives %j", (raw, withTime, text) => {
    expect(maskDateText(raw, withTime)).toBe(text);
  });

  it.each([
    ["1985-03-14", false, true],
    ["1985-02-30", false, false],
    ["1985-03-14T10:00", false, false],
    ["1985-03-14T10:00", true, true],
    ["1985-03-14T24:00", true, false],
    ["14/03/1985", false, false],
  ])("%j is a value (time %s): %s", (text, withTime, ok) => {
    expect(isDateValue(text, withTime)).toBe(ok);
  });
});

// Its first opening loads the calendar's code, which a busy machine may take seconds to do.
describe("the calendar", { timeout: 20_000 }, () => {
  it("opens in French with month and year choosers, picks a birth date in a few choices and gives the focus back", async () => {
    const seen: string[] = [];
    render(<Harness seen={seen} max="2026-06-15" />);
    const calendar = await openCalendar("Ouvrir le calendrier", "Calendrier");
    const year = within(calendar).getByRole("combobox", { name: "Choisir l'année" }) as HTMLSelectElement;
    const month = within(calendar).getByRole("combobox", { name: "Choisir le mois" }) as HTMLSelectElement;
    // The year list ends at the latest day allowed, and the months are named in French.
    expect(Array.from(year.options).at(-1)?.textContent).toBe("2026");
    expect(Array.from(month.options).map((o) => o.textContent)).toContain("mars");
    await userEvent.selectOptions(year, "1985");
    await userEvent.selectOptions(month, within(month).getByRole("option", { name: "mars" }));
    await userEvent.click(within(calendar).getByRole("button", { name: /14 mars 1985/ }));
    expect(value()).toBe("1985-03-14");
    expect(field().value).toBe("14/03/1985");
    expect(screen.queryByRole("dialog", { name: "Calendrier" })).toBeNull();
    expect(document.activeElement).toBe(field());
  });

  it("names its months in English and keeps days after the latest one out of reach", async () => {
    await act(async () => {
      await i18n.changeLanguage("en");
    });
    const seen: string[] = [];
    render(<Harness seen={seen} initial="2026-06-10" max="2026-06-15" />);
    const calendar = await openCalendar("Open calendar", "Calendar");
    const month = within(calendar).getByRole("combobox", { name: "Choose the Month" }) as HTMLSelectElement;
    expect(month.selectedOptions[0].textContent).toBe("June");
    const sixteenth = within(calendar).getByRole("button", { name: /16 June 2026/ }) as HTMLButtonElement;
    expect(sixteenth.disabled).toBe(true);
    await userEvent.click(sixteenth);
    expect(value()).toBe("2026-06-10");
  });

  it("keeps the typed time when a day is picked", async () => {
    const seen: string[] = [];
    render(<Harness seen={seen} withTime initial="2026-01-05T14:30" />);
    const calendar = await openCalendar("Ouvrir le calendrier", "Calendrier");
    await userEvent.click(within(calendar).getByRole("button", { name: /20 janvier 2026/ }));
    expect(value()).toBe("2026-01-20T14:30");
  });

  it("closes on Escape without closing the dialog it sits in", async () => {
    const seen: string[] = [];
    let closed = 0;
    render(
      <Modal open title="Fiche" onClose={() => (closed += 1)}>
        <Harness seen={seen} />
      </Modal>,
    );
    await openCalendar("Ouvrir le calendrier", "Calendrier");
    await waitFor(() => expect(screen.getByRole("dialog", { name: "Calendrier" }).contains(document.activeElement)).toBe(true));
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("dialog", { name: "Calendrier" })).toBeNull();
    expect(closed).toBe(0);
    expect(document.activeElement).toBe(field());
    await userEvent.keyboard("{Escape}");
    expect(closed).toBe(1);
  });

  it("closes when the focus leaves the field and its calendar, not while it moves inside", async () => {
    const seen: string[] = [];
    render(
      <>
        <Harness seen={seen} />
        <button type="button">Après</button>
      </>,
    );
    const calendar = await openCalendar("Ouvrir le calendrier", "Calendrier");
    await waitFor(() => expect(calendar.contains(document.activeElement)).toBe(true));
    within(calendar).getByRole("combobox", { name: "Choisir le mois" }).focus();
    expect(screen.getByRole("dialog", { name: "Calendrier" })).toBeTruthy();
    screen.getByRole("button", { name: "Après" }).focus();
    await waitFor(() => expect(screen.queryByRole("dialog", { name: "Calendrier" })).toBeNull());
  });

  it("closes when the practitioner clicks elsewhere", async () => {
    const seen: string[] = [];
    render(<Harness seen={seen} />);
    await openCalendar("Ouvrir le calendrier", "Calendrier");
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("dialog", { name: "Calendrier" })).toBeNull();
  });
});

describe("impossible dates said as they are typed", () => {
  it.each<[string, boolean, string | null]>([
    ["31/11/2026", false, "components.date_field.invalid_date"],
    ["29/02/2025", false, "components.date_field.invalid_date"],
    ["29/02/2024", false, null],
    ["2024-02-29", false, null],
    ["31/1", false, null],
    ["", false, null],
    ["31/11/2026 10:00", true, "components.date_field.invalid_date"],
    ["01/12/2026 25:00", true, "components.date_field.invalid_time"],
    ["01/12/2026 23:60", true, "components.date_field.invalid_time"],
    ["01/12/2026 23:59", true, null],
    ["2026-12-01T09:30", true, null],
    ["01/12/2026 2", true, null],
  ])("%j (time %s): %s", (typed, withTime, key) => {
    expect(dateTextError(typed, withTime)).toBe(key);
  });
});
