// The component catalogue helper of Vantora Studio's Library: `node server.mjs <project> [port]`.
//
// It reads the project's source files (it runs nothing of the project), lists the component
// candidates it finds (exported functions or classes whose names start with a capital letter
// in .jsx/.tsx/.vue/.svelte files, and .vue/.svelte files themselves), and serves on 127.0.0.1:
//   /catalog.json   the handshake: protocol, root, projectId, components [{id, name, source, line}]
//                   and, when the app set VANTORA_CATALOG_NONCE, that nonce (so the app never
//                   takes another local process on the port for its own helper);
//   /               the catalogue page, which (posting `{componentCatalog: body}` to itself) reports the ids it shows ("catalogLoaded") and asks
//                   the app to add a component's preview to the canvas ("addComponent");
//   /preview.html   one component's preview (?id=…&project=…): its name, file and source.
// Once listening it prints "VANTORA_CATALOG_PORT=<port>" on a line of its own. Requests whose
// Host is not this loopback address are refused, so no web page can reach it by another name.
// INT or TERM ends it.

import { createHash } from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { pathToFileURL } from "node:url";

const PROTOCOL = "vantora-catalog-v1";
const DEFAULT_PORT = 4319;
const IGNORED = new Set(["node_modules", "dist", "build", "out", "coverage", ".next", ".git"]);
const EXTENSIONS = new Set([".jsx", ".tsx", ".vue", ".svelte"]);
const MAX_FILES = 2000;
const MAX_FILE_BYTES = 300000;

export function componentId(source, name) {
  return createHash("sha256").update(`${source}\u0000${name}`).digest("hex").slice(0, 16);
}

export function projectIdOf(root) {
  return createHash("sha256").update(root).digest("hex").slice(0, 24);
}

// The component candidates of one file's text.
export function candidates(source, text) {
  const found = [];
  const ext = path.extname(source);
  if (ext === ".vue" || ext === ".svelte") {
    found.push({ name: path.basename(source, ext), line: 1 });
    return found;
  }
  const pattern = /export\s+(?:default\s+)?(?:async\s+)?(?:function|class|const|let)\s+([A-Z][A-Za-z0-9_]*)/g;
  let match;
  while ((match = pattern.exec(text)) !== null) {
    const line = text.slice(0, match.index).split("\n").length;
    if (!found.some((c) => c.name === match[1])) found.push({ name: match[1], line });
  }
  return found;
}

export function scan(root) {
  const components = [];
  let files = 0;
  const walk = (folder, relative) => {
    let entries;
    try {
      entries = fs.readdirSync(folder, { withFileTypes: true });
    } catch {
      return;
    }
    entries.sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    for (const entry of entries) {
      if (entry.name.startsWith(".") || IGNORED.has(entry.name) || files >= MAX_FILES) continue;
      const full = path.join(folder, entry.name);
      const rel = relative ? `${relative}/${entry.name}` : entry.name;
      if (entry.isDirectory()) {
        walk(full, rel);
      } else if (entry.isFile() && EXTENSIONS.has(path.extname(entry.name))) {
        files += 1;
        let text;
        try {
          if (fs.statSync(full).size > MAX_FILE_BYTES) continue;
          text = fs.readFileSync(full, "utf8");
        } catch {
          continue;
        }
        // Pages of the file-system routers are pages, not components.
        if (/(^|\/)(page|layout|template)\.(jsx|tsx)$/.test(rel) || /^pages\//.test(rel)) continue;
        for (const c of candidates(rel, text)) {
          components.push({ id: componentId(rel, c.name), name: c.name, source: rel, line: c.line, text });
        }
      }
    }
  };
  walk(root, "");
  components.sort((a, b) => a.name.localeCompare(b.name) || a.source.localeCompare(b.source));
  return components;
}

const escapeHTML = (text) =>
  String(text).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);

function cataloguePage(projectId, components) {
  const items = components
    .map(
      (c) => `<li class="component" data-id="${c.id}">
  <div class="head"><strong>${escapeHTML(c.name)}</strong> <code>${escapeHTML(c.source)}:${c.line}</code>
  <button type="button" data-add="${c.id}" data-name="${escapeHTML(c.name)}">Add to canvas</button></div>
  <iframe title="${escapeHTML(c.name)}" src="/preview.html?id=${c.id}&amp;project=${encodeURIComponent(projectId)}"></iframe>
</li>`,
    )
    .join("\n");
  const ids = JSON.stringify(components.map((c) => c.id));
  return `<!doctype html>
<html><head><meta charset="utf-8"><title>Components</title>
<style>
body { background: #0d0d0d; color: #e2e2e2; font: 13px system-ui, sans-serif; margin: 16px; }
ul { list-style: none; padding: 0; display: grid; grid-template-columns: repeat(auto-fill, minmax(320px, 1fr)); gap: 14px; }
li { background: #161616; border: 1px solid rgba(255,255,255,0.08); border-radius: 12px; padding: 12px; }
.head { display: flex; gap: 8px; align-items: baseline; flex-wrap: wrap; }
code { color: #9a9a9a; font-size: 11px; }
button { margin-left: auto; background: #fe6337; color: white; border: 0; border-radius: 6px; padding: 4px 10px; }
iframe { width: 100%; height: 180px; border: 0; border-radius: 8px; background: white; margin-top: 8px; }
</style></head>
<body>
<ul>
${items}
</ul>
<script>
const projectId = ${JSON.stringify(projectId)};
// The app's bridge in the top frame hands on what this frame posts to itself under
// "componentCatalog" (and nothing an embedded frame posts).
const post = (body) => window.postMessage({ componentCatalog: body }, location.origin);
post({ projectId, action: "catalogLoaded", ids: ${ids} });
document.addEventListener("click", (event) => {
  const button = event.target.closest("button[data-add]");
  if (!button) return;
  const url = new URL("/preview.html", location.origin);
  url.searchParams.set("id", button.dataset.add);
  url.searchParams.set("project", projectId);
  post({ projectId, action: "addComponent", url: url.href, name: button.dataset.name, width: 640 });
});
</script>
</body></html>`;
}

