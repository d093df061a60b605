import { useTranslation } from "react-i18next";

// The screens of later subsystems fill these shells.
export function PageShell({ titleKey, subtitleKey, testId }: { titleKey: string; subtitleKey?: string; testId: string }) {
  const { t } = useTranslation();
  return (
    <section className="tv-page" data-testid={testId}>
      <h2 className="tv-page__title">{t(titleKey)}</h2>
      {subtitleKey && <p className="tv-muted">{t(subtitleKey)}</p>}
    </section>
  );
}

export function NotFound() {
  return <p className="tv-page" data-testid="not-found">Not Found</p>;
}
