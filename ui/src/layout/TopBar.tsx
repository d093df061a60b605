import { lazy, Suspense } from "react";
import { useTranslation } from "react-i18next";
import { MenuIcon } from "../components/icons";
import { useLayoutStore } from "../stores/layoutStore";
import { Breadcrumbs } from "./Breadcrumbs";

// The search loads as its own chunk, after the frame.
const SearchArea = lazy(() => import("../screens/search/SearchArea").then((m) => ({ default: m.SearchArea })));

export function TopBar() {
  const { t } = useTranslation();
  const mobileOpen = useLayoutStore((s) => s.mobileNavOpen);
  const setMobileOpen = useLayoutStore((s) => s.setMobileNavOpen);
  return (
    <header className="tv-topbar">
      <button
        type="button"
        className="tv-topbar__menu"
        aria-label={t("layout.topbar.toggle_navigation")}
        aria-expanded={mobileOpen}
        onClick={() => setMobileOpen(!mobileOpen)}
      >
        <MenuIcon aria-hidden="true" size={20} />
      </button>
      <Breadcrumbs />
      <div className="tv-topbar__search">
        <Suspense fallback={null}>
          <SearchArea />
        </Suspense>
      </div>
    </header>
  );
}
