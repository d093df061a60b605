// The scripted floor of the memory benchmark: React and its router drawing one card, nothing of
// the application's own.
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { createRootRoute, createRoute, createRouter, createMemoryHistory, RouterProvider } from "@tanstack/react-router";

function Card() {
  return (
    <main style={{ maxWidth: "32rem", margin: "4rem auto", padding: "1.5rem", borderRadius: 12, background: "#fff" }}>
      <h1>Tolvarek</h1>
      <p>Version 0.3.2</p>
    </main>
  );
}

const rootRoute = createRootRoute();
const index = createRoute({ getParentRoute: () => rootRoute, path: "/", component: Card });
const router = createRouter({
  routeTree: rootRoute.addChildren([index]),
  history: createMemoryHistory({ initialEntries: ["/"] }),
});

createRoot(document.getElementById("root")).render(
  <StrictMode>
    <RouterProvider router={router} />
  </StrictMode>,
);
