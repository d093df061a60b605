// One possible duplicate: the file's patient beside the stored one, and the practitioner's choice.
import { useTranslation } from "react-i18next";
import { Button } from "../../components/Button";
import type { DoctolibPatientConflict, DoctolibPatientResolution } from "../../ipc/records";

const empty = (v: string | null | undefined) => !v || v === "—";

interface Field {
  label: string;
  csv: string | null;
  stored: string | null;
}

export function ConflictCard({
  conflict: c,
  index,
  total,
  resolution,
  onChange,
}: {
  conflict: DoctolibPatientConflict;
  index: number;
  total: number;
  resolution: DoctolibPatientResolution | undefined;
  onChange: (patch: Partial<DoctolibPatientResolution>) => void;
}) {
  const { t } = useTranslation();
  const fields: Field[] = [
    { label: "Email", csv: c.csv_email, stored: c.existing_email },
    { label: "Téléphone", csv: c.csv_phone, stored: c.existing_phone },
  ];
  const inConflict = (f: Field) => !empty(f.csv) && !empty(f.stored) && f.csv !== f.stored;
  const conflictCount = fields.filter(inConflict).length;
  const action = resolution?.action;
  const creating = action === "create_new";
  const csvWins = resolution?.data_source === "csv";
  const fileName = `${c.csv_first_name} ${c.csv_last_name}`.trim();
  const toggleSource = () => onChange({ data_source: csvWins ? "tolvaerk" : "csv" });

  const merged = (f: Field) => {
    if (!empty(f.csv) && f.csv === f.stored) return { value: f.csv, side: null };
    if (empty(f.csv)) return { value: f.stored, side: empty(f.stored) ? null : "Tolvarek" };
    if (empty(f.stored)) return { value: f.csv, side: "CSV" };
    return csvWins ? { value: f.csv, side: "CSV" } : { value: f.stored, side: "Tolvarek" };
  };
  const cell = (v: string | null, highlight: boolean) =>
    empty(v) ? <em>—</em> : <span className={highlight ? "tv-import-text--warning" : undefined}>{v}</span>;

  return (
    <article className="tv-import-card" data-testid="import-conflict-card">
      <header className="tv-import-card__header">
        <p className="tv-import-banner__title">{t("imports.conflicts.card.possible_duplicate", { index, total })}</p>
        <span className="tv-import-badge">
          {conflictCount > 0 ? t("imports.conflicts.card.fields_in_conflict", { count: conflictCount }) : t("imports.conflicts.card.no_conflict")}
        </span>
      </header>
      {c.matched_by_doctolib_id && <p className="tv-import-help__text">{t("imports.conflicts.card.doctolib_id_info")}</p>}
      <p>
        <strong>{fileName}</strong> {c.csv_birth_date ?? ""}
        {/* The match on the birth date is claimed only when both sides have the same one. */}
        {c.csv_birth_date && c.csv_birth_date === c.existing_birth_date && ` · ${t("imports.conflicts.card.identity_match")}`}
      </p>
      <div className="tv-import-card__columns">
        <div>
          <p className="tv-import-section-title">{t("imports.conflicts.card.in_csv")}</p>
          {fields.map((f) => (
            <p key={f.label}>
              {f.label} : {cell(f.csv, inConflict(f))}
            </p>
          ))}
        </div>
        <div>
          <p className="tv-import-section-title">{t("imports.conflicts.card.in_tolvarek")}</p>
          {fields.map((f) => (
            <p key={f.label}>
              {f.label} : {cell(f.stored, inConflict(f))}
            </p>
          ))}
        </div>
        <div>
          {creating ? (
            <>
              <p className="tv-import-section-title">{t("imports.conflicts.card.two_records")}</p>
              <p>{t("imports.conflicts.card.two_records_msg", { name: fileName })}</p>
              <p className="tv-import-help__text">{t("imports.conflicts.card.two_records_sub")}</p>
            </>
          ) : (
            <>
              <p className="tv-import-section-title">{t("imports.conflicts.card.after_merge")}</p>
              {fields.map((f) => {
                const m = merged(f);
                return (
                  <p key={f.label}>
                    {f.label} : {cell(m.value, false)}{" "}
                    {m.side &&
                      (inConflict(f) ? (
                        <button type="button" className="tv-import-badge tv-import-badge--button" onClick={toggleSource} aria-label={`${m.side} ⇄`}>
                          {`${m.side} ⇄`}
                        </button>
                      ) : (
                        <span className="tv-import-badge">{m.side}</span>
                      ))}
                  </p>
                );
              })}
            </>
          )}
        </div>
      </div>
      <footer className="tv-import-card__actions">
        <div>
          <Button
            variant={creating ? "default" : "outline"}
            size="sm"
            disabled={c.matched_by_doctolib_id}
            onClick={() => onChange({ action: "create_new", existing_patient_id: null, data_source: null })}
          >
            {t("imports.conflicts.action.create")}
          </Button>
          {c.matched_by_doctolib_id && <p className="tv-import-help__text">{t("imports.conflicts.action.create_disabled_doctolib")}</p>}
        </div>
        <span className="tv-import-help__text">
          {action === "merge" ? t("imports.conflicts.hint.merge_done") : creating ? t("imports.conflicts.hint.create_done") : "—"}
        </span>
        <Button
          variant={action === "merge" ? "default" : "outline"}
          size="sm"
          onClick={() => onChange({ action: "merge", existing_patient_id: c.existing_patient_id, data_source: resolution?.data_source ?? "tolvaerk" })}
        >
          {t("imports.conflicts.action.merge")}
        </Button>
      </footer>
    </article>
  );
}
