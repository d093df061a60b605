/// <reference types="vitest/config" />
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// The page is served from the app scheme under a CSP without 'unsafe-inline' for scripts: every
// script must be an external module file, and nothing may be inlined as a data: URL script.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    target: "es2022",
    assetsInlineLimit: 0,
    // No modulepreload links: the window's web context keeps no memory cache, so the module loader
    // fetched every preloaded file a second time. The CSS of lazy chunks is still loaded with them.
    modulePreload: false,
    sourcemap: false,
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    // Screen tests drive whole pages through user events; on a machine busy with the other suites
    // a few take longer than the 5 s default, though none waits on time itself.
    testTimeout: 60_000,
  },
});
