import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";

const FIELDS = "input:not([type=hidden]), select, textarea, [contenteditable=true], [role=radio], [role=checkbox], [role=switch], [role=combobox]";
const TABBABLE = `${FIELDS}, button, a[href], [tabindex]:not([tabindex="-1"])`;

function usable(el: HTMLElement): boolean {
  if ((el as HTMLInputElement).disabled) return false;
  if (el.closest("[hidden], [inert]")) return false;
  return el.getAttribute("tabindex") !== "-1";
}

// The first field of a form, dialog or step: an input, choice or text area; failing that the
// form's submit button, then the first button or link (a question with only answers focuses the
// first answer, which for a destructive confirmation is the cancel button).
export function firstField(container: ParentNode, skip?: (el: HTMLElement) => boolean): HTMLElement | null {
  for (const selector of [FIELDS, "button[type=submit]", TABBABLE]) {
    for (const el of Array.from(container.querySelectorAll<HTMLElement>(selector))) {
      if (usable(el) && !skip?.(el)) return el;
    }
  }
  return null;
}

export function focusFirstField(container: ParentNode | null, skip?: (el: HTMLElement) => boolean): boolean {
  if (!container) return false;
  const target = firstField(container, skip);
  target?.focus();
  return target !== null;
}

// Brings a new step into view from its top: every scrolled box around it goes back to its start.
export function scrollToTop(el: HTMLElement | null): void {
  for (let node = el; node; node = node.parentElement) {
    if (node.scrollTop > 0) node.scrollTop = 0;
  }
}

// Focuses the first field and scrolls to the top whenever `step` changes (and when first shown).
export function useStepFocus<T extends HTMLElement>(step: unknown): RefObject<T | null> {
  const ref = useRef<T>(null);
  useEffect(() => {
    scrollToTop(ref.current);
    // A dialog over this one keeps the focus.
    const top = layers.filter((l) => l.isConnected).at(-1);
    if (top && ref.current && !top.contains(ref.current)) return;
    focusFirstField(ref.current);
  }, [step]);
  return ref;
}

// The dialogs open at this moment, oldest first, and what had the focus when each opened.
const layers: HTMLElement[] = [];
const openers = new WeakMap<HTMLElement, Element | null>();
let watcher: MutationObserver | null = null;

// A dialog that opens hides the rest of the page from assistive technology, and with it any other
// dialog already open (the lock screen under the consent question). An open dialog is never hidden:
// the mark is lifted as soon as it is set.
function unhideLayers(): void {
  for (const content of layers) {
    for (let node: HTMLElement | null = content; node && node !== document.body; node = node.parentElement) {
      if (node.getAttribute("aria-hidden") === "true") node.removeAttribute("aria-hidden");
    }
  }
}

export function registerLayer(content: HTMLElement, opener: Element | null): void {
  if (!layers.includes(content)) layers.push(content);
  openers.set(content, opener);
  if (!watcher && typeof MutationObserver !== "undefined") {
    watcher = new MutationObserver(unhideLayers);
    watcher.observe(document.body, { subtree: true, attributes: true, attributeFilter: ["aria-hidden"] });
  }
  unhideLayers();
}

export function unregisterLayer(content: HTMLElement): void {
  const index = layers.indexOf(content);
  if (index >= 0) layers.splice(index, 1);
  if (layers.length === 0 && watcher) {
    watcher.disconnect();
    watcher = null;
  }
}

// Returns the focus to what opened the dialog, or else to the dialog still open under it.
export function closeLayer(content: HTMLElement | null): void {
  if (content) unregisterLayer(content);
  const opener = (content ? openers.get(content) : null) as HTMLElement | null | undefined;
  const below = layers.filter((l) => l.isConnected).at(-1);
  if (opener && opener !== document.body && opener.isConnected && typeof opener.focus === "function" && usable(opener) && (!below || below.contains(opener))) {
    opener.focus();
    return;
  }
  if (below) focusFirstField(below, isCloseButton);
}

// After a refused submission: the first field that says it is wrong, in the given box or else in
// the dialog on top.
export function focusFirstInvalid(container?: ParentNode | null): boolean {
  const root = container ?? layers.filter((l) => l.isConnected).at(-1) ?? document;
  const target = Array.from(root.querySelectorAll<HTMLElement>('[aria-invalid="true"]')).find(usable);
  target?.focus();
  return target !== undefined;
}

export const isCloseButton = (el: HTMLElement) => el.classList.contains("tv-modal__close");

// What opened a dialog: the focused element, or for an item of a menu (which is gone once the
// dialog closes) the button that opened the menu.
export function openerOf(active: Element | null): Element | null {
  const menu = active?.closest?.('[role="menu"]');
  if (!menu?.id) return active;
  const id = menu.id.replace(/["\\]/g, "\\$&");
  return document.querySelector(`[aria-controls="${id}"]`) ?? active;
}

// Records what has the focus at the moment `open` turns true, before the dialog takes it.
export function useOpener(open: boolean): RefObject<Element | null> {
  const opener = useRef<Element | null>(null);
  useLayoutEffect(() => {
    if (open) opener.current = openerOf(document.activeElement);
  }, [open]);
  return opener;
}
