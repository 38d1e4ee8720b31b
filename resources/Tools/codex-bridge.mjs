// Vantora Studio's local connector. The app starts it with the script runtime, this file as
// the only argument, a private run folder as working folder and these variables:
//   VANTORA_BRIDGE_ROOT      the run folder; "connection.json" is written there
//   VANTORA_AGENT_PROVIDER   "codex" or "claude"
//   VANTORA_AGENT_MODEL      the model, empty for the agent's own default
//   VANTORA_CODEX_BINARY / VANTORA_CLAUDE_BINARY   the agent's executable
// It listens on 127.0.0.1 only, on a port the system picks, and announces
// {"version": 1, "url": "http://127.0.0.1:<port>/", "token": <64 hex digits>} in a file only
// its user can read. Every request must carry the token as a bearer token (compared in
// constant time), name our own address as its Host, and carry no browser Origin. It ends on
// TERM or INT, and when the app that started it is gone, taking its children with it.

import { spawn } from "node:child_process";
import { createHash, randomBytes, timingSafeEqual } from "node:crypto";
import { closeSync, fsyncSync, openSync, renameSync, rmSync, writeSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";

const FEATURES = ["fix-comments"];
const MAX_BODY_BYTES = 1024 * 1024;

const root = process.env.VANTORA_BRIDGE_ROOT;
if (!root) {
  process.stderr.write("VANTORA_BRIDGE_ROOT is not set\n");
  process.exit(2);
}
const provider = process.env.VANTORA_AGENT_PROVIDER === "claude" ? "claude" : "codex";
const model = process.env.VANTORA_AGENT_MODEL ?? "";
const agentExecutable =
  provider === "claude" ? process.env.VANTORA_CLAUDE_BINARY : process.env.VANTORA_CODEX_BINARY;

const token = randomBytes(32).toString("hex");
const tokenDigest = createHash("sha256").update(token).digest();
const children = new Set();
let agentVersion = null;
let port = 0;
let shuttingDown = false;

function tokenMatches(header) {
  if (typeof header !== "string" || !header.startsWith("Bearer ")) return false;
  // Digests have one length whatever was sent, so the comparison leaks nothing.
  const offered = createHash("sha256").update(header.slice("Bearer ".length)).digest();
  return timingSafeEqual(offered, tokenDigest);
}

function send(response, status, body) {
  const text = JSON.stringify(body);
  response.writeHead(status, {
    "Content-Type": "application/json; charset=utf-8",
    "Content-Length": Buffer.byteLength(text),
    "Cache-Control": "no-store",
  });
  response.end(text);
}

function handle(request, response) {
  if (request.headers.origin !== undefined) return send(response, 403, { error: "Browser requests are refused." });
  if (request.headers.host !== `127.0.0.1:${port}`) return send(response, 403, { error: "Unknown host." });
  if (!tokenMatches(request.headers.authorization)) return send(response, 401, { error: "Missing or wrong token." });

  let received = 0;
  request.on("data", (chunk) => {
    received += chunk.length;
    if (received > MAX_BODY_BYTES) request.destroy();
  });
  request.on("end", () => {
    const path = new URL(request.url ?? "/", `http://127.0.0.1:${port}`).pathname;
    if (request.method === "GET" && path === "/health") {
      return send(response, 200, {
        ok: true,
        features: FEATURES,
        provider,
        model,
        agentVersion,
      });
    }
    if (request.method === "DELETE" && path.startsWith("/jobs/")) {
      return send(response, 404, { error: "No such job." });
    }
    return send(response, 404, { error: "Not found." });
  });
}

// Written to a temporary name in the same folder and renamed, so a reader never sees half a
// file; created 0600.
function announce() {
  const record = JSON.stringify({ version: 1, url: `http://127.0.0.1:${port}/`, token });
  const finalPath = join(root, "connection.json");
  const temporary = join(root, `.connection-${process.pid}.tmp`);
  const fd = openSync(temporary, "wx", 0o600);
  try {
    writeSync(fd, record);
    fsyncSync(fd);
  } finally {
    closeSync(fd);
  }
  renameSync(temporary, finalPath);
}

// Asks the agent for its version once, in the background; the answer goes into the health
// reply. The agent runs in the connector's process group and ends with it.
function probeAgent() {
  if (!agentExecutable) return;
  const child = spawn(agentExecutable, ["--version"], { stdio: ["ignore", "pipe", "ignore"] });
  children.add(child);
  let output = "";
  child.stdout.on("data", (chunk) => {
    if (output.length < 4096) output += chunk.toString("utf8");
  });
  const timer = setTimeout(() => child.kill("SIGTERM"), 15000);
  child.on("error", () => {});
  child.on("close", (code) => {
    clearTimeout(timer);
    children.delete(child);
    if (code === 0) agentVersion = output.split("\n")[0].trim().slice(0, 200) || null;
  });
}

// The app starts the connector as the leader of its own process group, so signalling the
// group reaches every agent process and whatever those started in turn.
function signalGroup(signal) {
  try {
    process.kill(-process.pid, signal);
    return true;
  } catch {
    return false;
  }
}

function shutdown(code = 0) {
  if (shuttingDown) return;
  shuttingDown = true;
  try {
    rmSync(join(root, "connection.json"), { force: true });
  } catch {}
  server.close();
  const hadChildren = children.size > 0;
  process.on("SIGTERM", () => {});  // our own group signal below
  if (!signalGroup("SIGTERM")) {
    for (const child of children) {
      try {
        child.kill("SIGTERM");
      } catch {}
    }
  }
  // What ignores TERM is killed a moment later.
  setTimeout(() => {
    for (const child of children) {
      try {
        child.kill("SIGKILL");
      } catch {}
    }
    if (hadChildren) signalGroup("SIGKILL");
    process.exit(code);
  }, hadChildren ? 500 : 0);
}

const server = createServer(handle);
server.headersTimeout = 10000;
server.requestTimeout = 30000;
server.on("error", (error) => {
  process.stderr.write(`connector: ${error.message}\n`);
  process.exit(1);
});
server.listen(0, "127.0.0.1", () => {
  port = server.address().port;
  announce();
  probeAgent();
});

process.on("SIGTERM", () => shutdown(0));
process.on("SIGINT", () => shutdown(0));

// The app sets a parent-death signal; this covers a parent that went before it took effect.
const parent = process.ppid;
setInterval(() => {
  if (process.ppid !== parent) shutdown(0);
}, 1000).unref();
