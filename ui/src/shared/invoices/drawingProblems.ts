// Why one invoice could not be drawn, for the recap to say in words: the sentence's key and the
// values it names. Apart from the renderer, so that the billing run reads it without loading it.
export type DrawingProblemKey = "missing_glyphs" | "logo_unreadable" | "signature_unreadable" | "page_overflow";

export interface DrawingProblem {
  problem: DrawingProblemKey;
  values: { number: string; characters?: string };
}

export class InvoiceDrawingError extends Error implements DrawingProblem {
  constructor(
    readonly problem: DrawingProblemKey,
    readonly values: DrawingProblem["values"],
    message: string,
  ) {
    super(message);
    this.name = "InvoiceDrawingError";
  }
}

export function drawingProblemText({ problem, values }: DrawingProblem, t: (key: string, values: Record<string, string>) => string): string {
  return t(`billing.problems.${problem}`, { ...values });
}
