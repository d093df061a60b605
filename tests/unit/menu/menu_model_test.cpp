/*
 * Checks the menu description built for Windows and Linux against label tables written out by
 * hand, then the rule that chooses between French and English labels. The first test hands each
 * product label set to the builder and compares the entries by position, kind, id and text. The
 * second steers the language choice through the stored app locale and the LANG environment
 * variable; both outlive a test, so its fixture saves them first and puts them back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "menu/menu_model.h"
#include "runtime/app_locale.h"

using namespace tolvarek_desktop;
using menu::MenuItem;

namespace {

// Both tables below fill these fields by position, and the fields share one type, so swapping two
// entries still compiles and shows up only as a failed label comparison.
struct Labels {
  const char* file;
  const char* preferences;
  const char* quit;
  const char* edit;
  const char* undo;
  const char* redo;
  const char* cut;
  const char* copy;
  const char* paste;
  const char* select_all;
  const char* help;
  const char* about;
  const char* check_updates;
  const char* contact_support;
  const char* export_diagnostics;
  const char* privacy;
  const char* licenses;
};

// Kept separate from menu::kFrenchLabels, so a changed product label fails the comparison instead
// of altering both sides of it.
const Labels kFrench = {"Fichier",
                        "Pr\u00e9f\u00e9rences\u2026",
                        "Quitter",
                        "\u00c9dition",
                        "Annuler",
                        "R\u00e9tablir",
                        "Couper",
                        "Copier",
                        "Coller",
                        "Tout s\u00e9lectionner",
                        "Aide",
                        "\u00c0 propos de Tolvarek",
                        "Rechercher des mises \u00e0 jour",
                        "Contacter le support",
                        "Exporter les diagnostics",
                        "Confidentialit\u00e9",
                        "Licences open source"};
const Labels kEnglish = {"File",
                         "Preferences\u2026",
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
                         "Open-source licenses"};

// EXPECT rather than ASSERT: a wrong kind still lets the id and label be reported in the same run.
void expect_item(const MenuItem& item, const std::string& id, const std::string& label) {
  EXPECT_EQ(item.kind, MenuItem::Kind::Item);
  EXPECT_EQ(item.id, id);
  EXPECT_EQ(item.label, label);
}
void expect_separator(const MenuItem& item) { EXPECT_EQ(item.kind, MenuItem::Kind::Separator); }
// A predefined entry is identified by its action name and must carry no id, which sets it apart
// from entries such as "menu.quit".
void expect_predefined(const MenuItem& item, const std::string& action, const std::string& label) {
  EXPECT_EQ(item.kind, MenuItem::Kind::Predefined);
  EXPECT_EQ(item.predefined, action);
  EXPECT_EQ(item.label, label);
  EXPECT_TRUE(item.id.empty());
}

TEST(MenuModel, BuildsTheThreeMenusInBothLanguages) {
  for (const auto& [set, want] :
       {std::pair{&menu::kFrenchLabels, &kFrench}, std::pair{&menu::kEnglishLabels, &kEnglish}}) {
    // The helpers report failures at their own lines, so this trace ("Fichier" or "File") tells
    // which language was being checked.
    SCOPED_TRACE(want->file);
    auto menus = menu::build_windows_linux_menu(*set);
    // Fatal, like the item counts below, because the indexing that follows would read past the end
    // of a shorter vector.
    ASSERT_EQ(menus.size(), 3u);

    EXPECT_EQ(menus[0].label, want->file);
    ASSERT_EQ(menus[0].items.size(), 4u);
    // A separator is expected ahead of the first item too, which puts preferences at index 1 and
    // quit at index 3.
    expect_separator(menus[0].items[0]);
    expect_item(menus[0].items[1], "menu.preferences", want->preferences);
    expect_separator(menus[0].items[2]);
    expect_item(menus[0].items[3], "menu.quit", want->quit);

    EXPECT_EQ(menus[1].label, want->edit);
    ASSERT_EQ(menus[1].items.size(), 7u);
    expect_predefined(menus[1].items[0], "undo", want->undo);
    expect_predefined(menus[1].items[1], "redo", want->redo);
    expect_separator(menus[1].items[2]);
    expect_predefined(menus[1].items[3], "cut", want->cut);
    expect_predefined(menus[1].items[4], "copy", want->copy);
    expect_predefined(menus[1].items[5], "paste", want->paste);
    expect_predefined(menus[1].items[6], "select_all", want->select_all);

    EXPECT_EQ(menus[2].label, want->help);
    ASSERT_EQ(menus[2].items.size(), 6u);
    // The ids are the same literals in both passes of the loop; only the labels change with the
    // language.
    expect_item(menus[2].items[0], "menu.about", want->about);
    expect_item(menus[2].items[1], "menu.check_updates", want->check_updates);
    expect_item(menus[2].items[2], "menu.contact_support", want->contact_support);
    expect_item(menus[2].items[3], "menu.export_diagnostics", want->export_diagnostics);
    expect_item(menus[2].items[4], "menu.privacy", want->privacy);
    expect_item(menus[2].items[5], "menu.open_source_licenses", want->licenses);
  }
  // One ellipsis character, never three full stops.
  EXPECT_EQ(std::string(menu::kEnglishLabels.preferences).find("..."), std::string::npos);
}

class FrenchLabelsRule : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_locale_ = runtime::app_locale_value();
    const char* lang = std::getenv("LANG");
    // Copied into a string because a later setenv may invalidate the pointer from getenv. nullopt
    // records an unset variable, which must be restored as unset and not as empty.
    saved_lang_ = lang ? std::optional<std::string>(lang) : std::nullopt;
  }
  void TearDown() override {
    runtime::set_app_locale_value(saved_locale_);
    set_lang(saved_lang_);
  }
  // Unset and empty are different cases for the rule: with no app locale, an unset LANG gives
  // French and an empty one does not. Hence nullopt removes the variable, while "" is written as a
  // value, replacing the current one.
  static void set_lang(const std::optional<std::string>& v) {
    if (v) setenv("LANG", v->c_str(), 1);
    else unsetenv("LANG");
  }
  std::optional<std::string> saved_locale_;
  std::optional<std::string> saved_lang_;
};

TEST_F(FrenchLabelsRule, AppLocaleWinsEvenWhenEmptyThenLangThenFrench) {
  using Opt = std::optional<std::string>;
  struct Case {
    Opt app_locale;
    Opt lang;
    bool french;
  };
  // A set app locale decides alone: {"", "fr_FR.UTF-8"} expects false, since the empty locale
  // counts as set and is not French, so LANG has no say. With nullopt, LANG decides, and with both
  // unset the answer is French. "FR" shows that capitals are accepted, "f" that one letter is not
  // enough.
  const Case cases[] = {
      {std::nullopt, std::nullopt, true},   {std::nullopt, "fr-CH", true}, {std::nullopt, "fr_FR.UTF-8", true},
      {std::nullopt, "en_US.UTF-8", false}, {std::nullopt, "", false},     {std::nullopt, "C", false},
      {std::nullopt, "\xff\xfe", true},  // not text: as if unset
      {"C", "fr_FR.UTF-8", false},          {"", "fr_FR.UTF-8", false},    {"", std::nullopt, false},
      {"FR", "en_US.UTF-8", true},          {"fr-CA", std::nullopt, true}, {"en", "fr_FR.UTF-8", false},
      {"f", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app_locale.value_or("<unset>") + " / " + c.lang.value_or("<unset>"));
    // Both values are set for every row, so no row inherits what the row before it left behind.
    runtime::set_app_locale_value(c.app_locale);
    set_lang(c.lang);
    EXPECT_EQ(menu::should_use_french_labels(), c.french);
  }
}

}  // namespace
