import { describe, expect, it } from "vitest";
import { stopLinkNavigation } from "./linkClicks";
import { cleanSnippet, sanitizeNoteHtml } from "./noteMarkup";

describe("note sanitizer", () => {
  it.each([
    ["a script element and its text", "<p>a</p><script>alert(1)</script>", "<p>a</p>"],
    ["an event handler", '<p onclick="alert(1)">a</p>', "<p>a</p>"],
    ["an image with onerror", '<p>a<img src="x" onerror="alert(1)"></p>', "<p>a</p>"],
    ["an svg with onload", '<svg onload="alert(1)"><circle/></svg><p>a</p>', "<p>a</p>"],
    ["an iframe", '<iframe src="https://evil.test"></iframe><p>a</p>', "<p>a</p>"],
    ["a style element", "<style>body{display:none}</style><p>a</p>", "<p>a</p>"],
    ["a style attribute", '<p style="position:fixed;inset:0">a</p>', "<p>a</p>"],
    ["a form and its input", '<form action="https://evil.test"><input name="pw"></form><p>a</p>', "<p>a</p>"],
    ["a data attribute other than the concept's", '<span data-x="1" data-concept-id="4" class="concept-mark">a</span>', '<span data-concept-id="4" class="concept-mark">a</span>'],
    ["a page class borrowed for an overlay", '<div class="tv-modal concept-mark">a</div>', '<div class="concept-mark">a</div>'],
    ["an id that could clobber the page", '<p id="root" name="x">a</p>', "<p>a</p>"],
    ["an element outside the editor's, keeping its text", "<table><tr><td>a</td></tr></table>", "a"],
    ["a heading and list markup, untouched", "<h2>T</h2><ul><li><strong>b</strong> <em>i</em></li></ul><blockquote><p>q</p></blockquote>", "<h2>T</h2><ul><li><strong>b</strong> <em>i</em></li></ul><blockquote><p>q</p></blockquote>"],
  ])("removes %s", (_label, markup, clean) => {
    expect(sanitizeNoteHtml(markup)).toBe(clean);
  });

  it.each([
    ["javascript:", '<a href="javascript:alert(1)">x</a>', '<a rel="noopener noreferrer">x</a>'],
    ["javascript: split by a tab", '<a href="java\tscript:alert(1)">x</a>', '<a rel="noopener noreferrer">x</a>'],
    ["javascript: in capitals with blanks before", '<a href="  JAVASCRIPT:alert(1)">x</a>', '<a rel="noopener noreferrer">x</a>'],
    ["an entity-encoded javascript:", '<a href="&#106;avascript:alert(1)">x</a>', '<a rel="noopener noreferrer">x</a>'],
    ["data:", '<a href="data:text/html,<script>alert(1)</script>">x</a>', '<a rel="noopener noreferrer">x</a>'],
    ["file:", '<a href="file:///etc/passwd">x</a>', '<a rel="noopener noreferrer">x</a>'],
    ["a relative address", '<a href="/settings">x</a>', '<a rel="noopener noreferrer">x</a>'],
    ["https, with a weak rel replaced", '<a href="https://example.test/a" rel="opener" target="_blank">x</a>', '<a href="https://example.test/a" rel="noopener noreferrer" target="_blank">x</a>'],
    ["http without rel", '<a href="http://example.test">x</a>', '<a href="http://example.test" rel="noopener noreferrer">x</a>'],
    ["mailto", '<a href="mailto:a@example.test">x</a>', '<a href="mailto:a@example.test" rel="noopener noreferrer">x</a>'],
    ["an href on an element that is not a link", '<span href="https://example.test" target="_blank">x</span>', "<span>x</span>"],
  ])("limits links: %s", (_label, markup, clean) => {
    expect(sanitizeNoteHtml(markup)).toBe(clean);
  });
});

describe("mention snippets", () => {
  it.each<[string, string | null, string | null]>([
    ["null", null, null],
    ["an empty text", "", null],
    ["a blank text", " \n\t ", null],
    ["markup that cleans to nothing", "<script>x</script>", null],
    ["a cut inside a tag", "<p>Angoisse au <strong>travail</strong></p><p>Suite <span data-concept-id=\"3\" cla", "<p>Angoisse au <strong>travail</strong></p><p>Suite </p>"],
    ["a cut inside an open element", "<p>Dort <em>mal", "<p>Dort <em>mal</em></p>"],
    ["a cut inside an attribute of a hostile element", '<p>a</p><img src=x onerror="alert(1)', "<p>a</p>"],
    ["plain text", "Séance calme", "Séance calme"],
  ])("cleans %s", (_label, snippet, clean) => {
    expect(cleanSnippet(snippet)).toBe(clean);
  });
});

describe("link clicks in rendered notes", () => {
  it.each([
    ["on a link", '<a href="https://example.test">x</a>', "a", true],
    ["inside a link", '<a href="https://example.test"><strong>x</strong></a>', "strong", true],
    ["outside any link", "<p><strong>x</strong></p>", "strong", false],
  ])("stop the navigation of a click %s: %s", (_label, markup, selector, stopped) => {
    const host = document.createElement("div");
    host.innerHTML = markup;
    let prevented = false;
    const handled = stopLinkNavigation({ target: host.querySelector(selector), preventDefault: () => (prevented = true) });
    expect([handled, prevented]).toEqual([stopped, stopped]);
  });
});
