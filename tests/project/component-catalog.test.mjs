// Tests of the packaged component catalogue helper (resources/Tools/component-catalog/server.mjs),
// run with `node --test` through CTest: the helper runs as a child process on a small project
// written here, on a free loopback port.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const script = path.resolve(here, "../../resources/Tools/component-catalog/server.mjs");
const { candidates, componentId } = await import(script);

function project() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "catalogue-"));
  const put = (rel, text) => {
    fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    fs.writeFileSync(path.join(root, rel), text);
  };
  put("components/Button.tsx", "export function Button() { return <button/> }\nexport const Icon = () => <i/>\n");
  put("components/Card.vue", "<template><div/></template>\n");
  put("app/page.tsx", "export default function Home() { return <main/> }\n");
  put("node_modules/x/Thing.tsx", "export function Thing() {}\n");
  put("src/helpers.tsx", "export function useThing() {}\n");
  return root;
}

async function start(root, nonce = "n0nce") {
  const child = spawn(process.execPath, [script, root, "0"], {
    env: { PATH: "/usr/bin:/bin", VANTORA_CATALOG_NONCE: nonce },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  const port = await new Promise((resolve, reject) => {
    child.stdout.on("data", (chunk) => {
      output += chunk;
      const match = /^VANTORA_CATALOG_PORT=(\d+)$/m.exec(output);
      if (match) resolve(Number(match[1]));
    });
    child.on("exit", (code) => reject(new Error(`exited ${code}: ${output}`)));
  });
  return { child, port, origin: `http://127.0.0.1:${port}` };
}

const stop = (child) => new Promise((resolve) => {
  child.on("exit", (code, signal) => resolve({ code, signal }));
  child.kill("SIGINT");
});

test("component candidates of a file", () => {
  assert.deepEqual(candidates("a/B.tsx", "export function B() {}\nexport default class C {}\nfunction d() {}\n"),
    [{ name: "B", line: 1 }, { name: "C", line: 2 }]);
  assert.deepEqual(candidates("x/Card.vue", "<template/>"), [{ name: "Card", line: 1 }]);
  assert.equal(componentId("a/B.tsx", "B").length, 16);
  assert.match(componentId("a/B.tsx", "B"), /^[0-9a-f]{16}$/);
});

test("the handshake names the folder, the project, the components and the launch's nonce", async () => {
  const root = project();
  const { child, origin } = await start(root);
  try {
    const response = await fetch(`${origin}/catalog.json`);
    assert.equal(response.status, 200);
    const body = await response.json();
    assert.equal(body.protocol, "vantora-catalog-v1");
    assert.equal(body.root, path.resolve(root));
    assert.equal(body.nonce, "n0nce");
    assert.equal(typeof body.projectId, "string");
    assert.deepEqual(body.components.map((c) => c.name), ["Button", "Card", "Icon"]);
    for (const c of body.components) assert.match(c.id, /^[0-9a-f]{16}$/);

    const page = await (await fetch(`${origin}/`)).text();
    assert.match(page, /window\.postMessage\(\{ componentCatalog: body \}, location\.origin\)/);
    assert.match(page, /catalogLoaded/);
    assert.match(page, /addComponent/);

    const button = body.components[0];
    const preview = await fetch(`${origin}/preview.html?id=${button.id}&project=${encodeURIComponent(body.projectId)}`);
    assert.equal(preview.status, 200);
    assert.match(await preview.text(), /<h1>Button<\/h1>/);
    assert.equal((await fetch(`${origin}/preview.html?id=${button.id}&project=other`)).status, 404);
    assert.equal((await fetch(`${origin}/package.json`)).status, 404);
    // Another host name for the same port (a page trying its luck through DNS) is refused.
    const rebound = await new Promise((resolve) => {
      import("node:http").then(({ request }) => {
        const req = request({ host: "127.0.0.1", port: new URL(origin).port, path: "/catalog.json", headers: { Host: "evil.test" } },
          (res) => { res.resume(); resolve(res.statusCode); });
        req.end();
      });
    });
    assert.equal(rebound, 421);
  } finally {
    const ended = await stop(child);
    assert.equal(ended.code, 0);
  }
});
