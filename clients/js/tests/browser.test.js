// The demo page and the module in headless Chromium (the system's; playwright-core never downloads one).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";

import { Agent, CLIENT_DIR, CupsBed, REPO, escpos, expectedStream } from "./bed.js";
import { KivPrint } from "../kiv-print.js";

const CHROMIUM = process.env.KIV_CHROMIUM ||
  ["chromium", "chromium-browser", "google-chrome"].map(which).find(Boolean);
let playwright;
try {
  playwright = await import("playwright-core");
} catch {
  // Reported by the skip below.
}
const skip = !CHROMIUM ? "chromium is not installed" : !playwright ? "playwright-core is missing: npm ci in clients/js" : false;

function which(name) {
  for (const dir of (process.env.PATH ?? "").split(path.delimiter)) {
    const candidate = path.join(dir, name);
    try {
      fs.accessSync(candidate, fs.constants.X_OK);
      return candidate;
    } catch {
      // not in this folder
    }
  }
  return undefined;
}

// Without the background-networking flags Chromium keeps dialling out, and a closed network refuses it.
const CHROMIUM_ARGS = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
                       "--disable-component-update", "--disable-sync", "--no-proxy-server"];

/** A server on 127.0.0.1 that answers every request with the page `html`. */
async function servePage(html) {
  const server = http.createServer((request, response) => {
    response.setHeader("content-type", "text/html; charset=utf-8");
    response.end(html);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return server;
}

describe("in a browser", { skip }, () => {
  let bed, agent, office, chinese, browser, page;

  before(async () => {
    bed = await CupsBed.start();
    office = await bed.addQueue("Office");
    chinese = await bed.addQueue("小票机");
    agent = await Agent.start({ env: bed.clientEnv() });
    browser = await playwright.chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS });
    page = await browser.newPage({ viewport: { width: 1280, height: 900 }, locale: "zh-CN" });
    await page.goto(`${agent.url}/demo`);
    await page.waitForSelector("body[data-ready=true]");
  });
  after(async () => {
    await browser?.close();
    await agent?.stop();
    await bed?.stop();
  });

  /** A new tab on `till`'s page, once its script has written its outcome into #out. */
  async function openOnOtherOrigin(till) {
    const other = await browser.newPage();
    // "localhost" makes it another origin than the agent's 127.0.0.1 in host and port.
    await other.goto(`http://localhost:${till.address().port}/till.html`);
    await other.waitForFunction(() => document.getElementById("out").textContent !== "pending", null, { timeout: 30000 });
    return other;
  }

  /** Clicks `button` and resolves with the answer the page then shows. */
  async function press(button) {
    // Before the first answer there is no count: "" on both sides, or the wait would end at once.
    const count = (await page.getAttribute("#answer", "data-count")) ?? "";
    await page.click(button);
    await page.waitForFunction((before) => (document.getElementById("answer").dataset.count ?? "") !== before,
                               count, { timeout: 30000 });
    return page.textContent("#answer");
  }

  test("the demo shows the agent and its printers, and 打印 prints the sample on the chosen queue", async (t) => {
    assert.match(await page.textContent("#status"), /0\.1\.0-beta/);
    const names = await page.$$eval("#printer option", (options) => options.map((o) => o.value));
    assert.deepEqual(names.slice(1).sort(), ["Office", "小票机"].sort());
    await page.selectOption("#printer", "Office");
    await page.selectOption("#width", "32");
    await page.fill("#copies", "2");
    const pressed = performance.now();
    const answer = press("button#print");
    const [job] = await office.waitJobs(1);
    t.diagnostic(`打印 pressed to job captured: ${(job.endedAt - pressed).toFixed(0)} ms`);
    // The demo waits for the paper by default.
    assert.match(await answer, /打印完成/);
    const sample = await page.inputValue("#receipt");
    assert.ok(job.data.equals(expectedStream(await escpos(sample, 32), 2)));
  });

  test("the demo lists the printers' states and the recent jobs, and 重打 prints a job again", async () => {
    await page.waitForSelector("#printer-states tr[data-printer=Office]");
    assert.match(await page.textContent("#printer-states tr[data-printer=Office]"), /空闲/);
    await page.waitForSelector("#jobs tr[data-state=completed]");
    const rows = await page.$$eval("#jobs tr[data-job]", (trs) => trs.map((tr) => tr.dataset.job));
    const before = office.jobs.length;
    const answer = press("#jobs tr[data-job] button");
    assert.match(await answer, /重打[\s\S]*打印完成/);
    const jobs = await office.waitJobs(before + 1);
    assert.ok(jobs.at(-1).data.equals(jobs.at(-2).data), "the reprint is the same stream");
    await page.waitForFunction((count) => document.querySelectorAll("#jobs tr[data-job]").length === count + 1, rows.length);
    const newest = await page.$eval("#jobs tr[data-job]", (tr) => ({ id: tr.dataset.job, state: tr.dataset.state, text: tr.textContent }));
    assert.notEqual(newest.id, rows[0]);
    assert.equal(newest.state, "completed");
    assert.match(newest.text, /Office.*已完成/);
  });

  test("预览 shows the picture, as wide as the paper in dots", async () => {
    await page.fill("#copies", "1");
    for (const [width, dots] of [["48", 576], ["32", 384]]) {
      await page.selectOption("#width", width);
      assert.match(await press("button#preview"), /预览完成/);
      assert.equal(await page.$eval("#picture", (img) => img.hidden ? 0 : img.naturalWidth), dots);
    }
    // The README's picture: written to docs/ when asked for, to a scratch folder otherwise.
    const folder = process.env.KIV_UPDATE_DOCS ? path.join(REPO, "docs") : fs.mkdtempSync(path.join(os.tmpdir(), "kiv-shot-"));
    const file = path.join(folder, "demo.png");
    await page.screenshot({ path: file, fullPage: true });
    assert.ok(fs.statSync(file).size > 10000);
  });

  test("开钱箱 sends the pulse alone, and a very long printer name stays within the page", async () => {
    const long = "Receipt-" + "0123456789".repeat(11);  // CUPS takes at most 127 characters
    const queue = await bed.addQueue(long);
    await page.reload();
    await page.waitForSelector("body[data-ready=true]");
    await page.selectOption("#printer", long);
    assert.match(await press("button#drawer"), /钱箱已打开/);
    const [job] = await queue.waitJobs(1);
    assert.ok(job.data.equals(Buffer.from([0x1b, 0x70, 0x00, 0x19, 0xfa])));
    await page.waitForSelector("#jobs tr[data-job] .name");
    const layout = await page.evaluate(() => ({
      scroll: document.documentElement.scrollWidth, view: innerWidth,
      tooltip: document.querySelector("#jobs tr[data-job] .name").title,
    }));
    assert.ok(layout.scroll <= layout.view, `the page is ${layout.scroll} px wide in a ${layout.view} px window`);
    assert.equal(layout.tooltip, long);
  });

  test("a page on another origin imports the module from the agent and prints to a Chinese-named queue", async () => {
    const html = `<!DOCTYPE html><meta charset="utf-8"><title>收银台</title><pre id="out">pending</pre>
<script type="module">
import { KivPrint, KivPrintError } from "${agent.url}/kiv-print.js";
const out = document.getElementById("out");
try {
  const { msg } = await new KivPrint({ port: ${agent.port} }).print("<h1>跨域打印</h1>", { printer: "小票机" });
  out.textContent = "ok " + msg;
} catch (error) {
  out.textContent = (error instanceof KivPrintError ? error.kind : "other") + " " + error.message;
}
</script>`;
    const till = await servePage(html);
    try {
      const other = await openOnOtherOrigin(till);
      assert.equal(await other.textContent("#out"), "ok ok (spooler)");
      const [job] = await chinese.waitJobs(1);
      assert.ok(job.data.equals(await escpos("<h1>跨域打印</h1>", 32)));
    } finally {
      till.close();
    }
  });

  test("a page on another origin reads x-job-id and idempotent-replayed", async () => {
    const html = `<!DOCTYPE html><meta charset="utf-8"><pre id="out">pending</pre>
<script type="module">
const headers = { "content-type": "text/html; charset=utf-8", "x-printer-name": "Office", "idempotency-key": "till-42" };
const answers = [];
for (let i = 0; i < 2; ++i) {
  const r = await fetch("${agent.url}/print", { method: "POST", headers, body: "<p>收银</p>" });
  answers.push({ id: r.headers.get("x-job-id"), replayed: r.headers.get("idempotent-replayed") });
}
document.getElementById("out").textContent = JSON.stringify(answers);
</script>`;
    const till = await servePage(html);
    try {
      const other = await openOnOtherOrigin(till);
      const [first, again] = JSON.parse(await other.textContent("#out"));
      assert.match(first.id, /^[0-9a-f]{19}$/);
      assert.equal(first.replayed, null);
      // The repeat is answered from memory, naming the same job.
      assert.deepEqual(again, { id: first.id, replayed: "true" });
      const listed = await (await fetch(`${agent.url}/jobs/${first.id}`)).json();
      assert.equal(listed.data.printer, "Office");
      await other.close();
    } finally {
      till.close();
    }
  });

  test("a page of another site: its own jobs only, no drawer, and forbidden once the agent trusts only listed sites", async () => {
    const module = fs.readFileSync(path.join(CLIENT_DIR, "kiv-print.js"));
    const html = `<!DOCTYPE html><meta charset="utf-8"><pre id="out">pending</pre>
<script type="module">
import { KivPrint } from "/bundled/kiv-print.js";
const client = new KivPrint({ port: ${agent.port} });
const out = {};
try {
  out.job = (await client.print("<p>别的网站</p>", { printer: "Office" })).jobId ?? null;
  out.jobs = (await client.jobs()).map((job) => job.id);
} catch (error) {
  out.error = [error.kind, error.message];
}
// The drawer always needs the site's trust, whatever the file says of receipts.
out.drawer = await client.openDrawer({ printer: "Office" }).then(() => "opened", (error) => [error.kind, error.message]);
document.getElementById("out").textContent = JSON.stringify(out);
</script>`;
    const shop = http.createServer((request, response) => {
      const script = request.url === "/bundled/kiv-print.js";
      response.setHeader("content-type", script ? "text/javascript" : "text/html; charset=utf-8");
      response.end(script ? module : html);
    });
    await new Promise((resolve) => shop.listen(0, "127.0.0.1", resolve));
    const origin = `http://shop.example:${shop.address().port}`;
    const sites = path.join(agent.dir, "home/.config/KivPrintAgent/sites.toml");
    // A site of its own name, served from this machine.
    const shopBrowser = await playwright.chromium.launch({
      executablePath: CHROMIUM, args: [...CHROMIUM_ARGS, "--host-resolver-rules=MAP shop.example 127.0.0.1"],
    });
    const run = async () => {
      const shopPage = await shopBrowser.newPage();
      await shopPage.goto(`${origin}/till.html`);
      await shopPage.waitForFunction(() => document.getElementById("out").textContent !== "pending", null, { timeout: 30000 });
      const out = JSON.parse(await shopPage.textContent("#out"));
      await shopPage.close();
      return out;
    };
    try {
      await new KivPrint({ port: agent.port }).print("<p>收银程序</p>", { printer: "Office" });  // a program on the till
      fs.writeFileSync(sites, 'print = "any"\n');
      const first = await run();
      assert.equal(first.error, undefined, JSON.stringify(first));
      const all = (await new KivPrint({ port: agent.port }).jobs()).map((job) => job.id);
      assert.ok(all.length >= 2);
      // The site's own jobs only: the one it printed.
      assert.equal(first.jobs.length, 1);
      assert.ok(all.includes(first.jobs[0]));
      // Nobody at the till to ask: the drawer stays shut, and no job was made for it.
      assert.deepEqual(first.drawer, ["forbidden", `网站 ${origin} 未获准打开钱箱，可在 sites.toml 中允许`]);
      assert.equal((await new KivPrint({ port: agent.port }).jobs()).length, all.length);
      fs.writeFileSync(sites, 'print = "allowed"\nallow = ["https://pos.example.com"]\n');
      const second = await run();
      assert.deepEqual(second.error, ["forbidden", `网站 ${origin} 未获准打印小票，可在 sites.toml 中允许`]);
    } finally {
      fs.rmSync(sites, { force: true });
      await shopBrowser.close();
      shop.close();
    }
  });

  test("on a public origin: denied, the import fails and a bundled copy says blocked; granted, it prints", async () => {
    const module = fs.readFileSync(path.join(CLIENT_DIR, "kiv-print.js"));
    const html = `<!DOCTYPE html><meta charset="utf-8"><pre id="out">pending</pre>
<script type="module">
import { KivPrint } from "/bundled/kiv-print.js";
const out = {};
try {
  await import("${agent.url}/kiv-print.js");
  out.import = "ok";
} catch {
  out.import = "failed";
}
try {
  out.print = (await new KivPrint({ port: ${agent.port} }).print("<p>公网页面</p>", { printer: "Office" })).msg;
} catch (error) {
  out.print = error.kind;
}
document.getElementById("out").textContent = JSON.stringify(out);
</script>`;
    const shop = http.createServer((request, response) => {
      const script = request.url === "/bundled/kiv-print.js";
      response.setHeader("content-type", script ? "text/javascript" : "text/html; charset=utf-8");
      response.end(script ? module : html);
    });
    await new Promise((resolve) => shop.listen(0, "127.0.0.1", resolve));
    const origin = `http://127.0.0.1:${shop.address().port}`;
    // The browser takes this port of loopback for a public web site.
    const publicBrowser = await playwright.chromium.launch({
      executablePath: CHROMIUM, args: [...CHROMIUM_ARGS, `--ip-address-space-overrides=127.0.0.1:${shop.address().port}=public`],
    });
    try {
      const jobs = office.jobs.length;
      const cdp = await publicBrowser.newBrowserCDPSession();
      const context = await publicBrowser.newContext();
      const { browserContextIds } = await cdp.send("Target.getBrowserContexts");
      const answers = {};
      for (const setting of ["denied", "granted"]) {
        // Chromium 145 named the loopback permission apart; older ones know only the first name.
        const names = ["local-network-access", "loopback-network"];
        const set = await Promise.allSettled(names.map((name) => cdp.send("Browser.setPermission",
          { permission: { name }, setting, origin, browserContextId: browserContextIds.at(-1) })));
        assert.ok(set.some((r) => r.status === "fulfilled"), JSON.stringify(set));
        const shopPage = await context.newPage();
        await shopPage.goto(`${origin}/till.html`);
        await shopPage.waitForFunction(() => document.getElementById("out").textContent !== "pending", null, { timeout: 30000 });
        answers[setting] = JSON.parse(await shopPage.textContent("#out"));
        await shopPage.close();
      }
      assert.deepEqual(answers, { denied: { import: "failed", print: "blocked" }, granted: { import: "ok", print: "ok (spooler)" } });
      const printed = await office.waitJobs(jobs + 1);
      assert.ok(printed.at(-1).data.equals(await escpos("<p>公网页面</p>", 32)));
    } finally {
      await publicBrowser.close();
      shop.close();
    }
  });
});
