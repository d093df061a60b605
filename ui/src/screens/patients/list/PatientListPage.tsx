import { useQuery } from "@tanstack/react-query";
import { useEffect, useMemo, useState } from "react";
import { useTranslation } from "react-i18next";
import { ActionMenu } from "../../../components/ActionMenu";
import { Button } from "../../../components/Button";
import { ConfirmDialog } from "../../../components/ConfirmDialog";
import { Pagination, SkeletonRows, SortableHeader, Table } from "../../../components/DataTable";
import { formatDate, parseDate } from "../../../components/format";
import { limits } from "../../../components/limits";
import { SearchField } from "../../../components/SearchField";
import { EditIcon, SearchIcon, TrashIcon, UserPlusIcon, UsersIcon } from "../../../components/icons";
import { Badge, EmptyState, FilterChip, PageHeader } from "../../../components/pageBlocks";
import { patientsApi, queryKeys } from "../../../ipc";
import type { PatientListItem } from "../../../ipc/records";
import { PatientEditDialog } from "../form/PatientEditDialog";
import { useDeletePatient } from "../form/mutations";
import { avatarColorForId, displayName, givenName, initials, readNameOrder } from "../../../components/names";

export const PAGE_SIZE = 10;
export const SEARCH_DELAY_MS = 200;
type SortColumn = "name" | "last_session";

// "Nom" sorts by last name, then first name, in French collation (accents and case folded),
// whatever the order the names are shown in and the interface's language.
const NAME_COLLATOR = new Intl.Collator("fr", { sensitivity: "base" });

export function sortPatients(rows: PatientListItem[], column: SortColumn, direction: 1 | -1) {
  const collator = NAME_COLLATOR;
  const parts = (p: PatientListItem) => [p.last_name ?? "", givenName(p)];
  const time = (p: PatientListItem) => parseDate(p.last_session_date ?? null)?.getTime();
  return [...rows].sort((a, b) => {
    if (column === "last_session") {
      const ta = time(a);
      const tb = time(b);
      if (ta === undefined || Number.isNaN(ta)) return tb === undefined || Number.isNaN(tb) ? 0 : 1;
      if (tb === undefined || Number.isNaN(tb)) return -1;
      return (ta - tb) * direction;
    }
    const [pa, sa] = parts(a);
    const [pb, sb] = parts(b);
    return (collator.compare(pa, pb) || collator.compare(sa, sb) || collator.compare(String(a.id), String(b.id))) * direction;
  });
}

export interface PatientListPageProps {
  onAdd: () => void;
  onOpen: (id: number) => void;
}

export function PatientListPage(props: PatientListPageProps) {
  // Remounting starts the page afresh after an edit.
  const [generation, setGeneration] = useState(0);
  return <ListView key={generation} {...props} onRestart={() => setGeneration((g) => g + 1)} />;
}

