import { useNavigate } from "@tanstack/react-router";
import { useTranslation } from "react-i18next";
import { avatarColor } from "../components/avatarColor";
import { CompassIcon, KeyIcon, LockIcon, SettingsIcon } from "../components/icons";
import { useDatabaseStore } from "../stores/databaseStore";
import { useLayoutStore } from "../stores/layoutStore";

// The practitioner of the online account (the account store fills it).
export interface Identity {
  firstName?: string | null;
  lastName?: string | null;
  email?: string | null;
  // False in a build that names no online service.
  online?: boolean;
}

export function initials(identity: Identity): string {
  const first = identity.firstName?.trim().charAt(0) ?? "";
  const last = identity.lastName?.trim().charAt(0) ?? "";
  return `${first}${last}`.toUpperCase() || "TK";
}

export function UserMenu({ collapsed, onLock, identity = {} }: { collapsed: boolean; onLock: () => void; identity?: Identity }) {
  const { t } = useTranslation();
  const navigate = useNavigate();
  const relaunch = useLayoutStore((s) => s.setOnboardingRelaunch);
  const openChangePassword = useDatabaseStore((s) => s.setChangePasswordOpen);
  const name = [identity.firstName?.trim(), identity.lastName?.trim()].filter(Boolean).join(" ");
  const avatar = (
    <span className={`tv-avatar tv-avatar--${avatarColor(name || "TK")}`} aria-hidden="true">
      {initials(identity)}
    </span>
  );
  if (collapsed) return <div className="tv-user-menu tv-user-menu--collapsed">{avatar}</div>;
  return (
    <div className="tv-user-menu" data-testid="user-menu">
      <ul className="tv-user-menu__items">
        <li>
          <button type="button" onClick={() => void navigate({ to: "/settings" })}>
            <SettingsIcon aria-hidden="true" size={16} />
            {t("user_menu.settings")}
          </button>
        </li>
        <li>
          <button type="button" onClick={() => openChangePassword(true)}>
            <KeyIcon aria-hidden="true" size={16} />
            {t("user_menu.change_password")}
          </button>
        </li>
        <li>
          <button type="button" onClick={() => relaunch(true)}>
            <CompassIcon aria-hidden="true" size={16} />
            {t("user_menu.relaunch_onboarding")}
          </button>
        </li>
        <li>
          <button type="button" className="tv-destructive" data-testid="lock-app" onClick={onLock}>
            <LockIcon aria-hidden="true" size={16} />
            {t("user_menu.lock_app")}
          </button>
        </li>
      </ul>
      {/* Without an online service there is no account behind this block: shown as unavailable. */}
      <div
        className="tv-user-menu__identity"
        data-testid="user-menu-identity"
        aria-disabled={identity.online === false ? true : undefined}
        title={identity.online === false ? t("account.offline") : undefined}
      >
        {avatar}
        <span>
          <span className="tv-user-menu__name">{name || t("user_menu.title")}</span>
          <span className="tv-muted">
            {identity.email?.trim() || (identity.online === false ? t("account.offline") : t("user_menu.subtitle"))}
          </span>
        </span>
      </div>
    </div>
  );
}
