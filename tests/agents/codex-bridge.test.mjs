// The connector script on its own: announcement, the checks every request passes, and the end
// on TERM. Run with `node --test`.

import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, statSync, rmSync, readdirSync, realpathSync } from "node:fs";
import { request } from "node:http";
import { connect } from "node:net";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import test from "node:test";
import assert from "node:assert/strict";
import { here, script, launchConnector, exchange, files, bodies, alive, waitFor } from "./bridge-support.mjs";

function startConnector(env = {}) {
  return launchConnector({ VANTORA_AGENT_PROVIDER: "codex", VANTORA_AGENT_MODEL: "m",
                           VANTORA_CODEX_BINARY: join(here, "fakes/fake-codex"),
                           VANTORA_CLAUDE_BINARY: join(here, "fakes/fake-claude"), ...env });
}

function get(url, headers) {
  return new Promise((resolve, reject) => {
    const req = request(url, { headers, setHost: !("Host" in headers) }, (res) => {
      let body = "";
      res.on("data", (c) => (body += c));
      res.on("end", () => resolve({ status: res.statusCode, body }));
    });
    req.on("error", reject);
    req.end();
  });
}

test("announces a loopback address and a fresh token in a private file", async () => {
  const { root, child, file, record } = await startConnector();
  try {
    assert.equal(record.version, 1);
    assert.match(record.url, /^http:\/\/127\.0\.0\.1:\d+\/$/);
    assert.match(record.token, /^[0-9a-f]{64}$/);
    assert.equal(statSync(file).mode & 0o777, 0o600);
  } finally {
    child.kill("SIGTERM");
    rmSync(root, { recursive: true, force: true });
  }
});

test("every route needs the token, its own host and no browser origin", async () => {
  const { root, child, record } = await startConnector();
  try {
    const health = record.url + "health";
    const auth = { Authorization: `Bearer ${record.token}` };
    assert.equal((await get(health, {})).status, 401);
    assert.equal((await get(health, { Authorization: "Bearer " + "0".repeat(64) })).status, 401);
    assert.equal((await get(health, { Authorization: `Bearer ${record.token}x` })).status, 401);
    assert.equal((await get(health, { ...auth, Origin: "https://example.test" })).status, 403);
    const port = new URL(record.url).port;
    assert.equal((await get(health, { ...auth, Host: `localhost:${port}` })).status, 403);
    const ok = await get(health, auth);
    assert.equal(ok.status, 200);
    assert.deepEqual(JSON.parse(ok.body).features, ["analyze", "verify", "fix-comments"]);
    assert.equal((await get(record.url + "jobs/none", auth)).status, 404);
  } finally {
    child.kill("SIGTERM");
    rmSync(root, { recursive: true, force: true });
  }
});

test("ends on TERM and takes its announcement with it", async () => {
  const { root, child, file } = await startConnector();
  const ended = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  child.kill("SIGTERM");
  const { code } = await ended;
  assert.equal(code, 0);
  assert.equal(existsSync(file), false);
  rmSync(root, { recursive: true, force: true });
});

// ---------------------------------------------------------------------------------------------
// Jobs


