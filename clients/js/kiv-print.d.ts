// Types of kiv-print.js, the web page client of the Kiv receipt print agent.

/** What went wrong, for a page to decide what to tell the cashier. */
export type KivPrintErrorKind =
  /** The agent is not running, or the port is wrong. */
  | "unreachable"
  /** The browser refused the local-network-access permission for this page. */
  | "blocked"
  /** The agent answered 403: it does not trust this site with the call (sites.toml); `detail` says which. */
  | "forbidden"
  /** No answer within `timeoutMs`. */
  | "timeout"
  /** The agent answered 4xx or 5xx. */
  | "http"
  /** The agent answered 200 with `success` false: the job ran and failed. */
  | "print-failed"
  /** After a wait: the printer stopped the job (out of paper, paused ...) or it failed; see `reasons`. */
  | "printer"
  /** After a wait: the job was not done when the wait ended. It may still print: do not print it again. */
  | "queued";

/** A print job as the agent records it. */
export interface KivJob {
  /** Opaque, unique also across restarts of the agent. */
  id: string;
  printer: string;
  copies: number;
  /** The size of the stream sent to the printer. */
  bytes: number;
  /** RFC 3339 UTC with milliseconds. */
  submitted: string;
  /** The spooler's job id, or null when none is known. */
  spooler_job: number | null;
  state: "sending" | "pending" | "printing" | "stopped" | "completed" | "failed" | "canceled";
  /** IPP keywords of the job and its printer, such as "media-empty-error", "paused". */
  reasons: string[];
  /** The spooler's own text, or the failure text of the dispatch. */
  message: string;
}

/** A printer's state, as the spooler tells it. */
export interface PrinterState {
  name: string;
  /** "unknown" where only the name is known. */
  state: "idle" | "printing" | "stopped" | "unknown";
  reasons: string[];
  message: string;
  accepting: boolean;
}

/** Every failure of a call rejects with one of these. */
export class KivPrintError extends Error {
  constructor(kind: KivPrintErrorKind, message: string,
              extra?: { status?: number; detail?: string; cause?: unknown; job?: KivJob });
  readonly name: "KivPrintError";
  readonly kind: KivPrintErrorKind;
  /** The HTTP status for "http", "print-failed", "printer" and "queued", otherwise 0. */
  readonly status: number;
  /** The agent's own text for "http", "print-failed", "printer" and "queued", otherwise "". */
  readonly detail: string;
  /** The job, for "printer" and "queued", otherwise null. */
  readonly job: KivJob | null;
  /** The job's reasons, for "printer" and "queued", otherwise []. */
  readonly reasons: string[];
}

export interface KivPrintOptions {
  /** The agent's port; 13528 unless the agent's configuration says otherwise. */
  port?: number;
  /** Time limit of one call, retries included; 30000 by default. */
  timeoutMs?: number;
}

/** What the stream does beyond the page's lines. */
export interface StreamOptions {
  /** A cash drawer pulse on this pin of the drawer kick connector, once per job; only from a page on this PC. */
  drawer?: 2 | 5;
  /** The cut after the receipt: "partial" when left out. */
  cut?: "partial" | "full" | "none";
  /** "gb18030" prints characters GBK lacks (𠮷, 㐀) in their four-byte codes; "gbk" when left out. */
  encoding?: "gbk" | "gb18030";
}

export interface PreviewOptions extends StreamOptions {
  /** Characters per line: 32 for 58 mm paper, 48 for 80 mm; the agent's setting when left out. */
  paperWidth?: number;
  /** Number of copies; 1 when left out. */
  copies?: number;
}

export interface WaitOptions {
  /** Answer only once the printer has all of the job (or it stopped or failed). */
  wait?: boolean;
  /** How long the agent waits, 1000 to 120000 ms; 15000 when left out. */
  waitMs?: number;
}

export interface PrintOptions extends PreviewOptions, WaitOptions {
  /** The printer's name, in any script; left out: the agent's configured printer; "": the agent chooses. */
  printer?: string;
}

export interface RawPrintOptions extends WaitOptions {
  /** The printer's name, as for print. */
  printer?: string;
  /** Number of copies: the bytes are sent this many times; 1 when left out. */
  copies?: number;
}

export interface DrawerOptions extends WaitOptions {
  /** The printer the drawer hangs on, as for print. */
  printer?: string;
  /** The pin of the drawer kick connector: 2 when left out. */
  drawer?: 2 | 5;
}

export interface ReprintOptions extends WaitOptions {
  /** Another printer than the job's own, in any script. */
  printer?: string;
}

/** The answer of a print that did not wait: the spooler took the job. */
export interface PrintAnswer {
  msg: string;
  /** The job's id for job() and reprint(); null when no job was made. */
  jobId: string | null;
  /** Only on a repeat answered from the agent's memory: the job's state now ("canceled",
   * "unknown" ...), which may differ from what the first answer said. */
  jobState?: string;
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
  /**
   * Prints the receipt page as one job; retried once after a network error without printing twice.
   * With `wait: true` it resolves with the completed job, or rejects with kind "printer" or "queued".
   */
  print(html: string, options: PrintOptions & { wait: true }): Promise<KivJob>;
  print(html: string, options?: PrintOptions & { wait?: false }): Promise<PrintAnswer>;
  print(html: string, options?: PrintOptions): Promise<KivJob | PrintAnswer>;
  /** Sends the page's own ESC/POS bytes as they are; answers as print does. Only from a page on this PC. */
  printRaw(bytes: Uint8Array | ArrayBuffer | Blob, options: RawPrintOptions & { wait: true }): Promise<KivJob>;
  printRaw(bytes: Uint8Array | ArrayBuffer | Blob, options?: RawPrintOptions & { wait?: false }): Promise<PrintAnswer>;
  printRaw(bytes: Uint8Array | ArrayBuffer | Blob, options?: RawPrintOptions): Promise<KivJob | PrintAnswer>;
  /** Opens the cash drawer: the pulse alone as a job; answers as print does. Never retried. Only from a page on this PC. */
  openDrawer(options: DrawerOptions & { wait: true }): Promise<KivJob>;
  openDrawer(options?: DrawerOptions & { wait?: false }): Promise<PrintAnswer>;
  openDrawer(options?: DrawerOptions): Promise<KivJob | PrintAnswer>;
  /** Sends a recent job's stream again as a new job; answers as print does. Never retried. */
  reprint(id: string, options: ReprintOptions & { wait: true }): Promise<KivJob>;
  reprint(id: string, options?: ReprintOptions & { wait?: false }): Promise<PrintAnswer>;
  reprint(id: string, options?: ReprintOptions): Promise<KivJob | PrintAnswer>;
  /** The last 200 jobs, newest first. */
  jobs(): Promise<KivJob[]>;
  /** One job; an unknown id rejects with kind "http" and status 404. */
  job(id: string): Promise<KivJob>;
  /** Each printer's state, in the order of printers(). */
  printerStatus(): Promise<PrinterState[]>;
  /** The receipt drawn as the printer would print it, as a PNG picture. */
  preview(html: string, options?: PreviewOptions): Promise<Blob>;
}
