import { useEffect, useId, useRef, useState, type FormEvent, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { Button } from "../../components/Button";
import { Modal } from "../../components/Modal";
import { isDesktopShell, rawInvoke, rejectionText } from "../../ipc/bridge";
import { invoke } from "../../ipc/commands";
import { listen } from "../../ipc/shell";
import { useAccountStore } from "../../stores/accountStore";
import { accountErrorText } from "./accountErrors";
import { TextInput } from "../../components/TextInput";

interface GateProps {
  children: ReactNode;
  onAbout?: () => void;
  onCheckUpdates?: () => void;
}

function firstLink(payload: unknown): string | null {
  if (Array.isArray(payload) && typeof payload[0] === "string" && payload[0] !== "") return payload[0];
  return null;
}

// Only the sign-in callbacks are ours: any other address handed to the application is ignored.
function isAuthCallback(url: string): boolean {
  try {
    const parsed = new URL(url);
    return parsed.searchParams.has("code") || parsed.searchParams.has("error");
  } catch {
    return false;
  }
}

// Stands in front of the whole interface, the unlock screen included, while no account session
// exists.
export function SignInGate({ children, onAbout, onCheckUpdates }: GateProps) {
  const { t } = useTranslation();
  const state = useAccountStore((s) => s.state);
  const loading = useAccountStore((s) => s.loading);
  const ready = useRef(false);
  const heldLink = useRef<string | null>(null);
  const heldReason = useRef<string | null>(null);
  // Kept here: the dialog gives way to the status line while a sign-in runs, the address stays.
  const [email, setEmail] = useState("");
  // Until the first init has answered, nobody knows whether a session exists: no dialog flashes by.
  const [settled, setSettled] = useState(false);

  useEffect(() => {
    let live = true;
    const unlisten: Array<() => Promise<void>> = [];
    const store = useAccountStore.getState;

    const reauthText = (reason: unknown) =>
      t(reason === "migration_keycloak" ? "account.reauth.migration_keycloak" : "account.reauth.unauthorized");

    const handleLink = async (url: string) => {
      if (!isAuthCallback(url)) return;
      const signedIn = store().state === "ok";
      try {
        await invoke("complete_auth_with_callback_url", { url }, { raw: true });
        await store().init();
      } catch (reason) {
        console.error("Auth callback failed:", reason);
        // Signed in already, a stray or replayed callback must not sign the practitioner out.
        if (signedIn && store().state === "ok") useAccountStore.setState({ error: rejectionText(reason) });
        else store().forceReauth(rejectionText(reason));
      }
    };

    void (async () => {
      if (isDesktopShell()) {
        const subscriptions = [
          listen<unknown>("deep-link://new-url", (e) => {
            const link = firstLink(e.payload);
            if (!link) return;
            if (ready.current) void handleLink(link);
            else heldLink.current = link;
          }),
          listen<{ reason?: unknown }>("license://reauth-required", (e) => {
            const text = reauthText(e.payload?.reason);
            // A reason that arrives while init runs is shown once init has settled the state.
            if (ready.current) store().forceReauth(text);
            else heldReason.current = text;
          }),
        ];
        for (const s of subscriptions) {
          try {
            const stop = await s;
            if (live) unlisten.push(stop);
            else void stop();
          } catch (error) {
            console.warn("[account] event subscription failed", error);
          }
        }
        // A callback that started the application.
        try {
          const current = firstLink(await rawInvoke("plugin:deep-link|get_current"));
          if (current && heldLink.current === null) heldLink.current = current;
        } catch {
          // No deep link plug-in: nothing was handed over.
        }
      }
      await store().init();
      if (!live) return;
      ready.current = true;
      setSettled(true);
      if (heldReason.current) {
        store().forceReauth(heldReason.current);
        heldReason.current = null;
      }
      const link = heldLink.current;
      heldLink.current = null;
      if (link) await handleLink(link);
    })();
    return () => {
      live = false;
      for (const stop of unlisten) void stop();
    };
  }, [t]);

  if (state === "ok") return <>{children}</>;
  if (loading || !settled) {
    return (
      <div className="tv-signin-status" role="status" data-testid="signin-loading">
        {t("account.loading")}
      </div>
    );
  }
  return <SignInDialog onAbout={onAbout} onCheckUpdates={onCheckUpdates} email={email} setEmail={setEmail} />;
}

interface DialogProps {
  onAbout?: () => void;
  onCheckUpdates?: () => void;
  email: string;
  setEmail: (email: string) => void;
}

function SignInDialog({ onAbout, onCheckUpdates, email, setEmail }: DialogProps) {
  const { t } = useTranslation();
  const { loading, error, loginWithPassword, openRegistration, openForgotPassword, startAuthFlow } = useAccountStore();
  const [password, setPassword] = useState("");
  const [shown, setShown] = useState(false);
  const emailId = useId();
  const passwordId = useId();

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    const typed = password;
    setPassword("");
    await loginWithPassword(email, typed);
  };

  return (
    <Modal open title={t("account.signin.title")} description={t("account.signin.description")} onClose={() => {}} hideClose size="sm">
      <div className="tv-lock" data-testid="signin-dialog">
        <form className="tv-lock__form" onSubmit={(e) => void submit(e)}>
          <div className="tv-field">
            <label className="tv-field__label" htmlFor={emailId}>
              {t("account.signin.email_label")}
            </label>
            <TextInput
              id={emailId}
              type="email"
              autoComplete="email"
              required
              value={email}
              onChange={(e) => setEmail(e.target.value)}
              data-testid="signin-email"
            />
          </div>
          <div className="tv-field">
            <label className="tv-field__label" htmlFor={passwordId}>
              {t("account.signin.password_label")}
            </label>
            <div className="tv-password">
              <TextInput
                id={passwordId}
                type={shown ? "text" : "password"}
                autoComplete="current-password"
                required
                value={password}
                onChange={(e) => setPassword(e.target.value)}
                data-testid="signin-password"
              />
              <button
                type="button"
                className="tv-password__toggle"
                aria-label={t(shown ? "account.signin.hide_password" : "account.signin.show_password")}
                title={t(shown ? "account.signin.hide_password" : "account.signin.show_password")}
                aria-pressed={shown}
                onClick={() => setShown(!shown)}
              >
                {t(shown ? "db.unlock.toggle_visibility.hide" : "db.unlock.toggle_visibility.show")}
              </button>
            </div>
          </div>
          <Button type="submit" className="tv-full" disabled={loading} data-testid="signin-submit">
            {t("account.signin.submit")}
          </Button>
        </form>
        <Button variant="outline" className="tv-full" onClick={() => void openRegistration()}>
          {t("account.signin.create_account")}
        </Button>
        <div className="tv-signin-links">
          <Button variant="link" size="sm" onClick={() => void openForgotPassword()}>
            {t("account.signin.forgot_password")}
          </Button>
          <Button variant="link" size="sm" onClick={() => void startAuthFlow()} data-testid="signin-browser">
            {t("account.signin.use_browser")}
          </Button>
        </div>
        {error !== null && (
          <p className="tv-field__error" role="alert" data-testid="signin-error">
            {accountErrorText(error, t)}
          </p>
        )}
        {onAbout && onCheckUpdates && (
          <div className="tv-auth-chrome">
            <Button variant="ghost" size="sm" onClick={onAbout}>
              {t("auth.chrome.about")}
            </Button>
            <Button variant="ghost" size="sm" onClick={onCheckUpdates}>
              {t("auth.chrome.check_updates")}
            </Button>
          </div>
        )}
      </div>
    </Modal>
  );
}
