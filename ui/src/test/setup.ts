import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";
import { addDictionary, initI18n } from "../i18n";
import { dictionary as english } from "../i18n/english";
// Every rich-text editor (notes, e-mail templates) needs the flat geometry jsdom lacks.
import "./editorDom";

// The page fetches English when it is chosen; tests switch languages synchronously, so both are
// there from the start.
addDictionary("en", english);
initI18n("fr");
afterEach(cleanup);
// Lazy chunks (the notes editor, the PDF renderer) compile on first use; on a busy machine that
// takes longer than the library's one-second wait for an element, and whole-page screens under a
// load of 40 on 15 cores were seen to need more than 5 s. A wait still ends as soon as the element
// is there; only a test that would fail anyway waits the whole bound.
configure({ asyncUtilTimeout: 15_000 });
