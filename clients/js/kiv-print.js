// Client of the Kiv receipt print agent on 127.0.0.1, for web pages: status, printers, print,
// preview, raw ESC/POS, the cash drawer, and the print jobs with their states.
// An ES module without dependencies; the agent serves this very file at /kiv-print.js.

/**
 * @typedef {"unreachable" | "blocked" | "forbidden" | "timeout" | "http" | "print-failed" | "printer" | "queued"} KivPrintErrorKind
 * @typedef {{ port?: number, timeoutMs?: number }} KivPrintOptions
 * @typedef {{ drawer?: 2 | 5, cut?: "partial" | "full" | "none", encoding?: "gbk" | "gb18030" }} StreamOptions
 * @typedef {{ printer?: string, paperWidth?: number, copies?: number, wait?: boolean, waitMs?: number } & StreamOptions} PrintOptions
 * @typedef {{ printer?: string, copies?: number, wait?: boolean, waitMs?: number }} RawPrintOptions
 * @typedef {{ printer?: string, drawer?: 2 | 5, wait?: boolean, waitMs?: number }} DrawerOptions
 * @typedef {{ printer?: string, wait?: boolean, waitMs?: number }} ReprintOptions
 * @typedef {{ paperWidth?: number, copies?: number } & StreamOptions} PreviewOptions
 * @typedef {{ id: string, printer: string, copies: number, bytes: number, submitted: string,
 *             spooler_job: number | null, state: string, reasons: string[], message: string }} KivJob
 * @typedef {{ name: string, state: string, reasons: string[], message: string, accepting: boolean }} PrinterState
 */

const DEFAULT_PORT = 13528;
const DEFAULT_TIMEOUT_MS = 30000;
// A short pause lets an agent that is restarting take the one retry.
const RETRY_PAUSE_MS = 250;
// The agent's own bounds and default for a wait.
const MIN_WAIT_MS = 1000;
const MAX_WAIT_MS = 120000;
const DEFAULT_WAIT_MS = 15000;
// Chromium 145 split "local-network-access" into these; the loopback one covers the agent.
const PERMISSION_NAMES = ["loopback-network", "local-network-access"];

/** Every failure of a call: `kind` says what went wrong, `message` says it in words. */
export class KivPrintError extends Error {
  /**
   * @param {KivPrintErrorKind} kind
   * @param {string} message
   * @param {{ status?: number, detail?: string, cause?: unknown, job?: KivJob }} [extra]
   */
  constructor(kind, message, extra = {}) {
    super(message, extra.cause === undefined ? undefined : { cause: extra.cause });
    this.name = "KivPrintError";
    /** @type {KivPrintErrorKind} */
    this.kind = kind;
    /** The HTTP status for "http", "forbidden", "print-failed", "printer" and "queued", otherwise 0. */
    this.status = extra.status ?? 0;
    /** The agent's own text for "http", "forbidden", "print-failed", "printer" and "queued", otherwise "". */
    this.detail = extra.detail ?? "";
    /** The job, for "printer" and "queued", otherwise null. */
    this.job = extra.job ?? null;
    /** The job's reasons (IPP keywords such as "media-empty-error"), otherwise []. */
    this.reasons = extra.job?.reasons ?? [];
  }
}

/** The agent on this PC. */
export class KivPrint {
  /** @param {KivPrintOptions} [options] */
  constructor({ port = DEFAULT_PORT, timeoutMs = DEFAULT_TIMEOUT_MS } = {}) {
    if (!Number.isInteger(port) || port < 1 || port > 65535) throw new TypeError("port: an integer from 1 to 65535");
    if (!(timeoutMs > 0)) throw new TypeError("timeoutMs: a positive number of milliseconds");
    /** @readonly */
    this.port = port;
    /** @readonly */
    this.timeoutMs = timeoutMs;
    /** @readonly */
    this.baseUrl = `http://127.0.0.1:${port}`;
  }

  /** @returns {Promise<{ version: string, printer: string }>} */
  async status() {
    const answer = await this.#json(await this.#call("/", { method: "GET" }));
    return { version: answer.version, printer: answer.printer };
  }

