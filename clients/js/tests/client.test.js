// The client against the real agent and a private cupsd, and against servers that misbehave.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import path from "node:path";
import zlib from "node:zlib";

import { KivPrint, KivPrintError } from "../kiv-print.js";
import { Agent, CLIENT_DIR, CupsBed, REPO, escpos, expectedStream, failure, freePort } from "./bed.js";

const TYPICAL = fs.readFileSync(path.join(REPO, "tests/fixtures/receipts/typical.html"), "utf8");
const CHINESE_QUEUE = "小票机";

/** Width, height and the inflated scanlines of a PNG; throws when it does not decode. */
function decodePng(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], "PNG signature");
  let at = 8, header, idat = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString("latin1", at + 4, at + 8);
    const data = bytes.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") header = { width: data.readUInt32BE(0), height: data.readUInt32BE(4), depth: data[8], colour: data[9] };
    if (type === "IDAT") idat.push(data);
    if (type === "IEND") break;
    at += 12 + length;
  }
  const channels = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[header.colour];
  const rowBytes = Math.ceil((header.width * header.depth * channels) / 8);
  const pixels = zlib.inflateSync(Buffer.concat(idat));
  assert.equal(pixels.length, header.height * (1 + rowBytes), "scanline bytes");
  return header;
}

describe("against the agent", () => {
  let bed, agent, office, chinese, client;

  before(async () => {
    bed = await CupsBed.start();
    office = await bed.addQueue("Office");
    chinese = await bed.addQueue(CHINESE_QUEUE);
    agent = await Agent.start({ env: bed.clientEnv() });
    client = new KivPrint({ port: agent.port });
  });
  after(async () => {
    await agent?.stop();
    await bed?.stop();
  });

  test("status and printers", async () => {
    assert.deepEqual(await client.status(), { version: "0.1.0-beta", printer: "(默认)" });
    assert.deepEqual((await client.printers()).sort(), ["Office", CHINESE_QUEUE].sort());
  });

  test("a print is the stream kiv-escpos makes, one copy and two", async () => {
    const oneCopy = await escpos(TYPICAL, 32);
    assert.equal((await client.print(TYPICAL, { printer: "Office" })).msg, "ok (spooler)");
    assert.equal((await client.print(TYPICAL, { printer: "Office", paperWidth: 32, copies: 2 })).msg, "ok (spooler)");
    const [first, second] = await office.waitJobs(2);
    assert.ok(first.data.equals(oneCopy), "one copy");
    assert.ok(second.data.equals(expectedStream(oneCopy, 2)), "two copies");
  });

  test("drawer, cut and encoding reach the stream; raw bytes and the drawer alone go as they are", async () => {
    const page = '<p class="rp-bold">𠮷</p><div class="rp-barcode">No.1</div>';
    const before = office.jobs.length;
    const answer = await client.print(page, { printer: "Office", drawer: 5, cut: "full", encoding: "gb18030", wait: true });
    assert.equal(answer.state, "completed");
    const raw = Uint8Array.from([0x1b, 0x40, 0x41, 0x0a, 0xff, 0x00]);
    assert.equal((await client.printRaw(raw, { printer: "Office", copies: 2 })).msg, "ok (spooler)");
    assert.equal((await client.openDrawer({ printer: "Office" })).msg, "ok (spooler)");
    const [styled, rawJob, drawer] = (await office.waitJobs(before + 3)).slice(-3);
    assert.ok(styled.data.equals(await escpos(page, 32, ["--drawer", "5", "--cut", "full", "--encoding", "gb18030"])));
    assert.ok(rawJob.data.equals(Buffer.concat([raw, raw])));
    assert.ok(drawer.data.equals(Buffer.from([0x1b, 0x70, 0x00, 0x19, 0xfa])));
    const png = await client.preview(page, { drawer: 2, cut: "none" });
    assert.equal(png.type, "image/png");
    for (const wrong of [{ drawer: 3 }, { cut: "half" }, { encoding: "utf-8" }])
      await assert.rejects(client.print(page, wrong), TypeError);
    await assert.rejects(client.printRaw("text"), TypeError);
  });

  test("a queue named in Chinese is chosen and gets the job", async () => {
    const page = "<h1>小票机测试</h1><p>48 字宽</p>";
    assert.equal((await client.print(page, { printer: CHINESE_QUEUE, paperWidth: 48 })).msg, "ok (spooler)");
    const [job] = await chinese.waitJobs(1);
    assert.ok(job.data.equals(await escpos(page, 48)));
    assert.match(agent.log(), /收到打印请求 \(\d+ bytes, printer=小票机, copies=1\)/);
  });

  test("a preview is a PNG of the paper's width in dots", async () => {
    const png = await client.preview(TYPICAL, { paperWidth: 48 });
    assert.equal(png.type, "image/png");
    const { width, height } = decodePng(Buffer.from(await png.arrayBuffer()));
    assert.equal(width, 576);
    assert.ok(height > 100, `height ${height}`);
  });

  test("the agent serves this very module", async () => {
    const response = await fetch(`${agent.url}/kiv-print.js`);
    assert.equal(response.headers.get("content-type"), "text/javascript; charset=utf-8");
    const served = Buffer.from(await response.arrayBuffer());
    assert.ok(served.equals(fs.readFileSync(path.join(CLIENT_DIR, "kiv-print.js"))));
  });

  test("a retry after a lost answer prints once", async () => {
    // A relay in front of the agent passes the first request on whole, then drops its answer.
    let connections = 0;
    const relay = net.createServer((downstream) => {
      const upstream = net.connect(agent.port, "127.0.0.1");
      downstream.pipe(upstream);
      if (++connections === 1) upstream.once("data", () => (downstream.destroy(), upstream.destroy()));
      else upstream.pipe(downstream);
      for (const socket of [downstream, upstream]) socket.on("error", () => {});
    });
    await new Promise((resolve) => relay.listen(0, "127.0.0.1", resolve));
    try {
      const before = office.jobs.length;
      const relayed = new KivPrint({ port: relay.address().port });
      const answer = await relayed.print("<p>只打一次</p>", { printer: "Office" });
      assert.equal(answer.msg, "ok (spooler)");
      // The repeat's stored answer still names the job.
      assert.match(answer.jobId, /^[0-9a-f]{19}$/);
      assert.equal(connections, 2);
      await office.waitJobs(before + 1);
      await bed.idle();
      assert.equal(office.jobs.length, before + 1, "printed twice");
    } finally {
      relay.close();
    }
  });

  test("an unknown printer is print-failed, with the agent's text", async () => {
    const error = await failure(client.print(TYPICAL, { printer: "NoSuchPrinter" }));
    assert.equal(error.kind, "print-failed");
    assert.equal(error.detail, "无法连接打印机 [NoSuchPrinter]，请检查打印机是否已开启 (The printer or class does not exist.)");
  });

  test("a page over 8 MiB is http 413", async () => {
    const error = await failure(client.print("x".repeat(8 * 1024 * 1024 + 1), { printer: "Office" }));
    assert.equal(error.kind, "http");
    assert.equal(error.status, 413);
    assert.match(error.message, /413.*length limit exceeded/);
  });

  test("a name the UTF-8 header refuses is http 400 naming the header, and nothing prints", async () => {
    const jobs = office.jobs.length + chinese.jobs.length;
    const error = await failure(client.print(TYPICAL, { printer: "小票机\u0007" }));
    assert.equal(error.kind, "http");
    assert.equal(error.status, 400);
    assert.match(error.detail, /x-printer-name-utf8/);
    const raw = await fetch(`${agent.url}/print`, { method: "POST", body: "x", headers: { "x-printer-name-utf8": "%E5%B0" } });
    assert.equal(raw.status, 400);
    assert.match(await raw.text(), /x-printer-name-utf8/);
    assert.equal(office.jobs.length + chinese.jobs.length, jobs);
  });
});

