import { QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { createQueryClient } from "../../ipc/queryClient";
import { queryKeys } from "../../ipc/queryKeys";
import { installBridge, removeBridge, type MockBridge } from "../../test/bridge";
import { AgendaDisplayCard, useAgendaPrefs } from "./AgendaDisplayCard";

// The stored start hour as another reader of the same query has it: once it shows a reread value,
// the card has been handed that value too.
function StoredProbe() {
  const stored = useAgendaPrefs();
  return <output data-testid="stored-start">{stored.data?.startHour}</output>;
}

let bridge: MockBridge;
afterEach(() => removeBridge());

const prefs = (startHour: number) => JSON.stringify({ externalEventColor: "#EA9D52", startHour, endHour: 19, showWeekends: true });

function show(startHour: number) {
  let stored = prefs(startHour);
  bridge = installBridge({
    get_app_setting: () => stored,
    set_app_setting: (a) => {
      stored = String(a?.value);
      return null;
    },
  });
  const queryClient = createQueryClient();
  render(
    <QueryClientProvider client={queryClient}>
      <AgendaDisplayCard />
      <StoredProbe />
    </QueryClientProvider>,
  );
  return {
    // Another window stores new hours, and this one reads them again.
    storeElsewhere: async (hour: number) => {
      stored = prefs(hour);
      await queryClient.refetchQueries({ queryKey: queryKeys.settings.agendaDisplay });
      await waitFor(() => expect(screen.getByTestId("stored-start").textContent).toBe(String(hour)));
    },
  };
}
const field = (id: string) => screen.getByTestId<HTMLInputElement>(id);

describe("the agenda display card", () => {
  it("shows the stored hours, and follows a reread of them while nothing is typed", async () => {
    const card = show(8);
    await waitFor(() => expect(field("agenda-prefs-start").value).toBe("8"));
    await card.storeElsewhere(9);
    await waitFor(() => expect(field("agenda-prefs-start").value).toBe("9"));
    expect(field("agenda-prefs-end").value).toBe("19");
  });

  it("keeps what is typed through a reread of the stored values, then follows them again once saved", async () => {
    const card = show(8);
    await waitFor(() => expect(field("agenda-prefs-start").disabled).toBe(false));
    fireEvent.change(field("agenda-prefs-start"), { target: { value: "6" } });
    fireEvent.change(field("agenda-prefs-end"), { target: { value: "21" } });
    await card.storeElsewhere(10);
    expect(field("agenda-prefs-start").value).toBe("6");
    expect(field("agenda-prefs-end").value).toBe("21");

    fireEvent.click(screen.getByTestId("agenda-prefs-save"));
    await waitFor(() => expect(bridge.calls.some(([c]) => c === "set_app_setting")).toBe(true));
    expect(JSON.parse(String(bridge.calls.find(([c]) => c === "set_app_setting")?.[1]?.value))).toMatchObject({ startHour: 6, endHour: 21 });
    await card.storeElsewhere(11);
    await waitFor(() => expect(field("agenda-prefs-start").value).toBe("11"));
  });
});
