// The field an account's practitioner number fills, as the backend files it: the account service
// has a single number, which holds the ADELI of a practitioner not yet in the RPPS register, and
// nine digits (typed in groups or not) are an ADELI number, anything else an RPPS one.
export function accountNumberField(number: string): "rpps" | "adeli" {
  return /^\d{9}$/.test(number.replace(/[ \t\u00a0\u202f]/g, "")) ? "adeli" : "rpps";
}
