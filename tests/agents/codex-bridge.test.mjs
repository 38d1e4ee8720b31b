// The connector script on its own: announcement, the checks every request passes, and the end
// on TERM. Run with `node --test`.

import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, statSync, rmSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import test from "node:test";
import assert from "node:assert/strict";

const here = dirname(fileURLToPath(import.meta.url));
const script = join(here, "../../resources/Tools/codex-bridge.mjs");

async function startConnector() {
  const root = mkdtempSync(join(tmpdir(), "bridge-"));
  const child = spawn(process.execPath, [script], {
    cwd: root,
    env: { ...process.env, VANTORA_BRIDGE_ROOT: root, VANTORA_AGENT_PROVIDER: "codex", VANTORA_AGENT_MODEL: "m",
           VANTORA_CODEX_BINARY: join(here, "fakes/fake-codex") },
    stdio: "ignore",
  });
  const file = join(root, "connection.json");
  for (let i = 0; i < 200 && !existsSync(file); i++) await new Promise((r) => setTimeout(r, 50));
  const record = JSON.parse(readFileSync(file, "utf8"));
  return { root, child, file, record };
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
    assert.deepEqual(JSON.parse(ok.body).features, ["fix-comments"]);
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