class Connector {
  static async start(env = {}) {
    const self = new Connector();
    self.log = join(mkdtempSync(join(tmpdir(), "bridge-log-")), "agent.log");
    self.pids = self.log + ".pids";
    Object.assign(self, await startConnector({ VANTORA_FAKE_AGENT_LOG: self.log, VANTORA_FAKE_AGENT_PIDFILE: self.pids, ...env }));
    self.auth = { Authorization: `Bearer ${self.record.token}` };
    return self;
  }
  send(method, path, body, headers = {}) {
    const extra = body === undefined ? {} : { "Content-Type": "application/json" };
    return exchange(this.record.url + path, { method, headers: { ...this.auth, ...extra, ...headers },
                                              body: body === undefined ? undefined : JSON.stringify(body) });
  }
  async until(id, done = (job) => ["complete", "failed", "cancelled"].includes(job.status), deadline = 20000) {
    const end = Date.now() + deadline;
    for (;;) {
      const reply = await this.send("GET", `jobs/${id}`);
      if (reply.status !== 200 || done(reply.json) || Date.now() > end) return reply.json;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
  runs() {
    return existsSync(this.log) ? readFileSync(this.log, "utf8").trim().split("\n").map((line) => JSON.parse(line)) : [];
  }
  agentPids() {
    return existsSync(this.pids) ? [...new Set(readFileSync(this.pids, "utf8").trim().split("\n").map(Number))] : [];
  }
  async stop() {
    const ended = new Promise((resolve) => this.child.on("exit", resolve));
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill("SIGTERM");
    else return;
    await ended;
    rmSync(this.root, { recursive: true, force: true });
  }
}


for (const provider of ["codex", "claude"]) {
  test(`${provider}: every kind of job runs to a JSON object, in the job's folder, on a copy of the sources`, async () => {
    const connector = await Connector.start({ VANTORA_AGENT_PROVIDER: provider });
    try {
      for (const kind of ["analyze", "verify", "fix-comments"]) {
        const started = await connector.send("POST", "jobs", bodies[kind]);
        assert.equal(started.status, 200, started.text);
        assert.match(started.json.id, /^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$/);
        const job = await connector.until(started.json.id);
        assert.equal(job.status, "complete", JSON.stringify(job));
        assert.equal(job.kind, kind);
        assert.equal(typeof job.stage, "string");
        assert.equal(typeof job.result, "object");
        if (kind === "analyze") {
          assert.equal(job.result.path, "src/site.css");
          assert.equal(job.result.beforeHash, files[0].hash, "the agent sees the bytes the app sent");
        }
        if (kind === "verify") assert.deepEqual(job.result.checks.map((c) => c.id), ["f1", "f2"]);
        if (kind === "fix-comments") assert.deepEqual(job.result.addressedCommentIDs, ["C1"]);
        // The folder goes with the job.
        assert.equal(await waitFor(() => !existsSync(join(connector.root, "jobs", started.json.id))), true);
      }
      const runs = connector.runs();
      assert.equal(runs.length, 3);
      for (const run of runs) {
        assert.equal(run.flavour, provider);
        assert.equal(dirname(run.cwd), join(realpathSync(connector.root), "jobs"), "the agent works in the job's folder");
        if (run.uid !== 0) assert.equal(run.sourceWritable, false, "the copy of the sources is read-only");
      }
      assert.deepEqual(runs[0].images, ["images/image-1.png", "images/image-2.png"]);
      assert.deepEqual(runs[0].files.map((f) => f.path), ["src/site.css", "index.html"]);
      if (provider === "codex") {
        assert.deepEqual(runs[0].args.slice(0, 4), ["exec", "--sandbox", "read-only", "--skip-git-repo-check"]);
        assert.ok(runs[0].args.includes("--image"));
        assert.equal(runs[0].args[runs[0].args.indexOf("--model") + 1], "m");
      } else {
        assert.deepEqual(runs[0].args.slice(0, 3), ["-p", "--output-format", "json"]);
      }
      // No option can take the prompt for one of its values.
      for (const run of runs) assert.equal(run.args.at(-2), "--");
    } finally {
      await connector.stop();
    }
  });
}

test("answers are read from fenced JSON; prose, arrays and errors fail with a sentence", async () => {
  const cases = [
    { mode: "fenced", status: "complete" },
    { mode: "prose", status: "failed", error: "Codex did not answer with JSON." },
    { mode: "array", status: "failed", error: "Codex answered with something other than a JSON object." },
    { mode: "error", status: "failed", error: "Codex stopped with an error: fake agent failure: usage limit reached" },
    // The CLI's own error line, not the backtrace that follows it.
    { mode: "error-backtrace", status: "failed", error: "Codex stopped with an error: fake agent failure: usage limit reached" },
    { mode: "signed-out", status: "failed", error: "Codex is not signed in. Run `codex login` once in a terminal, then try again." },
    // Claude says what went wrong in its envelope on standard output, with nothing on stderr.
    { provider: "claude", mode: "signed-out", status: "failed",
      error: "Claude is not signed in. Run `claude` once in a terminal and sign in, then try again." },
    { provider: "claude", mode: "envelope-error", status: "failed", error: "Claude stopped with an error: API Error: 529 overloaded" },
    { provider: "claude", mode: "error", status: "failed", error: "Claude stopped with an error: fake agent failure: usage limit reached" },
  ];
  for (const { provider = "codex", mode, status, error } of cases) {
    const connector = await Connector.start({ VANTORA_AGENT_PROVIDER: provider, VANTORA_FAKE_AGENT_MODE: mode });
    try {
      const started = await connector.send("POST", "jobs", bodies.analyze);
      const job = await connector.until(started.json.id);
      assert.equal(job.status, status, mode);
      if (status === "complete") assert.equal(job.result.path, "src/site.css");
      else {
        assert.equal(job.error, error);
        assert.equal("result" in job, false);
      }
    } finally {
      await connector.stop();
    }
  }
});

test("one job at a time; DELETE ends the agent's whole group, TERM first, KILL after 3 s", async () => {
  for (const mode of ["hang", "ignore-term"]) {
    const connector = await Connector.start({ VANTORA_FAKE_AGENT_MODE: mode });
    try {
      const first = await connector.send("POST", "jobs", bodies["fix-comments"]);
      assert.equal(first.status, 200);
      assert.equal((await connector.until(first.json.id, (job) => job.status === "running")).status, "running");
      assert.equal(await waitFor(() => connector.agentPids().length >= 3), true, "the agent and its child started");
      const second = await connector.send("POST", "jobs", bodies.analyze);
      assert.equal(second.status, 409);
      assert.equal(second.json.error, "Codex is already working on another request. Wait for it to finish or cancel it, then try again.");

      const pids = connector.agentPids();
      const cancelledAt = Date.now();
      const deleted = await connector.send("DELETE", `jobs/${first.json.id}`);
      assert.equal(deleted.status, 200);
      const job = await connector.until(first.json.id, () => true);
      assert.equal(job.status, "cancelled");
      assert.equal(job.error, "Codex run was cancelled.");
      assert.equal(await waitFor(() => pids.every((pid) => !alive(pid)), 10000), true, `${mode}: group left`);
      const took = Date.now() - cancelledAt;
      if (mode === "ignore-term") assert.ok(took >= 2900, `KILL came after ${took} ms`);
      else assert.ok(took < 2900, `TERM ended it in ${took} ms`);

      // The slot is free again.
      const third = await connector.send("POST", "jobs", bodies.verify);
      assert.equal(third.status, 200);
      assert.equal((await connector.send("DELETE", `jobs/${third.json.id}`)).status, 200);
      assert.equal((await connector.send("GET", "jobs/unknown")).status, 404);
      assert.equal((await connector.send("DELETE", "jobs/unknown")).status, 404);
    } finally {
      await connector.stop();
    }
  }
});

test("job routes check the token, the host and the origin too", async () => {
  const connector = await Connector.start({ VANTORA_FAKE_AGENT_MODE: "hang" });
  try {
    const port = new URL(connector.record.url).port;
    for (const headers of [{ Authorization: "Bearer " + "a".repeat(64) }, { Origin: "http://127.0.0.1:" + port },
                           { Host: `localhost:${port}` }, { Host: `127.0.0.1:${Number(port) + 1}` }]) {
      const refused = await connector.send("POST", "jobs", bodies.analyze, headers);
      assert.ok(refused.status === 401 || refused.status === 403, JSON.stringify(headers));
    }
    assert.equal(connector.runs().length, 0);
    assert.equal(existsSync(join(connector.root, "jobs")) ? readdirSync(join(connector.root, "jobs")).length : 0, 0);
    const started = await connector.send("POST", "jobs", bodies.analyze);
    assert.equal((await connector.send("DELETE", `jobs/${started.json.id}`, undefined, { Authorization: "Bearer x" })).status, 401);
    assert.equal((await connector.send("GET", `jobs/${started.json.id}`, undefined, { Origin: "null" })).status, 403);
    assert.equal((await connector.send("DELETE", `jobs/${started.json.id}`)).status, 200);
  } finally {
    await connector.stop();
  }
});

test("requests are checked before anything runs: size, JSON, kind, pictures and paths", async () => {
  const connector = await Connector.start();
  try {
    const outside = join(connector.root, "escaped.css");
    const cases = [
      [{ kind: "paint" }, 400, "The connector does not know this kind of request."],
      [[1, 2], 400, "The connector does not know this kind of request."],
      [{ ...bodies.analyze, images: ["data:image/jpeg;base64,AAAA"] }, 400, "The request's pictures are not valid."],
      [{ ...bodies.analyze, files: [{ path: "../escaped.css", content: "x" }] }, 400, "The request's source files are not valid."],
      [{ ...bodies.analyze, files: [{ path: "/tmp/a.css", content: "x" }] }, 400, "The request's source files are not valid."],
      [{ ...bodies.analyze, files: [{ path: "a/.git/config", content: "x" }] }, 400, "The request's source files are not valid."],
      [{ ...bodies.analyze, files: [files[0], files[0]] }, 400, "The connector could not prepare this request."],
    ];
    for (const [body, status, error] of cases) {
      const reply = await connector.send("POST", "jobs", body);
      assert.equal(reply.status, status, JSON.stringify(body).slice(0, 80));
      assert.equal(reply.json.error, error);
    }
    const notJSON = await exchange(connector.record.url + "jobs", { method: "POST", headers: connector.auth, body: "{nope" });
    assert.deepEqual([notJSON.status, notJSON.json.error], [400, "The request is not valid JSON."]);
    assert.equal(existsSync(outside), false);

    // A declared size over 64 MiB is refused before the body is read; so is a chunked body that
    // grows past it.
    const declared = await exchange(connector.record.url + "jobs", {
      method: "POST", headers: { ...connector.auth, "Content-Length": String(64 * 1024 * 1024 + 1) },
      body: (req) => { req.on("error", () => {}); req.flushHeaders(); } });
    assert.deepEqual([declared.status, declared.json.error], [413, "The request is too large for the connector."]);
    const chunk = Buffer.alloc(1024 * 1024, 0x20);
    const streamed = await exchange(connector.record.url + "jobs", {
      method: "POST", headers: connector.auth,
      body: (req) => {
        req.on("error", () => {});
        let sent = 0;
        const pump = () => {
          while (sent <= 64) {
            sent += 1;
            if (!req.write(chunk)) return req.once("drain", pump);
          }
          req.end();
        };
        pump();
      } });
    assert.deepEqual([streamed.status, streamed.json?.error], [413, "The request is too large for the connector."]);
    assert.equal(await waitFor(() => readdirSync(join(connector.root, "jobs")).length === 0), true, "no folder is left");
    assert.equal(connector.runs().length, 0, "no agent ran");

    // Exactly at the cap is accepted (a body of spaces around a valid request).
    const valid = Buffer.from(JSON.stringify(bodies.verify));
    const padded = Buffer.concat([valid, Buffer.alloc(64 * 1024 * 1024 - valid.length, 0x20)]);
    const atCap = await exchange(connector.record.url + "jobs", { method: "POST", headers: connector.auth, body: padded });
    assert.equal(atCap.status, 200, atCap.text);
    assert.equal((await connector.until(atCap.json.id)).status, "complete");
  } finally {
    await connector.stop();
  }
});

test("exits when the app that started it goes, and takes a running agent with it", async () => {
  const root = mkdtempSync(join(tmpdir(), "bridge-app-"));
  const pids = join(root, "pids");
  // A stand-in app: starts the connector as a child and is then killed without warning.
  const app = spawn(process.execPath, ["-e", `
    const { spawn } = require("node:child_process");
    const c = spawn(process.execPath, [${JSON.stringify(script)}], { stdio: "ignore", detached: true, cwd: ${JSON.stringify(root)} });
    require("node:fs").writeFileSync(${JSON.stringify(join(root, "connector.pid"))}, String(c.pid));
    setInterval(() => {}, 1000);`], {
    env: { ...process.env, VANTORA_BRIDGE_ROOT: root, VANTORA_CODEX_BINARY: join(here, "fakes/fake-codex"),
           VANTORA_FAKE_AGENT_MODE: "hang", VANTORA_FAKE_AGENT_PIDFILE: pids },
    stdio: "ignore",
  });
  try {
    const file = join(root, "connection.json");
    assert.equal(await waitFor(() => existsSync(file)), true);
    const record = JSON.parse(readFileSync(file, "utf8"));
    const auth = { Authorization: `Bearer ${record.token}`, "Content-Type": "application/json" };
    const started = await exchange(record.url + "jobs", { method: "POST", headers: auth, body: JSON.stringify(bodies.analyze) });
    assert.equal(started.status, 200);
    assert.equal(await waitFor(() => existsSync(pids) && readFileSync(pids, "utf8").trim().split("\n").length >= 3), true);
    const connectorPid = Number(readFileSync(join(root, "connector.pid"), "utf8"));
    const agentPids = readFileSync(pids, "utf8").trim().split("\n").map(Number);
    app.kill("SIGKILL");
    assert.equal(await waitFor(() => !alive(connectorPid), 15000), true, "the connector ended");
    assert.equal(await waitFor(() => agentPids.every((pid) => !alive(pid)), 15000), true, "its agent ended");
    assert.equal(existsSync(file), false);
  } finally {
    app.kill("SIGKILL");
    rmSync(root, { recursive: true, force: true });
  }
});

// ---------------------------------------------------------------------------------------------
// Requests that do not parse, uploads that stall, and the end of the connector with an agent
// that ignores TERM.

// Sends `text` as it stands over a new connection and resolves with the reply's status code (0
// when the connection closed without one).
function rawExchange(port, text) {
  return new Promise((resolve, reject) => {
    const socket = connect(port, "127.0.0.1");
    let reply = "";
    socket.on("data", (chunk) => (reply += chunk));
    socket.on("error", reject);
    socket.on("close", () => resolve({ status: Number(/^HTTP\/1\.1 (\d{3})/.exec(reply)?.[1] ?? 0), reply }));
    socket.write(text);
    socket.end();
  });
}

test("a request that does not parse is answered 400 and harms neither the connector nor a running agent", async () => {
  const connector = await Connector.start({ VANTORA_FAKE_AGENT_MODE: "hang" });
  try {
    const started = await connector.send("POST", "jobs", bodies.analyze);
    assert.equal((await connector.until(started.json.id, (job) => job.status === "running")).status, "running");
    assert.equal(await waitFor(() => connector.agentPids().filter(alive).length >= 2), true);
    const running = connector.agentPids().filter(alive);  // the agent and its child (not the version probe)
    const port = Number(new URL(connector.record.url).port);
    const headers = `Host: 127.0.0.1:${port}\r\nAuthorization: Bearer ${connector.record.token}\r\nConnection: close\r\n`;
    const cases = [
      ["GET", "/jobs/%ZZ"],                 // a job id that does not decode
      ["DELETE", "/jobs/%E0%A4%A"],         // half a UTF-8 sequence
      ["GET", "http://[/"],                 // an absolute address that does not parse
      ["GET", "//[/jobs"],                  // nor does this one against our own address
    ];
    for (const [method, target] of cases) {
      const reply = await rawExchange(port, `${method} ${target} HTTP/1.1\r\n${headers}\r\n`);
      assert.equal(reply.status, 400, `${method} ${target}: ${reply.reply}`);
      assert.match(reply.reply, /"error":"The connector could not read this request\."/);
    }
    assert.equal(connector.child.exitCode, null, "the connector still runs");
    assert.equal((await connector.send("GET", "health")).status, 200);
    assert.ok(running.every(alive), "the agent still runs");
    assert.equal((await connector.send("GET", `jobs/${started.json.id}`)).json.status, "running");
    assert.equal((await connector.send("DELETE", `jobs/${started.json.id}`)).status, 200);
  } finally {
    await connector.stop();
  }
});

test("an upload that stops arriving is answered 408 and frees the job slot", async () => {
  const idle = 1500;
  const connector = await Connector.start({ VANTORA_CONNECTOR_UPLOAD_IDLE_MS: String(idle) });
  try {
    const port = Number(new URL(connector.record.url).port);
    const headers = `Host: 127.0.0.1:${port}\r\nAuthorization: Bearer ${connector.record.token}\r\n`;
    for (const [target, declared] of [["/jobs", 100000], ["/health", 100]]) {
      const sentAt = Date.now();
      const socket = connect(port, "127.0.0.1");
      let reply = "";
      socket.on("data", (chunk) => (reply += chunk));
      const closed = new Promise((resolve) => socket.on("close", resolve));
      socket.write(`POST ${target} HTTP/1.1\r\n${headers}Content-Type: application/json\r\nContent-Length: ${declared}\r\n\r\n{"kind":`);
      if (target === "/jobs") {
        // The slot is held while the upload is under way...
        await new Promise((resolve) => setTimeout(resolve, 200));
        const second = await connector.send("POST", "jobs", bodies.verify);
        assert.equal(second.status, 409);
      }
      await closed;
      const took = Date.now() - sentAt;
      assert.match(reply, /^HTTP\/1\.1 408 /, target);
      assert.match(reply, /"error":"The request stopped arriving\. Try again\."/);
      assert.ok(took >= idle - 100 && took < idle + 5000, `${target} answered after ${took} ms`);
    }
    assert.equal(readdirSync(join(connector.root, "jobs")).length, 0, "the stalled job's folder is gone");
    // ...and free once it has been refused.
    const next = await connector.send("POST", "jobs", bodies.verify);
    assert.equal(next.status, 200, next.text);
    assert.equal((await connector.until(next.json.id)).status, "complete");
  } finally {
    await connector.stop();
  }
});

test("on TERM the connector ends an agent that ignores TERM, then removes its read-only copy of the sources", async () => {
  const connector = await Connector.start({ VANTORA_FAKE_AGENT_MODE: "ignore-term" });
  const started = await connector.send("POST", "jobs", bodies.analyze);
  assert.equal((await connector.until(started.json.id, (job) => job.status === "running")).status, "running");
  assert.equal(await waitFor(() => connector.agentPids().length >= 3), true);
  const folder = join(connector.root, "jobs", started.json.id);
  assert.equal(statSync(join(folder, "source")).mode & 0o777, 0o500);
  const pids = connector.agentPids();
  const ended = new Promise((resolve) => connector.child.on("exit", (code, signal) => resolve({ code, signal })));
  const termAt = Date.now();
  connector.child.kill("SIGTERM");
  const { code, signal } = await ended;
  assert.deepEqual([code, signal], [0, null]);
  assert.ok(Date.now() - termAt < 2900, "within the app's grace before it sends KILL");
  assert.equal(await waitFor(() => pids.every((pid) => !alive(pid)), 5000), true, "the agent's group is gone");
  assert.equal(existsSync(folder), false, "the job's folder is gone");
  assert.equal(existsSync(connector.file), false);
  rmSync(connector.root, { recursive: true, force: true });
});
