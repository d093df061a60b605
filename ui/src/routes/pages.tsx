import { useTranslation } from "react-i18next";
import { PageHeader } from "../components/pageBlocks";

// The screens of later subsystems fill these shells.
export function PageShell({ titleKey, subtitleKey, testId }: { titleKey: string; subtitleKey?: string; testId: string }) {
  const { t } = useTranslation();
  return (
    <section className="tv-page" data-testid={testId}>
      <PageHeader title={t(titleKey)} description={subtitleKey ? t(subtitleKey) : undefined} />
    </section>
  );
}

export function NotFound() {
  return <p className="tv-page" data-testid="not-found">Not Found</p>;
}
