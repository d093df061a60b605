import { createMemoryHistory, createRootRoute, createRouter, RouterProvider } from "@tanstack/react-router";
import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { AppProviders } from "../components/AppProviders";
import { createQueryClient } from "../ipc/queryClient";
import { UserMenu, type Identity } from "./UserMenu";

const renderMenu = (identity: Identity) => {
  const root = createRootRoute({ component: () => <UserMenu collapsed={false} onLock={() => undefined} identity={identity} /> });
  const router = createRouter({ routeTree: root, history: createMemoryHistory({ initialEntries: ["/"] }) });
  render(
    <AppProviders queryClient={createQueryClient()}>
      <RouterProvider router={router} />
    </AppProviders>,
  );
};

describe("the user block", () => {
  // A build without an online service has no account behind "Mon compte": the block is shown
  // unavailable, with the sidebar's sentence as its explanation.
  it.each([
    ["without an online service", false, "true", "Aucun compte en ligne n'est configuré dans cette version.", "Aucun compte en ligne n'est configuré dans cette version."],
    ["with an online service", true, null, null, "Paramètres du praticien"],
  ])("%s", async (_name, online, disabled, title, subtitle) => {
    renderMenu({ online });
    const block = await screen.findByTestId("user-menu-identity");
    expect(block.getAttribute("aria-disabled")).toBe(disabled);
    expect(block.getAttribute("title")).toBe(title);
    expect(block.textContent).toBe(`TKMon compte${subtitle}`);
  });
});
