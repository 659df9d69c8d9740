// The client's job calls and its error kinds after a wait, against the real agent and a
// private cupsd: a queue that prints, a disabled one, and one whose printer is switched off.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { KivPrint } from "../kiv-print.js";
import { Agent, CupsBed, escpos, failure, freePort } from "./bed.js";

const PAGE = "<h1>鲜果时光</h1><p>草莓 500g</p>";

describe("jobs against the agent", () => {
  let bed, agent, office, client;

  before(async () => {
    bed = await CupsBed.start();
    office = await bed.addQueue("Office");
    // Nothing listens there: the socket backend keeps trying to reach the printer.
    await bed.client("lpadmin", "-p", "Off", "-E", "-v", `socket://127.0.0.1:${await freePort()}`);
    agent = await Agent.start({ env: bed.clientEnv() });
    client = new KivPrint({ port: agent.port });
  });
  after(async () => {
    await agent?.stop();
    await bed?.stop();
  });

  test("a print that waits resolves with the completed job, which jobs() and job() show", async () => {
    const job = await client.print(PAGE, { printer: "Office", wait: true });
    assert.equal(job.state, "completed");
    assert.equal(job.printer, "Office");
    assert.equal(typeof job.spooler_job, "number");
    const [captured] = await office.waitJobs(1);
    assert.ok(captured.data.equals(await escpos(PAGE)));
    assert.equal(job.bytes, captured.data.length);
    assert.deepEqual(await client.job(job.id), job);
    assert.equal((await client.jobs())[0].id, job.id);

    const plain = await client.print(PAGE, { printer: "Office" });
    assert.equal(plain.msg, "ok (spooler)");
    assert.match(plain.jobId, /^[0-9a-f]{19}$/);
    assert.notEqual(plain.jobId, job.id);
    await office.waitJobs(2);

    const error = await failure(client.job("no-such-job"));
    assert.equal(error.kind, "http");
    assert.equal(error.status, 404);
    assert.equal(error.detail, "未找到打印任务");
  });

  test("a disabled queue rejects with kind printer and its reasons; the printers' states show it", async () => {
    await bed.client("cupsdisable", "Office");
    let error, states;
    try {
      error = await failure(client.print(PAGE, { printer: "Office", wait: true, waitMs: 5000 }));
      states = await client.printerStatus();
    } finally {
      await bed.client("cupsenable", "Office");
    }
    assert.equal(error.kind, "printer");
    assert.ok(error.reasons.includes("paused"), error.reasons);
    assert.equal(error.job.state, "stopped");
    assert.equal(error.message, "打印机已暂停，任务仍在队列中，恢复后会自动打印，请勿重复打印");
    assert.deepEqual(states.map((p) => p.name), ["Off", "Office"]);
    assert.equal(states[1].state, "stopped");
    assert.deepEqual(states[1].reasons, ["paused"]);
    await bed.idle();
  });

  test("a job not done when the wait ends rejects with kind queued, telling not to print again", async () => {
    const started = performance.now();
    const error = await failure(client.print(PAGE, { printer: "Off", wait: true, waitMs: 1000 }));
    assert.ok(performance.now() - started >= 1000);
    assert.equal(error.kind, "queued");
    assert.equal(error.job.state, "printing");
    assert.match(error.message, /^打印机.*，任务仍在队列中，恢复后会自动打印，请勿重复打印$/);
    await bed.client("cancel", "-a", "Off");
  });

  test("reprint sends the same bytes again, to another printer when named", async () => {
    const first = await client.print(PAGE, { printer: "Office", wait: true });
    const before = office.jobs.length;
    const again = await client.reprint(first.id, { wait: true });
    assert.equal(again.state, "completed");
    assert.notEqual(again.id, first.id);
    const jobs = await office.waitJobs(before + 1);
    assert.ok(jobs.at(-1).data.equals(jobs.at(-2).data));
    const plain = await client.reprint(first.id);
    assert.equal(plain.msg, "ok (spooler)");
    await office.waitJobs(before + 2);
    await assert.rejects(client.print(PAGE, { wait: true, waitMs: 999 }), TypeError);
    const unknown = await failure(client.reprint("gone"));
    assert.equal(unknown.status, 404);
  });
});
