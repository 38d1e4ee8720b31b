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
//
// Jobs: POST /jobs with {"kind": "analyze" | "verify" | "fix-comments", ...} starts one job
// (one at a time; a second start is answered 409 with a sentence for the user). The body is
// streamed into the job's private folder under the run folder, capped at 64 MiB. The agent
// runs in that folder, never in the user's project, on a read-only copy of the files it was
// sent, and answers with one JSON object. GET /jobs/<id> reports {"id", "kind", "status",
// "stage", "result" | "error"}; DELETE /jobs/<id> ends the agent's process group (TERM, then
// KILL after 3 s). A request that cannot be parsed is answered 400; an upload that stops
// arriving for 10 s is answered 408 and frees the job slot. Whatever ends the connector ends
// every job's process group first, then removes the job folders.

import { spawn } from "node:child_process";
import { createHash, randomBytes, randomUUID, timingSafeEqual } from "node:crypto";
import {
  chmodSync,
  closeSync,
  createWriteStream,
  fsyncSync,
  lstatSync,
  mkdirSync,
  openSync,
  readdirSync,
  readFileSync,
  renameSync,
  rmSync,
  writeFileSync,
  writeSync,
} from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";

const FEATURES = ["analyze", "verify", "fix-comments"];
const KINDS = new Set(FEATURES);
const MAX_BODY_BYTES = 64 * 1024 * 1024;      // a job request with its pictures and sources
const MAX_SMALL_BODY_BYTES = 64 * 1024;       // any other route
const MAX_ANSWER_BYTES = 16 * 1024 * 1024;    // what an agent may print
const MAX_FILES = 1000;
const KILL_AFTER_MS = 3000;                   // TERM, then KILL
const AGENT_TIME_LIMIT_MS = Number(process.env.VANTORA_CONNECTOR_JOB_LIMIT_MS) || 330_000;
const FINISHED_JOBS_KEPT = 16;
const UPLOAD_IDLE_MS = Number(process.env.VANTORA_CONNECTOR_UPLOAD_IDLE_MS) || 10_000;  // a body that stops arriving
const SHUTDOWN_GRACE_MS = 1000;               // TERM, then KILL, when the connector ends

const root = process.env.VANTORA_BRIDGE_ROOT;
if (!root) {
  process.stderr.write("VANTORA_BRIDGE_ROOT is not set\n");
  process.exit(2);
}
const provider = process.env.VANTORA_AGENT_PROVIDER === "claude" ? "claude" : "codex";
const agentName = provider === "claude" ? "Claude" : "Codex";
const model = process.env.VANTORA_AGENT_MODEL ?? "";
const agentExecutable =
  provider === "claude" ? process.env.VANTORA_CLAUDE_BINARY : process.env.VANTORA_CODEX_BINARY;

// How each agent is driven without a terminal: one table, checked against @openai/codex 0.177
// and @anthropic-ai/claude-code 2.1 (npm). The prompt names files in the job folder; pictures
// go to Codex as image attachments and to Claude as files it reads.
const AGENTS = {
  codex: {
    version: ["--version"],
    // exec: one non-interactive turn; read-only sandbox; no git checkout needed; nothing kept
    // of the session; the final message also goes to a file. "--" ends the options, so the
    // image list cannot swallow the prompt.
    job: ({ prompt, images, answerFile }) => [
      "exec",
      "--sandbox", "read-only",
      "--skip-git-repo-check",
      "--ephemeral",
      "--color", "never",
      "--output-last-message", answerFile,
      ...(model ? ["--model", model] : []),
      ...images.flatMap((image) => ["--image", image]),
      "--",
      prompt,
    ],
    answer: "last-message-file",
  },
  claude: {
    version: ["--version"],
    // -p: print one answer and exit; JSON envelope {"type":"result","result":…}, also on
    // failure (exit status 1, "is_error": true); only tools that read. The tool lists take
    // several values each, so "--" ends the options before the prompt.
    job: ({ prompt }) => [
      "-p",
      "--output-format", "json",
      "--permission-mode", "default",
      "--allowedTools", "Read,Glob,Grep",
      "--disallowedTools", "Bash,Edit,Write,NotebookEdit,WebFetch,WebSearch",
      ...(model ? ["--model", model] : []),
      "--",
      prompt,
    ],
    answer: "json-envelope",
  },
};