test("npm pack holds the module and its types", async () => {
  const { execFile } = await import("node:child_process");
  const stdout = await new Promise((resolve, reject) =>
    execFile("npm", ["pack", "--dry-run", "--json"], { cwd: CLIENT_DIR }, (e, out) => (e ? reject(e) : resolve(out))));
  const [packed] = JSON.parse(stdout);
  assert.equal(packed.name, "kiv-print");
  assert.equal(packed.version, "0.1.0");
  assert.deepEqual(packed.files.map((f) => f.path).sort(), ["kiv-print.d.ts", "kiv-print.js", "package.json"]);
});

describe("without a working agent", () => {
  test("a closed port is unreachable", async () => {
    const client = new KivPrint({ port: await freePort(), timeoutMs: 5000 });
    for (const call of [client.status(), client.print("x")]) assert.equal((await failure(call)).kind, "unreachable");
  });

  test("a server that never answers is a timeout", async () => {
    const silent = net.createServer(() => {}).listen(0, "127.0.0.1");
    await new Promise((resolve) => silent.once("listening", resolve));
    try {
      const client = new KivPrint({ port: silent.address().port, timeoutMs: 300 });
      const started = performance.now();
      for (const call of [client.printers(), client.print("x"), client.preview("x")])
        assert.equal((await failure(call)).kind, "timeout");
      assert.ok(performance.now() - started < 3000);
    } finally {
      silent.close();
    }
  });

  test("blocked only when the browser says the local-network permission is denied", async () => {
    const port = await freePort();
    const cases = [
      [{ query: async ({ name }) => ({ state: name === "loopback-network" ? "denied" : "prompt" }) }, "blocked"],
      [{ query: async ({ name }) => { if (name !== "local-network-access") throw new TypeError(name); return { state: "denied" }; } }, "blocked"],
      [{ query: async () => ({ state: "granted" }) }, "unreachable"],
      [{ query: async () => ({ state: "prompt" }) }, "unreachable", /弹出的提示中选择「允许」/],
      [{ query: async () => { throw new TypeError("unknown permission"); } }, "unreachable"],
    ];
    const saved = Object.getOwnPropertyDescriptor(globalThis, "navigator");
    try {
      for (const [permissions, kind, message] of cases) {
        Object.defineProperty(globalThis, "navigator", { value: { permissions }, configurable: true });
        const error = await failure(new KivPrint({ port }).status());
        assert.equal(error.kind, kind);
        if (kind === "blocked") assert.match(error.message, /本地网络访问/);
        if (message) assert.match(error.message, message);
      }
    } finally {
      if (saved) Object.defineProperty(globalThis, "navigator", saved);
      else delete globalThis.navigator;
    }
  });

  test("a 403 is forbidden, with the agent's own words as message and detail", async () => {
    const refusal = "网站 https://shop.example 未获准打开钱箱，可在 sites.toml 中允许";
    const server = http.createServer((request, response) => {
      response.statusCode = 403;
      response.setHeader("content-type", "application/json");
      response.end(JSON.stringify({ error: refusal, success: false }));
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    try {
      const client = new KivPrint({ port: server.address().port });
      for (const call of [() => client.print("x"), () => client.jobs(), () => client.preview("x")]) {
        const error = await failure(call());
        assert.deepEqual([error.kind, error.status, error.message, error.detail], ["forbidden", 403, refusal, refusal]);
      }
    } finally {
      server.close();
    }
  });

  test("print retries once after a network error with the same key, and each call has its own key", async () => {
    const keys = [];
    const server = http.createServer((request, response) => {
      keys.push(request.headers["idempotency-key"]);
      // The first attempt of every call loses its connection.
      if (keys.length % 2 === 1) return request.socket.destroy();
      response.setHeader("content-type", "application/json");
      response.end(JSON.stringify({ msg: "ok (spooler)", success: true }));
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    try {
      const client = new KivPrint({ port: server.address().port });
      assert.equal((await client.print("x")).msg, "ok (spooler)");
      assert.equal((await client.print("x")).msg, "ok (spooler)");
      assert.equal(keys.length, 4);
      assert.match(keys[0], /^"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"$/);
      assert.equal(keys[1], keys[0]);
      assert.equal(keys[3], keys[2]);
      assert.notEqual(keys[2], keys[0]);
    } finally {
      server.close();
    }
  });

  test("a repeat answered from the agent's memory reports its job's state now", async () => {
    let calls = 0;
    const server = http.createServer((request, response) => {
      calls += 1;
      // The first attempt loses its connection; the retry is answered from the key store.
      if (calls === 1) return request.socket.destroy();
      response.setHeader("content-type", "application/json");
      response.setHeader("x-job-id", "1a2b");
      response.setHeader("x-job-state", "canceled");
      response.setHeader("idempotent-replayed", "true");
      response.end(JSON.stringify({ msg: "ok (spooler)", success: true }));
    });
    await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
    try {
      const answer = await new KivPrint({ port: server.address().port }).print("x");
      assert.deepEqual(answer, { msg: "ok (spooler)", jobId: "1a2b", jobState: "canceled" });
    } finally {
      server.close();
    }
  });
});
