import { useTranslation } from "react-i18next";
import { HelpBox } from "../ImportPieces";
import { MANUAL, SOURCES } from "./model";

export interface SourceStepProps {
  selectedSource: string;
  // A file source was chosen: the file step follows.
  onPick: (id: string) => void;
  onManualEntry: () => void;
}

// The first step: the software the sessions come from, or manual entry, beside what the chosen
// source imports and how to export from it.
export function SourceStep({ selectedSource, onPick, onManualEntry }: SourceStepProps) {
  const { t } = useTranslation();
  const sourceName = (id: string) => t(`imports.sources.${id}.name`);
  const shown = SOURCES.find((s) => s.id === selectedSource) ?? MANUAL;
  return (
    <div className="tv-import-picker">
      <div className="tv-import-picker__list">
        <p className="tv-import-section-title">{t("imports.picker.section.software")}</p>
        {SOURCES.map((s) => (
          <button
            key={s.id}
            type="button"
            disabled={!s.enabled}
            className={`tv-import-source${selectedSource === s.id ? " tv-import-source--selected" : ""}`}
            onClick={() => onPick(s.id)}
          >
            <span className="tv-import-logo" style={{ background: s.color }}>
              {s.letter}
            </span>
            <span className="tv-import-source__name">{sourceName(s.id)}</span>
            {!s.enabled && <span className="tv-import-badge">{t("imports.picker.soon")}</span>}
          </button>
        ))}
        <p className="tv-import-section-title">{t("imports.picker.section.other")}</p>
        <button type="button" className="tv-import-source" onClick={onManualEntry}>
          <span className="tv-import-logo" style={{ background: MANUAL.color }}>
            {MANUAL.letter}
          </span>
          <span className="tv-import-source__name">{sourceName("manual")}</span>
        </button>
      </div>
      <div className="tv-import-picker__preview">
        <span className="tv-import-logo" style={{ background: shown.color }}>
          {shown.letter}
        </span>
        <p className="tv-import-banner__title">{sourceName(shown.id)}</p>
        <code className="tv-import-format">{t(`imports.sources.${shown.id}.format`)}</code>
        {shown.id === "doctolib" && <span className="tv-import-badge">{t("imports.picker.most_used")}</span>}
        <p>{t(`imports.sources.${shown.id}.description`)}</p>
        {shown.id === "doctolib" && (
          <>
            <HelpBox title={t("imports.picker.preview.what_imported")}>
              <ul>
                {[1, 2, 3].map((i) => (
                  <li key={i}>{`✓ ${t(`imports.sources.doctolib.bullet${i}`)}`}</li>
                ))}
              </ul>
            </HelpBox>
            <details>
              <summary>{t("imports.picker.preview.howto", { name: sourceName("doctolib") })}</summary>
              <ol>
                {[1, 2, 3, 4, 5].map((i) => (
                  <li key={i}>{t(`imports.doctolib.howto.step${i}`)}</li>
                ))}
              </ol>
            </details>
          </>
        )}
      </div>
    </div>
  );
}