const token = randomBytes(32).toString("hex");
const tokenDigest = createHash("sha256").update(token).digest();
const children = new Set();      // short helpers in our own group (the version probe)
const jobs = new Map();          // id -> job, the running one and the last few finished
let activeJob = null;            // the one job that may run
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
  if (response.headersSent) return;
  const text = JSON.stringify(body);
  response.writeHead(status, {
    "Content-Type": "application/json; charset=utf-8",
    "Content-Length": Buffer.byteLength(text),
    "Cache-Control": "no-store",
  });
  response.end(text);
}

// Answers at once and drops the rest of an upload: the connection is closed after the reply.
function refuseUpload(request, response, status, body) {
  response.setHeader("Connection", "close");
  send(response, status, body);
  request.unpipe();
  request.resume();
}

// Calls `onIdle` when no byte of the body has arrived for UPLOAD_IDLE_MS; the returned function
// stops watching. A declared length followed by nothing would otherwise hold the request (and a
// job's slot) until the server's own time-out.
function watchUpload(request, onIdle) {
  let timer = setTimeout(onIdle, UPLOAD_IDLE_MS);
  const rearm = () => {
    clearTimeout(timer);
    timer = setTimeout(onIdle, UPLOAD_IDLE_MS);
  };
  const stop = () => {
    clearTimeout(timer);
    request.off("data", rearm);
  };
  request.on("data", rearm);
  request.once("end", stop);
  request.once("close", stop);
  return stop;
}

// Answers 408 to an upload that stopped, then drops the connection.
function refuseStalled(request, response) {
  response.once("finish", () => request.socket?.destroy());
  refuseUpload(request, response, 408, { error: "The request stopped arriving. Try again." });
  if (response.writableFinished) request.socket?.destroy();
}

// The route of a request, parsed once inside the guard: a path that does not parse, or a job
// id that does not decode, is refused with 400 before anything else happens.
function routeOf(request) {
  const path = new URL(request.url ?? "/", `http://127.0.0.1:${port}`).pathname;
  const match = /^\/jobs\/([^/]+)$/.exec(path);
  return { path, jobID: match ? decodeURIComponent(match[1]) : null };
}

function handle(request, response) {
  try {
    route(request, response);
  } catch {
    refuseUpload(request, response, 400, { error: "The connector could not read this request." });
  }
}

function route(request, response) {
  if (request.headers.origin !== undefined) return refuseUpload(request, response, 403, { error: "Browser requests are refused." });
  if (request.headers.host !== `127.0.0.1:${port}`) return refuseUpload(request, response, 403, { error: "Unknown host." });
  if (!tokenMatches(request.headers.authorization)) return refuseUpload(request, response, 401, { error: "Missing or wrong token." });

  const { path, jobID } = routeOf(request);
  if (request.method === "POST" && path === "/jobs") return startJob(request, response);

  let received = 0;
  let refused = false;
  const stopWatching = watchUpload(request, () => {
    refused = true;
    refuseStalled(request, response);
  });
  request.on("data", (chunk) => {
    received += chunk.length;
    if (received > MAX_SMALL_BODY_BYTES && !refused) {
      refused = true;
      stopWatching();
      refuseUpload(request, response, 413, { error: "The request is too large for the connector." });
    }
  });
  request.on("end", () => {
    if (refused) return;
    if (request.method === "GET" && path === "/health") {
      return send(response, 200, { ok: true, features: FEATURES, provider, model, agentVersion });
    }
    if (jobID !== null) {
      const job = jobs.get(jobID);
      if (!job) return send(response, 404, { error: "No such job." });
      if (request.method === "GET") return send(response, 200, jobReport(job));
      if (request.method === "DELETE") {
        // A running job is ended and its report kept; a finished one is forgotten.
        if (job.status === "running" || job.status === "queued") cancelJob(job);
        else jobs.delete(job.id);
        return send(response, 200, { id: job.id, status: job.status });
      }
    }
    return send(response, 404, { error: "Not found." });
  });
}

function jobReport(job) {
  const report = { id: job.id, kind: job.kind, status: job.status, stage: job.stage };
  if (job.status === "complete") report.result = job.result;
  if (job.error !== undefined) report.error = job.error;
  return report;
}

