/*
 * Describes the native menu as plain data and decides whether its labels are French or English.
 * build_windows_linux_menu copies the texts of the label set it is given into the items, while the
 * ids and edit actions are fixed here and stay the same in both languages. The language choice is
 * a separate call and reads the shared locale value before the environment.
 */
#include "menu/menu_model.h"

#include <cctype>
#include <optional>

#include "runtime/app_locale.h"
#include "runtime/env.h"

namespace tolvarek_desktop::menu {

// Filled by position: the order must match the fields of MenuLabels, since two swapped texts would
// still compile and show under the wrong entry. A text left out at the end would become a null
// pointer, which cannot be turned into a std::string.
const MenuLabels kFrenchLabels = {
    "Fichier",
    "Préférences…",
    "Quitter",
    "Édition",
    "Annuler",
    "Rétablir",
    "Couper",
    "Copier",
    "Coller",
    "Tout sélectionner",
    "Aide",
    "À propos de Tolvarek",
    "Rechercher des mises à jour",
    "Contacter le support",
    "Exporter les diagnostics",
    "Confidentialité",
    "Licences open source",
};

const MenuLabels kEnglishLabels = {
    "File",
    "Preferences…",
    "Quit",
    "Edit",
    "Undo",
    "Redo",
    "Cut",
    "Copy",
    "Paste",
    "Select All",
    "Help",
    "About Tolvarek",
    "Check for updates",
    "Contact support",
    "Export diagnostics",
    "Privacy",
    "Open-source licenses",
};

namespace {
MenuItem item(std::string id, const char* label) { return {MenuItem::Kind::Item, std::move(id), label, ""}; }
MenuItem separator() { return {MenuItem::Kind::Separator, "", "", ""}; }
// The id stays empty, so such an entry is recognised by its action alone.
MenuItem predefined(std::string action, const char* label) {
  return {MenuItem::Kind::Predefined, "", label, std::move(action)};
}
}  // namespace

std::vector<Menu> build_windows_linux_menu(const MenuLabels& l) {
  std::vector<Menu> menus;
  menus.push_back(
      {l.file_menu, {separator(), item("menu.preferences", l.preferences), separator(), item("menu.quit", l.quit)}});
  menus.push_back({l.edit_menu,
                   {predefined("undo", l.undo), predefined("redo", l.redo), separator(), predefined("cut", l.cut),
                    predefined("copy", l.copy), predefined("paste", l.paste), predefined("select_all", l.select_all)}});
  menus.push_back(
      {l.help_menu,
       {item("menu.about", l.about), item("menu.check_updates", l.check_updates),
        item("menu.contact_support", l.contact_support), item("menu.export_diagnostics", l.export_diagnostics),
        item("menu.privacy", l.privacy), item("menu.open_source_licenses", l.open_source_licenses)}});
  return menus;
}

bool should_use_french_labels() {
  // A set APP_LOCALE wins even when empty (which then means English); LANG is only the fallback.
  std::optional<std::string> value = runtime::app_locale_value();
  if (!value) value = runtime::text_env("LANG");
  // Neither variable gives a value: French is the default.
  if (!value) return true;
  // Covers the empty APP_LOCALE and short names such as "C", both English.
  if (value->size() < 2) return false;
  // Only two characters count: "fr_CA.UTF-8" and "FR" give French, "en_US" English. The casts
  // matter because tolower is undefined for negative char values.
  return std::tolower(static_cast<unsigned char>((*value)[0])) == 'f' &&
         std::tolower(static_cast<unsigned char>((*value)[1])) == 'r';
}

}  // namespace tolvarek_desktop::menu
