/*
 * Builds the French disk-full message and picks, from an operation's name, the words for what was
 * not saved.
 */
#include "services/disk_full.h"

#include <utility>

namespace tolvarek_desktop::services {

std::string disk_full_text(std::string_view what) { return "Espace disque insuffisant : " + std::string(what); }

std::string_view unsaved_by(std::string_view operation) {
  // The first word found names it: a note belongs to a session, an import writes sessions.
  static constexpr std::pair<std::string_view, std::string_view> kWhat[] = {
      {"note", "note non enregistrée"},
      {"import", "import non enregistré"},
      {"invoice", "facture non enregistrée"},
      {"backup", "sauvegarde non écrite"},
      {"setting", "réglages non enregistrés"},
      {"config", "réglages non enregistrés"},
      {"payment_method", "réglages non enregistrés"},
      {"identity", "réglages non enregistrés"},
      {"session", "séance non enregistrée"},
      {"patient", "fiche patient non enregistrée"},
      {"tariff", "tarif non enregistré"},
  };
  // Table order decides, not position in the name: "patient_invoice" gives the invoice text. The
  // match is a case-sensitive substring. The returned view points at a literal, so it stays valid
  // after the call.
  for (const auto& [word, what] : kWhat) {
    if (operation.find(word) != std::string_view::npos) return what;
  }
  return "modification non enregistrée";
}

}  // namespace tolvarek_desktop::services
