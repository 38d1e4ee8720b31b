// The component catalogue helper of Vantora Studio's Library: `node server.mjs <project> [port]`.
//
// It lists the component candidates of the project's source files (the components that
// .jsx/.tsx files export, see candidates(), and .vue/.svelte files themselves) and renders each
// one from the project's own sources: where the project has a Vite configuration, through the
// project's own Vite (vite.mjs); elsewhere render.mjs bundles the component with what it imports
// and the UI library the project installed. It serves on 127.0.0.1:
//   /catalog.json   the handshake: protocol, root, projectId, components [{id, name, source, line}]
//                   and, when the app set VANTORA_CATALOG_NONCE, that nonce (so the app never
//                   takes another local process on the port for its own helper);
//   /               the catalogue page, which (posting `{componentCatalog: body}` to itself) reports the ids it shows ("catalogLoaded") and asks
//                   the app to add a component's preview to the canvas ("addComponent");
//   /preview.html   one component rendered (?id=…&project=…), or why it could not be built or
//                   rendered, in its place; /preview.js and /preview.css are its bundle, and
//                   /library.js (?v=<hash>&project=…) the UI library that every preview shares;
//   /m/<cap>/…      what preview pages load, under a prefix random for each helper (see
//                   CAPABILITY): preview/<id>.js (a preview's module), global.css (the shared
//                   global sheet) and its files, library.js, and vite/… (the project's Vite);
//   anything else   a file of the project's public/ folder, if there is one by that name.
// Once listening it prints "VANTORA_CATALOG_PORT=<port>" on a line of its own. Requests whose
// Host is not this loopback address are refused, so no web page can reach it by another name.
// INT or TERM ends it.

import { createHash, randomBytes } from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { pathToFileURL } from "node:url";

import { PreviewBuilds, inside } from "./render.mjs";
import { VitePreviews, viteConfigOf } from "./vite.mjs";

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

// A declaration of a component: a function or class whose name starts with a capital letter, or
// a constant holding an arrow function, a memo() or a forwardRef() (the shapes the project map's
// inventory lists as components).
const DECLARATION = String.raw`(?:(?:async\s+)?function\*?|class)\s+([A-Z][A-Za-z0-9_]*)\b|(?:const|let)\s+([A-Z][A-Za-z0-9_]*)\s*(?::[^=;]+)?=\s*(?:async\s+)?(?:\([^;]*?\)\s*(?::[^=;]+)?=>|[A-Za-z_$][\w$]*\s*=>|(?:React\.)?(?:memo|forwardRef)\s*[(<])`;