function previewPage(component) {
  const lines = component.text.split("\n");
  const start = Math.max(0, component.line - 1);
  const excerpt = lines.slice(start, start + 40).join("\n");
  return `<!doctype html>
<html><head><meta charset="utf-8"><title>${escapeHTML(component.name)}</title>
<style>
body { font: 14px system-ui, sans-serif; margin: 20px; color: #1d1d1f; }
h1 { font-size: 20px; margin: 0 0 4px; }
p { color: #6e6e73; margin: 0 0 12px; font: 12px ui-monospace, monospace; }
pre { background: #f5f5f7; border-radius: 8px; padding: 12px; overflow: auto; font-size: 12px; }
</style></head>
<body><h1>${escapeHTML(component.name)}</h1><p>${escapeHTML(component.source)}:${component.line}</p>
<pre>${escapeHTML(excerpt)}</pre></body></html>`;
}

export function createCatalogue(rootArgument, nonce) {
  const root = path.resolve(rootArgument);
  const projectId = projectIdOf(root);
  let components = scan(root);
  let port = 0;
  const server = http.createServer((request, response) => {
    const send = (status, type, body) => {
      response.writeHead(status, { "Content-Type": type, "Cache-Control": "no-store", "X-Content-Type-Options": "nosniff" });
      response.end(request.method === "HEAD" ? undefined : body);
    };
    if (request.headers.host !== `127.0.0.1:${port}`) return send(421, "text/plain; charset=utf-8", "Misdirected request\n");
    if (request.method !== "GET" && request.method !== "HEAD") return send(405, "text/plain; charset=utf-8", "Method not allowed\n");
    const url = new URL(request.url, `http://127.0.0.1:${port}`);
    if (url.pathname === "/catalog.json") {
      components = scan(root);
      const body = { protocol: PROTOCOL, root, projectId, components: components.map(({ id, name, source, line }) => ({ id, name, source, line })) };
      if (nonce) body.nonce = nonce;
      return send(200, "application/json", JSON.stringify(body));
    }
    if (url.pathname === "/") return send(200, "text/html; charset=utf-8", cataloguePage(projectId, components));
    if (url.pathname === "/preview.html") {
      const component = components.find((c) => c.id === url.searchParams.get("id"));
      if (!component || url.searchParams.get("project") !== projectId) return send(404, "text/plain; charset=utf-8", "No such component\n");
      return send(200, "text/html; charset=utf-8", previewPage(component));
    }
    return send(404, "text/plain; charset=utf-8", "Not found\n");
  });
  return {
    server,
    listen(wanted) {
      return new Promise((resolve, reject) => {
        server.once("error", reject);
        server.listen(wanted, "127.0.0.1", () => {
          port = server.address().port;
          resolve(port);
        });
      });
    },
  };
}

async function main() {
  const [rootArgument, portArgument] = process.argv.slice(2);
  if (!rootArgument) {
    process.stderr.write("usage: server.mjs <project folder> [port]\n");
    process.exit(2);
  }
  if (!fs.existsSync(rootArgument) || !fs.statSync(rootArgument).isDirectory()) {
    process.stderr.write(`Not a folder: ${rootArgument}\n`);
    process.exit(2);
  }
  const catalogue = createCatalogue(rootArgument, process.env.VANTORA_CATALOG_NONCE || "");
  const first = portArgument ? Number.parseInt(portArgument, 10) : DEFAULT_PORT;
  let port = 0;
  // The given port, else the next free ones, else any free port.
  for (const candidate of [first, first + 1, first + 2, first + 3, 0]) {
    try {
      port = await catalogue.listen(Number.isInteger(candidate) && candidate >= 0 && candidate < 65536 ? candidate : 0);
      break;
    } catch (error) {
      if (error.code !== "EADDRINUSE" && error.code !== "EACCES") throw error;
    }
  }
  process.stdout.write(`VANTORA_CATALOG_PORT=${port}\n`);
  process.stdout.write(`Serving the components of ${path.resolve(rootArgument)} on http://127.0.0.1:${port}\n`);
  const stop = () => {
    catalogue.server.close(() => process.exit(0));
    catalogue.server.closeAllConnections();
  };
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) await main();
