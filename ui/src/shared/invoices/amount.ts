// The amount printed on a drawn invoice: the decimal text of the render item, rounded to the cent
// (halves upward) and written in French currency format, "60,00 €".
export function formatInvoiceAmount(priceHt: string, currency?: string | null): string {
  const text = typeof priceHt === "string" ? priceHt.trim() : "";
  const value = text === "" ? NaN : Number(text);
  if (!Number.isFinite(value)) throw new Error(`price_ht is not a number: ${JSON.stringify(priceHt)}`);
  const cents = Math.round(value * 100);
  const code = typeof currency === "string" && /^[A-Z]{3}$/.test(currency) ? currency : "EUR";
  return new Intl.NumberFormat("fr-FR", { style: "currency", currency: code, minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(cents / 100);
}
