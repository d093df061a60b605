import { mergeConfig } from "vite";
import base from "./vite.config";

// The Vitest run that StrykerJS drives: the test files beside the mutated ones (a folder and the
// ones below it, given by scripts/mutate), so that a mutant is judged by the tests of its module
// rather than by every screen.
const folders = (process.env.TOLVAREK_MUTATE_TEST_DIRS ?? "src").split(",").filter(Boolean);

export default mergeConfig(base, {
  test: { include: folders.map((d) => `${d.replace(/\/$/, "")}/**/*.test.{ts,tsx}`) },
});
