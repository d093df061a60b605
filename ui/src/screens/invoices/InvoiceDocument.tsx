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

const styles = StyleSheet.create({
  page: { padding: 71, fontFamily: "Calibri", fontSize: 12, lineHeight: 1.4, color: "#000000" },
  header: { flexDirection: "row", alignItems: "stretch", marginBottom: 10 },
  logoBox: { flex: LEFT },
  logo: { width: 150, height: 110, objectFit: "contain" },
  documentBox: { flex: MIDDLE + RIGHT, justifyContent: "space-between" },
  heading: { fontSize: 16, fontWeight: 700, textAlign: "right" },
  date: { fontSize: 16, fontWeight: 700, textAlign: "right", marginBottom: 10 },
  paid: { fontSize: 16, fontWeight: 700, textAlign: "right", marginBottom: 2 },
  infoRow: { flexDirection: "row", marginBottom: 10 },
  left: { flex: LEFT },
  middle: { flex: MIDDLE },
  right: { flex: RIGHT },
  name: { marginBottom: 4 },
  line: { marginTop: 5, marginBottom: 5 },
  spaced: { marginTop: 20, marginBottom: 5 },
  patient: { textAlign: "right" },
  reason: { backgroundColor: GREY, paddingTop: 4, paddingBottom: 4 },
  reasonText: { fontWeight: 700, paddingLeft: 6 },
  tableHeader: { flexDirection: "row", borderTopWidth: 0.5, borderTopColor: "#000000", borderTopStyle: "solid", paddingTop: 4, paddingBottom: 4 },
  bold: { fontWeight: 700 },
  detail: { flexDirection: "row", paddingTop: 4, paddingBottom: 4 },
  separator: { backgroundColor: GREY, paddingTop: 12, paddingBottom: 12 },
  total: { flexDirection: "row", paddingTop: 2, paddingBottom: 2 },
  totalLabel: { flex: MIDDLE, fontWeight: 700, textAlign: "right" },
  totalAmount: { flex: RIGHT, fontWeight: 700, paddingLeft: 20 },
  footer: { marginTop: 16 },
  vat: { fontSize: 10, textAlign: "right" },
  signatureBox: { marginTop: 12, alignSelf: "flex-end" },
  signature: { width: 259, height: 110, objectFit: "contain" },
});

const set = (value: string | null | undefined): value is string => typeof value === "string" && value !== "";
const png = (base64: string) => `data:image/png;base64,${base64}`;

// The practitioner's column, in print order; the RPPS line is printed even when empty.
export function practitionerLines(item: InvoiceRenderItem): Array<{ text: string; spaced?: boolean; name?: boolean }> {
  const lines: Array<{ text: string; spaced?: boolean; name?: boolean }> = [];
  if (set(item.displayed_name)) lines.push({ text: item.displayed_name, name: true });
  for (const text of [item.phone, item.professional_title, item.cabinet_name, item.address_line1, item.address_line2]) {
    if (set(text)) lines.push({ text });
  }
  const place = [item.postcode, item.city].filter((part) => typeof part === "string" && part.trim() !== "").join(" ");
  if (place !== "") lines.push({ text: place });
  if (set(item.email_pro)) lines.push({ text: item.email_pro, spaced: true });
  if (set(item.siret)) lines.push({ text: `N° SIRET : ${item.siret}`, spaced: true });
  lines.push({ text: `Identifiant RPPS : ${item.rpps ?? ""}` });
  return lines;
}

export function patientLines(item: InvoiceRenderItem): string[] {
  const name = [item.patient_firstname, item.patient_lastname].filter(set).join(" ");
  return [name, item.patient_email].filter(set);
}

export function InvoiceDocument({ item }: { item: InvoiceRenderItem }) {
  // Fails for a price that is not a number: the run counts that invoice as failed.
  const amount = formatInvoiceAmount(item.price_ht, item.currency);
  return (
    <Document title={`${item.type_document} N° ${item.invoice_number}`}>
      <Page size="A4" orientation="portrait" style={styles.page}>
        <View style={styles.header}>
          <View style={styles.logoBox}>{set(item.logo_base64) && <Image style={styles.logo} src={png(item.logo_base64)} />}</View>
          <View style={styles.documentBox}>
            <Text style={styles.heading}>{`${item.type_document} N° ${item.invoice_number}`}</Text>
            <View>
              <Text style={styles.date}>{`Date : ${item.invoiced_date}`}</Text>
              {set(item.paid_invoice_label) && <Text style={styles.paid}>{item.paid_invoice_label}</Text>}
            </View>
          </View>
        </View>
        <View style={styles.infoRow}>
          <View style={styles.left}>
            {practitionerLines(item).map((line, i) => (
              <Text key={i} style={line.name ? styles.name : line.spaced ? styles.spaced : styles.line}>
                {line.text}
              </Text>
            ))}
          </View>
          <View style={styles.middle} />
          <View style={styles.right}>
            {patientLines(item).map((text, i) => (
              <Text key={i} style={styles.patient}>
                {text}
              </Text>
            ))}
          </View>
        </View>
        <View style={styles.reason}>
          <Text style={styles.reasonText}>{item.motif}</Text>
        </View>
        <View style={styles.tableHeader}>
          <Text style={[styles.left, styles.bold]}> </Text>
          <Text style={[styles.middle, styles.bold]}>Date</Text>
          <Text style={[styles.right, styles.bold]}>Montant HT</Text>
        </View>
        <View style={styles.detail}>
          <Text style={styles.left}> </Text>
          <Text style={styles.middle}>{item.session_date}</Text>
          <Text style={styles.right}>{amount}</Text>
        </View>
        <View style={styles.separator} />
        <View style={styles.total}>
          <Text style={{ flex: LEFT + MIDDLE }}> </Text>
          <Text style={styles.right}>{`HT  ${amount}`}</Text>
        </View>
        <View style={styles.total}>
          <Text style={styles.left}> </Text>
          <Text style={styles.totalLabel}>TOTAL TTC</Text>
          <Text style={styles.totalAmount}>{amount}</Text>
        </View>
        <View style={styles.footer}>
          {set(item.vat_statement) && <Text style={styles.vat}>{item.vat_statement}</Text>}
          {set(item.signature_base64) && (
            <View style={styles.signatureBox}>
              <Image style={styles.signature} src={png(item.signature_base64)} />
            </View>
          )}
        </View>
      </Page>
    </Document>
  );
}
