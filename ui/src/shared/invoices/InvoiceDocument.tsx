// The invoice the page draws itself. This file and @react-pdf/renderer load only when an invoice is
// drawn (see drawer.ts), so the main chunk stays small.
import { Document, Image, Page, StyleSheet, Text, View } from "@react-pdf/renderer";
import type { InvoiceRenderItem } from "../../ipc/records";
import { formatInvoiceAmount } from "./amount";

const GREY = "#d0cece";
// Left, middle and right columns of the info row and of the table.
const LEFT = 7;
const MIDDLE = 4;
const RIGHT = 5;

// How tightly one invoice is laid out. The first is the house layout; the drawing takes the next one
// while the invoice does not fit on one page: tighter spacing first, then smaller free texts (the
// practitioner's and the patient's blocks, the reason and the VAT statement). The table, the totals
// and the pictures keep their sizes.
export interface InvoiceFit {
  tight: boolean;
  textSize: number;
  lineHeight: number;
}

export const INVOICE_FITS: readonly InvoiceFit[] = [
  { tight: false, textSize: 12, lineHeight: 1.4 },
  { tight: true, textSize: 12, lineHeight: 1.4 },
  { tight: true, textSize: 11, lineHeight: 1.25 },
  { tight: true, textSize: 10, lineHeight: 1.2 },
  { tight: true, textSize: 9, lineHeight: 1.15 },
  { tight: true, textSize: 8, lineHeight: 1.1 },
  { tight: true, textSize: 7, lineHeight: 1.1 },
];

function stylesFor({ tight, textSize, lineHeight }: InvoiceFit) {
  const free = { fontSize: textSize, lineHeight };
  return StyleSheet.create({
    page: { padding: 71, fontSize: 12, lineHeight: 1.4, color: "#000000" },
    header: { flexDirection: "row", alignItems: "stretch", marginBottom: tight ? 6 : 10 },
    logoBox: { flex: LEFT },
    logo: { width: 150, height: 110, objectFit: "contain" },
    documentBox: { flex: MIDDLE + RIGHT, justifyContent: "space-between" },
    heading: { fontSize: 16, fontWeight: 700, textAlign: "right" },
    date: { fontSize: 16, fontWeight: 700, textAlign: "right", marginBottom: tight ? 4 : 10 },
    paid: { fontSize: 16, fontWeight: 700, textAlign: "right", marginBottom: 2 },
    infoRow: { flexDirection: "row", marginBottom: tight ? 6 : 10 },
    left: { flex: LEFT },
    middle: { flex: MIDDLE },
    right: { flex: RIGHT },
    name: { ...free, marginBottom: tight ? 1 : 4 },
    line: { ...free, marginTop: tight ? 1 : 5, marginBottom: tight ? 1 : 5 },
    spaced: { ...free, marginTop: tight ? 6 : 20, marginBottom: tight ? 1 : 5 },
    patient: { ...free, textAlign: "right" },
    reason: { backgroundColor: GREY, paddingTop: 4, paddingBottom: 4 },
    reasonText: { ...free, fontWeight: 700, paddingLeft: 6 },
    tableHeader: { flexDirection: "row", borderTopWidth: 0.5, borderTopColor: "#000000", borderTopStyle: "solid", paddingTop: 4, paddingBottom: 4 },
    bold: { fontWeight: 700 },
    detail: { flexDirection: "row", paddingTop: 4, paddingBottom: 4 },
    separator: { backgroundColor: GREY, paddingTop: tight ? 6 : 12, paddingBottom: tight ? 6 : 12 },
    total: { flexDirection: "row", paddingTop: 2, paddingBottom: 2 },
    totalLabel: { flex: MIDDLE, fontWeight: 700, textAlign: "right" },
    totalAmount: { flex: RIGHT, fontWeight: 700, paddingLeft: 20 },
    footer: { marginTop: tight ? 8 : 16 },
    vat: { fontSize: Math.min(10, textSize - 2), lineHeight, textAlign: "right" },
    signatureBox: { marginTop: tight ? 4 : 12, alignSelf: "flex-end" },
    signature: { width: 259, height: 110, objectFit: "contain" },
  });
}

// A logo or a signature as the PDF writer takes it (a PNG or JPEG data URL).
export interface InvoicePicture {
  src: string;
}

// Carlito has no glyph for the no-break space (U+00A0) that French amounts and typed texts hold: the
// narrow no-break space (U+202F), which it has, stands for it, so that no text falls back to an
// unembedded standard font.
export const printableSpaces = (text: string) => text.replace(/\u00a0/g, "\u202f");

const set = (value: string | null | undefined): value is string => typeof value === "string" && value !== "";

