// The catalogue helper on a realistic Vite project, against the project's own Vite dev server.
//
//   node bench/bench_catalogue_vite.mjs [--sizes=20,80,320] [--rounds=3] [--timeout=S] [--bundler]
//
// The project: tests/fixtures/catalogue/vite-tailwind (Vite 6, React 19, Tailwind CSS v4 through
// its Vite plugin, four weights of an @fontsource web font and a local font in the global sheet,
// CSS modules, env reads) with N more components (each with Tailwind classes, the shared CSS
// module, a component of the project through the path alias, and an env read). Its packages come
// from the fixture's node_modules (scripts/setup installs them), linked file by file.
//
// Each round, in a fresh node process and a fresh private browser (WebKitGTK's MiniBrowser under
// xvfb-run), one of:
//   helper  the catalogue helper (server.mjs, in that process) starts; a page loads every preview
//           as the helper's contract says (tests/fixtures/catalogue/preview-harness.html: a
//           sandboxed frame per preview with the shared global sheet and the preview's module);
//   vite    the project's own Vite dev server starts (its configuration, in that process); a page
//           of it imports the global sheet and every component and mounts each in an element of
//           its own (what `npm run dev` gives a page that shows them all).
// Timed from the process's start (and from the browser's request for the page, which leaves out
// the browser's own start) until every component reported itself mounted with its fonts loaded. Measured besides: the bytes the server wrote to the browser (headers and bodies), and
// the peak resident memory of the server's process tree (node and its children, such as
// esbuild's service), sampled every 100 ms. One untimed round of each first (Vite pre-bundles the
// packages into its cache, which both then read). Rounds interleave; min and median.
// --bundler: the project without its Vite configuration for the helper (moved to a name only the
// plain dev server is given) and without Tailwind (which only Vite's plugin compiles here): the
// helper's own bundler path, with the same web fonts in the global sheet.

import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const fixture = path.resolve(here, "../tests/fixtures/catalogue/vite-tailwind");
const harnessFile = path.resolve(here, "../tests/fixtures/catalogue/preview-harness.html");
const serverScript = path.resolve(here, "../resources/Tools/component-catalog/server.mjs");
const BROWSER = "/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser";
const bundler = process.argv.includes("--bundler");
const option = (name, fallback) => {
  const found = process.argv.find((arg) => arg.startsWith(`--${name}=`));
  return found ? found.slice(name.length + 3) : fallback;
};

// ---------------------------------------------------------------------------------------------
// One round, in a child process: `node bench_catalogue_vite.mjs --one=<mode> <root> <count>`.
// Prints one line of JSON: {ms, bytes, peakKiB, states, url} (url: the page the parent opens;
// printed first, on a line of its own, as soon as the server listens).

// Resident memory of this process and every process below it, in KiB.
function treeKiB() {
  const children = new Map();
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(name));
    } catch {
      // Gone meanwhile.
    }
  }
  let total = 0;
  const visit = (pid) => {
    try {
      total += Number(/^VmRSS:\s+(\d+) kB$/m.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"))[1]);
    } catch {
      // Gone meanwhile.
    }
    for (const child of children.get(pid) || []) visit(child);
  };
  visit(process.pid);
  return total;
}

