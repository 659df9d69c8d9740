// Test bed for the client: a private cupsd with capture printers, and the real agent beside it.
// Nothing of the system's CUPS is read or written; the agent sees only this scheduler.
import { spawn, execFile } from "node:child_process";
import { promisify } from "node:util";
import { once } from "node:events";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import assert from "node:assert/strict";

import { KivPrintError } from "../kiv-print.js";

const run = promisify(execFile);
const HERE = path.dirname(fileURLToPath(import.meta.url));
export const CLIENT_DIR = path.resolve(HERE, "..");
export const REPO = path.resolve(CLIENT_DIR, "../..");
export const BIN_DIR = process.env.KIV_BIN_DIR || path.join(REPO, "build", "bin");
const CUPSD = process.env.KIV_CUPSD || "/usr/sbin/cupsd";

/** Resolves with the KivPrintError that `promise` rejects with; fails the test when it resolves. */
export async function failure(promise) {
  try {
    await promise;
  } catch (error) {
    assert.ok(error instanceof KivPrintError, `not a KivPrintError: ${error?.stack ?? error}`);
    return error;
  }
  assert.fail("the call did not fail");
}

/** Resolves once `probe` gives a truthy value; rejects naming `what` after `ms`. */
export async function eventually(probe, what, ms = 15000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`no ${what} within ${ms} ms`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

/** A raw printer on 127.0.0.1: every connection is one job, recorded once the sender closes. */
export class CapturePrinter {
  static async start() {
    const printer = new CapturePrinter();
    printer.server.listen(0, "127.0.0.1");
    await once(printer.server, "listening");
    printer.port = printer.server.address().port;
    return printer;
  }

  constructor() {
    /** @type {{ data: Buffer, acceptedAt: number, endedAt: number }[]} */
    this.jobs = [];
    this.server = net.createServer((socket) => {
      const acceptedAt = performance.now();
      const chunks = [];
      socket.on("data", (chunk) => chunks.push(chunk));
      socket.on("end", () => {
        this.jobs.push({ data: Buffer.concat(chunks), acceptedAt, endedAt: performance.now() });
        socket.end();
      });
      socket.on("error", () => {});
    });
  }

  waitJobs(count, ms = 30000) {
    return eventually(() => this.jobs.length >= count && this.jobs.slice(0, count),
                      `${count} job(s) at the capture printer on port ${this.port}`, ms);
  }

  close() {
    this.server.close();
  }
}

// The private cupsd's configuration, shared with the Python test bed (tests/e2e/cupsbed.py).
const SUPPORT = path.join(REPO, "tests", "support");
const fill = (file, values) =>
  fs.readFileSync(path.join(SUPPORT, file), "utf8").replace(/\{(\w+)\}/g, (_, key) => values[key]);
const CUPS_FILES_CONF = (dir) => fill("cups-files.conf.in", { run: dir });
const CUPSD_CONF = (dir) => fill("cupsd.conf.in", { run: dir, loglevel: "warn", extra: "" });

/** A running private cupsd; its socket path must stay short, so it lives in /tmp. */
export class CupsBed {
  static async start() {
    for (const tool of [CUPSD, "/usr/lib/cups/backend/socket"])
      if (!fs.existsSync(tool)) throw new Error(`${tool} is missing: install cups-daemon and cups`);
    const bed = new CupsBed(fs.mkdtempSync("/tmp/kj"));
    try {
      await bed.#start();
    } catch (error) {
      await bed.stop();
      throw error;
    }
    return bed;
  }

  constructor(dir) {
    this.dir = dir;
    this.socket = path.join(dir, "cups.sock");
    /** @type {Map<string, CapturePrinter>} */
    this.queues = new Map();
    fs.chmodSync(dir, 0o755);  // cupsd started by root runs its backends as lp
    for (const sub of ["etc", "spool/tmp", "cache", "state", "log", "client", "home"])
      fs.mkdirSync(path.join(dir, sub), { recursive: true, mode: 0o755 });
    fs.writeFileSync(path.join(dir, "etc/cups-files.conf"), CUPS_FILES_CONF(dir));
    fs.writeFileSync(path.join(dir, "etc/cupsd.conf"), CUPSD_CONF(dir));
  }

  async #start() {
    const conf = ["-c", path.join(this.dir, "etc/cupsd.conf"), "-s", path.join(this.dir, "etc/cups-files.conf")];
    this.proc = spawn(CUPSD, ["-f", ...conf], { stdio: "ignore" });
    await eventually(async () => {
      if (this.proc.exitCode !== null) throw new Error(`cupsd exited with ${this.proc.exitCode}`);
      // lpstat -r exits 0 whether or not the scheduler answers.
      const { stdout = "" } = await this.client("lpstat", "-r").catch((e) => e);
      return /is running/.test(stdout) && !/not running/.test(stdout);
    }, "answer from cupsd");
  }

  /** The environment that points libcups at this scheduler only. */
  clientEnv() {
    return { CUPS_SERVER: this.socket, CUPS_SERVERROOT: path.join(this.dir, "client") };
  }

  client(program, ...args) {
    const env = { PATH: process.env.PATH, HOME: path.join(this.dir, "home"), LANG: "C", ...this.clientEnv() };
    return run(program, args, { env, timeout: 60000 });
  }

  /** A raw queue `name` with a capture printer of its own. */
  async addQueue(name) {
    const printer = await CapturePrinter.start();
    await this.client("lpadmin", "-p", name, "-E", "-v", `socket://127.0.0.1:${printer.port}`);
    this.queues.set(name, printer);
    return printer;
  }

  /** Resolves when the scheduler holds no unfinished job. */
  idle() {
    return eventually(async () => (await this.client("lpstat", "-o").catch(() => ({ stdout: "?" }))).stdout.trim() === "",
                      "idle scheduler", 30000);
  }

  async stop() {
    await end(this.proc);
    for (const printer of this.queues.values()) printer.close();
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

/** Ends a child and waits for it, so that it writes nothing into a folder being removed. */
async function end(child, ms = 5000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = once(child, "exit");
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), ms);
  await exited;
  clearTimeout(timer);
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on("error", reject);
  });
}

