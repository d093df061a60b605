import { forwardRef, useEffect, useImperativeHandle, useRef, useState, type KeyboardEvent } from "react";
import { useTranslation } from "react-i18next";
import { limits } from "../../components/limits";
import { searchApi } from "../../ipc/groups";
import { Highlighted } from "./Highlighted";
import { flattenResults, LISTBOX_ID, optionId, searchable, SUGGESTIONS_SHOWN, type SuggestionEntry } from "./searchText";
import { useDebouncedSearch } from "./useDebouncedSearch";
import "./search.css";

export interface SearchPaletteProps {
  onNavigate: (entry: SuggestionEntry) => void;
  onSeeAll: (text: string) => void;
  autoFocus?: boolean;
}

export interface SearchPaletteHandle {
  focus: () => void;
}

// The global search field with its suggestion list (patients first, then note passages).
export const SearchPalette = forwardRef<SearchPaletteHandle, SearchPaletteProps>(function SearchPalette(
  { onNavigate, onSeeAll, autoFocus = false },
  ref,
) {
  const { t, i18n } = useTranslation();
  const [text, setText] = useState("");
  const [open, setOpen] = useState(false);
  const [highlight, setHighlight] = useState(0);
  const input = useRef<HTMLInputElement | null>(null);
  const root = useRef<HTMLDivElement | null>(null);
  const option = useRef<(HTMLButtonElement | null)[]>([]);
  const search = useDebouncedSearch(text, (q) => searchApi.global(q));
  useImperativeHandle(ref, () => ({ focus: () => input.current?.focus() }), []);

  const entries = flattenResults(search.result, i18n.language);
  const shown = entries.slice(0, SUGGESTIONS_SHOWN);
  const long = searchable(text);
  const busy = search.waiting || search.loading;
  const listed = !busy && !search.error;

  // Results arriving (or a settled change) open the list on the first entry.
  useEffect(() => {
    if (!long) {
      setHighlight(0);
      return;
    }
    if (!busy) {
      setOpen(true);
      setHighlight(0);
    }
  }, [long, busy, search.result, search.error, text]);

  useEffect(() => {
    if (!open) return;
    const onDown = (event: MouseEvent) => {
      if (root.current && !root.current.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);

  useEffect(() => {
    if (open) option.current[highlight]?.scrollIntoView?.({ block: "nearest" });
  }, [open, highlight]);

  const choose = (entry: SuggestionEntry | undefined) => {
    if (!entry) return;
    setOpen(false);
    setText("");
    onNavigate(entry);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Escape") {
      setOpen(false);
      setText("");
      input.current?.blur();
      return;
    }
    const active = open && listed && shown.length > 0;
    if (!active) return;
    if (event.key === "ArrowDown") {
      event.preventDefault();
      setHighlight((h) => (h + 1) % shown.length);
    } else if (event.key === "ArrowUp") {
      event.preventDefault();
      setHighlight((h) => (h - 1 + shown.length) % shown.length);
    } else if (event.key === "Enter") {
      event.preventDefault();
      choose(shown[highlight]);
    }
  };

  const withEntries = open && listed && shown.length > 0;
  return (
    <div className="tv-search-palette" ref={root}>
      <input
        ref={input}
        className="tv-search-palette__input"
        type="text"
        role="combobox"
        aria-autocomplete="list"
        aria-expanded={open}
        aria-controls={LISTBOX_ID}
        aria-activedescendant={withEntries ? optionId(highlight) : undefined}
        aria-label={t("search.global.placeholder")}
        placeholder={t("search.global.placeholder")}
        maxLength={limits.searchQuery}
        value={text}
        autoFocus={autoFocus}
        data-testid="global-search-input"
        onChange={(e) => setText(e.target.value)}
        onFocus={() => setOpen(true)}
        onKeyDown={onKeyDown}
      />
      {open && (
        <div className="tv-search-palette__popup">
          <div id={LISTBOX_ID} role="listbox" aria-label={t("search.global.placeholder")} className="tv-search-palette__list">
            {listed &&
              shown.map((entry, i) => (
                <button
                  key={`${entry.kind}-${entry.id}-${i}`}
                  id={optionId(i)}
                  ref={(node) => {
                    option.current[i] = node;
                  }}
                  type="button"
                  role="option"
                  aria-selected={i === highlight}
                  tabIndex={-1}
                  className="tv-search-option"
                  data-highlighted={i === highlight || undefined}
                  data-kind={entry.kind}
                  onMouseEnter={() => setHighlight(i)}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => choose(entry)}
                >
                  <span className="tv-search-option__head">
                    <span className="tv-search-option__kind">
                      {t(entry.kind === "patient" ? "search.global.filter.patients" : "search.global.filter.notes")}
                    </span>
                    <span className="tv-search-option__label">
                      <Highlighted text={entry.label} query={text} />
                    </span>
                  </span>
                  {entry.kind === "note" && entry.snippet !== "" && (
                    <span className="tv-search-option__snippet">
                      <Highlighted text={entry.snippet} query={text} />
                    </span>
                  )}
                </button>
              ))}
          </div>
          {!long && <p className="tv-search-palette__status">{t("search.global.min_chars")}</p>}
          {long && busy && <p className="tv-search-palette__status">{t("search.global.loading")}</p>}
          {search.error && <p className="tv-search-palette__status tv-search-palette__status--error">{t(search.error)}</p>}
          {long && listed && entries.length === 0 && <p className="tv-search-palette__status">{t("search.global.empty")}</p>}
          {listed && entries.length > SUGGESTIONS_SHOWN && (
            <button
              type="button"
              className="tv-search-palette__see-all"
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => {
                setOpen(false);
                onSeeAll(text);
              }}
            >
              {t("search.global.see_all")}
            </button>
          )}
        </div>
      )}
    </div>
  );
});
