import { Toaster as SonnerToaster, toast as sonner, type ExternalToast } from "sonner";

export const TOAST_DURATION_MS = 4000;
export const MAX_VISIBLE_TOASTS = 3;

// The one toast area of the window.
export function Toaster() {
  return <SonnerToaster position="bottom-right" visibleToasts={MAX_VISIBLE_TOASTS} duration={TOAST_DURATION_MS} />;
}

export interface ToastOptions {
  // A toast with the id of a shown one replaces it instead of stacking.
  id?: string | number;
  duration?: number;
  description?: string;
  // One button in the toast (an undo).
  action?: { label: string; onClick: () => void };
}

const opts = (o?: ToastOptions): ExternalToast => ({
  id: o?.id,
  duration: o?.duration ?? TOAST_DURATION_MS,
  description: o?.description,
  action: o?.action,
});

export const toast = {
  plain: (message: string, o?: ToastOptions) => sonner(message, opts(o)),
  success: (message: string, o?: ToastOptions) => sonner.success(message, opts(o)),
  info: (message: string, o?: ToastOptions) => sonner.info(message, opts(o)),
  warning: (message: string, o?: ToastOptions) => sonner.warning(message, opts(o)),
  error: (message: string, o?: ToastOptions) => sonner.error(message, opts(o)),
  dismiss: (id?: string | number) => sonner.dismiss(id),
};
