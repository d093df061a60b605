import { useNavigate } from "@tanstack/react-router";
import { useEffect, useState } from "react";
import type { SessionListFilters } from "../../ipc/groups";
import type { SessionListSearch, SessionsSearch } from "../../shared/search";

export const PAGE_SIZE = 10;
export const SEARCH_DELAY_MS = 250;

export type FilterKey = "modality" | "status" | "paymentStatus" | "billingStatus" | "emailStatus" | "dateFrom" | "dateTo" | "search" | "hasMutuelle" | "hasRemainingMutuelleSlots";
const FILTER_KEYS: FilterKey[] = ["modality", "status", "paymentStatus", "billingStatus", "emailStatus", "dateFrom", "dateTo", "search", "hasMutuelle", "hasRemainingMutuelleSlots"];
const ADVANCED: FilterKey[] = ["paymentStatus", "status", "billingStatus", "emailStatus", "dateFrom", "dateTo", "search", "hasMutuelle", "hasRemainingMutuelleSlots"];
export type Filters = Record<FilterKey, string>;
export type SortColumn = "date" | "patient";

export interface SessionListStateOptions {
  // The route the list writes its state back to.
  path: "/sessions" | "/billing-tracking";
  search: SessionsSearch;
  fixedBillingStatus?: string;
}

// What every read of the list sends besides its page: the same filters and order for the shown
// page, the ids of an all-filtered selection and the rows handed to billing.
export interface SessionListQuery {
  sortBy: SortColumn;
  sortOrder: "asc" | "desc";
  filters: SessionListFilters;
  fixedBillingStatus: string | null;
}

// The list's filters, search box, order and page, read from the address on arrival and written
// back to it on every change, so a reload or a back navigation restores them.
export function useSessionListState({ path, search, fixedBillingStatus }: SessionListStateOptions) {
  const navigate = useNavigate();
  const [filters, setFilters] = useState<Filters>(() => {
    const out = {} as Filters;
    for (const key of FILTER_KEYS) out[key] = String(search[key] ?? "");
    if (fixedBillingStatus) out.billingStatus = fixedBillingStatus;
    return out;
  });
  const [searchText, setSearchTextState] = useState(filters.search);
  const [sortBy, setSortBy] = useState<SortColumn>(search.sortBy);
  const [sortOrder, setSortOrder] = useState(search.sortOrder);
  const [page, setPage] = useState(search.page);
  const [showFilters, setShowFilters] = useState(() => ADVANCED.some((k) => filters[k] !== "" && !(k === "billingStatus" && fixedBillingStatus)));

  useEffect(() => {
    const timer = window.setTimeout(() => {
      const next = searchText.trim();
      setFilters((f) => (f.search === next ? f : { ...f, search: next }));
    }, SEARCH_DELAY_MS);
    return () => window.clearTimeout(timer);
  }, [searchText]);

  useEffect(() => {
    const next: SessionListSearch = { ...(filters as unknown as SessionListSearch), sortBy, sortOrder, page };
    if (fixedBillingStatus) next.billingStatus = search.billingStatus;
    void navigate({ to: path, search: next, replace: true });
    // Only the list's own state drives this write.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [filters, sortBy, sortOrder, page]);

  const setSearchText = (value: string) => {
    setSearchTextState(value);
    setPage(1);
  };
  const setFilter = (key: FilterKey, value: string) => {
    setFilters((f) => ({ ...f, [key]: value }));
    setPage(1);
  };
  const resetFilters = () => {
    const cleared = {} as Filters;
    for (const key of FILTER_KEYS) cleared[key] = "";
    if (fixedBillingStatus) cleared.billingStatus = fixedBillingStatus;
    setFilters(cleared);
    setSearchTextState("");
    setPage(1);
  };
  const sortOn = (column: SortColumn) => {
    if (sortBy === column) setSortOrder((o) => (o === "asc" ? "desc" : "asc"));
    else {
      setSortBy(column);
      setSortOrder(column === "date" ? "desc" : "asc");
    }
    setPage(1);
  };
  // The state a detail page carries, so that its back button returns to this same list.
  const carried = (): SessionListSearch => ({ ...(filters as unknown as SessionListSearch), sortBy, sortOrder, page });
  const query: SessionListQuery = { sortBy, sortOrder, filters, fixedBillingStatus: fixedBillingStatus ?? null };

  return {
    filters,
    searchText,
    sortBy,
    sortOrder,
    page,
    showFilters,
    query,
    fixedBillingStatus,
    setPage,
    setShowFilters,
    setSearchText,
    setFilter,
    resetFilters,
    sortOn,
    carried,
  };
}

export type SessionListControls = ReturnType<typeof useSessionListState>;