// ---------------------------------------------------------------------------------------------
// Starting a job: the body goes straight to disk, then the job's folder is laid out.

function startJob(request, response) {
  if (activeJob) {
    return refuseUpload(request, response, 409, {
      error: `${agentName} is already working on another request. Wait for it to finish or cancel it, then try again.`,
    });
  }
  const declared = Number(request.headers["content-length"]);
  if (Number.isFinite(declared) && declared > MAX_BODY_BYTES) {
    return refuseUpload(request, response, 413, { error: "The request is too large for the connector." });
  }
  const id = randomUUID().toUpperCase();
  const folder = join(root, "jobs", id);
  const job = { id, kind: null, status: "queued", stage: `Sending the request to ${agentName}…`, folder, group: 0 };
  activeJob = job;  // held from the first byte, so a second start is refused at once

  const fail = (status, message) => {
    removeFolder(folder);
    if (activeJob === job) activeJob = null;
    refuseUpload(request, response, status, { error: message });
  };
  try {
    mkdirSync(join(root, "jobs"), { recursive: true, mode: 0o700 });
    mkdirSync(folder, { mode: 0o700 });
  } catch {
    return fail(500, "The connector could not prepare a folder for this request.");
  }
  const requestFile = join(folder, "request.json");
  const sink = createWriteStream(requestFile, { flags: "wx", mode: 0o600 });
  let received = 0;
  let failed = false;
  const stopWatching = watchUpload(request, () => {
    if (failed) return;
    failed = true;
    sink.destroy();
    removeFolder(folder);
    if (activeJob === job) activeJob = null;
    refuseStalled(request, response);
  });
  request.on("data", (chunk) => {
    received += chunk.length;
    if (received > MAX_BODY_BYTES && !failed) {
      failed = true;
      stopWatching();
      sink.destroy();
      fail(413, "The request is too large for the connector.");
    }
  });
  request.on("aborted", () => {
    if (failed) return;
    failed = true;
    stopWatching();
    sink.destroy();
    fail(400, "The request did not arrive completely.");
  });
  sink.on("error", () => {
    if (failed) return;
    failed = true;
    fail(500, "The connector could not store this request.");
  });
  request.pipe(sink);
  sink.on("finish", () => {
    if (failed || shuttingDown) return;
    let body;
    try {
      body = JSON.parse(readFileSync(requestFile, "utf8"));
    } catch {
      return fail(400, "The request is not valid JSON.");
    }
    if (!body || typeof body !== "object" || Array.isArray(body) || !KINDS.has(body.kind)) {
      return fail(400, "The connector does not know this kind of request.");
    }
    let layout;
    try {
      layout = layOutJob(folder, body);
    } catch (error) {
      return fail(400, error instanceof RequestError ? error.message : "The connector could not prepare this request.");
    }
    rmSync(requestFile, { force: true });
    job.kind = body.kind;
    jobs.set(id, job);
    send(response, 200, { id, status: job.status });
    runAgent(job, layout);
  });
}

class RequestError extends Error {}

// A relative path of the snapshot as the app sends it: components joined by "/", none empty,
// none starting with ".", no backslash or NUL. Anything else is refused before a byte is written.
function safeRelativePath(path) {
  if (typeof path !== "string" || path.length === 0 || path.length > 1024) return null;
  if (path.includes("\\") || path.includes("\0") || path.startsWith("/")) return null;
  const parts = path.split("/");
  if (parts.some((part) => part.length === 0 || part.startsWith("."))) return null;
  return parts;
}

const PNG_PREFIX = "data:image/png;base64,";

