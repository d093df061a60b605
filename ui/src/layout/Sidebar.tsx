import { Link, useLocation } from "@tanstack/react-router";
import type { ComponentProps, ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { ActivityIcon, CalendarIcon, CloseIcon, DashboardIcon, NotebookIcon, PanelCloseIcon, PanelOpenIcon, ReceiptIcon, UsersIcon } from "../components/icons";
import { useAccountStore } from "../stores/accountStore";
import { useLayoutStore } from "../stores/layoutStore";
import { useNavigationStore } from "../stores/navigationStore";
import { BUILD_ID } from "../screens/support/constants";
import { Logo } from "../components/Logo";
import { UserMenu } from "./UserMenu";

export const SIDEBAR_ENTRIES = [
  { id: "dashboard", labelKey: "sidebar.dashboard", icon: DashboardIcon, path: "/" },
  { id: "patients", labelKey: "sidebar.patients", icon: UsersIcon, path: "/patients" },
  { id: "sessions", labelKey: "sidebar.sessions", icon: NotebookIcon, path: "/sessions" },
  { id: "billing-tracking", labelKey: "sidebar.billing_tracking", icon: ReceiptIcon, path: "/billing-tracking" },
  { id: "agenda", labelKey: "sidebar.agenda", icon: CalendarIcon, path: "/agenda" },
  { id: "stats", labelKey: "sidebar.stats", icon: ActivityIcon, path: "/activity-tracking" },
] as const;

export function isEntryActive(entryPath: string, pathname: string): boolean {
  return pathname === entryPath || (entryPath === "/sessions" && pathname.startsWith("/sessions/"));
}

// The agenda's entry leads back to the period last shown there; it alone follows that period.
function AgendaLink(props: ComponentProps<typeof Link>) {
  const agenda = useNavigationStore((s) => s.lastAgendaSearch);
  return <Link {...props} search={agenda as never} />;
}

export function Sidebar({ version, onLock, status }: { version: string; onLock: () => void; status: ReactNode }) {
  const { t } = useTranslation();
  const pathname = useLocation({ select: (l) => l.pathname });
  // The route's search matters only to the sessions' entry, and only on their pages: elsewhere
  // (paging the agenda) a change of it does not draw the sidebar again.
  const search = useLocation({ select: (l) => (l.pathname.startsWith("/sessions") ? l.search : undefined) }) as Record<string, unknown> | undefined;
  const collapsed = useLayoutStore((s) => s.sidebarCollapsed);
  const toggle = useLayoutStore((s) => s.toggleSidebar);
  const mobileOpen = useLayoutStore((s) => s.mobileNavOpen);
  const setMobileOpen = useLayoutStore((s) => s.setMobileNavOpen);
  const selectMenu = useNavigationStore((s) => s.selectMenu);
  const firstName = useAccountStore((s) => s.practitionerFirstName);
  const lastName = useAccountStore((s) => s.practitionerLastName);
  const email = useAccountStore((s) => s.practitionerEmail);
  const online = useAccountStore((s) => s.online);
  const identity = { firstName, lastName, email, online };

  return (
    <aside className="tv-sidebar" data-collapsed={collapsed} data-mobile-open={mobileOpen} data-testid="sidebar">
      <div className="tv-sidebar__header">
        <Link to="/" className="tv-sidebar__logo" activeProps={{ className: "" }}>
          <Logo variant="square" alt={t("about.logo_alt")} height={28} />
          <h1 className={collapsed ? "tv-visually-hidden" : "tv-sidebar__title"}>{t("app.title")}</h1>
        </Link>
        <button
          type="button"
          className="tv-sidebar__collapse"
          aria-label={t(collapsed ? "sidebar.expand" : "sidebar.collapse")}
          title={t(collapsed ? "sidebar.expand" : "sidebar.collapse")}
          onClick={toggle}
        >
          {collapsed ? <PanelOpenIcon aria-hidden="true" size={18} /> : <PanelCloseIcon aria-hidden="true" size={18} />}
        </button>
        <button type="button" className="tv-sidebar__close" aria-label={t("sidebar.close_navigation")} onClick={() => setMobileOpen(false)}>
          <CloseIcon aria-hidden="true" size={18} />
        </button>
      </div>
      <nav className="tv-sidebar__nav">
        {!collapsed && <p className="tv-sidebar__section">{t("sidebar.main")}</p>}
        <ul>
          {SIDEBAR_ENTRIES.map((entry) => {
            const active = isEntryActive(entry.path, pathname);
            const entrySearch = entry.id === "sessions" ? search : undefined;
            const EntryLink = entry.id === "agenda" ? AgendaLink : Link;
            const label = t(entry.labelKey);
            return (
              <li key={entry.id}>
                <EntryLink
                  to={entry.path}
                  search={entrySearch as never}
                  className="tv-sidebar__entry"
                  data-active={active}
                  activeProps={{ "aria-current": active ? "page" : undefined, className: "" }}
                  inactiveProps={{ "aria-current": active ? "page" : undefined }}
                  data-tour-id={`tour-${entry.id}`}
                  title={collapsed ? label : undefined}
                  onClick={() => {
                    selectMenu("main", entry.id);
                    setMobileOpen(false);
                  }}
                >
                  <entry.icon className="tv-sidebar__icon" aria-hidden="true" size={20} />
                  {collapsed ? <span className="tv-visually-hidden">{label}</span> : <span>{label}</span>}
                </EntryLink>
              </li>
            );
          })}
        </ul>
      </nav>
      <div className="tv-sidebar__footer">
        <UserMenu collapsed={collapsed} onLock={onLock} identity={identity} />
        {status}
        {!collapsed && (
          <div className="tv-sidebar__version">
            <span>v{version}</span>
            {/* A build named after its release tag would only repeat the version. */}
            {BUILD_ID !== `v${version}` && <span>{BUILD_ID}</span>}
          </div>
        )}
      </div>
    </aside>
  );
}
