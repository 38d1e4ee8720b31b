// Cost of the Library's live previews in the catalogue helper, against the floor of compiling
// each component's file alone with the same bundler (no imports followed, no UI library).
//
//   node bench/bench_catalogue_previews.mjs [components…] [--stand-in] [--fetch] [--no-previous]
//        [--against=<another tree>/resources/Tools/component-catalog]       (default: 20 80)
//
// Each round starts a fresh helper (server.mjs, in this process, on a loopback port) on a project
// of N components that each import a CSS module, a helper of lib/ and another component, and asks
// it for the handshake, the catalogue page and every preview as the web view does (the page, then
// the UI library bundle and each preview's module that it names, all at once), timed from the helper's
// start: the UI library bundle was built once for the project (timed apart) and is read from the
// helper's disk cache, and each component is bundled without it. Beside it, the previous way of
// building (the UI library bundled into every preview) is timed too, unless --no-previous. The UI
// library is the real React of bench/catalogue-ui (installed there with npm ci on the first run);
// --stand-in uses the test fixture's few-line stand-in instead.
// Rounds are interleaved (floor, helper, other helper, previous, floor, …); min and median of 7
// rounds.

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const tools = path.resolve(here, "../resources/Tools/component-catalog");
// The library bundles the helper keeps on disk go to a folder of this run.
const cache = fs.mkdtempSync(path.join(os.tmpdir(), "catalogue-bench-cache-"));
process.env.XDG_CACHE_HOME = cache;
const { buildLibrary, buildPreview, loadBundler } = await import(path.join(tools, "render.mjs"));
const { createCatalogue, componentId } = await import(path.join(tools, "server.mjs"));
const { esbuild } = await loadBundler();
if (!esbuild) throw new Error("esbuild is missing: run scripts/setup");
const standIn = process.argv.includes("--stand-in");
const viaFetch = process.argv.includes("--fetch");
const skipPrevious = process.argv.includes("--no-previous");
// --against=<component-catalog folder of another tree>: that helper is timed too, in the same
// rounds (before and after a change, side by side).
const against = process.argv.find((arg) => arg.startsWith("--against="));
const other = against ? await import(path.join(path.resolve(against.slice("--against=".length)), "server.mjs")) : null;
const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0);
const ROUNDS = 7;

const ui = path.join(here, "catalogue-ui");
if (!standIn && !fs.existsSync(path.join(ui, "node_modules", "react-dom", "client.js"))) {
  console.log("Installing the benchmark's UI library (npm ci in bench/catalogue-ui)");
  execFileSync("npm", ["ci", "--no-audit", "--no-fund", "--loglevel=error"], { cwd: ui, stdio: "inherit" });
}

function project(count) {
  const root = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), "catalogue-bench-")));
  fs.cpSync(path.resolve(here, "../tests/fixtures/catalogue/kit"), root, { recursive: true });
  if (!standIn) {
    fs.rmSync(path.join(root, "node_modules"), { recursive: true });
    fs.cpSync(path.join(ui, "node_modules"), path.join(root, "node_modules"), { recursive: true });
  }
  for (const name of ["Broken", "Thrower"]) fs.rmSync(path.join(root, "components", `${name}.tsx`));
  const components = [];
  for (let i = 0; i < count; i += 1) {
    const name = `Widget${i}`;
    const source = `components/${name}.tsx`;
    fs.writeFileSync(path.join(root, source), `import styles from "./Card.module.css";
import { formatTitle } from "@/lib/format";
import { Nav } from "./Nav";
type Props = { title?: string; count?: number };
export function ${name}({ title = "Widget ${i}", count = ${i} }: Props) {
  const rows = Array.from({ length: 3 }, (_, k) => <li key={k}>{formatTitle(title)} #{k + count}</li>);
  return <section className={styles.card}><Nav /><ul>{rows}</ul></section>;
}
`);
    components.push({ id: componentId(source, name), name, source });
  }
  return { root, components };
}

const ms = (start) => Number(process.hrtime.bigint() - start) / 1e6;
const sorted = (values) => [...values].sort((a, b) => a - b);
const min = (values) => sorted(values)[0];
const median = (values) => sorted(values)[Math.floor(values.length / 2)];
const stats = (values) => `min ${min(values).toFixed(1)} ms, median ${median(values).toFixed(1)} ms`;

// The web view's side of the page's requests: kept connections, at most six at once to the
// helper (as a web view opens to one host), each answer read whole. A small client, so that
// what is timed is the helper, not the stand-in for the web view. --fetch uses node's fetch()
// instead (a connection per request in flight, all at once: dearer on both sides).
function client(origin) {
  if (viaFetch) {
    const get = async (route) => {
      const response = await fetch(origin + route);
      return { status: response.status, body: Buffer.from(await response.arrayBuffer()) };
    };
    return { get, close: () => {} };
  }
  const agent = new http.Agent({ keepAlive: true, maxSockets: 6 });
  const get = (route) => new Promise((resolve, reject) => {
    http.get(origin + route, { agent }, (response) => {
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () => resolve({ status: response.statusCode, body: Buffer.concat(chunks) }));
      response.on("error", reject);
    }).on("error", reject);
  });
  return { get, close: () => agent.destroy() };
}

