import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../../components/Button";
import { ChevronRightIcon } from "../../../components/icons";
import type { DoctolibPatientConflict, DoctolibPatientResolution } from "../../../ipc/records";
import { ConflictCard } from "../ConflictCard";

export interface ConflictsStepProps {
  // The pairs merged without a question, and those that wait for a decision.
  autoList: DoctolibPatientConflict[];
  manualList: DoctolibPatientConflict[];
  resolutions: Record<string, DoctolibPatientResolution>;
  onResolutionChange: (csvPatientId: string, patch: Partial<DoctolibPatientResolution>) => void;
  // Takes a pair out of the automatic merges, to decide it by hand.
  onDemote: (conflict: DoctolibPatientConflict) => void;
  onMergeAll: () => void;
}

// The patients of the export that may already be known: the automatic merges, folded, and a card
// per pair to decide.
export function ConflictsStep({ autoList, manualList, resolutions, onResolutionChange, onDemote, onMergeAll }: ConflictsStepProps) {
  const { t } = useTranslation();
  const [autoOpen, setAutoOpen] = useState(false);
  return (
    <>
      <p className="tv-import-help__text">{t("imports.conflicts.summary", { autoCount: autoList.length, manualCount: manualList.length })}</p>
      {manualList.length > 0 && (
        <Button variant="outline" size="sm" onClick={onMergeAll}>
          {t("imports.conflicts.merge_all")}
        </Button>
      )}
      {autoList.length > 0 && (
        <div className="tv-import-auto">
          <button type="button" className="tv-import-auto__header" aria-expanded={autoOpen} onClick={() => setAutoOpen((v) => !v)}>
            <ChevronRightIcon size={16} aria-hidden="true" />
            {t("imports.conflicts.auto.title", { count: autoList.length })}
          </button>
          {autoOpen && (
            <ul className="tv-import-auto__list">
              {autoList.map((c) => (
                <li key={`${c.csv_patient_id}-${c.existing_patient_id}`}>
                  <span>{`${c.csv_first_name} ${c.csv_last_name}`.trim()}</span>
                  <span>{t("imports.conflicts.auto.target", { name: `${c.existing_first_name} ${c.existing_last_name}` })}</span>
                  <Button variant="link" size="sm" onClick={() => onDemote(c)}>
                    {t("imports.conflicts.auto.resolve_manually")}
                  </Button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
      {manualList.map((c, i) => (
        <ConflictCard
          key={`${c.csv_patient_id}-${c.existing_patient_id}`}
          conflict={c}
          index={i + 1}
          total={manualList.length}
          resolution={resolutions[c.csv_patient_id]}
          onChange={(patch) => onResolutionChange(c.csv_patient_id, patch)}
        />
      ))}
    </>
  );
}
