import { Component, type ErrorInfo, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { reportException } from "../analytics/crashReports";
import { Button } from "../components/Button";
import { AlertIcon } from "../components/icons";

interface Props {
  children: ReactNode;
  // Replaced in tests; the page reload is the only way back.
  onReload?: () => void;
}

export class ErrorBoundary extends Component<Props, { failed: boolean }> {
  override state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo) {
    reportException(error, { extra: { componentStack: info.componentStack ?? "" } });
  }

  override render() {
    if (!this.state.failed) return this.props.children;
    return <ErrorCard onReload={this.props.onReload ?? (() => window.location.reload())} />;
  }
}

function ErrorCard({ onReload }: { onReload: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="tv-error-boundary" role="alert">
      <div className="tv-error-boundary__card">
        <span className="tv-error-boundary__icon" aria-hidden="true">
          <AlertIcon size={24} />
        </span>
        <h2>{t("error_boundary.title")}</h2>
        <p>{t("error_boundary.description")}</p>
        <Button onClick={onReload}>{t("error_boundary.reload")}</Button>
      </div>
    </div>
  );
}
