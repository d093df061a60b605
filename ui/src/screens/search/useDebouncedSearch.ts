import { useEffect, useRef, useState } from "react";
import type { SearchGlobalResult } from "../../ipc/records";
import { EMPTY_RESULT, SEARCH_DEBOUNCE_MS, searchable } from "./searchText";

export interface DebouncedSearch {
  result: SearchGlobalResult;
  loading: boolean;
  error: string | null;
  waiting: boolean;
}

// The palette's search: 250 ms after the last change, one call with the text as typed; only the
// latest request's answer is ever applied.
export function useDebouncedSearch(text: string, fetch: (query: string) => Promise<SearchGlobalResult>): DebouncedSearch {
  const [state, setState] = useState<DebouncedSearch>({ result: EMPTY_RESULT, loading: false, error: null, waiting: false });
  const latest = useRef(0);
  const fetchRef = useRef(fetch);
  fetchRef.current = fetch;

  useEffect(() => {
    const request = ++latest.current;
    if (!searchable(text)) {
      setState({ result: EMPTY_RESULT, loading: false, error: null, waiting: false });
      return;
    }
    let current = true;
    const isLatest = () => current && request === latest.current;
    setState((s) => ({ ...s, waiting: true }));
    const timer = window.setTimeout(() => {
      if (!isLatest()) return;
      setState((s) => ({ ...s, waiting: false, loading: true, error: null }));
      fetchRef.current(text).then(
        (result) => {
          if (isLatest()) setState({ result: result ?? EMPTY_RESULT, loading: false, error: null, waiting: false });
        },
        () => {
          if (isLatest()) setState({ result: EMPTY_RESULT, loading: false, error: "search.global.error", waiting: false });
        },
      );
    }, SEARCH_DEBOUNCE_MS);
    return () => {
      window.clearTimeout(timer);
      current = false;
      setState((s) => (s.waiting ? { ...s, waiting: false } : s));
    };
  }, [text]);

  return state;
}
