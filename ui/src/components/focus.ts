import { useEffect, useLayoutEffect, useRef, type RefObject } from "react";

const FIELDS = "input:not([type=hidden]), select, textarea, [contenteditable=true]";
const TABBABLE = `${FIELDS}, button, a[href], [tabindex]:not([tabindex="-1"])`;

function usable(el: HTMLElement): boolean {
  if ((el as HTMLInputElement).disabled) return false;
  if (el.closest("[hidden], [inert], [aria-hidden=true]")) return false;
  return el.getAttribute("tabindex") !== "-1";
}

// The first field of a form, dialog or step: an input, choice or text area; failing that its
// first button or link (a question with only answers focuses the first answer).
export function firstField(container: ParentNode, skip?: (el: HTMLElement) => boolean): HTMLElement | null {
  for (const selector of [FIELDS, TABBABLE]) {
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
    focusFirstField(ref.current);
  }, [step]);
  return ref;
}

// The dialogs open at this moment, oldest first, with what had the focus when each opened.
interface Layer {
  content: HTMLElement;
  opener: Element | null;
}
const layers: Layer[] = [];

// Where a portal hangs under the body: the element that a modal's hiding of "everything else" marks.
function portalRoot(el: HTMLElement): HTMLElement {
  let node = el;
  while (node.parentElement && node.parentElement !== document.body) node = node.parentElement;
  return node;
}

// A dialog that opens hides the page from assistive technology, but never another open dialog:
// the lock screen under the consent question stays readable.
export function openLayer(content: HTMLElement, opener: Element | null): void {
  // A dialog unmounted without closing leaves its entry behind.
  for (let i = layers.length - 1; i >= 0; i -= 1) if (!layers[i].content.isConnected) layers.splice(i, 1);
  if (!layers.some((l) => l.content === content)) layers.push({ content, opener });
  for (const layer of layers) {
    if (layer.content === content) continue;
    for (let node: HTMLElement | null = layer.content; node && node !== document.body; node = node.parentElement) {
      if (node.getAttribute("aria-hidden") === "true") node.removeAttribute("aria-hidden");
      node.removeAttribute("data-aria-hidden");
    }
    const root = portalRoot(layer.content);
    root.removeAttribute("aria-hidden");
  }
}

// Returns the focus to what opened the dialog, or else to the dialog still open under it.
export function closeLayer(content: HTMLElement | null): void {
  const index = layers.findIndex((l) => l.content === content);
  const layer = index >= 0 ? layers.splice(index, 1)[0] : undefined;
  const opener = layer?.opener as HTMLElement | null | undefined;
  const below = layers.filter((l) => l.content.isConnected).at(-1)?.content;
  if (opener && opener !== document.body && opener.isConnected && typeof opener.focus === "function" && usable(opener) && (!below || below.contains(opener))) {
    opener.focus();
    return;
  }
  if (below) focusFirstField(below, isCloseButton);
}

export const isCloseButton = (el: HTMLElement) => el.classList.contains("tv-modal__close");

// Records what has the focus at the moment `open` turns true, before the dialog takes it.
export function useOpener(open: boolean): RefObject<Element | null> {
  const opener = useRef<Element | null>(null);
  useLayoutEffect(() => {
    if (open) opener.current = document.activeElement;
  }, [open]);
  return opener;
}
