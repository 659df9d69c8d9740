// Types of kiv-print.js, the web page client of the Kiv receipt print agent.

/** What went wrong, for a page to decide what to tell the cashier. */
export type KivPrintErrorKind =
  /** The agent is not running, or the port is wrong. */
  | "unreachable"
  /** The browser refused the local-network-access permission for this page. */
  | "blocked"
  /** No answer within `timeoutMs`. */
  | "timeout"
  /** The agent answered 4xx or 5xx. */
  | "http"
  /** The agent answered 200 with `success` false: the job ran and failed. */
  | "print-failed";

/** Every failure of a call rejects with one of these. */
export class KivPrintError extends Error {
  constructor(kind: KivPrintErrorKind, message: string, extra?: { status?: number; detail?: string; cause?: unknown });
  readonly name: "KivPrintError";
  readonly kind: KivPrintErrorKind;
  /** The HTTP status for "http" and "print-failed", otherwise 0. */
  readonly status: number;
  /** The agent's own text for "http" and "print-failed", otherwise "". */
  readonly detail: string;
}

export interface KivPrintOptions {
  /** The agent's port; 13528 unless the agent's configuration says otherwise. */
  port?: number;
  /** Time limit of one call, retries included; 30000 by default. */
  timeoutMs?: number;
}

export interface PreviewOptions {
  /** Characters per line: 32 for 58 mm paper, 48 for 80 mm; the agent's setting when left out. */
  paperWidth?: number;
  /** Number of copies; 1 when left out. */
  copies?: number;
}

export interface PrintOptions extends PreviewOptions {
  /** The printer's name, in any script; left out: the agent's configured printer; "": the agent chooses. */
  printer?: string;
}

/** The agent on this PC, at http://127.0.0.1:port. Invalid arguments throw a TypeError. */
export class KivPrint {
  constructor(options?: KivPrintOptions);
  readonly port: number;
  readonly timeoutMs: number;
  readonly baseUrl: string;

  /** The agent's version and its configured printer ("(默认)" when none). */
  status(): Promise<{ version: string; printer: string }>;
  /** The installed printers, as the agent finds them now. */
  printers(): Promise<string[]>;
  /** Prints the receipt page as one job; retried once after a network error without printing twice. */
  print(html: string, options?: PrintOptions): Promise<{ msg: string }>;
  /** The receipt drawn as the printer would print it, as a PNG picture. */
  preview(html: string, options?: PreviewOptions): Promise<Blob>;
}
