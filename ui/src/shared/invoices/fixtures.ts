import type { InvoiceRenderItem } from "../../ipc/records";

// A render item as prepare_invoice_data answers it, for one session.
export function renderItem(over: Partial<InvoiceRenderItem> = {}): InvoiceRenderItem {
  return {
    session_id: 7,
    invoice_number: "F-2026-0001",
    output_dir: "/home/ann/invoices/2026/03",
    base_filename: "fact_F-2026-0001_20260305",
    type_document: "Note d'honoraires",
    invoiced_date: "6 mars 2026",
    paid_invoice_label: "Facture acquittée",
    vat_statement: "Exonéré de TVA au titre de l'article 261-4-1° du Code général des impôts",
    displayed_name: "Mme Alice Exemple",
    professional_title: "Psychologue Clinicien",
    cabinet_name: "Cabinet des Tilleuls",
    address_line1: "12 rue des Lilas",
    address_line2: "",
    postcode: "75011",
    city: "Paris",
    email_pro: "alice@example.org",
    phone: "06 12 34 56 78",
    siret: "123456789",
    rpps: "10001234567",
    adeli: "",
    siret_label: "SIREN",
    rpps_label: "N° RPPS",
    motif: "Séance de psychothérapie",
    session_date: "5 mars 2026",
    price_ht: "60.00",
    patient_firstname: "Jean",
    patient_lastname: "Dupont",
    patient_email: "jean@example.org",
    logo_base64: null,
    signature_base64: null,
    currency: "EUR",
    ...over,
  };
}

// A full practice on one invoice: a two-line address, a title and a patient's name that wrap, a long
// tariff label. Pictures are added by the tests.
export function realisticItem(over: Partial<InvoiceRenderItem> = {}): InvoiceRenderItem {
  return renderItem({
    displayed_name: "Mme Marie-Hélène Delacroix-Fontaine",
    professional_title: "Psychologue clinicienne, psychothérapeute et neuropsychologue diplômée",
    cabinet_name: "Cabinet de psychologie des Tilleuls",
    address_line1: "Résidence Les Jardins du Parc, bâtiment C",
    address_line2: "128 boulevard de la République",
    postcode: "69003",
    city: "Lyon",
    email_pro: "marie-helene.delacroix@cabinet-tilleuls.fr",
    patient_firstname: "Marie-Christine Alexandra",
    patient_lastname: "de La Rochefoucauld-Montmorency",
    patient_email: "mc.delarochefoucauld@example.org",
    motif: "Séance de psychothérapie individuelle d'accompagnement et de suivi psychologique (60 minutes)",
    ...over,
  });
}
