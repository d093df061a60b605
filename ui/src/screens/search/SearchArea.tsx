import { useEffect, useRef, useState } from "react";
import { useTranslation } from "react-i18next";
import { SearchIcon } from "../../components/icons";
import { Modal } from "../../components/Modal";
import { SearchPalette, type SearchPaletteHandle } from "./SearchPalette";
import type { SuggestionEntry } from "./searchText";
import { useSearchNavigation, useSeeAllResults } from "./useSearchNavigation";
import "./search.css";

const WIDE_QUERY = "(min-width: 64rem)";
const isMac = () => /mac/i.test(`${navigator.platform} ${navigator.userAgent}`);

function useWide(): boolean {
  const query = () => (typeof window.matchMedia === "function" ? window.matchMedia(WIDE_QUERY) : null);
  const [wide, setWide] = useState(() => query()?.matches ?? true);
  useEffect(() => {
    const q = query();
    if (!q) return;
    const on = () => setWide(q.matches);
    q.addEventListener("change", on);
    return () => q.removeEventListener("change", on);
  }, []);
  return wide;
}

// The top bar's search: inline on wide windows, behind a button and in a dialog on narrow ones.
// Ctrl+K (⌘K on macOS) focuses the field from anywhere in the window.
export function SearchArea() {
  const { t } = useTranslation();
  const wide = useWide();
  const [dialogOpen, setDialogOpen] = useState(false);
  const palette = useRef<SearchPaletteHandle | null>(null);
  const navigateTo = useSearchNavigation();
  const seeAll = useSeeAllResults();

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const modifier = isMac() ? event.metaKey : event.ctrlKey;
      if (!modifier || event.key.toLowerCase() !== "k") return;
      event.preventDefault();
      if (wide) palette.current?.focus();
      else if (dialogOpen) palette.current?.focus();
      else setDialogOpen(true);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [wide, dialogOpen]);

  const onNavigate = (entry: SuggestionEntry) => {
    setDialogOpen(false);
    navigateTo(entry);
  };
  const onSeeAll = (text: string) => {
    setDialogOpen(false);
    seeAll(text);
  };
  const box = (autoFocus: boolean) => (
    <div className="tv-search-box">
      <SearchIcon aria-hidden="true" size={16} />
      <SearchPalette ref={palette} onNavigate={onNavigate} onSeeAll={onSeeAll} autoFocus={autoFocus} />
    </div>
  );

  if (wide) return box(false);
  return (
    <>
      <button type="button" className="tv-search-box__trigger" aria-label={t("topbar.open_search")} onClick={() => setDialogOpen(true)}>
        <SearchIcon aria-hidden="true" size={20} />
      </button>
      <Modal open={dialogOpen} onClose={() => setDialogOpen(false)} title={t("topbar.open_search")} hideTitle hideClose size="md">
        <div className="tv-search-dialog">{box(true)}</div>
      </Modal>
    </>
  );
}