// The practitioner's column, in print order; the RPPS line is printed even when empty unless an
// ADELI is, and both are printed when both are known. The SIREN or SIRET label comes with the render
// data, chosen by what was entered.
export function practitionerLines(item: InvoiceRenderItem): Array<{ text: string; spaced?: boolean; name?: boolean }> {
  const lines: Array<{ text: string; spaced?: boolean; name?: boolean }> = [];
  if (set(item.displayed_name)) lines.push({ text: item.displayed_name, name: true });
  for (const text of [item.phone, item.professional_title, item.cabinet_name, item.address_line1, item.address_line2]) {
    if (set(text)) lines.push({ text });
  }
  const place = [item.postcode, item.city].filter((part) => typeof part === "string" && part.trim() !== "").join(" ");
  if (place !== "") lines.push({ text: place });
  if (set(item.email_pro)) lines.push({ text: item.email_pro, spaced: true });
  if (set(item.siret)) lines.push({ text: `${item.siret_label || "SIREN / SIRET"} : ${item.siret}`, spaced: true });
  const known = (value: string | null | undefined) => set(value) && value.trim() !== "";
  if (known(item.rpps) || !known(item.adeli)) lines.push({ text: `${item.rpps_label || "N° RPPS"} : ${item.rpps ?? ""}` });
  if (known(item.adeli)) lines.push({ text: `N° ADELI : ${item.adeli}` });
  return lines;
}

export function patientLines(item: InvoiceRenderItem): string[] {
  const name = [item.patient_firstname, item.patient_lastname].filter(set).join(" ");
  return [name, item.patient_email].filter(set);
}

// Every text the invoice prints, for the glyph check before drawing.
export function drawnTexts(item: InvoiceRenderItem): string[] {
  return [
    `${item.type_document} N° ${item.invoice_number}`,
    `Date : ${item.invoiced_date}`,
    item.paid_invoice_label ?? "",
    ...practitionerLines(item).map((line) => line.text),
    ...patientLines(item),
    item.motif,
    item.session_date,
    "Montant Total",
    item.vat_statement ?? "",
  ];
}

// Texts in another script's font stand taller than Carlito's line: such a text gets the line height
// that the tallest of its fonts needs, so that its lines do not run into the next ones.
export interface TallTexts {
  matches: (text: string) => boolean;
  lineHeight: number;
}

interface InvoiceDocumentProps {
  item: InvoiceRenderItem;
  fit?: InvoiceFit;
  // "Calibri" first, then the fonts of the other scripts the texts use.
  fontFamily?: string[];
  tallTexts?: TallTexts | null;
  logo?: InvoicePicture | null;
  signature?: InvoicePicture | null;
}

export function InvoiceDocument({ item, fit = INVOICE_FITS[0], fontFamily = ["Calibri"], tallTexts = null, logo = null, signature = null }: InvoiceDocumentProps) {
  // Fails for a price that is not a number: the run counts that invoice as failed.
  const amount = printableSpaces(formatInvoiceAmount(item.price_ht, item.currency));
  const styles = stylesFor(fit);
  const room = (text: string) => (tallTexts?.matches(text) ? { lineHeight: tallTexts.lineHeight } : {});
  return (
    <Document title={`${item.type_document} N° ${item.invoice_number}`}>
      <Page size="A4" orientation="portrait" style={[styles.page, { fontFamily }]}>
        <View style={styles.header}>
          <View style={styles.logoBox}>{logo && <Image style={styles.logo} src={logo.src} />}</View>
          <View style={styles.documentBox}>
            <Text style={[styles.heading, room(`${item.type_document} ${item.invoice_number}`)]}>{`${item.type_document} N° ${item.invoice_number}`}</Text>
            <View>
              <Text style={[styles.date, room(item.invoiced_date)]}>{`Date : ${item.invoiced_date}`}</Text>
              {set(item.paid_invoice_label) && <Text style={[styles.paid, room(item.paid_invoice_label)]}>{item.paid_invoice_label}</Text>}
            </View>
          </View>
        </View>
        <View style={styles.infoRow}>
          <View style={styles.left}>
            {practitionerLines(item).map((line, i) => (
              <Text key={i} style={[line.name ? styles.name : line.spaced ? styles.spaced : styles.line, room(line.text)]}>
                {line.text}
              </Text>
            ))}
          </View>
          <View style={styles.middle} />
          <View style={styles.right}>
            {patientLines(item).map((text, i) => (
              <Text key={i} style={[styles.patient, room(text)]}>
                {text}
              </Text>
            ))}
          </View>
        </View>
        <View style={styles.reason}>
          <Text style={[styles.reasonText, room(item.motif)]}>{item.motif}</Text>
        </View>
        <View style={styles.tableHeader}>
          <Text style={[styles.left, styles.bold]}> </Text>
          <Text style={[styles.middle, styles.bold]}>Date</Text>
          <Text style={[styles.right, styles.bold]}>Montant</Text>
        </View>
        <View style={styles.detail}>
          <Text style={styles.left}> </Text>
          <Text style={[styles.middle, room(item.session_date)]}>{item.session_date}</Text>
          <Text style={styles.right}>{amount}</Text>
        </View>
        <View style={styles.separator} />
        {/* Psychologists' fees are exempt from VAT: one amount, no "HT"/"TTC". */}
        <View style={styles.total}>
          <Text style={styles.left}> </Text>
          <Text style={styles.totalLabel}>Total</Text>
          <Text style={styles.totalAmount}>{amount}</Text>
        </View>
        <View style={styles.footer}>
          {set(item.vat_statement) && <Text style={[styles.vat, room(item.vat_statement)]}>{item.vat_statement}</Text>}
          {signature && (
            <View style={styles.signatureBox}>
              <Image style={styles.signature} src={signature.src} />
            </View>
          )}
        </View>
      </Page>
    </Document>
  );
}
