import { describe, expect, it } from "vitest";
import { i18n } from "../../i18n";
import { csvFailureText, importFailureText, importReasonText } from "./reasonText";
import "./texts";

const fr = i18n.getFixedT("fr");
const en = i18n.getFixedT("en");

describe("import reasons", () => {
  it.each([
    ["Missing patient ID", "Identifiant patient Doctolib manquant"],
    ["Implausible row: birth date 2999-01-01 is in the future — likely a data entry error", "Date de naissance 2999-01-01 dans le futur : probable erreur de saisie"],
    ["Implausible row: patient name contains control characters — CSV may be malformed (Jean\\tLuc Nom)", "Le nom du patient contient des caractères de contrôle : le CSV est peut-être mal formé"],
    ["Implausible row: patient has 501 sessions which exceeds the plausible maximum of 500 — CSV may be malformed", "Ce patient a 501 séances, au-delà du maximum plausible de 500 : le CSV est peut-être mal formé"],
    ["Invalid date/time: Date is empty", "Date vide"],
    ["Invalid date/time: Invalid date '31/02/2024', expected DD/MM/YYYY", "Date « 31/02/2024 » invalide, format attendu JJ/MM/AAAA"],
    ["Invalid date/time: Invalid time '24h00', expected HHhmm", "Heure « 24h00 » invalide, format attendu HHhmm"],
    ["Patient error: Database error: disk full", "Erreur sur le patient : Database error: disk full"],
    ["Invalid upcoming_status_action: Completed", "Action inconnue pour les rendez-vous « À venir » : Completed"],
    ["Session insert error: FOREIGN KEY constraint failed", "La séance n'a pas pu être enregistrée : FOREIGN KEY constraint failed"],
    ["Unknown status: Reporté", "Statut Doctolib inconnu : « Reporté »"],
    ["Invalid date format", "Format de date invalide"],
    ["Invalid amount '75,00 x': expected XX,XX", "Montant « 75,00 x » invalide, format attendu XX,XX"],
    ["Missing patient name", "Nom du patient manquant"],
    ["Patient not found", "Patient introuvable"],
    ["No session found for this patient on this date", "Aucune séance de ce patient à cette date"],
    ["Multiple sessions can match this transaction", "Plusieurs séances peuvent correspondre à ce paiement"],
    ["Ambiguous row unresolved (please select a session)", "Paiement ambigu non résolu (choisissez une séance)"],
    ["Selected session is not a valid candidate", "La séance choisie ne correspond pas à ce paiement"],
    ["Session not found for update", "Séance introuvable au moment de la mise à jour"],
    ["No matching session", "Aucune séance correspondante"],
    ["Invalid row", "Ligne invalide"],
    ["Tariff creation declined", "Aucun tarif de ce montant, et sa création a été refusée"],
    ["Not a payment: Remboursement", "Pas un paiement (Remboursement) : laissée de côté"],
    ["Negative amount '-60,00': a refund marks no session paid", "Montant négatif « -60,00 » : un remboursement ne marque aucune séance payée"],
    ["Duplicate of row 12", "Doublon de la ligne 12"],
    // Euros in the French form, never cents.
    ["Amount 1055.50 EUR is above the largest tariff, 1000 EUR", "Montant de 1\u202f055,50\u00a0€ au-delà du plus grand tarif possible (1\u202f000,00\u00a0€)"],
    ["A reason of tomorrow", "A reason of tomorrow"],
  ])("%s", (reason, french) => {
    expect(importReasonText(reason, fr)).toBe(french);
    // Every known reason has an English text of its own, with the same values in it.
    if (french !== reason) expect(importReasonText(reason, en)).not.toMatch(/^imports\.reason\./);
  });

  it("says a missing reason with a dash", () => {
    expect(importReasonText(null, fr)).toBe("-");
  });

  it("tells the reader's failures in the interface's language and leaves the others alone", () => {
    expect(csvFailureText("Validation error: CSV parse error at row 3: quoted field opened on line 3 is never closed", fr)).toBe(
      "Erreur de lecture du CSV à la ligne 3 : le guillemet ouvert à la ligne 3 n'est jamais refermé",
    );
    expect(csvFailureText("Validation error: Failed to read CSV headers: quoted field opened on line 1 is never closed", en)).toBe(
      "Could not read the CSV header: the quote opened on line 1 is never closed",
    );
    expect(csvFailureText("Database error: disk I/O error", fr)).toBeNull();
    expect(importFailureText(new Error("Validation error: CSV parse error at row 9: odd"), fr)).toBe("L'import a échoué : Erreur de lecture du CSV à la ligne 9 : odd");
    expect(importFailureText("Database error: locked", fr)).toBe("L'import a échoué : Database error: locked");
    expect(csvFailureText("Validation error: File too large: 209715200 bytes, the limit is 20 MB", fr)).toBe(
      "Fichier trop volumineux (200 Mo) : un import lit au plus 20 Mo.",
    );
    expect(csvFailureText("Validation error: File too large: 20971521 bytes, the limit is 20 MB", en)).toBe("File too large (20 MB): an import reads at most 20 MB.");
  });
});