async function one(mode, root, count, bundler) {
  const started = performance.now();
  let peakKiB = 0;
  const sampler = setInterval(() => {
    peakKiB = Math.max(peakKiB, treeKiB());
  }, 100);
  let bytes = 0;
  const count_ = (server) => server.on("connection", (socket) => {
    let last = 0;
    const add = () => {
      bytes += socket.bytesWritten - last;
      last = socket.bytesWritten;
    };
    socket.on("close", add);
    count_.sockets.add({ add });
  });
  count_.sockets = new Set();
  const reports = new Map();
  let finish;
  const finished = new Promise((resolve) => {
    finish = resolve;
  });
  // The collector (and, for the helper, the harness page), on a port of its own.
  let page = "";
  let pageAt = 0; // when the browser asked for the page
  const collector = http.createServer((request, response) => {
    if (request.method === "POST") {
      let body = "";
      request.on("data", (chunk) => {
        body += chunk;
      });
      request.on("end", () => {
        const report = JSON.parse(body);
        if (report.id && !reports.has(report.id)) reports.set(report.id, report.state);
        if (reports.size === count) finish();
        response.writeHead(204, { "Access-Control-Allow-Origin": "*" });
        response.end();
      });
      return;
    }
    if (request.url !== "/") {
      response.writeHead(404);
      response.end();
      return;
    }
    pageAt ||= performance.now();
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    response.end(page);
  });
  await new Promise((resolve) => collector.listen(0, "127.0.0.1", resolve));
  const collect = `http://127.0.0.1:${collector.address().port}/collect`;
  let close;
  if (mode === "helper") {
    const { createCatalogue } = await import(pathToFileURL(serverScript).href);
    const catalogue = createCatalogue(root, "");
    count_(catalogue.server);
    const port = await catalogue.listen(0);
    const origin = `http://127.0.0.1:${port}`;
    const listed = (await (await fetch(`${origin}/catalog.json`)).json()).components;
    const assets = await catalogue.previewAssets();
    const config = { origin, globalCss: assets.globalCss, library: assets.library, collect, columns: 5,
      previews: listed.map((c) => ({ id: c.id, module: catalogue.moduleUrl(c.id) })) };
    if (listed.length !== count) throw new Error(`the helper lists ${listed.length} components, not ${count}`);
    page = fs.readFileSync(harnessFile, "utf8").replace("/*CONFIG*/null", () => JSON.stringify(config));
    process.stdout.write(`${JSON.stringify({ url: `http://127.0.0.1:${collector.address().port}/` })}\n`);
    close = () => catalogue.close();
  } else {
    const vite = await import(pathToFileURL(path.join(root, "node_modules", "vite", "dist", "node", "index.js")).href);
    const server = await vite.createServer({ root, mode: "development", logLevel: "warn", clearScreen: false,
      ...(bundler ? { configFile: path.join(root, "vite.plain.config.ts") } : {}),
      server: { port: 0, host: "127.0.0.1", strictPort: false }, define: { __BENCH_COLLECT__: JSON.stringify(collect) } });
    await server.listen();
    count_(server.httpServer);
    server.httpServer.prependListener("request", (request) => {
      if (request.url.startsWith("/bench.html")) pageAt ||= performance.now();
    });
    process.stdout.write(`${JSON.stringify({ url: `http://127.0.0.1:${server.httpServer.address().port}/bench.html` })}\n`);
    close = () => server.close();
  }
  const timeout = setTimeout(() => finish(), Number(option("timeout", "300")) * 1000);
  await finished;
  clearTimeout(timeout);
  const ms = performance.now() - started;
  const pageMs = performance.now() - pageAt;
  await new Promise((resolve) => setTimeout(resolve, 300)); // the last responses are written
  for (const socket of count_.sockets) socket.add();
  clearInterval(sampler);
  peakKiB = Math.max(peakKiB, treeKiB());
  const states = {};
  for (const state of reports.values()) states[state] = (states[state] || 0) + 1;
  process.stdout.write(`${JSON.stringify({ ms, pageMs, bytes, peakKiB, states })}\n`);
  await close();
  process.exit(0);
}

// ---------------------------------------------------------------------------------------------
// The project of N extra components.

function project(count, bundler) {
  const parent = fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), "catalogue-vite-bench-")));
  const root = path.join(parent, "app");
  fs.cpSync(fixture, root, { recursive: true, filter: (source) => !source.startsWith(path.join(fixture, "node_modules")) });
  try {
    execFileSync("cp", ["-al", path.join(fixture, "node_modules"), path.join(root, "node_modules")], { stdio: "ignore" });
  } catch {
    fs.rmSync(path.join(root, "node_modules"), { recursive: true, force: true });
    execFileSync("cp", ["-a", path.join(fixture, "node_modules"), path.join(root, "node_modules")]); // another file system
  }
  for (const cache of [".vite", ".vite-vantora"]) fs.rmSync(path.join(root, "node_modules", cache), { recursive: true, force: true });
  if (bundler) {
    fs.renameSync(path.join(root, "vite.config.ts"), path.join(root, "vite.plain.config.ts"));
    const sheet = path.join(root, "src", "index.css");
    fs.writeFileSync(sheet, fs.readFileSync(sheet, "utf8").replace('@import "tailwindcss";\n', "").replace(/@theme \{[^}]*\}\n/, ""));
  }
  fs.mkdirSync(path.join(root, "src", "tiles"));
  fs.writeFileSync(path.join(root, "src", "tiles", "Tile.module.css"), ".tile { border-radius: var(--radius-card); box-shadow: var(--shadow-card); }\n");
  const names = [];
  for (let i = 0; i < count; i += 1) {
    const name = `Tile${String(i).padStart(3, "0")}`;
    names.push(name);
    fs.writeFileSync(path.join(root, "src", "tiles", `${name}.tsx`), `import styles from "./Tile.module.css";
import { Button } from "@/components/Button";
import StatusPill from "@/components/StatusPill";

export function ${name}({ title = "Tile ${i}" }: { title?: string }) {
  return (
    <section className={\`\${styles.tile} bg-white p-4 font-sans\`}>
      <h3 className="text-base font-semibold text-gray-900">{title}</h3>
      <p className="mt-1 text-sm text-gray-600">{import.meta.env.VITE_BRAND_NAME} · ${i % 7} open</p>
      <div className="mt-3 flex items-center gap-2"><StatusPill status="${["online", "away", "offline"][i % 3]}" /><Button>Open</Button></div>
    </section>
  );
}
`);
  }
  // The plain page: the global sheet and every component listed by the helper, each mounted in
  // an element of its own; it reports each mount (after the fonts) to the collector.
  fs.writeFileSync(path.join(root, "bench.html"), `<!doctype html><html><head><meta charset="utf-8"><title>bench</title>
<style>#grid { display: grid; grid-template-columns: repeat(5, 330px); gap: 8px; } #grid > div { height: 220px; overflow: hidden; }</style>
</head><body><div id="grid"></div><script type="module" src="/src/bench-main.tsx"></script></body></html>
`);
  return { parent, root, names };
}

