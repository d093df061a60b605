import type { ReactNode } from "react";
import { Button, Spinner } from "./Button";

export interface DialogFooterProps {
  // The caller's own actions; without them, cancel and confirm buttons.
  children?: ReactNode;
  cancelLabel?: string;
  confirmLabel?: string;
  onCancel?: () => void;
  onConfirm?: () => void;
  variant?: "default" | "destructive";
  confirmType?: "button" | "submit";
  submitting?: boolean;
}

export function DialogFooter({
  children,
  cancelLabel,
  confirmLabel,
  onCancel,
  onConfirm,
  variant = "default",
  confirmType = "button",
  submitting = false,
}: DialogFooterProps) {
  return (
    <footer className="tv-dialog-footer">
      {children ?? (
        <>
          <Button variant="outline" onClick={onCancel} disabled={submitting}>
            {cancelLabel}
          </Button>
          <Button
            variant={variant === "destructive" ? "destructive" : "default"}
            type={confirmType}
            onClick={confirmType === "button" ? onConfirm : undefined}
            disabled={submitting}
            aria-busy={submitting || undefined}
          >
            {submitting && <Spinner />}
            {confirmLabel}
          </Button>
        </>
      )}
    </footer>
  );
}
