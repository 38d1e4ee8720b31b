// What the connector's tests share: starting the packaged connector as the app does, one HTTP
// exchange with it, and the three kinds of job request.

import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync } from "node:fs";
import { request } from "node:http";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export const here = dirname(fileURLToPath(import.meta.url));
export const script = join(here, "../../resources/Tools/codex-bridge.mjs");

// Starts the connector as the app does: in a new run folder, leading a process group of its own,
// with `env` over this process's environment (without the variables the app removes). Waits for
// its announcement.
export async function launchConnector(env = {}) {
  const root = mkdtempSync(join(tmpdir(), "bridge-"));
  const inherited = { ...process.env };
  delete inherited.NODE_OPTIONS;
  delete inherited.NODE_PATH;
  const child = spawn(process.execPath, [script], {
    cwd: root,
    env: { ...inherited, VANTORA_BRIDGE_ROOT: root, ...env },
    stdio: "ignore",
    detached: true,
  });
  const file = join(root, "connection.json");
  for (let i = 0; i < 200 && !existsSync(file); i++) await new Promise((r) => setTimeout(r, 50));
  const record = JSON.parse(readFileSync(file, "utf8"));
  return { root, child, file, record };
}

export function exchange(url, { method = "GET", headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = request(url, { method, headers, setHost: !("Host" in headers) }, (res) => {
      let text = "";
      res.on("data", (c) => (text += c));
      res.on("end", () => {
        let json = null;
        try {
          json = JSON.parse(text);
        } catch {}
        resolve({ status: res.statusCode, json, text });
      });
    });
    req.on("error", reject);
    if (typeof body === "function") body(req);
    else req.end(body);
  });
}

export const PNG = "data:image/png;base64," + Buffer.from("\x89PNG\r\n\x1a\nfake").toString("base64");
export const sha = (text) => createHash("sha256").update(text).digest("hex");
export const files = [
  { path: "src/site.css", content: "h1 { font-size: 16px; }\n", hash: sha("h1 { font-size: 16px; }\n") },
  { path: "index.html", content: "<h1>Hi</h1>\n", hash: sha("<h1>Hi</h1>\n") },
];
export const bodies = {
  analyze: { kind: "analyze", images: [PNG, PNG], dom: "{}", files },
  verify: { kind: "verify", images: [PNG, PNG, PNG], dom: "{}", findings: [{ id: "f1", selector: "h1", mismatch: "a", expected: "b" }, { id: "f2", selector: "p", mismatch: "c", expected: "d" }] },
  "fix-comments": { kind: "fix-comments", images: [PNG], comments: [{ id: "C1", comment: "Bigger title" }], files },
};

export const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

export async function waitFor(condition, ms = 10000) {
  const end = Date.now() + ms;
  while (!condition()) {
    if (Date.now() > end) return false;
    await new Promise((r) => setTimeout(r, 25));
  }
  return true;
}