function writePlainPage(root, listed) {
  const imports = listed.map((c, i) => `import * as m${i} from "/${c.source}";`).join("\n");
  fs.writeFileSync(path.join(root, "src", "bench-main.tsx"), `import "./index.css";
import { createElement } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
${imports}
declare const __BENCH_COLLECT__: string;
const list = [${listed.map((c, i) => `[${JSON.stringify(c.id)}, m${i}[${JSON.stringify(c.name)}] ?? (m${i} as any).default]`).join(", ")}] as const;
const grid = document.getElementById("grid")!;
for (const [id, Component] of list) {
  const element = document.createElement("div");
  grid.append(element);
  flushSync(() => createRoot(element).render(createElement(Component as any)));
}
document.fonts.ready.then(() => {
  for (const [id] of list) fetch(__BENCH_COLLECT__, { method: "POST", mode: "no-cors", body: JSON.stringify({ id, state: "rendered" }) });
});
`);
}

// ---------------------------------------------------------------------------------------------

async function round(mode, root, count) {
  const child = spawn(process.execPath, [fileURLToPath(import.meta.url), `--one=${mode}`, root, String(count), bundler ? "bundler" : ""],
    { stdio: ["ignore", "pipe", "inherit"] });
  let output = "";
  let browser = null;
  const result = await new Promise((resolve, reject) => {
    child.stdout.on("data", (chunk) => {
      output += chunk;
      const lines = output.split("\n").filter(Boolean).map((line) => JSON.parse(line));
      if (!browser && lines[0] && lines[0].url) {
        browser = spawn("xvfb-run", ["-a", "-s", "-screen 0 1920x1200x24", BROWSER, "--private", lines[0].url],
          { stdio: "ignore", detached: true, env: { ...process.env, WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: "1", LIBGL_ALWAYS_SOFTWARE: "1" } });
      }
      if (lines[1]) resolve(lines[1]);
    });
    child.on("exit", (code) => reject(new Error(`the ${mode} round ended (${code}) before it reported: ${output}`)));
  });
  if (browser) {
    try {
      process.kill(-browser.pid, "SIGTERM");
    } catch {
      // Gone already.
    }
  }
  await new Promise((resolve) => {
    if (child.exitCode !== null) resolve();
    else child.on("exit", resolve);
  });
  return result;
}