// Writes the pictures and the read-only copy of the sources, and the task the agent reads:
// the request without its pictures and file contents.
function layOutJob(folder, body) {
  const images = [];
  if (body.images !== undefined) {
    if (!Array.isArray(body.images) || body.images.length > 8) throw new RequestError("The request's pictures are not valid.");
    mkdirSync(join(folder, "images"), { mode: 0o700 });
    body.images.forEach((image, index) => {
      if (typeof image !== "string" || !image.startsWith(PNG_PREFIX)) throw new RequestError("The request's pictures are not valid.");
      const bytes = Buffer.from(image.slice(PNG_PREFIX.length), "base64");
      const file = join(folder, "images", `image-${index + 1}.png`);
      writeFileSync(file, bytes, { mode: 0o600, flag: "wx" });
      images.push(file);
    });
  }
  const files = [];
  if (body.files !== undefined) {
    if (!Array.isArray(body.files) || body.files.length > MAX_FILES) throw new RequestError("The request's source files are not valid.");
    const source = join(folder, "source");
    mkdirSync(source, { mode: 0o700 });
    const folders = new Set();
    for (const file of body.files) {
      const parts = file && typeof file === "object" ? safeRelativePath(file.path) : null;
      if (!parts || typeof file.content !== "string") throw new RequestError("The request's source files are not valid.");
      let directory = source;
      for (const part of parts.slice(0, -1)) {
        directory = join(directory, part);
        if (!folders.has(directory)) {
          mkdirSync(directory, { recursive: false, mode: 0o700 }) ;
          folders.add(directory);
        }
      }
      // "wx": never through a name that exists (a duplicate path is refused).
      writeFileSync(join(source, ...parts), file.content, { mode: 0o400, flag: "wx" });
      files.push({ path: file.path, hash: typeof file.hash === "string" ? file.hash : "" });
    }
    for (const directory of [...folders].sort().reverse()) chmodSync(directory, 0o500);
    chmodSync(source, 0o500);
  }
  const task = { ...body, images: images.map((_, index) => `images/image-${index + 1}.png`), files };
  writeFileSync(join(folder, "task.json"), JSON.stringify(task, null, 1), { mode: 0o600, flag: "wx" });
  return { images };
}

// Makes a folder writable again so that it can be removed (the source copy is read-only).
function removeFolder(folder) {
  const unlock = (path) => {
    let info;
    try {
      info = lstatSync(path);
    } catch {
      return;
    }
    if (!info.isDirectory()) return;
    try {
      chmodSync(path, 0o700);
    } catch {}
    for (const entry of readdirSync(path)) unlock(join(path, entry));
  };
  unlock(folder);
  rmSync(folder, { recursive: true, force: true });
}

// ---------------------------------------------------------------------------------------------
// Running the agent

const ANSWER_SHAPES = {
  analyze:
    'Compare images/image-1.png (the reference) with images/image-2.png (the implementation). ' +
    'task.json holds "dom", the implementation page\'s elements with their computed styles, and "files", ' +
    "the source files with their SHA-256 hashes; their contents are in the folder source/. Propose exact edits " +
    "to ONE CSS file that make the implementation match the reference. Answer with one JSON object: " +
    '{"summary": string, "findings": [{"id": string, "selector": string, "mismatch": string, "expected": string}], ' +
    '"path": string (a CSS path from "files"), "beforeHash": string (that file\'s hash from "files"), ' +
    '"edits": [{"oldText": string occurring exactly once in the file, "newText": string}]}.',
  verify:
    "images/image-1.png is the reference, images/image-2.png the implementation before a fix and images/image-3.png " +
    'after it. task.json holds "findings" and "dom" (the page after the fix). Judge every finding. Answer with one ' +
    'JSON object: {"summary": string, "checks": [{"id": finding id, "status": "verified" | "unresolved" | ' +
    '"inconclusive", "evidence": string}]} with exactly one check per finding.',
  "fix-comments":
    'task.json holds "comments" (review comments on the product\'s pages; a comment\'s screenshot index points ' +
    'into "images", whose files are listed there) and "files", the source files with their SHA-256 hashes; ' +
    "their contents are in the folder source/. Propose exact edits that address the comments. Answer with one JSON " +
    'object: {"summary": string, "addressedCommentIDs": [comment ids], "files": [{"path": string from "files", ' +
    '"beforeHash": that file\'s hash, "edits": [{"oldText": string occurring exactly once, "newText": string}]}]} ' +
    "with 1 to 8 files and at most 8 edits per file.",
};

function promptFor(kind) {
  return (
    "You are reviewing a web project for Vantora Studio. Work only from the files in the current folder; " +
    "do not change any file, the user reviews and applies your answer. " +
    ANSWER_SHAPES[kind] +
    " Reply with the JSON object only."
  );
}