  /** @returns {Promise<string[]>} */
  async printers() {
    const answer = await this.#json(await this.#call("/printers", { method: "GET" }));
    return answer.data;
  }

  /**
   * Prints `html` as one job. Without `printer` the agent's configured printer is used;
   * "" lets the agent choose. With `wait` the answer comes once the printer has all of it:
   * the job; a stopped printer or a failure rejects with kind "printer", a job not done
   * within `waitMs` with kind "queued" (it may still print: do not print it again).
   * @param {string} html
   * @param {PrintOptions} [options]
   * @returns {Promise<{ msg: string, jobId: string | null } | KivJob>}
   */
  async print(html, { printer, paperWidth, copies, wait, waitMs, drawer, cut, encoding } = {}) {
    const headers = receiptHeaders(html, paperWidth, copies);
    Object.assign(headers, streamHeaders(drawer, cut, encoding), printerHeader(printer), waitHeaders(wait, waitMs));
    // One key for both attempts: the agent answers a repeat from memory instead of printing again.
    headers["idempotency-key"] = `"${newKey()}"`;
    const call = await this.#call("/print", { method: "POST", headers, body: html }, 1, waitAllowance(wait, waitMs));
    return this.#printAnswer(call);
  }

  /**
   * Sends `bytes`, ESC/POS the page built itself, to the printer as they are (once per copy);
   * answers as print does. The agent takes it only from a page on this PC (127.0.0.1 or
   * localhost), never from a web site's origin.
   * @param {Uint8Array | ArrayBuffer | Blob} bytes
   * @param {RawPrintOptions} [options]
   * @returns {Promise<{ msg: string, jobId: string | null } | KivJob>}
   */
  async printRaw(bytes, { printer, copies, wait, waitMs } = {}) {
    if (!(bytes instanceof Uint8Array || bytes instanceof ArrayBuffer || (typeof Blob !== "undefined" && bytes instanceof Blob)))
      throw new TypeError("bytes: a Uint8Array, ArrayBuffer or Blob");
    /** @type {Record<string, string>} */
    const headers = { "content-type": "application/octet-stream", ...printerHeader(printer), ...waitHeaders(wait, waitMs) };
    if (copies !== undefined) headers["x-copies"] = count("copies", copies);
    headers["idempotency-key"] = `"${newKey()}"`;
    const call = await this.#call("/print", { method: "POST", headers, body: bytes }, 1, waitAllowance(wait, waitMs));
    return this.#printAnswer(call);
  }

  /**
   * Opens the cash drawer (the "no sale" key): the pulse alone as a job of its own, on pin 2
   * unless `drawer` is 5. Never retried: a repeat would open it twice.
   * @param {DrawerOptions} [options]
   * @returns {Promise<{ msg: string, jobId: string | null } | KivJob>}
   */
  async openDrawer({ printer, drawer, wait, waitMs } = {}) {
    const headers = { ...streamHeaders(drawer), ...printerHeader(printer), ...waitHeaders(wait, waitMs) };
    const call = await this.#call("/drawer", { method: "POST", headers }, 0, waitAllowance(wait, waitMs));
    return this.#printAnswer(call);
  }

  /**
   * Sends a recent job's stream again, as a new job, to the same printer unless `printer`
   * names another; answers as print does. Never retried: a repeat would print twice.
   * @param {string} id
   * @param {ReprintOptions} [options]
   * @returns {Promise<{ msg: string, jobId: string | null } | KivJob>}
   */
  async reprint(id, { printer, wait, waitMs } = {}) {
    const headers = { ...printerHeader(printer), ...waitHeaders(wait, waitMs) };
    const call = await this.#call(`/jobs/${jobPath(id)}/reprint`, { method: "POST", headers }, 0, waitAllowance(wait, waitMs));
    return this.#printAnswer(call);
  }

