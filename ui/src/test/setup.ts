import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";
import { initI18n } from "../i18n";
// Every rich-text editor (notes, e-mail templates) needs the flat geometry jsdom lacks.
import "./editorDom";

initI18n("fr");
afterEach(cleanup);
// Lazy chunks (the notes editor, the PDF renderer) compile on first use; on a busy machine that
// takes longer than the library's one-second wait for an element.
configure({ asyncUtilTimeout: 5000 });
