// Tests of the component catalogue helper on a realistic project with a Vite configuration
// (tests/fixtures/catalogue/vite-tailwind: Vite 6, React 19, TypeScript, Tailwind CSS v4 through
// its Vite plugin, @fontsource web fonts, a local font, CSS modules, png/svg imports, a path alias,
// `define` and env files), run with `node --test` through CTest: the helper runs as a child
// process on a copy of the fixture, on a free loopback port, and previews go through the
// project's own Vite.

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const script = path.resolve(here, "../../resources/Tools/component-catalog/server.mjs");
const fixture = path.resolve(here, "../fixtures/catalogue/vite-tailwind");
const { candidates } = await import(script);

const cacheHome = fs.mkdtempSync(path.join(os.tmpdir(), "catalogue-vite-cache-"));
process.on("exit", () => fs.rmSync(cacheHome, { recursive: true, force: true }));

// A copy of the fixture: its files copied, its installed packages linked file by file (hard
// links, or copies on another file system: the helper reads nothing outside the project folder,
// and the tests write no package).
function project() {
  assert.ok(fs.existsSync(path.join(fixture, "node_modules", "vite", "package.json")),
    `${fixture}/node_modules is missing: run scripts/setup`);
  const parent = fs.mkdtempSync(path.join(os.tmpdir(), "catalogue-vite-"));
  const root = path.join(parent, "app");
  fs.cpSync(fixture, root, { recursive: true, filter: (source) => !source.startsWith(path.join(fixture, "node_modules")) });
  try {
    execFileSync("cp", ["-al", path.join(fixture, "node_modules"), path.join(root, "node_modules")], { stdio: "ignore" });
  } catch {
    // Another file system: copied.
    fs.rmSync(path.join(root, "node_modules"), { recursive: true, force: true });
    execFileSync("cp", ["-a", path.join(fixture, "node_modules"), path.join(root, "node_modules")]);
  }
  fs.rmSync(path.join(root, "node_modules", ".vite-vantora"), { recursive: true, force: true });
  const put = (rel, text) => {
    fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    fs.rmSync(path.join(root, rel), { force: true }); // never through a link into the fixture
    fs.writeFileSync(path.join(root, rel), text);
  };
  return { parent, root, put };
}