function ListView({ onAdd, onOpen, onRestart }: PatientListPageProps & { onRestart: () => void }) {
  const { t, i18n } = useTranslation();
  const [search, setSearch] = useState("");
  const [debounced, setDebounced] = useState("");
  const [column, setColumn] = useState<SortColumn>("name");
  const [direction, setDirection] = useState<1 | -1>(1);
  const [page, setPage] = useState(1);
  const [remainingOnly, setRemainingOnly] = useState(false);
  const [noPortalOnly, setNoPortalOnly] = useState(false);
  const [editing, setEditing] = useState<number | null>(null);
  const [deleting, setDeleting] = useState<PatientListItem | null>(null);
  const order = readNameOrder();
  const { remove, pending: removing } = useDeletePatient();

  useEffect(() => {
    const timer = setTimeout(() => setDebounced(search.trim()), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [search]);
  useEffect(() => setPage(1), [debounced, column, direction, order, remainingOnly, noPortalOnly]);

  const list = useQuery({
    queryKey: queryKeys.patients.list(debounced),
    queryFn: () => (debounced === "" ? patientsApi.getAll() : patientsApi.search(debounced)),
  });
  const remaining = useQuery({
    queryKey: queryKeys.patients.withRemainingMutuelle,
    queryFn: () => patientsApi.getWithRemainingMutuelle(),
    enabled: remainingOnly,
  });

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.defaultPrevented || event.key.toLowerCase() !== "n" || !(event.ctrlKey || event.metaKey)) return;
      const target = event.target as HTMLElement | null;
      if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.isContentEditable)) return;
      event.preventDefault();
      onAdd();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onAdd]);

  const rows = useMemo(() => {
    let out = Array.isArray(list.data) ? list.data : [];
    if (remainingOnly) {
      const ids = new Set((remaining.data ?? []).map((r) => r.id));
      out = remaining.data ? out.filter((r) => ids.has(r.id)) : [];
    }
    if (noPortalOnly) out = out.filter((r) => !r.has_portal_space);
    return sortPatients(out, column, direction);
  }, [list.data, remaining.data, remainingOnly, noPortalOnly, column, direction]);

  const pages = Math.max(1, Math.ceil(rows.length / PAGE_SIZE));
  const current = Math.min(page, pages);
  const visible = rows.slice((current - 1) * PAGE_SIZE, current * PAGE_SIZE);
  const newCount = rows.filter((r) => r.session_count <= 1).length;
  const filtered = debounced !== "" || search.trim() !== "" || remainingOnly || noPortalOnly;
  const loading = list.isPending || (remainingOnly && remaining.isPending);

  const sortButton = (col: SortColumn, label: string) => {
    const active = column === col;
    const next = active && direction === 1 ? "desc" : "asc";
    return (
      <SortableHeader
        label={label}
        state={active ? (direction === 1 ? "ascending" : "descending") : "none"}
        actionLabel={t("patients.list.sort.aria", { column: label, direction: t(`patients.list.sort.${next}`) })}
        onSort={() => {
          if (active) setDirection((d) => (d === 1 ? -1 : 1));
          else {
            setColumn(col);
            setDirection(1);
          }
        }}
      />
    );
  };

  const confirmDelete = async () => {
    if (!deleting) return;
    if (await remove(deleting.id)) setDeleting(null);
  };

  return (
    <section className="tv-page" data-testid="page-patients">
      <PageHeader
        title={t("patients.list.title")}
        description={t("patients.list.header.count", { total: rows.length, newCount })}
        actions={
          <Button onClick={onAdd} data-testid="patients-add">
            <UserPlusIcon aria-hidden="true" size={18} />
            {t("patients.section.add")}
          </Button>
        }
      />
      <div className="tv-toolbar">
        <SearchField
          label={t("patients.list.search_placeholder")}
          maxLength={limits.searchQuery}
          value={search}
          onValueChange={setSearch}
        />
        <div className="tv-chips">
          <FilterChip label={t("patients.list.filter.remaining_mutuelle")} selected={remainingOnly} onToggle={() => setRemainingOnly((v) => !v)} />
          <FilterChip label={t("patients.list.filter.no_portal_space")} selected={noPortalOnly} onToggle={() => setNoPortalOnly((v) => !v)} />
        </div>
      </div>
      {loading ? (
        <SkeletonRows rows={5} testId="patient-list-loading" />
      ) : rows.length === 0 ? (
        filtered ? (
          <EmptyState icon={<SearchIcon size={22} />} title={t("patients.list.empty.filtered.title")} description={t("patients.list.empty.filtered.description")} />
        ) : (
          <EmptyState
            icon={<UsersIcon size={22} />}
            tone="primary"
            title={t("patients.list.empty.title")}
            description={t("patients.list.empty.description")}
            action={{ label: t("patients.list.empty.cta"), onClick: onAdd }}
          />
        )
      ) : (
        <Table>
          <thead>
            <tr>
              {sortButton("name", t("patients.list.column.name"))}
              {sortButton("last_session", t("patients.list.column.last_session"))}
              <th className="tv-table__actions">{t("patients.list.column.actions")}</th>
            </tr>
          </thead>
          <tbody>
            {visible.map((p) => {
              const name = displayName(p, order);
              return (
                <tr
                  key={p.id}
                  data-testid="patient-row"
                  onDoubleClick={(event) => {
                    if ((event.target as HTMLElement).closest("button, a, input, [role=menuitem]")) return;
                    onOpen(p.id);
                  }}
                >
                  <td>
                    <span className="tv-cell-person">
                    <span className={`tv-avatar tv-avatar--${avatarColorForId(p.id)}`} aria-hidden="true">
                      {initials(p)}
                    </span>
                    <a
                      className="tv-link"
                      href={`#/patients/${p.id}`}
                      onClick={(e) => {
                        e.preventDefault();
                        onOpen(p.id);
                      }}
                    >
                      {name}
                    </a>
                    <Badge variant={p.session_count > 1 ? "secondary" : "outline"}>
                      {t(p.session_count > 1 ? "patients.list.status.active" : "patients.list.status.new")}
                    </Badge>
                    {p.remaining_mutuelle > 0 && <Badge variant="muted">{t("patients.list.badge.mutuelle", { count: p.remaining_mutuelle })}</Badge>}
                    </span>
                  </td>
                  <td className="tv-num">{p.last_session_date ? formatDate(p.last_session_date, i18n.language) : ""}</td>
                  <td className="tv-table__actions">
                    <Button variant="outline" size="sm" aria-label={t("patients.list.actions.open", { name })} onClick={() => onOpen(p.id)}>
                      {t("patients.list.actions.open_label")}
                    </Button>
                    <ActionMenu
                      label={t("patients.list.actions.more")}
                      items={[
                        { label: t("patients.section.edit"), icon: EditIcon, onSelect: () => setEditing(p.id) },
                        { label: t("patients.list.actions.delete"), icon: TrashIcon, destructive: true, onSelect: () => setDeleting(p) },
                      ]}
                    />
                  </td>
                </tr>
              );
            })}
          </tbody>
        </Table>
      )}
      <Pagination
        range={t("patients.list.pagination.range", {
          from: rows.length === 0 ? 0 : (current - 1) * PAGE_SIZE + 1,
          to: Math.min(current * PAGE_SIZE, rows.length),
          total: rows.length,
        })}
        page={t("patients.list.pagination.page", { page: current, total: pages })}
        canPrev={current > 1}
        canNext={current < pages}
        onPrev={() => setPage(current - 1)}
        onNext={() => setPage(current + 1)}
      />
      {editing !== null && <PatientEditDialog patientId={editing} open onClose={() => setEditing(null)} onSaved={onRestart} />}
      <ConfirmDialog
        open={deleting !== null}
        title={t("patients.list.delete.title")}
        description={deleting ? t("patients.list.delete.confirm_named", { name: displayName(deleting, order), count: deleting.session_count }) : ""}
        confirmLabel={t("common.delete")}
        cancelLabel={t("common.cancel")}
        variant="destructive"
        confirming={removing}
        onConfirm={() => void confirmDelete()}
        onCancel={() => setDeleting(null)}
      />
    </section>
  );
}
