// A failed e-mail exchange in the page's words, the backend's own text behind "Détails".
import { useTranslation } from "react-i18next";
import { Alert } from "../../components";

export interface EmailFailure {
  worded: string;
  raw: string;
}

export function EmailFailureNotice({ failure, title, testId }: { failure: EmailFailure; title: string; testId: string }) {
  const { t } = useTranslation();
  return (
    <div data-testid={testId}>
      <Alert tone="error" title={title}>
        <p>{failure.worded}</p>
        {failure.raw !== failure.worded && (
          <details>
            <summary>{t("email.error.details")}</summary>
            <code>{failure.raw}</code>
          </details>
        )}
      </Alert>
    </div>
  );
}
