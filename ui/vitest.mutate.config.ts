/// <reference types="vitest/config" />
import base from "./vite.config.ts";

// The Vitest run that StrykerJS drives: the tests of the mutated modules, the test files beside
// each named after it ("money.ts": "money.test.tsx", "moneyBlanks.test.ts"), given by
// scripts/mutate; a mutant is judged by its module's tests rather than by every screen.
const modules = (process.env.TOLVAREK_MUTATE_MODULES ?? "").split(",").filter(Boolean);

// StrykerJS runs the tests in worker threads, where a test file cannot move its own time zone (a
// thread's TZ is the process's): the whole run is set in a zone behind UTC all year (Martinique,
// UTC-4), as the agenda's zone tests need, before any thread starts. On a machine set to UTC a
// local day read as a UTC instant would pass unseen.
process.env.TZ = "America/Martinique";

export default {
  ...base,
  test: {
    ...base.test,
    // Replaced, not merged: Vite's mergeConfig would add these to the whole suite's patterns.
    include: modules.length ? modules.map((m) => `${m.replace(/\.tsx?$/, "")}*.test.{ts,tsx}`) : base.test?.include,
  },
};
