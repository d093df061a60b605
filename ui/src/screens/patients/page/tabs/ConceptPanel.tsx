import { useQuery } from "@tanstack/react-query";
import { useState } from "react";
import { useTranslation } from "react-i18next";
import { Card, MISSING } from "../../../../components";
import { conceptsApi } from "../../../../ipc/groups";

export function ConceptPanel({ patientId }: { patientId: number }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState<number | null>(null);
  const concepts = useQuery({ queryKey: ["concepts", "patient", patientId], queryFn: () => conceptsApi.listPatientConcepts(patientId) });
  const mentions = useQuery({
    queryKey: ["concepts", "mentions", patientId, open],
    queryFn: () => conceptsApi.getMentions(patientId, open!, 50),
    enabled: open !== null,
  });
  return (
    <Card className="tv-patient-notes__concepts" data-testid="concept-panel">
      <h3 className="tv-card__title">{t("patients.detail.notes.concepts_title")}</h3>
      <ul>
        {(concepts.data ?? []).map((c) => (
          <li key={c.id}>
            <button type="button" onClick={() => setOpen(c.id === open ? null : c.id)}>{c.label ?? c.name}</button>
            {open === c.id && (
              <ul>{(mentions.data ?? []).map((m) => <li key={m.id}>{m.excerpt ?? MISSING}</li>)}</ul>
            )}
          </li>
        ))}
      </ul>
    </Card>
  );
}
