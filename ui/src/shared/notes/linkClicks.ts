// Links inside rendered notes never navigate the window: the click is stopped before the web view
// acts on it (the shell refuses outside pages too, but a note must not even try).
export function stopLinkNavigation(event: { target: EventTarget | null; preventDefault: () => void }): boolean {
  const target = event.target;
  if (target instanceof Element && target.closest("a")) {
    event.preventDefault();
    return true;
  }
  return false;
}