function accepts(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1", () => {
      socket.end();
      resolve(true);
    });
    socket.on("error", () => resolve(false));
  });
}

/** The real agent, in a folder of its own with a private configuration and a free port. */
export class Agent {
  static async start({ env = {}, printer = "" } = {}) {
    const binary = path.join(BIN_DIR, "kiv-print-agent");
    if (!fs.existsSync(binary)) throw new Error(`${binary} is missing: build first, or set KIV_BIN_DIR`);
    const agent = new Agent(fs.mkdtempSync(path.join(os.tmpdir(), "kiv-agent-")), await freePort());
    const home = path.join(agent.dir, "home");
    fs.mkdirSync(path.join(home, ".config/KivPrintAgent"), { recursive: true });
    fs.writeFileSync(path.join(home, ".config/KivPrintAgent/config.toml"),
                     `printer_name = ${JSON.stringify(printer)}\nlisten_port = ${agent.port}\n` +
                     "paper_width = 32\nauto_start = false\n");
    // The agent writes its log beside its executable.
    const exe = path.join(agent.dir, "kiv-print-agent");
    fs.copyFileSync(binary, exe);
    fs.chmodSync(exe, 0o755);
    agent.proc = spawn(exe, [], {
      cwd: agent.dir, stdio: "ignore",
      env: { PATH: process.env.PATH, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
             CUPS_SERVER: path.join(agent.dir, "no-cupsd.sock"), ...env },
    });
    await eventually(() => {
      if (agent.proc.exitCode !== null) throw new Error(`agent exited with ${agent.proc.exitCode}: ${agent.log()}`);
      return accepts(agent.port);
    }, "agent listening");
    return agent;
  }

  constructor(dir, port) {
    this.dir = dir;
    this.port = port;
    this.url = `http://127.0.0.1:${port}`;
  }

  log() {
    try {
      return fs.readFileSync(path.join(this.dir, "kiv-print-agent.log"), "utf8");
    } catch {
      return "";
    }
  }

  async stop() {
    await end(this.proc);
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

/** The one-copy stream that kiv-escpos makes of `html`. */
export async function escpos(html, width = 32, extra = []) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "kiv-page-"));
  const file = path.join(dir, "page.html");
  fs.writeFileSync(file, html);
  try {
    const { stdout } = await run(path.join(BIN_DIR, "kiv-escpos"), ["--width", String(width), ...extra, file],
                                 { encoding: "buffer", maxBuffer: 64 << 20 });
    return stdout;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// "【第一联】" to "【第五联】" in GBK.
const COPY_LABELS = ["a1beb5dad2bbc1aaa1bf", "a1beb5dab6fec1aaa1bf", "a1beb5dac8fdc1aaa1bf",
                     "a1beb5dacbc4c1aaa1bf", "a1beb5dacee5c1aaa1bf"].map((hex) => Buffer.from(hex, "hex"));

/** What the printer receives for `copies` copies of `oneCopy`. */
export function expectedStream(oneCopy, copies) {
  if (copies <= 1) return oneCopy;
  const parts = [];
  for (let i = 0; i < copies; ++i) {
    parts.push(Buffer.from([0x1b, 0x40, 0x1c, 0x26, 0x1b, 0x61, 0x01]));
    if (i < COPY_LABELS.length) parts.push(COPY_LABELS[i], Buffer.from([0x0a]));
    parts.push(Buffer.from([0x1b, 0x61, 0x00]), oneCopy);
  }
  return Buffer.concat(parts);
}