  /** The last 200 jobs, newest first. @returns {Promise<KivJob[]>} */
  async jobs() {
    return (await this.#json(await this.#call("/jobs", { method: "GET" }))).data;
  }

  /** One job; an unknown id rejects with kind "http", status 404. @param {string} id @returns {Promise<KivJob>} */
  async job(id) {
    return (await this.#json(await this.#call(`/jobs/${jobPath(id)}`, { method: "GET" }))).data;
  }

  /** Each printer's state, in the order of printers(). @returns {Promise<PrinterState[]>} */
  async printerStatus() {
    return (await this.#json(await this.#call("/printers/status", { method: "GET" }))).data;
  }

  /** @param {{ response: Response, deadline: Deadline }} call */
  async #printAnswer(call) {
    const jobId = call.response.headers.get("x-job-id");
    // A repeat answered from the agent's memory says what became of its job since.
    const jobState = call.response.headers.get("x-job-state");
    const answer = await this.#json(call);
    if (answer.success === false) throw printFailed(answer);
    if (answer.job) return answer.job;
    return jobState === null ? { msg: answer.msg, jobId } : { msg: answer.msg, jobId, jobState };
  }

  /**
   * The receipt drawn as the printer would print it.
   * @param {string} html
   * @param {PreviewOptions} [options]
   * @returns {Promise<Blob>} a PNG picture
   */
  async preview(html, { paperWidth, copies, drawer, cut, encoding } = {}) {
    const headers = { ...receiptHeaders(html, paperWidth, copies), ...streamHeaders(drawer, cut, encoding) };
    const { response, deadline } = await this.#call("/preview", { method: "POST", headers, body: html });
    if (response.ok && mediaType(response) === "image/png") return this.#read(response.blob(), deadline);
    const answer = await this.#json({ response, deadline });
    if (answer.success === false) throw printFailed(answer);
    throw new KivPrintError("http", `打印代理的回答不是图片 (HTTP ${response.status})`, { status: response.status });
  }

  /**
   * Sends one request within the time limit (longer by `extraMs` for a wait at the agent);
   * `retries` further attempts after a network error.
   * @param {string} path
   * @param {RequestInit} init
   * @returns {Promise<{ response: Response, deadline: Deadline }>}
   */
  async #call(path, init, retries = 0, extraMs = 0) {
    const deadline = new Deadline(this.timeoutMs + extraMs);
    const request = { ...init, mode: "cors", credentials: "omit", cache: "no-store", signal: deadline.signal };
    for (let attempt = 0; ; ++attempt) {
      try {
        const response = await fetch(this.baseUrl + path, request);
        if (response.status >= 400) throw await this.#httpError(response, deadline);
        return { response, deadline };
      } catch (error) {
        if (error instanceof KivPrintError) throw deadline.finish(error);
        if (deadline.expired) throw deadline.finish(this.#timeout());
        if (attempt < retries && (await deadline.pause(RETRY_PAUSE_MS))) continue;
        throw deadline.finish(deadline.expired ? this.#timeout() : await this.#unreachable(error));
      }
    }
  }

  /** @param {Promise<T>} body @param {Deadline} deadline @returns {Promise<T>} @template T */
  async #read(body, deadline) {
    try {
      return await body;
    } catch (error) {
      throw deadline.expired ? this.#timeout() : await this.#unreachable(error);
    } finally {
      deadline.finish();
    }
  }

  /** @param {{ response: Response, deadline: Deadline }} call @returns {Promise<any>} */
  async #json({ response, deadline }) {
    const text = await this.#read(response.text(), deadline);
    let answer;
    try {
      answer = JSON.parse(text);
    } catch {
      answer = null;
    }
    if (answer === null || typeof answer !== "object")
      throw new KivPrintError("http", `端口 ${this.port} 上的服务不是打印代理 (HTTP ${response.status})`,
                              { status: response.status, detail: text });
    return answer;
  }

  /** @param {Response} response @param {Deadline} deadline */
  async #httpError(response, deadline) {
    let text = "";
    try {
      text = await response.text();
    } catch {
      // The status alone still tells the caller what happened.
    }
    if (deadline.expired) return this.#timeout();
    let detail = text;
    try {
      const answer = JSON.parse(text);
      if (answer && typeof answer.error === "string") detail = answer.error;
    } catch {
      // A plain-text answer from the agent's layers: taken as it is.
    }
    // 403: the agent does not trust this site with the call (its sites.toml); the text says so.
    if (response.status === 403)
      return new KivPrintError("forbidden", detail || "打印代理不允许本网站这样做", { status: 403, detail });
    const message = `打印代理拒绝了请求 (HTTP ${response.status})` + (detail ? `: ${detail}` : "");
    return new KivPrintError("http", message, { status: response.status, detail });
  }