async function start(root) {
  const child = spawn(process.execPath, [script, root, "0"], {
    env: { PATH: "/usr/bin:/bin", VANTORA_CATALOG_NONCE: "n0nce", XDG_CACHE_HOME: cacheHome },
    stdio: ["ignore", "pipe", "pipe"],
    detached: true,
  });
  child.errors = "";
  child.stderr.on("data", (chunk) => {
    child.errors += chunk;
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
  child.output = () => output;
  return { child, port, origin: `http://127.0.0.1:${port}` };
}

// Stops the helper as the app does (an interrupt to its process group) and waits until nothing
// of the group is left, so that no child of it is still writing into the project when the test
// removes it.
const stop = async (child) => {
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  process.kill(-child.pid, "SIGINT");
  const result = await exited;
  const deadline = Date.now() + 30000;
  for (;;) {
    try {
      process.kill(-child.pid, 0);
    } catch {
      return result;
    }
    if (Date.now() > deadline) process.kill(-child.pid, "SIGKILL");
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
};

// Waits (generously) for a condition that the helper's file watcher makes true.
async function until(check, what) {
  const deadline = Date.now() + 60000;
  for (;;) {
    const value = await check();
    if (value) return value;
    assert.ok(Date.now() < deadline, `never: ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// What a preview page names: the shared global sheet and each component's module.
async function handshake(origin) {
  const body = await (await fetch(`${origin}/catalog.json`)).json();
  const byName = Object.fromEntries(body.components.map((c) => [c.name, c]));
  const page = async (c) => (await fetch(`${origin}/preview.html?id=${c.id}&project=${encodeURIComponent(body.projectId)}`)).text();
  return { body, byName, page };
}

const about = (moduleText) => JSON.parse(/(?:^|\n)export const vantora = (.*);\n$/.exec(moduleText)[1]);

// A GET with a Host header of our choosing (fetch() sends the address's own).
const statusWithHost = (url, host) => new Promise((resolve, reject) => {
  const request = http.get(url, { headers: { Host: host } }, (response) => {
    response.resume();
    resolve(response.statusCode);
  });
  request.on("error", reject);
});

test("export styles of components: after the declaration, lists, memo; constants that are no component are not listed", () => {
  const cases = [
    ["type P = {};\nconst Chip = ({ label }: P) => (\n  <span/>\n);\n\nexport default Chip;\n", [{ name: "Chip", line: 2 }]],
    ["function StatusPill() {\n  return null;\n}\nexport default StatusPill\n", [{ name: "StatusPill", line: 1 }]],
    ["export const API_URL = 'x';\nexport const Icon = () => <i/>;\nexport const Memo = React.memo(function M() {});\n" +
      "export const Fwd = forwardRef<HTMLDivElement, P>((p, r) => null);\n",
      [{ name: "Icon", line: 2 }, { name: "Memo", line: 3 }, { name: "Fwd", line: 4 }]],
    ["const Card = () => null;\nfunction Nav() {}\nexport { Card, Nav as Navigation };\nexport { Other } from './x';\n",
      [{ name: "Card", line: 1 }, { name: "Nav", line: 2, exported: "Navigation" }]],
    ["import Button from './B';\nexport default Button;\n", []],
    ["function Inner() {}\nexport default memo(Inner);\n", [{ name: "Inner", line: 1 }]],
    ["export const ThemeContext = createContext(null);\nexport async function Page() {}\n", [{ name: "Page", line: 2 }]],
    ["export function B() {}\nexport default class C {}\nfunction d() {}\n", [{ name: "B", line: 1 }, { name: "C", line: 2 }]],
  ];
  for (const [text, expected] of cases) assert.deepEqual(candidates("a/B.tsx", text), expected, text);
});

test("a Vite project's previews go through its own Vite: Tailwind, fonts, env, define, aliases, assets, one shared sheet", async () => {
  const { parent, root } = project();
  const { child, origin } = await start(root);
  try {
    const { body, byName, page } = await handshake(origin);
    // Every component of the fixture, whatever its export style; no context object, no hook.
    assert.deepEqual(Object.keys(byName).sort(), ["App", "AppProviders", "Avatar", "Button", "Card", "Chip", "EnvBadge", "Heading", "Logo",
      "Modal", "Navbar", "PricingTable", "StatusPill", "ThemeProvider", "ThemedPanel", "ToastProvider", "Tooltip", "VersionTag"]);

    // The page names one global sheet and each preview's module, under the helper's prefix.
    const html = await page(byName.Card);
    const sheet = /<link rel="stylesheet" crossorigin href="(\/m\/([0-9a-f]{32})\/global\.css\?v=[0-9a-f]{16})">/.exec(html);
    assert.ok(sheet, html);
    const prefix = `/m/${sheet[2]}/`;
    assert.ok((await page(byName.Chip)).includes(sheet[1]), "one sheet for every preview");
    const global = await fetch(`${origin}${sheet[1]}`);
    assert.equal(global.status, 200);
    assert.match(global.headers.get("cache-control"), /immutable/);
    const css = await global.text();
    // Tailwind through its Vite plugin: its layers, the project's theme and the classes its
    // components use; the web fonts and the local font as files under the prefix, not data.
    assert.match(css, /tailwindcss v4/);
    assert.match(css, /--color-brand-500: #fe6337/);
    assert.match(css, /\.bg-brand-500 \{/);
    assert.match(css, /--radius-card: 14px/);
    assert.match(css, new RegExp(`url\\(${prefix}vite/node_modules/@fontsource/inter/files/inter-latin-400-normal\\.woff2\\)`));
    assert.match(css, new RegExp(`url\\("?${prefix}vite/src/assets/fonts/brand-display\\.woff2"?\\)`));
    assert.doesNotMatch(css, /data:font|base64/);
    assert.ok(css.length < 120000, `${css.length} bytes`);

    // Each preview's module is small: it imports the component from Vite and mounts it.
    for (const component of body.components) {
      const response = await fetch(`${origin}${prefix}preview/${component.id}.js`);
      assert.equal(response.status, 200, component.name);
      const text = await response.text();
      assert.deepEqual(about(text), { css: "", sources: [] }, component.name);
      assert.match(text, /export default function render\(element, fail, done\)/);
      assert.ok(text.includes(`${prefix}vite/${component.source}`), text);
      assert.ok(text.length < 3000, `${component.name}: ${text.length} bytes`);
    }
    const chip = await (await fetch(`${origin}${prefix}preview/${byName.Chip.id}.js`)).text();
    assert.match(chip, /source\["Chip"\] \?\? source\.default/);

    // A preview page preloads its module, the files that imports and the UI library's modules,
    // all under the prefix (its document fetches them at once, not import after import).
    const preloads = [...(await page(byName.Card)).matchAll(/<link rel="modulepreload" href="([^"]+)">/g)].map((m) => m[1]);
    assert.equal(preloads[0], `${prefix}preview/${byName.Card.id}.js`);
    assert.ok(preloads.includes(`${prefix}vite/${byName.Card.source}`), preloads.join("\n"));
    assert.ok(preloads.some((url) => /\/deps\/react-dom_client\.js\?v=[0-9a-f]+$/.test(url)), preloads.join("\n"));
    for (const url of preloads) {
      assert.ok(url.startsWith(prefix), url);
      const response = await fetch(`${origin}${url}`, { headers: { Origin: "null" } });
      assert.equal(response.status, 200, url);
      assert.equal(response.headers.get("access-control-allow-origin"), "null", url);
    }

    // import.meta.env as Vite gives it: mode, DEV, the VITE_ variables of .env and
    // .env.development, and nothing else of them; `define` comes from Vite's env module.
    const env = await (await fetch(`${origin}${prefix}vite/src/components/EnvBadge.tsx`)).text();
    assert.match(env, /"MODE": "development"/);
    assert.match(env, /"DEV": true/);
    assert.match(env, /"VITE_BRAND_NAME": "Northwind Studio"/);
    assert.match(env, /"VITE_RELEASE_CHANNEL": "preview"/);
    assert.doesNotMatch(env, /SECRET_TOKEN|never-in-a-preview/);
    assert.match(await (await fetch(`${origin}${prefix}vite/@vite/env`)).text(), /__APP_VERSION__|2\.4\.1/);
    // The alias, the CSS module and the picture, and React pre-bundled once and kept.
    const avatarResponse = await fetch(`${origin}${prefix}vite/src/components/Avatar.tsx`);
    // The project's modules are kept by the web view (their addresses change with them).
    assert.match(avatarResponse.headers.get("cache-control"), /immutable/);
    const avatar = await avatarResponse.text();
    assert.ok(avatar.includes(`${prefix}vite/src/assets/avatar.png`), avatar);
    assert.ok(avatar.includes(`${prefix}vite/src/lib/format.ts`), avatar);
    const button = await (await fetch(`${origin}${prefix}vite/src/components/Button.module.css`)).text();
    assert.match(button, /_button_[\w]+/);
    // Vite's page client is replaced by its style functions alone: no WebSocket to a server that
    // has none.
    assert.ok(button.includes(`${prefix}vite/@vite/client`), button);
    const client = await (await fetch(`${origin}${prefix}vite/@vite/client`, { headers: { Origin: "null" } })).text();
    assert.match(client, /export function updateStyle/);
    assert.match(client, /export function createHotContext/);
    assert.doesNotMatch(client, /WebSocket/);
    const react = new RegExp(`"(${prefix}vite/node_modules/\\.vite-vantora/deps/react_jsx-dev-runtime\\.js\\?v=[0-9a-f]+)"`).exec(avatar);
    assert.ok(react, avatar);
    const deps = await fetch(`${origin}${react[1]}`);
    assert.equal(deps.status, 200);
    assert.match(deps.headers.get("cache-control"), /immutable/);
    assert.ok(!fs.existsSync(path.join(root, "node_modules", ".vite")), "the project's own dev server cache is left alone");

    // A sandboxed preview frame (an opaque origin) may read what lies under the prefix; no web
    // origin may; another prefix, another host name and writes are refused.
    const font = `${origin}${prefix}vite/node_modules/@fontsource/inter/files/inter-latin-400-normal.woff2`;
    const opaque = await fetch(font, { headers: { Origin: "null" } });
    assert.equal(opaque.status, 200);
    assert.equal(opaque.headers.get("access-control-allow-origin"), "null");
    assert.ok((await opaque.arrayBuffer()).byteLength > 10000);
    assert.doesNotMatch(opaque.headers.get("cache-control"), /immutable/);
    const web = await fetch(font, { headers: { Origin: "http://example.test" } });
    assert.equal(web.headers.get("access-control-allow-origin"), null);
    for (const route of ["global.css", `preview/${byName.Chip.id}.js`, "vite/src/App.tsx"]) {
      const response = await fetch(`${origin}${prefix}${route}`, { headers: { Origin: "https://example.test" } });
      assert.equal(response.headers.get("access-control-allow-origin"), null, route);
    }
    assert.equal((await fetch(`${origin}/m/${"0".repeat(32)}/vite/src/App.tsx`)).status, 404);
    assert.equal((await fetch(`${origin}${prefix}vite/.env`)).status === 200 &&
      /never-in-a-preview/.test(await (await fetch(`${origin}${prefix}vite/.env`)).text()), false, ".env is not served");
    assert.equal((await fetch(`${origin}${prefix}vite/@fs/etc/passwd`)).status === 200 &&
      /root:/.test(await (await fetch(`${origin}${prefix}vite/@fs/etc/passwd`)).text()), false, "no file outside the project");
    assert.equal(await statusWithHost(`${origin}${prefix}vite/src/App.tsx`, `localhost:${new URL(origin).port}`), 421);
    assert.equal((await fetch(`${origin}${prefix}vite/src/App.tsx`, { method: "POST", body: "x" })).status, 405);
    // The helper's standard output stays the app's: nothing of Vite's there.
    const lines = child.output().split("\n").filter(Boolean);
    assert.equal(lines.length, 2, child.output());
    assert.match(lines[0], /^VANTORA_CATALOG_PORT=\d+$/);
    assert.match(lines[1], /^Serving the components of /);
  } finally {
    await stop(child);
    fs.rmSync(parent, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
});

test("a file that does not build is reported with Vite's message in its preview's place; mending it brings it back", async () => {
  const { parent, root, put } = project();
  put("src/components/Broken.tsx", "export function Broken() {\n  return <div><span></div>;\n}\n");
  put("src/components/Missing.tsx", "import { nothing } from \"@/lib/nowhere\";\nexport function Missing() {\n  return <p>{nothing}</p>;\n}\n");
  const { child, origin } = await start(root);
  try {
    const { body, byName, page } = await handshake(origin);
    // The catalogue's own frames (wait=0) take their page at once, before any preview is built:
    // it runs the UI library's modules first, then the component's module says how its build went.
    const soon = await (await fetch(`${origin}/preview.html?id=${byName.Broken.id}&project=${encodeURIComponent(body.projectId)}&wait=0`)).text();
    assert.match(soon, /<body data-state="(rendering|build-error)">/);
    assert.match(soon, /Promise\.all\(\[[^\]]*deps\/react-dom_client\.js[^\]]*\]\.map/);
    const prefix = /\/m\/[0-9a-f]{32}\//.exec(await page(byName.Chip))[0];
    const moduleOf = async (name) => (await fetch(`${origin}${prefix}preview/${byName[name].id}.js`)).text();
    assert.match(about(await moduleOf("Broken")).failed, /src\/components\/Broken\.tsx:2:\d+: .*(span|closing)/i);
    assert.match(about(await moduleOf("Missing")).failed, /@\/lib\/nowhere/);
    assert.match(await page(byName.Broken), /<body data-state="build-error">/);
    // A healthy one importing nothing broken still builds.
    assert.equal(about(await moduleOf("Chip")).failed, undefined);
    // A broken import deep in a healthy component's graph fails it too, and mending it mends it.
    put("src/lib/format.ts", "export function formatPrice(cents: number): string {\n  return cents +;\n}\nexport const initials = (n: string) => n;\n");
    await until(async () => about(await moduleOf("Card")).failed, "Card fails with its helper");
    assert.match(about(await moduleOf("Card")).failed, /src\/lib\/format\.ts:2:\d+/);
    put("src/lib/format.ts", "export function formatPrice(cents: number): string {\n  return `${cents / 100} EUR`;\n}\nexport const initials = (n: string) => n;\n");
    await until(async () => about(await moduleOf("Card")).failed === undefined, "Card builds again");
    // Every module on the way from the edited file to the preview has a new address; the others
    // keep theirs (the web view keeps what it loaded).
    assert.match(await moduleOf("Card"), /\/vite\/src\/components\/Card\.tsx\?t=\d+"/);
    assert.match(await moduleOf("Chip"), /\/vite\/src\/components\/Chip\.tsx"/);
    // A class used for the first time appears in the shared sheet under a new address.
    const before = /global\.css\?v=([0-9a-f]{16})/.exec(await page(byName.Chip))[1];
    put("src/components/Chip.tsx", (fs.readFileSync(path.join(root, "src/components/Chip.tsx"), "utf8")).replace("px-3", "px-[13px]"));
    const after = await until(async () => {
      const hash = /global\.css\?v=([0-9a-f]{16})/.exec(await page(byName.Chip))[1];
      return hash !== before && hash;
    }, "a new sheet");
    assert.match(await (await fetch(`${origin}${prefix}global.css?v=${after}`)).text(), /px-\\\[13px\\\]/);
    assert.equal((await fetch(`${origin}${prefix}global.css?v=${before}`)).status, 200, "a page loaded before still finds its sheet");
  } finally {
    await stop(child);
    fs.rmSync(parent, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
});

test("a Vite configuration without Vite installed, or one that throws, is what every preview says", async () => {
  const parent = fs.mkdtempSync(path.join(os.tmpdir(), "catalogue-vite-none-"));
  const root = path.join(parent, "app");
  fs.mkdirSync(path.join(root, "src"), { recursive: true });
  fs.writeFileSync(path.join(root, "package.json"), '{ "name": "x", "dependencies": { "react": "19.2.9" } }\n');
  fs.writeFileSync(path.join(root, "vite.config.js"), "export default {};\n");
  fs.writeFileSync(path.join(root, "src", "Hello.jsx"), "export function Hello() { return <p>Hello</p>; }\n");
  try {
    const first = await start(root);
    try {
      const { byName, page } = await handshake(first.origin);
      const html = await page(byName.Hello);
      assert.match(html, /<body data-state="build-error">/);
      assert.match(html, /has a Vite configuration \(vite\.config\.js\) but Vite is not installed in it/);
    } finally {
      await stop(first.child);
    }
    // Installed, with a configuration that throws: its message.
    fs.cpSync(path.join(fixture, "node_modules"), path.join(root, "node_modules"), { recursive: true, verbatimSymlinks: true,
      filter: (source) => !/\/node_modules\/\.vite/.test(source) });
    fs.writeFileSync(path.join(root, "vite.config.js"), "throw new Error('the configuration exploded');\n");
    const again = await start(root);
    try {
      const { byName, page } = await handshake(again.origin);
      assert.match(await page(byName.Hello), /The project&#39;s Vite did not start with vite\.config\.js: [^<]*the configuration exploded/);
    } finally {
      await stop(again.child);
    }
  } finally {
    fs.rmSync(parent, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
});

// A package of the project's that uses React's hooks (as a router or a component kit does), and a
// component that uses it.
function withKit(put) {
  put("node_modules/hook-kit/package.json", '{ "name": "hook-kit", "version": "1.0.0", "type": "module", "main": "index.js", "peerDependencies": { "react": "*" } }\n');
  put("node_modules/hook-kit/index.js", 'import { useState } from "react";\nimport { jsx } from "react/jsx-runtime";\n' +
    'export function useKit(label) { const [value] = useState(label); return value; }\n' +
    'export function KitFrame({ children }) { return jsx("section", { "data-kit": useKit("kit"), children }); }\n');
  put("src/components/KitBadge.tsx", 'import { KitFrame, useKit } from "hook-kit";\n' +
    'export function KitBadge() {\n  return <KitFrame><b>{useKit("from the kit")}</b></KitFrame>;\n}\n');
}

// The pre-bundled packages of the helper's Vite, file name → text, once its optimizer has written
// them (it does so beside the first requests).
const preBundled = async (root) => {
  const folder = path.join(root, "node_modules", ".vite-vantora", "deps");
  await until(() => fs.existsSync(path.join(folder, "_metadata.json")), "the packages pre-bundled");
  return new Map(fs.readdirSync(folder).filter((name) => name.endsWith(".js")).map((name) => [name, fs.readFileSync(path.join(folder, name), "utf8")]));
};

test("React is one classic script every preview page runs first; Vite's packages, the project's own that import React included, take that instance", async () => {
  const { parent, root, put } = project();
  withKit(put);
  const { child, origin } = await start(root);
  try {
    const { byName, page } = await handshake(origin);
    const html = await page(byName.KitBadge);
    const script = /<script src="(\/m\/[0-9a-f]{32}\/library\.js\?v=[0-9a-f]{16})"/.exec(html);
    assert.ok(script, html);
    // A classic script, before the page's module script, the same for every preview, kept.
    assert.ok(html.indexOf(script[0]) < html.indexOf('<script type="module">'), html);
    assert.ok((await page(byName.Chip)).includes(script[1]), "one script for every preview");
    const response = await fetch(`${origin}${script[1]}`, { headers: { Origin: "null" } });
    assert.equal(response.status, 200);
    assert.equal(response.headers.get("access-control-allow-origin"), "null");
    assert.match(response.headers.get("cache-control"), /immutable/);
    const library = await response.text();
    // The project's own React (its version), development builds, every entry the pages import.
    assert.match(library, /window\.__vantoraLibrary = Object\.freeze/);
    assert.match(library, /"19\.2\.9"/);
    for (const name of ["react", "react/jsx-runtime", "react/jsx-dev-runtime", "react-dom", "react-dom/client"])
      assert.ok(library.includes(`${JSON.stringify(name)}: wrap(`), name);

    // Vite's pre-bundled packages hold no copy of React: its entries, and the kit that imports
    // it, read the script's.
    await fetch(`${origin}${/\/m\/[0-9a-f]{32}\//.exec(html)[0]}preview/${byName.KitBadge.id}.js`);
    const deps = await preBundled(root);
    assert.ok(deps.has("hook-kit.js"), [...deps.keys()].join(", "));
    const all = [...deps.values()].join("\n");
    for (const name of ["react", "react-dom", "react-dom/client", "react/jsx-dev-runtime", "react/jsx-runtime"]) {
      assert.ok(deps.has(`${name.replace(/\//g, "_")}.js`), name);
      assert.ok(all.includes(`library[${JSON.stringify(name)}]`), name);
    }
    const bytes = [...deps.values()].reduce((sum, text) => sum + text.length, 0);
    assert.ok(bytes < 40000, `${bytes} bytes pre-bundled`);
    for (const [name, text] of deps) assert.doesNotMatch(text, /ReactSharedInternals|__CLIENT_INTERNALS_DO_NOT_USE/, name);
  } finally {
    await stop(child);
    fs.rmSync(parent, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }

  // Where the project's configuration renames React (an alias), its previews keep Vite's modules:
  // the script would be another React than the one the project's code gets.
  const other = project();
  other.put("vite.config.ts", fs.readFileSync(path.join(fixture, "vite.config.ts"), "utf8")
    .replace('"@": fileURLToPath', '"react-dom/client": fileURLToPath(new URL("./node_modules/react-dom/client.js", import.meta.url)),\n      "@": fileURLToPath'));
  const again = await start(other.root);
  try {
    const { byName, page } = await handshake(again.origin);
    const html = await page(byName.Chip);
    assert.match(html, /<body data-state="rendering">/, html);
    assert.doesNotMatch(html, /library\.js/);
    assert.match(html, /deps\/react-dom_client\.js/);
    const deps = await preBundled(other.root);
    assert.doesNotMatch(deps.get("react.js") ?? "", /__vantoraLibrary/);
  } finally {
    await stop(again.child);
    fs.rmSync(other.parent, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }

  // Where the script cannot be built (here react-dom/client leads outside the project folder,
  // which the helper's bundler never reads), the pages import Vite's modules and still render.
  const third = project();
  fs.writeFileSync(path.join(third.parent, "client-outside.cjs"),
    'module.exports = require("./app/node_modules/react-dom/cjs/react-dom-client.development.js");\n');
  third.put("node_modules/react-dom/client.js", 'module.exports = require("../../../client-outside.cjs");\n');
  const last = await start(third.root);
  try {
    const { byName, page } = await handshake(last.origin);
    const html = await page(byName.Chip);
    assert.match(html, /<body data-state="rendering">/, html);
    assert.doesNotMatch(html, /library\.js|vantora-problem/);
    assert.match(html, /deps\/react-dom_client\.js/);
  } finally {
    await stop(last.child);
    fs.rmSync(third.parent, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
});
