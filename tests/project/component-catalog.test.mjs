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

// Where the helpers of these tests keep their library bundles.
const cacheHome = fs.mkdtempSync(path.join(os.tmpdir(), "catalogue-cache-"));
process.on("exit", () => fs.rmSync(cacheHome, { recursive: true, force: true }));

async function start(root, nonce = "n0nce", extra = {}) {
  const child = spawn(process.execPath, [script, root, "0"], {
    env: { PATH: "/usr/bin:/bin", VANTORA_CATALOG_NONCE: nonce, XDG_CACHE_HOME: cacheHome, ...extra },
    stdio: ["ignore", "pipe", "pipe"],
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
    assert.match(page, /window\.postMessage\(\{ componentCatalog: \{ projectId, action: "catalogLoaded"/);
    assert.match(page, /catalogLoaded/);
    // Adding to the canvas is the app's own (its isolated script sees the user's click on a
    // button with data-add); each card's preview is a sandboxed frame made when it is drawn.
    assert.match(page, /<button type="button" data-add="[0-9a-f]{16}"/);
    assert.match(page, /setAttribute\("sandbox", "allow-scripts"\)/);

    const button = body.components[0];
    const preview = await fetch(`${origin}/preview.html?id=${button.id}&project=${encodeURIComponent(body.projectId)}`);
    assert.equal(preview.status, 200);
    // This project names no UI library: the preview says so in the component's place.
    const previewText = await preview.text();
    assert.match(previewText, /<body data-state="build-error">/);
    const buttonModule = await (await fetch(`${origin}/preview-module/${button.id}.js?project=${encodeURIComponent(body.projectId)}`)).text();
    assert.match(JSON.parse(/^export const vantora = (.*);\n$/.exec(buttonModule)[1]).failed,
                 /Nothing to render components\/Button.tsx with: the project's package.json lists neither react nor preact\./);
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

// The fixture project of the Library's previews (tests/fixtures/catalogue/kit), copied beside a
// folder that lies outside it.
function kit() {
  const parent = fs.mkdtempSync(path.join(os.tmpdir(), "catalogue-kit-"));
  const root = path.join(parent, "kit");
  fs.cpSync(path.resolve(here, "../fixtures/catalogue/kit"), root, { recursive: true });
  fs.mkdirSync(path.join(parent, "outside"));
  fs.writeFileSync(path.join(parent, "outside", "secret.js"), "export const secret = 'outside-secret-text';\n");
  fs.writeFileSync(path.join(parent, "outside", "logo.svg"), "<svg id='outside'/>");
  return { parent, root };
}

test("components are built from the project's own sources, and failures are shown in their place", async () => {
  const { parent, root } = kit();
  const put = (rel, text) => {
    fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    fs.writeFileSync(path.join(root, rel), text);
  };
  // An import that leaves the project, by a relative path and by a symbolic link.
  put("components/Leak.tsx", "import { secret } from '../../outside/secret.js'\nexport function Leak() { return <p>{secret}</p> }\n");
  fs.symlinkSync(path.join(parent, "outside"), path.join(root, "components", "linked"));
  put("components/Linked.tsx", "import { secret } from './linked/secret.js'\nexport function Linked() { return <p>{secret}</p> }\n");
  put("public/logo.svg", "<svg id='inside'/>");
  fs.symlinkSync(path.join(parent, "outside", "logo.svg"), path.join(root, "public", "away.svg"));

  const { child, origin } = await start(root);
  try {
    const body = await (await fetch(`${origin}/catalog.json`)).json();
    const byName = Object.fromEntries(body.components.map((c) => [c.name, c]));
    assert.deepEqual(Object.keys(byName).sort(), ["Broken", "Card", "Leak", "Linked", "Nav", "Thrower"]);
    const query = (c) => `id=${c.id}&project=${encodeURIComponent(body.projectId)}`;
    const get = async (route, c) => {
      const response = await fetch(`${origin}/${route}?${query(c)}`);
      assert.equal(response.status, 200, route);
      return response.text();
    };

    // Card: its typed props, its CSS module and its helper in lib/ are bundled with the
    // project's own UI library; the page mounts it, with its bundle and style sheet inside the
    // page (also served apart as /preview.js and /preview.css).
    const failure = async (c) => {
      const text = await (await fetch(`${origin}/preview-module/${c.id}.js?project=${encodeURIComponent(body.projectId)}`)).text();
      const found = /^export const vantora = (.*);\n$/.exec(text);
      return found ? JSON.parse(found[1]).failed : "";
    };
    const card = await get("preview.html", byName.Card);
    assert.match(card, /<body data-state="rendering">/);
    const script = await get("preview.js", byName.Card);
    assert.match(await get("preview.css", byName.Card), /\.Card_card \{/);
    // The preview's page (a card's frame, or a frame on the canvas) loads the shared UI library,
    // then imports the component's module from the helper's prefix and mounts it.
    const imported = /import\("(\/m\/[0-9a-f]{32}\/preview\/([0-9a-f]{16})\.js)"\)/.exec(card);
    assert.ok(imported, card);
    assert.equal(imported[2], byName.Card.id);
    // A warm page (the catalogue page keeps a few, made while idle): the same library and global
    // sheet, no component, a preview page's path (a sandboxed document may change only its query
    // when it becomes a preview); only for this project.
    const warmURL = (project) => `${origin}/preview.html?project=${encodeURIComponent(project)}&warm=1`;
    const warm = await (await fetch(warmURL(body.projectId))).text();
    assert.match(warm, /<body data-state="warm">/);
    assert.ok(warm.includes(/<script src="(\/m\/[0-9a-f]{32}\/library\.js\?v=[0-9a-f]{16})"/.exec(card)[1]), warm);
    assert.doesNotMatch(warm, /preview\/[0-9a-f]{16}\.js/);
    assert.match(warm, /event\.source === source/);
    assert.equal((await fetch(warmURL("other"))).status, 404);
    const catalogue = await (await fetch(`${origin}/`)).text();
    assert.doesNotMatch(catalogue, /<iframe/);
    assert.ok(catalogue.includes(`data-src="/preview.html?id=${byName.Card.id}&amp;project=${encodeURIComponent(body.projectId)}"`));
    const moduleURL = (c, project = body.projectId) => `${origin}/preview-module/${c.id}.js?project=${encodeURIComponent(project)}`;
    const cardModule = await (await fetch(moduleURL(byName.Card))).text();
    assert.ok(cardModule.startsWith(script), "the component's own bundle");
    assert.equal(await (await fetch(`${origin}${imported[1]}`)).text(), cardModule);
    const about = JSON.parse(/\nexport const vantora = (.*);\n$/.exec(cardModule)[1]);
    assert.match(about.css, /\.Card_card \{/);
    assert.ok(about.sources.some(([line, file]) => line > 0 && file === "components/Card.tsx"), JSON.stringify(about.sources));
    assert.match(script, /^window\.__vantoraPreview && window\.__vantoraPreview\.running\(import\.meta\.url\);/);
    const brokenModule = await (await fetch(moduleURL(byName.Broken))).text();
    assert.match(JSON.parse(/^export const vantora = (.*);\n$/.exec(brokenModule)[1]).failed, /^components\/Broken\.tsx:2:\d+: /);
    assert.equal((await fetch(moduleURL(byName.Card, "other"))).status, 404);
    assert.equal((await fetch(`${origin}/preview-module/0000000000000000.js?project=${encodeURIComponent(body.projectId)}`)).status, 404);
    assert.match(script, /Quarterly report/);
    assert.match(script, /function formatTitle/);
    assert.match(script, /createRoot\(/);
    assert.doesNotMatch(script, /: string/); // the types are gone
    // The project's node_modules/react and react-dom come in one library bundle that every
    // preview shares and that the page runs first, not inside each component's bundle.
    assert.doesNotMatch(script, /fixture\.fragment/);
    assert.match(script, /window\.__vantoraLibrary/);
    const prefixed = /<script src="\/m\/[0-9a-f]{32}\/library\.js\?v=([0-9a-f]{16})" onerror=/.exec(card);
    assert.ok(prefixed, card);
    assert.ok(card.indexOf("library.js") < card.indexOf('<script type="module">'));
    const shared = [null, prefixed[1], encodeURIComponent(body.projectId)];
    const libraryURL = `${origin}/library.js?v=${shared[1]}&project=${shared[2]}`;
    const library = await fetch(libraryURL);
    assert.equal(library.status, 200);
    assert.match(library.headers.get("cache-control"), /immutable/);
    const libraryText = await library.text();
    assert.match(libraryText, /fixture\.fragment/);
    assert.match(libraryText, /function createRoot/);
    assert.match(libraryText, /"react\/jsx-runtime"/);
    assert.equal((await fetch(`${origin}/library.js?v=0000000000000000&project=${shared[2]}`)).status, 404);
    assert.equal((await fetch(`${origin}/library.js?v=${shared[1]}&project=other`)).status, 404);
    const librarySrc = /<script src="(\/m\/[0-9a-f]{32}\/library\.js\?v=[0-9a-f]{16})"/.exec(card)[1];
    assert.ok((await get("preview.html", byName.Nav)).includes(librarySrc), "one library for all");
    // It is kept on disk for the next helper; a change of the installed library builds it anew.
    assert.equal(fs.readdirSync(path.join(cacheHome, "vantora", "catalogue-libraries")).filter((f) => f.endsWith(".json")).length, 1);
    fs.appendFileSync(path.join(root, "node_modules", "react", "index.js"), "export const upgraded = 'library-v2';\n");
    const upgraded = /library\.js\?v=([0-9a-f]{16})/.exec(await get("preview.html", byName.Card));
    assert.ok(upgraded && upgraded[1] !== shared[1]);
    assert.match(await (await fetch(`${origin}/library.js?v=${upgraded[1]}&project=${shared[2]}`)).text(), /library-v2/);
    assert.equal((await fetch(libraryURL)).status, 404);
    assert.match(await get("preview.css", byName.Card), /\.Card_card \{/);

    // Broken: the compiler's message, with the file, line and column, in place of the component.
    const broken = await failure(byName.Broken);
    assert.match(broken, /components\/Broken\.tsx:2:\d+: Unexpected closing "span" tag does not match opening "div" tag/);

    // Nothing outside the project is read, by a path or by a link.
    for (const name of ["Leak", "Linked"]) {
      const page = await failure(byName[name]);
      assert.match(page, /secret\.js is outside the project folder; previews read only the project's own files\./, name);
      assert.doesNotMatch(page, /outside-secret-text/, name);
    }

    // A file of public/ is served; a link out of it, and a path out of it, are not.
    assert.equal(await (await fetch(`${origin}/logo.svg`)).text(), "<svg id='inside'/>");
    assert.equal((await fetch(`${origin}/away.svg`)).status, 404);
    assert.equal((await fetch(`${origin}/%2e%2e/package.json`)).status, 404);
    assert.equal((await fetch(`${origin}/..%2fpackage.json`)).status, 404);

    // An edit is picked up at the next request; one that breaks the build is reported, and
    // mending it brings the component back.
    put("lib/format.ts", "export function formatTitle(title: string): string { return `Edited ${title}`; }\n");
    assert.match(await get("preview.js", byName.Card), /Edited \$\{title\}/);
    put("lib/format.ts", "export function formatTitle(title: string): string { return `<!-- ${title}`; }\n");
    assert.match(await get("preview.js", byName.Card), /<!-- \$\{title\}/);
    put("lib/format.ts", "export function formatTitle(title: string): string { return title +; }\n");
    assert.match(await failure(byName.Card), /lib\/format\.ts:1:\d+: Unexpected ";"/);
    put("lib/format.ts", "export function formatTitle(title: string): string { return title; }\n");
    assert.ok(!(await failure(byName.Card)));

    // The project's tsconfig.json is the one used, never one of a folder above it; one that
    // extends a file outside the project is refused.
    // (Without the project's own, the folder above would resolve "@/" into the project.)
    fs.writeFileSync(path.join(parent, "tsconfig.json"), '{ "compilerOptions": { "baseUrl": ".", "paths": { "@/*": ["./kit/*"] } } }');
    const own = fs.readFileSync(path.join(root, "tsconfig.json"), "utf8");
    fs.rmSync(path.join(root, "tsconfig.json"));
    assert.match(await failure(byName.Card), /components\/Card\.tsx:2:\d+: Could not resolve "@\/lib\/format"/);
    put("tsconfig.json", own);
    assert.match(await get("preview.js", byName.Card), /function formatTitle/);
    put("tsconfig.json", '{ "extends": "../outside/tsconfig.base.json", "compilerOptions": { "baseUrl": ".", "paths": { "@/*": ["./*"] } } }');
    assert.match(await failure(byName.Card),
      /tsconfig\.json extends \.\.\/outside\/tsconfig\.base\.json, which is outside the project folder/);
    put("tsconfig.json", '{ "compilerOptions": { "baseUrl": ".", "paths": { "@/*": ["./*"] } } }');

    // The other components still build while some fail.
    assert.match(await get("preview.html", byName.Nav), /<body data-state="rendering">/);
    assert.match(await get("preview.html", byName.Thrower), /<body data-state="rendering">/);
  } finally {
    await stop(child);
    fs.rmSync(parent, { recursive: true, force: true });
  }
});

// Waits (generously) until the helper has written a line that matches to its standard error.
async function said(child, pattern) {
  const deadline = Date.now() + 60000;
  while (!pattern.test(child.errors)) {
    assert.ok(Date.now() < deadline, `no ${pattern} in:\n${child.errors}`);
    await new Promise((resolve) => child.stderr.once("data", resolve));
  }
}

test("the library bundle is read at the helper's start from the copy kept on disk; a damaged copy is built again", async () => {
  const { parent, root } = kit();
  const ownCache = path.join(parent, "cache");
  const folder = path.join(ownCache, "vantora", "catalogue-libraries");
  const visit = async (expectKept) => {
    // The bundle is ready before the catalogue page asks for anything.
    const { child, origin } = await start(root, "n0nce", { VANTORA_CATALOG_TIMING: "1", XDG_CACHE_HOME: ownCache });
    try {
      await said(child, /^catalogue timing: library bundle of react [\d.]+ ms$/m);
      const body = await (await fetch(`${origin}/catalog.json`)).json();
      const card = body.components.find((c) => c.name === "Card");
      const page = await (await fetch(`${origin}/preview.html?id=${card.id}&project=${encodeURIComponent(body.projectId)}`)).text();
      const hash = /library\.js\?v=([0-9a-f]{16})/.exec(page)[1];
      const served = Buffer.from(await (await fetch(`${origin}/library.js?v=${hash}&project=${body.projectId}`)).arrayBuffer());
      const kept = fs.readdirSync(folder).filter((name) => name.endsWith(".js"));
      assert.equal(kept.length, 1);
      assert.ok(kept[0].endsWith(`-${hash}.js`), kept[0]);
      const file = path.join(folder, kept[0]);
      if (expectKept) assert.equal(fs.statSync(file).ino, expectKept.ino, "read, not built again");
      assert.ok(served.equals(fs.readFileSync(file)));
      assert.match(served.toString(), /function createRoot/);
      return { hash, served, file, ino: fs.statSync(file).ino };
    } finally {
      await stop(child);
    }
  };
  try {
    const first = await visit(null);
    const again = await visit(first);
    assert.equal(again.hash, first.hash);
    // The same length, other bytes: not served; built again and kept anew.
    const damaged = Buffer.from(first.served);
    damaged[damaged.indexOf("createRoot")] = "X".charCodeAt(0);
    fs.writeFileSync(first.file, damaged);
    const mended = await visit(null);
    assert.equal(mended.hash, first.hash);
    assert.ok(mended.served.equals(first.served));
    // A new version of the library replaces the project's kept bundle.
    fs.appendFileSync(path.join(root, "node_modules", "react", "index.js"), "export const upgraded = 'library-v2';\n");
    const upgraded = await visit(null);
    assert.notEqual(upgraded.hash, first.hash);
    assert.ok(!fs.existsSync(first.file), "the earlier bundle is removed");
  } finally {
    fs.rmSync(parent, { recursive: true, force: true });
  }
});

test("style sheets go through the project's own PostCSS and plugins, with the app's global styles", async () => {
  const { parent, root } = kit();
  const put = (rel, text) => {
    fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    fs.writeFileSync(path.join(root, rel), text);
  };
  // A PostCSS stand-in and one plugin, installed in the project; the configuration names the
  // plugin with options; the app's layout imports the global style sheet that uses it.
  put("node_modules/postcss/package.json", '{ "name": "postcss", "main": "index.js" }\n');
  put("node_modules/postcss/index.js",
    "module.exports = (plugins) => ({ process: async (css, paths) => ({ css: plugins.reduce((text, plugin) => plugin.transform(text, paths), css) }) });\n");
  put("node_modules/fixture-brand/package.json", '{ "name": "fixture-brand", "main": "index.js" }\n');
  put("node_modules/fixture-brand/index.js",
    "module.exports = (options = {}) => ({ postcssPlugin: 'fixture-brand', transform: (css) => css.replace(/@brand;/g, ':root { --brand: ' + (options.color || '#000') + '; }') });\nmodule.exports.postcss = true;\n");
  put("postcss.config.mjs", "export default { plugins: { 'fixture-brand': { color: '#c0ffee' } } };\n");
  put("app/globals.css", "@brand;\nbody { color: var(--brand); }\n");
  put("app/layout.tsx", "import './globals.css'\nexport default function Layout({ children }: { children: unknown }) { return children }\n");

  const { child, origin } = await start(root);
  try {
    const body = await (await fetch(`${origin}/catalog.json`)).json();
    const card = body.components.find((c) => c.name === "Card");
    const query = `id=${card.id}&project=${encodeURIComponent(body.projectId)}`;
    // The component's own sheet is its own; the app's global sheet is built once for every
    // preview and named by the page (one address, kept by the web view).
    const css = await (await fetch(`${origin}/preview.css?${query}`)).text();
    assert.match(css, /\.Card_card \{/);
    assert.doesNotMatch(css, /--brand/);
    const sheet = /<link rel="stylesheet" crossorigin href="(\/m\/[0-9a-f]{32}\/global\.css\?v=[0-9a-f]{16})">/.exec(
      await (await fetch(`${origin}/preview.html?${query}`)).text());
    assert.ok(sheet);
    const global = await fetch(`${origin}${sheet[1]}`);
    assert.match(global.headers.get("cache-control"), /immutable/);
    const globalText = await global.text();
    assert.match(globalText, /--brand: #c0ffee;/);
    assert.match(globalText, /body \{\s*color: var\(--brand\);/);
    const nav = body.components.find((c) => c.name === "Nav");
    assert.ok((await (await fetch(`${origin}/preview.html?id=${nav.id}&project=${encodeURIComponent(body.projectId)}`)).text()).includes(sheet[1]),
      "one global sheet for all");

    // A plugin the project does not have: every preview says which, and why.
    put("postcss.config.mjs", "export default { plugins: { 'fixture-missing': {} } };\n");
    // (A preview's page shows what its module says, or the sheet's problem above the component.)
    const page = await (await fetch(`${origin}/preview.html?${query}`)).text();
    const navModule = await (await fetch(`${origin}/preview-module/${nav.id}.js?project=${encodeURIComponent(body.projectId)}`)).text();
    assert.match(page + navModule, /postcss\.config\.mjs uses fixture-missing, which is not installed in the project/);
  } finally {
    await stop(child);
    fs.rmSync(parent, { recursive: true, force: true });
  }
});

// The largest resident size the process has had so far, in bytes (Linux).
const peakResident = (pid) => {
  const match = /^VmHWM:\s+(\d+) kB$/m.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"));
  return Number(match[1]) * 1024;
};

test("a large public file is streamed, not read whole", async () => {
  const root = project();
  fs.mkdirSync(path.join(root, "public"));
  const size = 384 * 1024 * 1024;
  const file = path.join(root, "public", "huge.mp4");
  fs.closeSync(fs.openSync(file, "w"));
  fs.truncateSync(file, size); // sparse: takes no disk space
  const { child, origin } = await start(root);
  try {
    const before = peakResident(child.pid);
    const response = await fetch(`${origin}/huge.mp4`);
    assert.equal(response.status, 200);
    let received = 0;
    for await (const chunk of response.body) received += chunk.length;
    assert.equal(received, size);
    const grown = peakResident(child.pid) - before;
    assert.ok(grown < 96 * 1024 * 1024, `the helper grew by ${Math.round(grown / 1048576)} MiB`);
    assert.equal(response.headers.get("content-type"), "video/mp4");
    assert.equal(Number(response.headers.get("content-length")), size);

    // A client that gives up half-way leaves the helper serving.
    const partial = await fetch(`${origin}/huge.mp4`);
    const reader = partial.body.getReader();
    await reader.read();
    await reader.cancel();
    assert.equal((await fetch(`${origin}/catalog.json`)).status, 200);
    const head = await fetch(`${origin}/huge.mp4`, { method: "HEAD" });
    assert.equal(head.status, 200);
    assert.equal(Number(head.headers.get("content-length")), size);
  } finally {
    await stop(child);
    fs.rmSync(root, { recursive: true, force: true });
  }
});
