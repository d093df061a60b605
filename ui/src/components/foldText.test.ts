import { describe, expect, it } from "vitest";
import { foldText } from "./foldText";
import { personMatches } from "./personName";

describe("text folded for searches and sorts", () => {
  it.each([
    ["Inès  Œdipe", "ines oedipe"],
    ["O'Brien", "obrien"],
    ["O\u2019Brien", "obrien"],
    ["Jean-Pierre", "jean pierre"],
    ["Jean\u2011Pierre", "jean pierre"],
    ["  Æsa - L'Hôte ", "aesa lhote"],
  ])("folds %j as %j", (text, folded) => {
    expect(foldText(text)).toBe(folded);
  });

  it.each([
    ["obrien", true],
    ["o'brien", true],
    ["jean pierre", true],
    ["pierre obr", true],
    ["jeanpierre", false],
  ])("finds Jean-Pierre O'Brien by %j: %s", (typed, found) => {
    expect(personMatches({ first_name: "Jean-Pierre", last_name: "O'Brien" }, typed)).toBe(found);
  });
});
