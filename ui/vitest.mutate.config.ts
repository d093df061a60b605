/// <reference types="vitest/config" />
import base from "./vite.config.ts";

// The Vitest run that StrykerJS drives: the tests of the mutated modules, the test files beside
// each named after it ("money.ts": "money.test.tsx", "moneyBlanks.test.ts"), given by
// scripts/mutate; a mutant is judged by its module's tests rather than by every screen.
const modules = (process.env.TOLVAREK_MUTATE_MODULES ?? "").split(",").filter(Boolean);

export default {
  ...base,
  test: {
    ...base.test,
    // Replaced, not merged: Vite's mergeConfig would add these to the whole suite's patterns.
    include: modules.length ? modules.map((m) => `${m.replace(/\.tsx?$/, "")}*.test.{ts,tsx}`) : base.test?.include,
  },
};
