import { useEffect, useState } from "react";
import { useTranslation } from "react-i18next";
import { Badge } from "../../components/pageBlocks";
import { SearchIcon } from "../../components/icons";
import { searchApi } from "../../ipc/groups";
import { useNavigationStore } from "../../stores/navigationStore";
import { Highlighted } from "./Highlighted";
import { flattenResults, searchable, type SuggestionEntry } from "./searchText";
import { useSearchNavigation } from "./useSearchNavigation";
import "./search.css";

type PageState = { loading: boolean; error: string | null; entries: SuggestionEntry[] };

// "/search": every hit for the store's query, patients then notes, without a cap.
export function SearchResultsPage() {
  const { t, i18n } = useTranslation();
  const query = useNavigationStore((s) => s.searchQuery);
  const navigateTo = useSearchNavigation();
  const [state, setState] = useState<PageState>({ loading: false, error: null, entries: [] });
  // False in a build without a model source: only word search exists, and the page says so once.
  const [semantic, setSemantic] = useState<boolean | null>(null);

  useEffect(() => {
    let live = true;
    searchApi.capabilities().then(
      (caps) => {
        if (live) setSemantic(caps?.semantic ?? null);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    if (!query || !searchable(query)) {
      setState({ loading: false, error: null, entries: [] });
      return;
    }
    let live = true;
    setState({ loading: true, error: null, entries: [] });
    searchApi.global(query).then(
      (result) => {
        if (live) setState({ loading: false, error: null, entries: flattenResults(result, i18n.language) });
      },
      () => {
        if (live) setState({ loading: false, error: "search.global.error", entries: [] });
      },
    );
    return () => {
      live = false;
    };
  }, [query, i18n.language]);

  const patients = state.entries.filter((e) => e.kind === "patient");
  const notes = state.entries.filter((e) => e.kind === "note");
  const entry = (e: SuggestionEntry, i: number) => (
    <li key={`${e.kind}-${e.id}-${i}`}>
      <button type="button" className="tv-search-result" data-kind={e.kind} onClick={() => navigateTo(e)}>
        <span className="tv-search-result__label">
          <Highlighted text={e.label} query={query} />
          {e.kind === "note" && e.matchSource && e.matchSource !== "lexical" && (
            <Badge variant="secondary">
              {t(e.matchSource === "semantic" ? "search.global.semantic_badge" : "search.global.hybrid_badge")}
            </Badge>
          )}
        </span>
        {e.snippet !== "" && (
          <span className="tv-search-result__snippet">
            <Highlighted text={e.snippet} query={query} />
          </span>
        )}
      </button>
    </li>
  );

  return (
    <section className="tv-page tv-search-page" data-testid="page-search">
      <h1 className="tv-search-page__title">
        <SearchIcon aria-hidden="true" size={20} />
        <span>{t("search.results.title")}</span>
        <span className="tv-search-page__query">
          — “{query}”
        </span>
      </h1>
      {semantic === false && (
        <p className="tv-search-page__status" data-testid="search-semantic-unavailable">
          {t("search.results.semantic_unavailable")}
        </p>
      )}
      {state.loading && <p className="tv-search-page__status">{t("search.global.loading")}</p>}
      {state.error && <p className="tv-search-page__status tv-search-palette__status--error">{t(state.error)}</p>}
      {!state.loading && !state.error && state.entries.length === 0 && <p className="tv-search-page__status">{t("search.global.empty")}</p>}
      {patients.length > 0 && (
        <div className="tv-search-page__section">
          <h2>{t("search.results.patients_section")}</h2>
          <ul className="tv-search-page__list">{patients.map(entry)}</ul>
        </div>
      )}
      {notes.length > 0 && (
        <div className="tv-search-page__section">
          <h2>{t("search.results.notes_section")}</h2>
          <ul className="tv-search-page__list">{notes.map(entry)}</ul>
        </div>
      )}
    </section>
  );
}
