import { MenuIcon } from "../components/icons";
import { useLayoutStore } from "../stores/layoutStore";
import { SearchArea } from "../screens/search/SearchArea";
import { Breadcrumbs } from "./Breadcrumbs";

export function TopBar() {
  const mobileOpen = useLayoutStore((s) => s.mobileNavOpen);
  const setMobileOpen = useLayoutStore((s) => s.setMobileNavOpen);
  return (
    <header className="tv-topbar">
      <button
        type="button"
        className="tv-topbar__menu"
        aria-label="Toggle navigation menu"
        aria-expanded={mobileOpen}
        onClick={() => setMobileOpen(!mobileOpen)}
      >
        <MenuIcon aria-hidden="true" size={20} />
      </button>
      <Breadcrumbs />
      <div className="tv-topbar__search">
        <SearchArea />
      </div>
    </header>
  );
}