// Every preview of the project through a fresh helper, as the catalogue page asks for them.
// Timed from the helper's start (its scan of the project) to the last script served.
async function throughHelper(root, components, create = createCatalogue) {
  const start = process.hrtime.bigint();
  const catalogue = create(root, "");
  // Under a heavy load a request can wait longer than node's idle time for kept connections,
  // which then reset: the page's connections stay open for the round.
  catalogue.server.keepAliveTimeout = 120000;
  const port = await catalogue.listen(0);
  const { get, close } = client(`http://127.0.0.1:${port}`);
  const projectId = JSON.parse((await get("/catalog.json")).body).projectId;
  let bytes = 0;
  const fetched = new Set();
  // The catalogue page, which the web view loads first; it names the UI library bundle and each
  // preview's module (a helper of an older tree: each preview's page, and the scripts that names).
  const listing = (await get("/")).body.toString();
  const named = (text, pattern) => [...text.matchAll(pattern)].map((m) => m[1].replace(/&amp;/g, "&"));
  const previews = named(listing, /data-src="([^"]+)"/g).filter((route) => components.some((c) => route.includes(c.id)));
  if (previews.length !== components.length) throw new Error(`the page names ${previews.length} of the previews`);
  const script = async (route) => {
    // The web view keeps the library bundle (it is served as immutable): asked for once.
    if (route.startsWith("/library.js")) {
      if (fetched.has(route)) return "";
      fetched.add(route);
    }
    const response = await get(route);
    if (response.status !== 200) throw new Error(`${route}: ${response.status}`);
    bytes += response.body.byteLength;
    return response.body.toString();
  };
  await Promise.all([...named(listing, /<script src="([^"]+)"/g).map(script), ...previews.map(async (route) => {
    if (!route.startsWith("/preview.html")) {
      if ((await script(route)).startsWith('export const vantora = {"failed"')) throw new Error(`${route} did not build`);
      return;
    }
    const page = (await get(route)).body.toString();
    if (!page.includes('data-state="rendering"')) throw new Error(`${route} did not build:\n${page}`);
    await Promise.all(named(page, /<script (?:type="module" )?src="([^"]+)"/g).map(script));
  })]);
  const elapsed = ms(start);
  close();
  catalogue.server.closeAllConnections();
  await new Promise((resolve) => catalogue.server.close(resolve));
  return { elapsed, bytes };
}

for (const count of sizes.length ? sizes : [20, 80]) {
  const { root, components } = project(count);
  const floor = [], helper = [], previous = [], others = [];
  let bytes = 0;
  // The library bundle, built once for the project (the first helper on it does this and keeps
  // it on disk; every later helper, including those of the rounds below, reads it from there).
  const libraryStart = process.hrtime.bigint();
  await throughHelper(root, components.slice(0, 1));
  const once = ms(libraryStart);
  if (other) await throughHelper(root, components.slice(0, 1), other.createCatalogue);
  for (let round = 0; round < ROUNDS; round += 1) {
    let start = process.hrtime.bigint();
    await Promise.all(components.map(async (c) => {
      const text = await fs.promises.readFile(path.join(root, c.source), "utf8");
      await esbuild.transform(text, { loader: "tsx", jsx: "automatic", format: "esm" });
    }));
    floor.push(ms(start));

    const run = await throughHelper(root, components);
    helper.push(run.elapsed);
    bytes = run.bytes;
    if (other) others.push((await throughHelper(root, components, other.createCatalogue)).elapsed);
    if (skipPrevious) continue;

    start = process.hrtime.bigint();
    for (let i = 0; i < components.length; i += 4) await Promise.all(components.slice(i, i + 4).map((c) => buildPreview(root, c)));
    previous.push(ms(start));
  }
  const ratio = (values) => `min ${(min(values) / min(floor)).toFixed(1)} x, median ${(median(values) / median(floor)).toFixed(1)} x`;
  console.log(`${count} components, UI library: ${standIn ? "fixture stand-in" : "react 19 (bench/catalogue-ui)"}; ` +
    `${Math.round(bytes / 1024)} KiB of scripts served ${viaFetch ? "to fetch()" : "over 6 kept connections"}; load ${fs.readFileSync("/proc/loadavg", "utf8").trim()}`);
  console.log(`  once per project: the first preview, with the library bundle   ${once.toFixed(1)} ms`);
  console.log(`  floor: compile each file alone                 ${stats(floor)}`);
  console.log(`  previews through the helper (shared library)   ${stats(helper)}   ratio ${ratio(helper)}`);
  if (other) console.log(`  the other helper (--against)                   ${stats(others)}   ratio ${ratio(others)}`);
  if (!skipPrevious) console.log(`  previous: library bundled into every preview   ${stats(previous)}   ratio ${ratio(previous)}`);
  fs.rmSync(root, { recursive: true, force: true });
}
fs.rmSync(cache, { recursive: true, force: true });