// The one JSON object in an answer: the whole text, else the last fenced block that parses.
function extractAnswer(text) {
  const trimmed = text.trim();
  const candidates = [trimmed];
  const fence = /```(?:json|JSON)?[ \t]*\r?\n([\s\S]*?)```/g;
  const fenced = [];
  for (let match; (match = fence.exec(trimmed)); ) fenced.push(match[1]);
  candidates.push(...fenced.reverse());
  for (const candidate of candidates) {
    try {
      return { value: JSON.parse(candidate) };
    } catch {}
  }
  return null;
}

function finish(job, status, fields) {
  if (job.status === "complete" || job.status === "failed" || job.status === "cancelled") return;
  job.status = status;
  job.stage = status === "complete" ? `${agentName} finished.` : status === "cancelled" ? "Cancelled." : `${agentName} stopped.`;
  Object.assign(job, fields);
  if (activeJob === job) activeJob = null;
  // Keep a few finished jobs for their reports; older ones are forgotten.
  const finished = [...jobs.values()].filter((entry) => entry !== activeJob && entry.status !== "running" && entry.status !== "queued");
  for (const old of finished.slice(0, Math.max(0, finished.length - FINISHED_JOBS_KEPT))) jobs.delete(old.id);
}

// TERM to the agent's whole group, KILL to it 3 s later if anything of it is left.
function endGroup(job) {
  if (!job.group || job.ending) return;
  job.ending = true;
  try {
    process.kill(-job.group, "SIGTERM");
  } catch {}
  job.killTimer = setTimeout(() => {
    try {
      process.kill(-job.group, "SIGKILL");
    } catch {}
  }, KILL_AFTER_MS);
}

function cancelJob(job) {
  finish(job, "cancelled", { error: `${agentName} run was cancelled.` });
  endGroup(job);
}

function runAgent(job, layout) {
  if (!agentExecutable) {
    finish(job, "failed", { error: `${agentName} is not installed. Install it, then connect again.` });
    removeFolder(job.folder);
    return;
  }
  const table = AGENTS[provider];
  const answerFile = join(job.folder, "answer.txt");
  const args = table.job({ prompt: promptFor(job.kind), images: layout.images, answerFile });
  let child;
  try {
    // detached: the agent leads a process group of its own, so a cancel reaches whatever it
    // starts in turn.
    child = spawn(agentExecutable, args, { cwd: job.folder, detached: true, stdio: ["ignore", "pipe", "pipe"] });
  } catch {
    finish(job, "failed", { error: `${agentName} could not be started.` });
    removeFolder(job.folder);
    return;
  }
  job.group = child.pid ?? 0;
  job.status = "running";
  job.stage = `${agentName} is working…`;

  let stdout = [];
  let stdoutBytes = 0;
  // What the agent wrote on standard error: its start and its end (a long run's failure comes
  // at the end of its progress output, and a backtrace may follow it).
  let stderrHead = "";
  let stderrTail = "";
  let tooLarge = false;
  child.stdout.on("data", (chunk) => {
    stdoutBytes += chunk.length;
    if (stdoutBytes > MAX_ANSWER_BYTES) {
      if (!tooLarge) {
        tooLarge = true;
        stdout = [];
        finish(job, "failed", { error: `${agentName} answer is too large.` });
        endGroup(job);
      }
      return;
    }
    stdout.push(chunk);
  });
  child.stderr.on("data", (chunk) => {
    const text = chunk.toString("utf8");
    if (stderrHead.length < 8192) stderrHead += text;
    else stderrTail = (stderrTail + text).slice(-8192);
  });
  const limit = setTimeout(() => {
    finish(job, "failed", { error: `${agentName} did not answer in time.` });
    endGroup(job);
  }, AGENT_TIME_LIMIT_MS);
  child.on("error", () => {
    clearTimeout(limit);
    finish(job, "failed", { error: `${agentName} could not be started.` });
    removeFolder(job.folder);
  });
  child.on("close", (code, signal) => {
    clearTimeout(limit);
    // The group may outlive its leader; the kill timer stays armed for what is left.
    if (job.status === "running") {
      job.stage = `Reading ${agentName}'s answer…`;
      readAnswer(job, table, answerFile, Buffer.concat(stdout).toString("utf8"), code, signal, stderrHead + "\n" + stderrTail);
    }
    if (!job.ending) endGroup(job);  // children the agent left behind
    // The folder goes once nothing of the group can write into it any more.
    whenGroupGone(job.group, KILL_AFTER_MS + 2000, () => removeFolder(job.folder));
  });
}