// The component candidates of one file's text: the components it exports, each under the name it
// is declared by, with the line of its declaration, and (`exported`) the name it is exported by
// when that differs and is not the default export.
export function candidates(source, text) {
  const found = [];
  const ext = path.extname(source);
  if (ext === ".vue" || ext === ".svelte") {
    found.push({ name: path.basename(source, ext), line: 1 });
    return found;
  }
  const lineAt = (index) => text.slice(0, index).split("\n").length;
  const declared = new Map(); // name → index of its declaration
  for (const match of text.matchAll(new RegExp(DECLARATION, "g"))) {
    const name = match[1] ?? match[2];
    if (!declared.has(name)) declared.set(name, match.index);
  }
  const hits = [];
  // export function X, export default class X, export const X = () => …
  for (const match of text.matchAll(new RegExp(String.raw`\bexport\s+(?:default\s+)?(?:${DECLARATION})`, "g")))
    hits.push({ name: match[1] ?? match[2], index: match.index });
  // export default X; export default memo(X)
  for (const match of text.matchAll(/\bexport\s+default\s+(?:(?:React\.)?(?:memo|forwardRef)\s*\(\s*)?([A-Z][A-Za-z0-9_]*)\s*(?:[;)\n,]|$)/g))
    if (declared.has(match[1])) hits.push({ name: match[1], index: declared.get(match[1]) });
  // export { X, Y as Z, W as default }
  for (const list of text.matchAll(/\bexport\s*\{([^}]*)\}(?!\s*from\b)/g)) {
    for (const item of list[1].split(",")) {
      const parts = /^\s*([A-Z][A-Za-z0-9_]*)(?:\s+as\s+([A-Za-z_$][\w$]*))?\s*$/.exec(item);
      if (!parts || !declared.has(parts[1])) continue;
      const exported = parts[2] && parts[2] !== parts[1] && parts[2] !== "default" ? parts[2] : null;
      hits.push({ name: parts[1], index: declared.get(parts[1]), exported });
    }
  }
  hits.sort((a, b) => a.index - b.index);
  for (const hit of hits) {
    if (found.some((c) => c.name === hit.name)) continue;
    found.push(hit.exported ? { name: hit.name, line: lineAt(hit.index), exported: hit.exported } : { name: hit.name, line: lineAt(hit.index) });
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
          components.push({ id: componentId(rel, c.name), name: c.name, source: rel, line: c.line, text,
            ...(c.exported ? { exported: c.exported } : {}) });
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

// Script of both kinds of page. Every timer, animation frame, microtask and MessagePort handler
// is set through the page's own `wrap` (which says whose code it is when it runs).
const WRAP_CALLBACKS = `for (const timer of ["setTimeout", "setInterval", "requestAnimationFrame", "queueMicrotask"]) {
  const original = window[timer];
  if (typeof original === "function") window[timer] = (callback, ...rest) => original.call(window, wrap(callback), ...rest);
}
const onmessage = Object.getOwnPropertyDescriptor(MessagePort.prototype, "onmessage");
if (onmessage && onmessage.set) {
  Object.defineProperty(MessagePort.prototype, "onmessage", { ...onmessage, set(callback) { onmessage.set.call(this, wrap(callback)); } });
}`;
// An error as the failure panel shows it: its message, then the first frames of its stack, each
// named by the page's own `frame`.
const DESCRIBE = `const describe = (error) => {
  if (!(error instanceof Error)) return String(error);
  const stack = String(error.stack || "").split("\\n").filter(Boolean).slice(0, 6).map(frame).join("\\n");
  return error.name + ": " + error.message + (stack ? "\\n\\n" + stack : "");
};`;

// The catalogue page. Every preview is drawn in the page itself, in a shadow root of its card:
// the UI library is loaded once for all of them (library.js) and each component's module
// (/preview-module/<id>.js) is imported and mounted there. A document per preview (a frame each)
// costs more than the component itself, many times over for a large library.
function cataloguePage(projectId, components, assets) {
  const items = components
    .map(
      (c) => `<li class="component" data-id="${c.id}" data-state="rendering">
  <div class="head"><strong>${escapeHTML(c.name)}</strong> <code>${escapeHTML(c.source)}:${c.line}</code>
  <span class="badge"></span>
  <button type="button" data-add="${c.id}" data-name="${escapeHTML(c.name)}">Add to canvas</button></div>
  <div class="preview" role="group" aria-label="${escapeHTML(c.name)}" data-src="/preview-module/${c.id}.js?project=${encodeURIComponent(projectId)}"></div>
  <p class="reason" hidden></p>
</li>`,
    )
    .join("\n");
  const ids = JSON.stringify(components.map((c) => c.id));
  const empty = components.length ? "" : `<p class="empty">No component candidates were found in this project.</p>`;
  const library = assets.library ? `<script src="${escapeHTML(assets.library)}"></script>\n` : "";
  return `<!doctype html>
<html><head><meta charset="utf-8"><title>Components</title>
<style>
body { background: #0d0d0d; color: #e2e2e2; font: 13px system-ui, sans-serif; margin: 16px; }
ul { list-style: none; padding: 0; display: grid; grid-template-columns: repeat(auto-fill, minmax(320px, 1fr)); gap: 14px; }
li { background: #161616; border: 1px solid rgba(255,255,255,0.08); border-radius: 12px; padding: 12px; }
.head { display: flex; gap: 8px; align-items: baseline; flex-wrap: wrap; }
code { color: #9a9a9a; font-size: 11px; }
.badge { font-size: 11px; border-radius: 4px; padding: 1px 6px; }
.badge:empty { display: none; }
li[data-state$="-error"] { border-color: rgba(255,92,92,0.45); }
li[data-state$="-error"] .badge { background: rgba(255,92,92,0.18); color: #ff8f8f; }
button { margin-left: auto; background: #fe6337; color: white; border: 0; border-radius: 6px; padding: 4px 10px; }
.preview { display: block; width: 100%; height: 180px; border-radius: 8px; background: white; margin-top: 8px; overflow: hidden; contain: strict; }
.reason { color: #ff8f8f; font-size: 12px; margin: 8px 0 0; }
.empty { color: #9a9a9a; }
</style></head>
<body>
${empty}<ul>
${items}
</ul>
${library}<script>
(() => {
const projectId = ${JSON.stringify(projectId)};
const own = { setTimeout: window.setTimeout.bind(window) };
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
const badges = { "build-error": "Build failed", "render-error": "Render failed" };
const mark = (item, state) => {
  if (!state || item.dataset.state === state) return;
  item.dataset.state = state;
  item.querySelector(".badge").textContent = badges[state] || "";
};
// Every preview runs in this page's process, so one that loops forever stops them all and one
// that takes memory without end grows it. The app watches the process (it answers the app every
// fraction of a second while its thread is free) and this page tells the app which preview's
// code runs ("running": its module, its mounting, and again whenever one of its timers or
// message handlers runs after another preview's code) and how each went. The fragment says what
// the app found: "watch" (the time limit in seconds), "alone" (previews held back from this page
// while the app renders them in a process of their own: they wait here as if still rendering),
// "failed" (id:cause, shown as failed and never rendered again) and, for such a process, "only"
// (the previews it renders). A change of the fragment that only lets previews in or fails held
// ones is applied without a reload.
const reasons = (limit) => ({
  timeout: \`Render failed: it did not finish rendering within \${limit} s (it may loop forever), so its preview was stopped.\`,
  hang: "Render failed: it kept its page busy for more than 2 s (it may loop forever), so its preview was stopped.",
  memory: "Render failed: its preview used more memory than a preview may, so it was stopped.",
  crash: "Render failed: the web process that rendered its preview ended unexpectedly.",
});
const read = () => {
  const hash = new URLSearchParams(location.hash.slice(1));
  const list = (key) => (hash.get(key) || "").split(",").filter(Boolean);
  return {
    limit: Number(hash.get("watch")) || 10,
    alone: new Set(list("alone")),
    failed: new Map(list("failed").map((entry) => entry.split(":"))),
    only: hash.has("only") ? new Set(list("only")) : null,
  };
};
let shown = read();
const items = [...document.querySelectorAll("li.component")];
const byId = new Map(items.map((item) => [item.dataset.id, item]));
const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantoraPreview;
const report = (id, state) => {
  try {
    if (handler) handler.postMessage({ id, state });
  } catch {
    // No app to tell (the page opened in a browser).
  }
};

// Whose code runs. A timer, frame callback, microtask or message handler belongs to the preview
// whose code set it; when it runs after another preview's code the app is told at once (a
// message on the app's channel leaves the process even when the code that follows never ends).
let current = null;
let last = null;
const enter = (id) => {
  current = id;
  if (id && last !== id) {
    last = id;
    report(id, "running");
  }
};
const wrap = (callback) => {
  if (typeof callback !== "function") return callback;
  const owner = current;
  return function (...values) {
    const before = current;
    enter(owner);
    try {
      return callback.apply(this, values);
    } catch (error) {
      if (!owner) throw error;
      fail(byId.get(owner), error);
    } finally {
      current = before;
    }
  };
};
${WRAP_CALLBACKS}

// Where each module's files start, by its address without the query (as a stack shows it): a
// stack frame of one is named by the project file it came from.
const modules = new Map();
const address = (url) => url.replace(/[?#].*$/, "");
const idOf = (url) => {
  const found = /\\/preview-module\\/([0-9a-f]{16})\\.js$/.exec(address(url));
  return found ? found[1] : null;
};
const frame = (line) => {
  const at = /^(.*)@(.*):(\\d+):\\d+$/.exec(line);
  const sources = at && modules.get(address(at[2]));
  if (!sources) return line;
  let file = "";
  for (const [start, source] of sources) if (start <= Number(at[3])) file = source;
  return (at[1] || "(anonymous)") + (file ? " (" + file + ")" : "");
};
${DESCRIBE}
window.__vantoraPreview = {
  // The banner of every module: its top level is about to run.
  running(url) {
    const id = idOf(String(url));
    if (byId.has(id)) enter(id);
  },
};
addEventListener("error", (event) => {
  if (current && byId.has(current)) fail(byId.get(current), event.error || event.message);
});

// Each preview's own page, in a shadow root: its style sheets apply to it alone, the page's to
// none of it. What a sheet says of the document (html, body, :root) is said of the preview's
// own html and body; font faces, registered properties and imported sheets, which a shadow root
// cannot hold, are given to the page.
const BASE = new CSSStyleSheet();
BASE.replaceSync(${JSON.stringify(PREVIEW_SHADOW_STYLE)});
const sheets = new Map();
const pageRules = new Set();
// The project's global style sheets, one sheet for all the previews.
const GLOBAL_CSS = ${scriptJSON(assets.globalCss)};
const giveToPage = (text) => {
  if (pageRules.has(text)) return;
  pageRules.add(text);
  const style = document.createElement("style");
  style.textContent = text;
  document.head.append(style);
};
const ROOTS = /(^|[\\s,>+~(])(html|body|:root)(?=$|[\\s,>+~.#:\\[)])/g;
// A media query on the width alone is asked of the preview's own page instead (a container query
// on its html), so that a card shows the layout the component has at the card's width.
const WIDTH = "[(][^()]*(?<![\\\\w-])(?:min-|max-)?width(?![\\\\w-])[^()]*[)]";
const WIDTH_ONLY = new RegExp("^(?:(?:only\\\\s+)?(?:screen|all)\\\\s+and\\\\s+)?(" + WIDTH + "(?:\\\\s+and\\\\s+" + WIDTH + ")*)$", "i");
const rewrite = (parent) => {
  for (let index = 0; index < parent.cssRules.length; index += 1) {
    let rule = parent.cssRules[index];
    if (rule instanceof CSSFontFaceRule || (typeof CSSPropertyRule !== "undefined" && rule instanceof CSSPropertyRule)) {
      giveToPage(rule.cssText);
      parent.deleteRule(index);
      index -= 1;
      continue;
    }
    const width = rule instanceof CSSMediaRule && WIDTH_ONLY.exec(rule.media.mediaText.trim());
    if (width) {
      const text = rule.cssText;
      try {
        parent.insertRule("@container " + width[1] + " " + text.slice(text.indexOf("{")), index + 1);
        parent.deleteRule(index);
        rule = parent.cssRules[index];
      } catch {
        // Kept as the media query it was.
      }
    }
    if (rule instanceof CSSStyleRule && ROOTS.test(rule.selectorText)) {
      rule.selectorText = rule.selectorText.replace(ROOTS, (all, before, name) =>
        before + (name === "body" ? "[data-vantora-body]" : "[data-vantora-html]"));
    }
    ROOTS.lastIndex = 0;
    if (rule.cssRules) rewrite(rule);
  }
};
const sheetOf = (css) => {
  if (!css) return null;
  let sheet = sheets.get(css);
  if (sheet) return sheet;
  const text = css.replace(/@import\\s[^;]*;/g, (rule) => {
    giveToPage(rule);
    return "";
  });
  sheet = new CSSStyleSheet();
  try {
    sheet.replaceSync(text);
    rewrite(sheet);
  } catch {
    // A sheet the page cannot read: the preview is drawn without it.
  }
  sheets.set(css, sheet);
  return sheet;
};
const pageOf = (item) => {
  const host = item.querySelector(".preview");
  if (!host) return null;
  if (!host.shadowRoot) {
    const shadow = host.attachShadow({ mode: "open" });
    shadow.adoptedStyleSheets = [BASE];
    shadow.innerHTML = \`<div data-vantora-html><div data-vantora-body><div id="root"></div>
<section id="vantora-error" hidden><h1></h1><p></p><pre></pre></section></div></div>\`;
  }
  return host.shadowRoot;
};
const finish = (item, state) => {
  if (item.dataset.finished) return;
  item.dataset.finished = "1";
  mark(item, state);
  report(item.dataset.id, state);
};
const showFailure = (item, built, text) => {
  const page = pageOf(item);
  if (!page) return;
  const panel = page.getElementById("vantora-error");
  panel.querySelector("h1").textContent = item.querySelector("strong").textContent + " could not be " + (built ? "built" : "rendered");
  panel.querySelector("p").textContent = item.querySelector("code").textContent;
  panel.querySelector("pre").textContent = text;
  panel.hidden = false;
  page.getElementById("root").hidden = true;
};
// A preview fails once, whether before or after it rendered.
function fail(item, error) {
  if (!item || item.dataset.state === "render-error" || item.dataset.state === "build-error") return;
  showFailure(item, false, describe(error));
  item.dataset.finished = "1";
  mark(item, "render-error");
  report(item.dataset.id, "render-error");
}
const explain = (item, text) => {
  const reason = item.querySelector(".reason");
  reason.textContent = text;
  reason.hidden = false;
  const host = item.querySelector(".preview");
  if (host) host.remove();
};

// Mounting runs in slices of a few dozen milliseconds, so that the page keeps answering the app
// however many previews arrive together.
const mounts = [];
let draining = false;
const mountOne = ({ item, module }) => {
  const id = item.dataset.id;
  if (!item.isConnected || !item.querySelector(".preview") || shown.failed.has(id)) return;
  const about = module.vantora || {};
  if (typeof about.failed === "string") {
    showFailure(item, true, about.failed);
    finish(item, "build-error");
    return;
  }
  const page = pageOf(item);
  const sheet = sheetOf(about.css);
  page.adoptedStyleSheets = [BASE, globalSheet, sheet].filter(Boolean);
  enter(id);
  try {
    module.default(page.getElementById("root"), (error) => fail(item, error), () => {
      if (!item.dataset.finished) finish(item, "rendered");
    });
  } catch (error) {
    fail(item, error);
  } finally {
    current = null;
  }
};
const drain = () => {
  draining = false;
  const until = performance.now() + 30;
  while (mounts.length && performance.now() < until) mountOne(mounts.shift());
  if (mounts.length) {
    draining = true;
    own.setTimeout(drain, 0);
  }
};
let globalSheet = null;
const globalReady = GLOBAL_CSS ? fetch(GLOBAL_CSS).then((response) => (response.ok ? response.text() : "")).then(
  (text) => { globalSheet = sheetOf(text); }, () => {}) : Promise.resolve();
const start = (item) => {
  item.dataset.started = "1";
  const url = new URL(item.querySelector(".preview").dataset.src, location.href).href;
  Promise.all([import(url), globalReady]).then(
    ([module]) => {
      current = null;
      if (module.vantora && Array.isArray(module.vantora.sources)) modules.set(address(url), module.vantora.sources);
      mounts.push({ item, module });
      if (!draining) {
        draining = true;
        own.setTimeout(drain, 0);
      }
    },
    (error) => {
      current = null;
      fail(item, error);
    },
  );
};
const held = (item) => shown.alone.has(item.dataset.id) || (shown.only && !shown.only.has(item.dataset.id));
const place = (item) => {
  const cause = shown.failed.get(item.dataset.id);
  if (cause) {
    mark(item, "render-error");
    explain(item, reasons(shown.limit)[cause] || reasons(shown.limit).crash);
  } else if (!held(item) && !item.dataset.started) {
    start(item);
  }
};
for (const item of items) place(item);
window.addEventListener("hashchange", () => {
  const before = shown;
  shown = read();
  // A preview already on this page that is to be held back now: only a fresh page leaves it out.
  if (items.some((item) => item.dataset.started && !before.failed.has(item.dataset.id) && held(item))) {
    location.reload();
    return;
  }
  for (const item of items) if (!before.failed.has(item.dataset.id)) place(item);
});
})();
</script>
</body></html>`;
}

// The page around a preview in the catalogue (inside its card's shadow root).
const PREVIEW_SHADOW_STYLE = `:host { display: block; }
[data-vantora-html] { height: 100%; overflow: auto; container-type: inline-size; }
[data-vantora-body] { box-sizing: border-box; min-height: 100%; margin: 0; padding: 16px; font: 14px system-ui, sans-serif; background: white; color: #1d1d1f; }
[hidden] { display: none !important; }
#vantora-error { font: 13px system-ui, sans-serif; color: #5c1010; background: #fff1f0; border: 1px solid #f3b4ae; border-radius: 8px; padding: 12px 14px; }
#vantora-error h1 { font-size: 14px; font-weight: 600; margin: 0 0 4px; }
#vantora-error p { margin: 0 0 8px; color: #8a4b47; font: 12px ui-monospace, monospace; }
#vantora-error pre { margin: 0; white-space: pre-wrap; overflow-wrap: anywhere; font: 12px/1.45 ui-monospace, monospace; }`;

const PREVIEW_STYLE = `html, body { margin: 0; }
body { padding: 16px; font: 14px system-ui, sans-serif; background: white; color: #1d1d1f; }
#vantora-error { font: 13px system-ui, sans-serif; color: #5c1010; background: #fff1f0; border: 1px solid #f3b4ae; border-radius: 8px; padding: 12px 14px; }
#vantora-error h1 { font-size: 14px; font-weight: 600; margin: 0 0 4px; }
#vantora-error p { margin: 0 0 8px; color: #8a4b47; font: 12px ui-monospace, monospace; }
#vantora-error pre { margin: 0; white-space: pre-wrap; overflow-wrap: anywhere; font: 12px/1.45 ui-monospace, monospace; }`;

// JSON inside an inline script: no "<" that could end the script or open a comment.
const scriptJSON = (value) => JSON.stringify(value).replace(/</g, "\\u003c");

// Reports a failure in place of the component, and the outcome to the catalogue page around it.
function previewScript(component, sources, bundleLine) {
  return `(() => {
  const id = ${scriptJSON(component.id)};
  const name = ${scriptJSON(component.name)};
  const sources = ${scriptJSON(sources)};
  // A stack frame of the bundle, named by the project file it came from. The bundle is either
  // inside this page, from its line ${bundleLine} on, or the page's /preview.js.
  const frame = (line) => {
    const at = /^(.*)@.*\\/preview\\.(js|html)(?:\\?[^:]*)?:(\\d+):\\d+$/.exec(line);
    if (!at) return line;
    const inBundle = Number(at[3]) - (at[2] === "html" ? ${bundleLine} - 1 : 0);
    let file = "";
    for (const [start, source] of sources) if (start <= inBundle) file = source;
    return (at[1] || "(anonymous)") + (file ? " (" + file + ")" : "");
  };
  // The app's own channel, taken before any of the component's code runs; a message on it is
  // sent at once, so it arrives even when the code that follows never ends.
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantoraPreview;
  const report = (state) => {
    try {
      if (handler) handler.postMessage({ id, state });
    } catch {
      // No app to tell (a preview opened in a browser).
    }
  };
  let top = window;
  try {
    if (window.top.location.origin === location.origin) top = window.top;
  } catch {
    // Another origin above: only this frame's own turns are known.
  }
  const enter = () => {
    if (top.__vantoraRunning === id) return;
    top.__vantoraRunning = id;
    report("running");
  };
  const wrap = (callback) => (typeof callback !== "function" ? callback : function (...values) {
    enter();
    return callback.apply(this, values);
  });
  ${WRAP_CALLBACKS}
  const tell = (state) => {
    report(state);
    if (parent !== window) parent.postMessage({ vantoraPreview: { id, state } }, location.origin);
  };
  ${DESCRIBE}
  window.__vantoraPreview = {
    fail(error) {
      if (document.body.dataset.state === "render-error") return;
      document.body.dataset.state = "render-error";
      const panel = document.getElementById("vantora-error");
      panel.querySelector("h1").textContent = name + " could not be rendered";
      panel.querySelector("pre").textContent = describe(error);
      panel.hidden = false;
      document.getElementById("root").hidden = true;
      tell("render-error");
    },
    // The component's code starts: it is the one running (said again whenever one of its timers
    // or message handlers runs after another preview's code), so that the app knows which
    // preview it was when the page stops answering.
    running: enter,
    // Its module mounts the component in #root itself on this page.
    standalone: true,
    // The component is on the page (called from its first commit): reported at once, whether
    // or not the frame is in view.
    mounted() {
      if (document.body.dataset.state !== "rendering") return;
      document.body.dataset.state = "rendered";
      tell("rendered");
    },
  };
  addEventListener("error", (event) => window.__vantoraPreview.fail(event.error || event.message));
  addEventListener("unhandledrejection", (event) => window.__vantoraPreview.fail(event.reason));
  if (document.body.dataset.state === "build-error") tell("build-error");
})();`;
}

// Text that can stand inside an element of the HTML parser's raw text kinds (script, style):
// nothing that could end the element early or change how the parser reads it.
const rawTextSafe = (text, element) => !new RegExp(`</${element}|<!--`, "i").test(text);

// One component's page. Its bundle and style sheet are written into the page itself, so the
// page is one response and renders the component in the turn it is parsed; a bundle or style
// sheet that cannot stand inside the page is loaded from /preview.js or /preview.css instead.
function previewPage(component, projectId, built, assets) {
  const query = `id=${component.id}&amp;project=${encodeURIComponent(projectId)}`;
  const where = `${escapeHTML(component.source)}:${component.line}`;
  const failed = !built.ok;
  const style = !failed && built.css
    ? rawTextSafe(built.css, "style") ? `<style>${built.css}</style>` : `<link rel="stylesheet" href="/preview.css?${query}">`
    : "";
  const page = (bundleLine) => `<!doctype html>
<html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<title>${escapeHTML(component.name)}</title>
<style>${PREVIEW_STYLE}</style>
${!failed && assets.globalCss ? `<link rel="stylesheet" href="${escapeHTML(assets.globalCss)}">` : ""}
${style}
</head>
<body data-state="${failed ? "build-error" : "rendering"}">
<div id="root"${failed ? " hidden" : ""}></div>
<section id="vantora-error"${failed ? "" : " hidden"}>
<h1>${escapeHTML(component.name)} could not be ${failed ? "built" : "rendered"}</h1>
<p>${where}</p>
<pre>${failed ? escapeHTML(built.message) : ""}</pre>
</section>
<script>${previewScript(component, built.ok ? built.sources : [], bundleLine)}</script>
${!failed && built.library ? `<script src="/library.js?v=${built.library}&amp;project=${encodeURIComponent(projectId)}" onerror="__vantoraPreview.fail(new Error('The preview\\'s UI library script could not be loaded.'))"></script>` : ""}
`;
  if (failed) return `${page(0)}</body></html>`;
  if (!rawTextSafe(built.js, "script")) {
    return `${page(0)}<script type="module" src="/preview.js?${query}" onerror="__vantoraPreview.fail(new Error('The preview script could not be loaded.'))"></script>
</body></html>`;
  }
  // The bundle starts on the line after its script tag; the line count of what comes before
  // does not depend on the number written into it.
  const before = page(0);
  const tagLine = before.split("\n").length;
  return `${page(tagLine + 1)}<script type="module">
${built.js}</script>
</body></html>`;
}

const PUBLIC_TYPES = {
  ".png": "image/png", ".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".gif": "image/gif", ".webp": "image/webp",
  ".avif": "image/avif", ".svg": "image/svg+xml", ".ico": "image/x-icon", ".woff": "font/woff", ".woff2": "font/woff2",
  ".ttf": "font/ttf", ".otf": "font/otf", ".css": "text/css; charset=utf-8", ".json": "application/json",
  ".txt": "text/plain; charset=utf-8", ".mp4": "video/mp4", ".webm": "video/webm",
};

// A file of the project's public/ folder (what a component names by an absolute path such as
// "/logo.svg"), or null. Symbolic links that lead out of that folder are not followed.
function publicFile(root, pathname) {
  let decoded;
  try {
    decoded = decodeURIComponent(pathname);
  } catch {
    return null;
  }
  if (decoded.includes("\u0000")) return null;
  const folder = path.join(root, "public");
  try {
    const realFolder = fs.realpathSync(folder);
    const real = fs.realpathSync(path.join(folder, path.normalize(decoded)));
    if (!inside(realFolder, real) || real === realFolder || !fs.statSync(real).isFile()) return null;
    return real;
  } catch {
    return null;
  }
}

// Streams a public file: however large it is, only a chunk at a time is held in memory, and a
// client that stops reading stops the reading of the file.
function sendFile(request, response, file) {
  return new Promise((resolve) => {
    const stream = fs.createReadStream(file);
    stream.once("error", (error) => {
      if (!response.headersSent) {
        response.writeHead(404, { "Content-Type": "text/plain; charset=utf-8", "Cache-Control": "no-store" });
        response.end("Not found\n");
      } else {
        response.destroy(error);
      }
      resolve();
    });
    stream.once("open", (descriptor) => {
      let size = null;
      try {
        size = fs.fstatSync(descriptor).size;
      } catch {
        // Sent without a length.
      }
      response.writeHead(200, {
        "Content-Type": PUBLIC_TYPES[path.extname(file).toLowerCase()] || "application/octet-stream",
        "Cache-Control": "no-store",
        "X-Content-Type-Options": "nosniff",
        ...(size === null ? {} : { "Content-Length": size }),
      });
      if (request.method === "HEAD") {
        stream.destroy();
        response.end();
        resolve();
        return;
      }
      stream.pipe(response);
      response.once("close", () => {
        stream.destroy();
        resolve();
      });
    });
  });
}

// What the helper serves under its capability prefix (`/m/<cap>/`, random for each helper): the
// previews' modules, the shared global style sheet and what it names, the UI library bundle, and
// the project's own Vite server. A preview page in a sandboxed frame (an opaque origin, which a
// browser sends as `Origin: null`) may read them; no other origin may read anything of the
// helper's, and only a page the helper wrote knows the prefix.
const CAPABILITY = /^\/m\/([0-9a-f]{32})\/(.*)$/;

export function createCatalogue(rootArgument, nonce) {
  const root = path.resolve(rootArgument);
  const projectId = projectIdOf(root);
  let components = scan(root);
  const prefix = `/m/${randomBytes(16).toString("hex")}/`;
  const viteConfig = viteConfigOf(root);
  // Where the project has a Vite configuration its previews go through its own Vite; elsewhere the
  // bundler of these scripts builds them.
  const vite = viteConfig ? new VitePreviews(root, viteConfig, prefix, () => components) : null;
  const builds = vite ? null : new PreviewBuilds(root);
  if (vite) vite.start().catch(() => {});
  else builds.sharedLibrary(components);
  // The global style sheets and their fonts and pictures of the last few versions, by hash (a
  // page loaded before an edit still finds the one it names).
  const sheets = new Map(); // hash → css bytes
  const sheetAssets = new Map(); // name → {bytes, type}
  const globalStyles = async () => {
    const styles = vite ? await vite.globalCss() : await builds.globalStyles(`${prefix}global/`);
    if (styles.ok && !sheets.has(styles.hash)) {
      sheets.set(styles.hash, styles.css);
      while (sheets.size > 4) sheets.delete(sheets.keys().next().value);
      for (const [name, asset] of styles.assets || []) sheetAssets.set(name, asset);
    }
    return styles;
  };
  // One component's preview as the pages use it: {ok: true, js, css, sources, library} or
  // {ok: false, message}.
  const build = async (component) => {
    if (!vite) return builds.get(component);
    const built = await vite.preview(component);
    return built.ok ? { ok: true, js: built.js, css: "", sources: [], library: null } : built;
  };
  const moduleText = (built) => built.ok
    ? `${built.js}\nexport const vantora = ${JSON.stringify({ css: built.css, sources: built.sources })};\n`
    : `export const vantora = ${JSON.stringify({ failed: built.message })};\n`;
  // What a page of previews loads besides each preview's module (see docs/design/dev-server.md).
  const previewAssets = async () => {
    const styles = await globalStyles();
    const library = vite ? null : await builds.sharedLibrary(components);
    return {
      prefix,
      kind: vite ? "vite" : "esbuild",
      globalCss: styles.ok && styles.css.length ? `${prefix}global.css?v=${styles.hash}` : null,
      library: library ? `${prefix}library.js?v=${library}` : null,
      problem: styles.ok ? null : styles.message,
    };
  };
  const moduleUrl = (id) => `${prefix}preview/${id}.js`;
  // The global sheet is ready by the time the first page asks (Vite and Tailwind started).
  globalStyles().catch(() => {});
  let port = 0;
  const handle = async (request, response) => {
    const send = (status, type, body, headers = {}) => {
      response.writeHead(status, { "Content-Type": type, "Cache-Control": "no-store", "X-Content-Type-Options": "nosniff", ...headers });
      response.end(request.method === "HEAD" ? undefined : body);
    };
    if (request.headers.host !== `127.0.0.1:${port}`) return send(421, "text/plain; charset=utf-8", "Misdirected request\n");
    if (request.method !== "GET" && request.method !== "HEAD") return send(405, "text/plain; charset=utf-8", "Method not allowed\n");
    const url = new URL(request.url, `http://127.0.0.1:${port}`);
    const capability = CAPABILITY.exec(url.pathname);
    if (capability) {
      if (`/m/${capability[1]}/` !== prefix) return send(404, "text/plain; charset=utf-8", "Not found\n");
      const rest = capability[2];
      // Readable by the helper's own preview pages in sandboxed frames, whose origin is opaque.
      const shared = request.headers.origin === "null" ? { "Access-Control-Allow-Origin": "null", Vary: "Origin" } : { Vary: "Origin" };
      const kept = { "Cache-Control": "private, max-age=31536000, immutable", ...shared };
      const preview = /^preview\/([0-9a-f]{16})\.js$/.exec(rest);
      if (preview) {
        const component = components.find((c) => c.id === preview[1]);
        if (!component) return send(404, "text/plain; charset=utf-8", "No such component\n", shared);
        return send(200, "text/javascript; charset=utf-8", moduleText(await build(component)), shared);
      }
      if (rest === "global.css") {
        let css = sheets.get(url.searchParams.get("v"));
        if (!css) {
          const styles = await globalStyles();
          css = styles.ok && styles.hash === url.searchParams.get("v") ? styles.css : null;
        }
        if (!css) return send(404, "text/plain; charset=utf-8", "No such style sheet\n", shared);
        return send(200, "text/css; charset=utf-8", css, kept);
      }
      const asset = /^global\/([\w.-]+)$/.exec(rest);
      if (asset && sheetAssets.has(asset[1])) {
        const { bytes, type } = sheetAssets.get(asset[1]);
        return send(200, type, bytes, kept);
      }
      if (rest === "library.js" && builds) {
        const js = await builds.libraryScript(url.searchParams.get("v"));
        if (js === null) return send(404, "text/plain; charset=utf-8", "No such library bundle\n", shared);
        return send(200, "text/javascript; charset=utf-8", js, kept);
      }
      if (rest.startsWith("vite/") && vite) {
        // The project's own Vite answers (its base is this prefix's vite/).
        for (const [name, value] of Object.entries(shared)) response.setHeader(name, value);
        response.setHeader("X-Content-Type-Options", "nosniff");
        try {
          await vite.middleware(request, response, () => send(404, "text/plain; charset=utf-8", "Not found\n", shared));
        } catch (error) {
          if (!response.headersSent) send(502, "text/plain; charset=utf-8", `${error.message}\n`, shared);
        }
        return undefined;
      }
      return send(404, "text/plain; charset=utf-8", "Not found\n", shared);
    }
    if (url.pathname === "/catalog.json") {
      components = scan(root);
      const body = { protocol: PROTOCOL, root, projectId, components: components.map(({ id, name, source, line }) => ({ id, name, source, line })) };
      if (nonce) body.nonce = nonce;
      return send(200, "application/json", JSON.stringify(body));
    }
    if (url.pathname === "/") {
      // The page asks for every preview next: their builds start now, together.
      if (builds) builds.warm(components);
      const assets = await previewAssets();
      return send(200, "text/html; charset=utf-8", cataloguePage(projectId, components, assets));
    }
    if (url.pathname === "/library.js") {
      // The UI library every preview shares, named by its content: the web view keeps it.
      const js = builds && url.searchParams.get("project") === projectId ? await builds.libraryScript(url.searchParams.get("v")) : null;
      if (js === null) return send(404, "text/plain; charset=utf-8", "No such library bundle\n");
      response.writeHead(200, { "Content-Type": "text/javascript; charset=utf-8", "Cache-Control": "private, max-age=31536000, immutable",
        "X-Content-Type-Options": "nosniff" });
      return response.end(request.method === "HEAD" ? undefined : js);
    }
    const moduleId = /^\/preview-module\/([0-9a-f]{16})\.js$/.exec(url.pathname);
    if (moduleId) {
      // A preview of the catalogue page: the component's module (its default export mounts it),
      // what it needs of style, and where each of its files starts; or why it was not built.
      // Named by the component in its path, which is what a stack trace shows of it.
      const component = components.find((c) => c.id === moduleId[1]);
      if (!component || url.searchParams.get("project") !== projectId) return send(404, "text/plain; charset=utf-8", "No such component\n");
      return send(200, "text/javascript; charset=utf-8", moduleText(await build(component)));
    }
    if (url.pathname === "/preview.html" || url.pathname === "/preview.js" || url.pathname === "/preview.css") {
      const component = components.find((c) => c.id === url.searchParams.get("id"));
      if (!component || url.searchParams.get("project") !== projectId) return send(404, "text/plain; charset=utf-8", "No such component\n");
      const built = await build(component);
      if (url.pathname === "/preview.html")
        return send(200, "text/html; charset=utf-8", previewPage(component, projectId, built, await previewAssets()));
      if (url.pathname === "/preview.css") return send(200, "text/css; charset=utf-8", built.ok ? built.css : "");
      // The sources changed into a failing build between the page and its script.
      return send(200, "text/javascript; charset=utf-8",
        built.ok ? built.js : `window.__vantoraPreview.fail(new Error(${JSON.stringify(built.message)}));\n`);
    }
    const file = publicFile(root, url.pathname);
    if (file) return sendFile(request, response, file);
    return send(404, "text/plain; charset=utf-8", "Not found\n");
  };
  const server = http.createServer((request, response) => {
    handle(request, response).catch((error) => {
      if (!response.headersSent) response.writeHead(500, { "Content-Type": "text/plain; charset=utf-8" });
      response.end(`The catalogue helper failed: ${error.message}\n`);
    });
  });
  return {
    server,
    previewAssets,
    moduleUrl,
    // Stops the project's Vite server (its file watcher), if it runs.
    close: () => (vite ? vite.close() : Promise.resolve()),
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
  // The project's tooling (PostCSS plugins such as Tailwind) reads its settings relative to the
  // working folder, whatever folder the helper was started from.
  process.chdir(rootArgument);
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