const sorted = (values) => [...values].sort((a, b) => a - b);
const min = (values) => sorted(values)[0];
const median = (values) => sorted(values)[Math.floor(values.length / 2)];

async function main() {
  if (!fs.existsSync(path.join(fixture, "node_modules", "vite"))) throw new Error("run scripts/setup (the fixture's node_modules)");
  const sizes = option("sizes", "20,80,320").split(",").map(Number).filter((n) => n > 0);
  const rounds = Number(option("rounds", "3"));
  console.log(`catalogue helper (${bundler ? "its own bundler" : "through the project's Vite"}) vs the project's own Vite dev server; ` +
    `${os.cpus().length} cores, load ${os.loadavg()[0].toFixed(1)}`);
  for (const size of sizes) {
    const { parent, root } = project(size, bundler);
    try {
      const { createCatalogue } = await import(pathToFileURL(serverScript).href);
      const probe = createCatalogue(root, "");
      const port = await probe.listen(0);
      const listed = (await (await fetch(`http://127.0.0.1:${port}/catalog.json`)).json()).components;
      probe.server.close();
      await probe.close();
      writePlainPage(root, listed);
      const count = listed.length;
      console.log(`\nN = ${count} components (${size} tiles and the fixture's own)`);
      await round("vite", root, count); // untimed: Vite pre-bundles into its cache
      await round("helper", root, count); // untimed: the helper's Vite pre-bundles into its own
      const results = { helper: [], vite: [] };
      for (let r = 0; r < rounds; r += 1) {
        for (const mode of r % 2 ? ["vite", "helper"] : ["helper", "vite"]) {
          const load = os.loadavg()[0];
          const result = await round(mode, root, count);
          results[mode].push(result);
          console.log(`  ${mode.padEnd(6)} ${result.ms.toFixed(0).padStart(7)} ms (${result.pageMs.toFixed(0).padStart(6)} ms from the page's request)  ${(result.bytes / 1e6).toFixed(2).padStart(7)} MB served  ` +
            `peak tree ${(result.peakKiB / 1024).toFixed(0).padStart(5)} MiB  ${JSON.stringify(result.states)}  load ${load.toFixed(1)}`);
        }
      }
      const row = (mode, key, scale, unit) => {
        const values = results[mode].map((x) => x[key] / scale);
        return `${min(values).toFixed(/ms$/i.test(key) ? 0 : 2)} / ${median(values).toFixed(/ms$/i.test(key) ? 0 : 2)} ${unit}`;
      };
      for (const mode of ["helper", "vite"])
        console.log(`  ${mode.padEnd(6)} min/median: time ${row(mode, "ms", 1, "ms")} (from the page's request ${row(mode, "pageMs", 1, "ms")}), served ${row(mode, "bytes", 1e6, "MB")}, peak memory ${row(mode, "peakKiB", 1024, "MiB")}`);
      const ratio = (key) => results.helper.map((x, i) => x[key] / results.vite[i][key]);
      console.log(`  helper / vite: time ${min(ratio("ms")).toFixed(2)}× / ${median(ratio("ms")).toFixed(2)}× (from the page's request ${min(ratio("pageMs")).toFixed(2)}× / ${median(ratio("pageMs")).toFixed(2)}×), bytes served ${min(ratio("bytes")).toFixed(2)}× / ${median(ratio("bytes")).toFixed(2)}×, memory ${min(ratio("peakKiB")).toFixed(2)}× / ${median(ratio("peakKiB")).toFixed(2)}× (min / median)`);
    } finally {
      fs.rmSync(parent, { recursive: true, force: true });
    }
  }
  process.exit(0);
}

const single = process.argv.find((arg) => arg.startsWith("--one="));
if (single) await one(single.slice(6), process.argv[3], Number(process.argv[4]), process.argv[5] === "bundler");
else await main();