// Calls `then` once no process of the group is left, or after `limit` ms in any case.
function whenGroupGone(group, limit, then) {
  const end = Date.now() + limit;
  const check = () => {
    if (!groupAlive(group) || Date.now() >= end) return then();
    setTimeout(check, 50);
  };
  check();
}

function groupAlive(group) {
  if (!group) return false;
  try {
    process.kill(-group, 0);
    return true;
  } catch (error) {
    return error.code === "EPERM";
  }
}

const NOISE = [
  /^stack backtrace:?$/i,                 // a Rust backtrace (RUST_BACKTRACE set in the user's shell)
  /^\d+:\s/,                             // its frames
  /^at\s/,                                // a JavaScript stack frame
  /^warning:/i,
  /^reading (additional )?(input|prompt) from stdin/i,
];

// The line of an agent's error output that says what went wrong: the CLI's own "Error: …" line
// (without that word; the last one, after any output of the commands the agent ran), else the
// last line that is neither a stack frame nor a warning. Never a backtrace line.
function errorLine(text) {
  const lines = text.split("\n").map((line) => line.trim()).filter(Boolean);
  const stated = lines.findLast((line) => /^(error|fatal)(\[[^\]]*\])?:\s*\S/i.test(line));
  if (stated) return stated.replace(/^(error|fatal)(\[[^\]]*\])?:\s*/i, "").slice(0, 300);
  const meaningful = lines.filter((line) => !NOISE.some((pattern) => pattern.test(line)));
  return meaningful.length ? meaningful[meaningful.length - 1].slice(0, 300) : "";
}

// The CLIs' own words for a missing sign-in; the user is told how to sign in instead.
const SIGNED_OUT = /not logged in|please run \/login|codex login|no_credential|not signed in/i;
const SIGN_IN_SENTENCE = {
  claude: "Claude is not signed in. Run `claude` once in a terminal and sign in, then try again.",
  codex: "Codex is not signed in. Run `codex login` once in a terminal, then try again.",
};

function agentError(detail) {
  if (SIGNED_OUT.test(detail)) return SIGN_IN_SENTENCE[provider];
  return `${agentName} stopped with an error: ${detail}`;
}

// Claude's JSON envelope: its "result" is the answer, or on failure ("is_error") what went wrong.
function parseEnvelope(stdout) {
  try {
    const envelope = JSON.parse(stdout);
    return envelope && typeof envelope === "object" && !Array.isArray(envelope) ? envelope : null;
  } catch {
    return null;
  }
}

function envelopeError(envelope) {
  const result = typeof envelope.result === "string" ? errorLine(envelope.result) : "";
  if (envelope.api_error === "no_credential") return SIGN_IN_SENTENCE[provider];
  return result ? agentError(result) : null;
}

function readAnswer(job, table, answerFile, stdout, code, signal, stderrText) {
  if (code !== 0) {
    // Claude reports its failures in the envelope on standard output, not on standard error.
    const envelope = table.answer === "json-envelope" ? parseEnvelope(stdout) : null;
    const fromEnvelope = envelope ? envelopeError(envelope) : null;
    if (fromEnvelope) return finish(job, "failed", { error: fromEnvelope });
    const detail = errorLine(stderrText) || (signal ? `it was stopped by ${signal}` : `exit status ${code}`);
    return finish(job, "failed", { error: agentError(detail) });
  }
  let text = stdout;
  if (table.answer === "last-message-file") {
    try {
      const info = lstatSync(answerFile);
      if (info.isFile() && info.size <= MAX_ANSWER_BYTES) text = readFileSync(answerFile, "utf8");
    } catch {}
  } else if (table.answer === "json-envelope") {
    let envelope;
    try {
      envelope = JSON.parse(stdout);
    } catch {
      return finish(job, "failed", { error: `${agentName} did not answer with JSON.` });
    }
    if (!envelope || typeof envelope !== "object" || envelope.is_error || typeof envelope.result !== "string") {
      const detail = envelope && typeof envelope === "object" ? envelopeError(envelope) : null;
      return finish(job, "failed", { error: detail ?? `${agentName} stopped with an error: no result` });
    }
    text = envelope.result;
  }
  const answer = extractAnswer(text);
  if (!answer) return finish(job, "failed", { error: `${agentName} did not answer with JSON.` });
  if (!answer.value || typeof answer.value !== "object" || Array.isArray(answer.value)) {
    return finish(job, "failed", { error: `${agentName} answered with something other than a JSON object.` });
  }
  finish(job, "complete", { result: answer.value });
}