  #timeout() {
    return new KivPrintError("timeout", `打印代理在 ${this.timeoutMs} 毫秒内没有回答 (127.0.0.1:${this.port})`);
  }

  /** @param {unknown} cause */
  async #unreachable(cause) {
    const permission = await localNetworkState();
    if (permission === "denied") {
      return new KivPrintError("blocked",
        "浏览器不允许本页访问本机的打印代理 (本地网络访问权限被拒绝)。" +
        "请点击地址栏左侧的网站信息图标，在网站设置中把「本地网络访问」(Local network access) 改为「允许」，然后重新加载本页；" +
        "或请管理员用企业策略为本站开启本地网络访问。", { cause });
    }
    // A page that is not secure cannot even be asked for the permission, and the browser
    // then reports it as "prompt"; the hint says where to look.
    if (permission === "prompt" && globalThis.isSecureContext !== false) {
      return new KivPrintError("unreachable",
        "浏览器正在询问是否允许本页访问本机网络：请在浏览器弹出的提示中选择「允许」，然后重试。", { cause });
    }
    const hint = globalThis.isSecureContext === false ? "；本页不是 HTTPS 页面，浏览器可能拦截了对本机的访问" : "";
    return new KivPrintError("unreachable",
      `无法连接打印代理 (127.0.0.1:${this.port})：请确认代理已启动，端口正确${hint}`, { cause });
  }
}

/** A time limit for one call, with the signal that cancels its requests. */
class Deadline {
  /** @param {number} ms */
  constructor(ms) {
    this.expired = false;
    this.controller = new AbortController();
    this.signal = this.controller.signal;
    this.timer = setTimeout(() => {
      this.expired = true;
      this.controller.abort();
    }, ms);
  }

  /** Waits `ms`; false when the limit came first. @param {number} ms */
  pause(ms) {
    return new Promise((resolve) => {
      if (this.expired) return resolve(false);
      const done = () => {
        clearTimeout(wait);
        this.signal.removeEventListener("abort", done);
        resolve(!this.expired);
      };
      const wait = setTimeout(done, ms);
      this.signal.addEventListener("abort", done);
    });
  }

  /** Stops the timer; gives back `error` for a throw. @param {Error} [error] */
  finish(error) {
    clearTimeout(this.timer);
    return error;
  }
}

/**
 * Headers shared by print and preview.
 * @param {string} html @param {number | undefined} paperWidth @param {number | undefined} copies
 * @returns {Record<string, string>}
 */
function receiptHeaders(html, paperWidth, copies) {
  if (typeof html !== "string") throw new TypeError("html: the receipt page as a string");
  /** @type {Record<string, string>} */
  const headers = { "content-type": "text/html; charset=utf-8" };
  if (paperWidth !== undefined) headers["x-paper-width"] = count("paperWidth", paperWidth);
  if (copies !== undefined) headers["x-copies"] = count("copies", copies);
  return headers;
}

/**
 * The drawer pulse (pin 2 or 5), the cut and the text encoding, each only when given.
 * @param {unknown} [drawer] @param {unknown} [cut] @param {unknown} [encoding]
 * @returns {Record<string, string>}
 */
