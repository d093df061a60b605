import { Mark, mergeAttributes } from "@tiptap/react";
import { CONCEPT_MARK_CLASS } from "./noteMarkup";

declare module "@tiptap/core" {
  interface Commands<ReturnType> {
    concept: {
      // Removes the concept mark from the selection; a bare cursor removes the whole mark it is in.
      unsetConceptMark: () => ReturnType;
    };
  }
}

// A clinical concept tagged in a note: a span carrying the concept's id. Marks enter a note only
// through markup that already has them (a stored note, pasted content).
export const ConceptMark = Mark.create({
  name: "concept",

  addAttributes() {
    return {
      conceptId: {
        default: null,
        parseHTML: (element: HTMLElement) => element.getAttribute("data-concept-id"),
        renderHTML: (attributes: { conceptId?: string | null }) =>
          attributes.conceptId == null ? {} : { "data-concept-id": attributes.conceptId },
      },
    };
  },

  parseHTML() {
    return [{ tag: "span[data-concept-id]" }];
  },

  renderHTML({ HTMLAttributes }) {
    return ["span", mergeAttributes(HTMLAttributes, { class: CONCEPT_MARK_CLASS }), 0];
  },

  addCommands() {
    return {
      unsetConceptMark:
        () =>
        ({ commands }) =>
          commands.unsetMark(this.name, { extendEmptyMarkRange: true }),
    };
  },
});