// ---------------------------------------------------------------------------------------------
// Announcement, version probe, shutdown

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
  const child = spawn(agentExecutable, AGENTS[provider].version, { stdio: ["ignore", "pipe", "ignore"] });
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
// group reaches every helper; each job's agent leads a group of its own and is signalled too.
function signalGroup(signal) {
  try {
    process.kill(-process.pid, signal);
    return true;
  } catch {
    return false;
  }
}

function signalJobs(signal) {
  for (const job of jobs.values()) {
    if (!job.group) continue;
    try {
      process.kill(-job.group, signal);
    } catch {}
  }
  if (activeJob?.group && !jobs.has(activeJob.id)) {
    try {
      process.kill(-activeJob.group, signal);
    } catch {}
  }
}

// Ends every job's group (TERM, then KILL what ignores it), waits until the groups are gone, and
// only then removes the job folders: an agent still running could otherwise write into a folder
// being removed, and a read-only copy of the user's sources would be left behind.
function shutdown(code = 0) {
  if (shuttingDown) return;
  shuttingDown = true;
  try {
    rmSync(join(root, "connection.json"), { force: true });
  } catch {}
  try {
    server.close();
  } catch {}
  const groups = () => [...jobs.values(), ...(activeJob ? [activeJob] : [])].map((job) => job.group).filter(groupAlive);
  const hadChildren = children.size > 0 || groups().length > 0;
  process.on("SIGTERM", () => {});  // our own group signal below
  signalJobs("SIGTERM");
  if (!signalGroup("SIGTERM")) {
    for (const child of children) {
      try {
        child.kill("SIGTERM");
      } catch {}
    }
  }
  const removeAndExit = () => {
    for (const job of jobs.values()) removeFolder(job.folder);
    if (activeJob) removeFolder(activeJob.folder);
    removeFolder(join(root, "jobs"));
    // A helper of our own group still there after KILL: the group signal ends it, and this
    // process with it, so it comes after the folders.
    if (children.size > 0) signalGroup("SIGKILL");
    process.exit(code);
  };
  if (!hadChildren) return removeAndExit();
  const waitUntil = (limit, then) => {
    const end = Date.now() + limit;
    const check = () => ((groups().length === 0 && children.size === 0) || Date.now() >= end ? then() : setTimeout(check, 25));
    check();
  };
  // What ignores TERM is killed a moment later.
  waitUntil(SHUTDOWN_GRACE_MS, () => {
    for (const child of children) {
      try {
        child.kill("SIGKILL");
      } catch {}
    }
    signalJobs("SIGKILL");
    waitUntil(SHUTDOWN_GRACE_MS, removeAndExit);
  });
}

const server = createServer(handle);
server.headersTimeout = 10000;
server.requestTimeout = 120000;  // a 64 MiB upload on a slow, busy machine
server.on("error", (error) => {
  process.stderr.write(`connector: ${error.message}\n`);
  shutdown(1);
});
server.listen(0, "127.0.0.1", () => {
  port = server.address().port;
  announce();
  probeAgent();
});

process.on("SIGTERM", () => shutdown(0));
process.on("SIGINT", () => shutdown(0));
// A fault of our own never leaves an agent running without its connector.
for (const event of ["uncaughtException", "unhandledRejection"]) {
  process.on(event, (error) => {
    process.stderr.write(`connector: ${error?.stack ?? error}\n`);
    if (shuttingDown) process.exit(1);  // a fault while ending: the job groups were signalled already
    shutdown(1);
  });
}

// The app sets a parent-death signal; this covers a parent that went before it took effect.
const parent = process.ppid;
setInterval(() => {
  if (process.ppid !== parent) shutdown(0);
}, 1000).unref();