function streamHeaders(drawer, cut, encoding) {
  /** @type {Record<string, string>} */
  const headers = {};
  if (drawer !== undefined) {
    if (drawer !== 2 && drawer !== 5) throw new TypeError("drawer: 2 or 5, the pin of the drawer kick connector");
    headers["x-cash-drawer"] = String(drawer);
  }
  if (cut !== undefined) {
    if (cut !== "partial" && cut !== "full" && cut !== "none") throw new TypeError('cut: "partial", "full" or "none"');
    headers["x-cut"] = cut;
  }
  if (encoding !== undefined) {
    if (encoding !== "gbk" && encoding !== "gb18030") throw new TypeError('encoding: "gbk" or "gb18030"');
    headers["x-text-encoding"] = encoding;
  }
  return headers;
}

/** @param {string} name @param {unknown} value */
function count(name, value) {
  if (!Number.isInteger(value) || /** @type {number} */ (value) < 0 || /** @type {number} */ (value) > 4294967295)
    throw new TypeError(`${name}: a whole number from 0`);
  return String(value);
}

/**
 * Names in plain ASCII go as they are; any other name goes percent-encoded, since browsers
 * refuse header values outside Latin-1.
 * @param {string | undefined} printer @returns {Record<string, string>}
 */
function printerHeader(printer) {
  if (printer === undefined || printer === null) return {};
  if (typeof printer !== "string") throw new TypeError("printer: a printer name");
  if (/^[\t\x20-\x7e]*$/.test(printer)) return { "x-printer-name": printer };
  try {
    return { "x-printer-name-utf8": encodeURIComponent(printer) };
  } catch {
    throw new TypeError("printer: the name holds a lone surrogate");
  }
}

/**
 * The failure of a print's answer: with a job that waited, "printer" when the printer stopped
 * it or it failed, "queued" when it was not done in time; "print-failed" without a wait.
 * @param {any} answer
 */
function printFailed(answer) {
  const detail = typeof answer.error === "string" ? answer.error : "";
  const job = answer.job && typeof answer.job === "object" ? answer.job : undefined;
  if (job && ["stopped", "failed", "canceled"].includes(job.state))
    return new KivPrintError("printer", detail, { status: 200, detail, job });
  if (job)
    return new KivPrintError("queued", detail, { status: 200, detail, job });
  return new KivPrintError("print-failed", `打印失败: ${detail}`, { status: 200, detail });
}

/** @param {boolean | undefined} wait @param {number | undefined} waitMs @returns {Record<string, string>} */
function waitHeaders(wait, waitMs) {
  if (waitMs !== undefined && (!Number.isInteger(waitMs) || waitMs < MIN_WAIT_MS || waitMs > MAX_WAIT_MS))
    throw new TypeError(`waitMs: a whole number of milliseconds from ${MIN_WAIT_MS} to ${MAX_WAIT_MS}`);
  if (!wait) return {};
  return waitMs === undefined ? { "x-wait": "completed" } : { "x-wait": "completed", "x-wait-ms": String(waitMs) };
}

/** How much longer a call may take when the agent waits for the printer. */
function waitAllowance(wait, waitMs) {
  return wait ? (waitMs ?? DEFAULT_WAIT_MS) : 0;
}

/** @param {string} id */
function jobPath(id) {
  if (typeof id !== "string" || id === "") throw new TypeError("id: a job id");
  return encodeURIComponent(id);
}

/** @param {Response} response */
function mediaType(response) {
  return (response.headers.get("content-type") ?? "").split(";")[0].trim().toLowerCase();
}

/** A random UUID (version 4); crypto.randomUUID exists only on secure pages. */
function newKey() {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** What the browser says of the local-network permission: "denied" if any name is denied, else the first answer, or null when it knows none of the names. */
async function localNetworkState() {
  const permissions = globalThis.navigator?.permissions;
  if (!permissions || typeof permissions.query !== "function") return null;
  /** @type {string | null} */
  let found = null;
  for (const name of PERMISSION_NAMES) {
    try {
      const state = (await permissions.query(/** @type {any} */ ({ name }))).state;
      if (state === "denied") return state;
      found ??= state;
    } catch {
      // This browser does not know the name.
    }
  }
  return found;
}
