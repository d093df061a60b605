import { useQuery } from "@tanstack/react-query";
import { useTranslation } from "react-i18next";
import { Button, Card, formatDate } from "../../../../components";
import { conceptsApi } from "../../../../ipc/groups";
import { queryKeys } from "../../../../ipc/queryKeys";
import type { ConceptMentionWithContext } from "../../../../ipc/records";
import { stopLinkNavigation } from "../../../../shared/notes/linkClicks";
import "./conceptPanel.css";

export interface ConceptPanelProps {
  patientId: string;
  selectedConceptId?: string | null;
  onConceptSelect?: (conceptId: string) => void;
  onNavigateToNote?: (noteId: string) => void;
}

const KNOWN_TYPES = new Set(["person", "theme", "tag"]);

// A mention with its snippet already cleaned for display (null: nothing to show).
type ShownMention = ConceptMentionWithContext & { snippet: string | null };

// The mentions of the selected concept; a failed read is an empty list, told to the console only.
// The sanitizer loads with the first mentions, in the chunk it shares with the note editor.
async function readMentions(patientId: string, conceptId: string): Promise<ShownMention[]> {
  let mentions: ConceptMentionWithContext[];
  try {
    mentions = await conceptsApi.getMentions(patientId, conceptId, 50);
  } catch (error) {
    console.error("[ConceptPanel] failed to load mentions", error);
    return [];
  }
  const { cleanSnippet } = await import("../../../../shared/notes/noteMarkup");
  return mentions.map((m) => ({ ...m, snippet: cleanSnippet(m.note_snippet) }));
}

function MentionCard({ mention, onNavigateToNote }: { mention: ShownMention; onNavigateToNote?: (noteId: string) => void }) {
  const { t } = useTranslation();
  const snippet = mention.snippet;
  return (
    <li className="tv-concept-panel__mention">
      <p className="tv-concept-panel__mention-meta">
        <span>{mention.session_date === null ? "" : formatDate(mention.session_date)}</span>
        <span>{mention.source}</span>
      </p>
      {snippet !== null && (
        // Cleaned by the one note sanitizer; a link in it never navigates the window.
        <div className="tv-concept-panel__snippet" onClick={stopLinkNavigation} dangerouslySetInnerHTML={{ __html: snippet }} />
      )}
      {onNavigateToNote && (
        <Button variant="link" size="sm" onClick={() => onNavigateToNote(mention.note_id)}>
          {t("concepts.panel.open_note")}
        </Button>
      )}
    </li>
  );
}

// The clinical concepts of one patient, and where the selected one is mentioned.
export function ConceptPanel({ patientId, selectedConceptId = null, onConceptSelect, onNavigateToNote }: ConceptPanelProps) {
  const { t } = useTranslation();
  const concepts = useQuery({ queryKey: queryKeys.concepts.patient(patientId), queryFn: () => conceptsApi.listPatientConcepts(patientId) });
  const mentions = useQuery({
    queryKey: queryKeys.concepts.mentions(patientId, selectedConceptId),
    queryFn: () => readMentions(patientId, selectedConceptId!),
    enabled: Boolean(selectedConceptId),
  });
  const list = concepts.data ?? [];
  const selected = selectedConceptId ? list.find((c) => c.id === selectedConceptId) : undefined;
  const found = mentions.data ?? [];

  let body;
  if (concepts.isPending) body = <p className="tv-muted">{t("concepts.panel.loading")}</p>;
  else if (concepts.isError) body = <p className="tv-concept-panel__error">{t("concepts.panel.error")}</p>;
  else if (list.length === 0) body = <p className="tv-muted">{t("concepts.panel.empty")}</p>;
  else
    body = (
      <>
        <div className="tv-concept-panel__header">
          <h3 className="tv-card__title">{t("concepts.panel.title")}</h3>
          <span className="tv-muted">{t("concepts.panel.count", { count: list.length })}</span>
        </div>
        <div className="tv-concept-panel__pills">
          {list.map((c) => (
            <button
              key={c.id}
              type="button"
              title={c.label}
              aria-pressed={c.id === selectedConceptId}
              className={`tv-concept-pill tv-concept-pill--${KNOWN_TYPES.has(c.type) ? c.type : "other"}`}
              onClick={() => onConceptSelect?.(c.id)}
            >
              {c.label} · {KNOWN_TYPES.has(c.type) ? t(`concepts.type.${c.type}`) : c.type}
            </button>
          ))}
        </div>
        {selected && (
          <div className="tv-concept-panel__mentions">
            <p className="tv-concept-panel__mentions-title">
              {t("concepts.panel.mentions_title")} <strong>{selected.label}</strong>
            </p>
            {mentions.isPending ? (
              <p className="tv-muted">{t("concepts.panel.mentions_loading")}</p>
            ) : found.length === 0 ? (
              <p className="tv-muted">{t("concepts.panel.mentions_empty")}</p>
            ) : (
              <ul className="tv-concept-panel__list">
                {found.map((m) => (
                  <MentionCard key={m.mention_id} mention={m} onNavigateToNote={onNavigateToNote} />
                ))}
              </ul>
            )}
          </div>
        )}
      </>
    );

  return (
    <Card className="tv-concept-panel" data-testid="concept-panel">
      {body}
    </Card>
  );
}
