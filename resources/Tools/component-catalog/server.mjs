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
//   /               the catalogue page, which (posting `{componentCatalog: body}` to itself)
//                   reports the ids it shows ("catalogLoaded"); each card shows its preview in a
//                   sandboxed frame, and its "Add to canvas" button is what the app's own script
//                   in the page acts on when the user clicks it ("addComponent");
//   /preview.html   one component rendered (?id=…&project=…), or why it could not be built or
//                   rendered, in its place: a card's frame in the catalogue, or a frame added
//                   to the canvas;
//   /m/<cap>/…      what preview pages load, under a prefix random for each helper (see
//                   CAPABILITY): preview/<id>.js (a preview's module), global.css (the shared
//                   global sheet) and its files, library.js, and vite/… (the project's Vite);
//   /preview-module/<id>.js, /library.js   a module and the library for same-origin readers;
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
// About a screenful of cards: how many previews are built ahead of the page's asking.
const AHEAD = 24;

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

// The catalogue page. Each preview is a document of its own in a frame of its card: a sandboxed
// frame ("allow-scripts" alone), so its origin is opaque, not the catalogue's. Nothing a
// component does (a portal into its body, body overflow, a global listener, a dialog, print, a
// navigation of the top page, a message to its parent) reaches the catalogue page or another
// preview, and its viewport (vw/vh, every media query) is its card's. A frame is loaded as its
// card comes within a screen of the view, so the previews on screen are drawn first and the
// others as they are scrolled to. Adding to the canvas is the app's own: its isolated script in
// this page sees the user's click on "Add to canvas" (a trusted event) and asks for the frame;
// nothing this page or a preview posts adds one.
function cataloguePage(projectId, components) {
  const items = components
    .map((c) => {
      const query = `id=${c.id}&amp;project=${encodeURIComponent(projectId)}`;
      return `<li class="component" data-id="${c.id}" data-state="rendering">
  <div class="head"><strong>${escapeHTML(c.name)}</strong> <code>${escapeHTML(c.source)}:${c.line}</code>
  <span class="badge"></span>
  <button type="button" data-add="${c.id}" data-name="${escapeHTML(c.name)}" data-project="${escapeHTML(projectId)}" data-url="/preview.html?${query}">Add to canvas</button></div>
  <div class="preview" role="group" aria-label="${escapeHTML(c.name)}" data-src="/preview.html?${query}"></div>
  <p class="reason" hidden></p>
</li>`;
    })
    .join("\n");
  const ids = JSON.stringify(components.map((c) => c.id));
  const empty = components.length ? "" : `<p class="empty">No component candidates were found in this project.</p>`;
  return `<!doctype html>
<html><head><meta charset="utf-8"><title>Components</title>
<meta name="color-scheme" content="dark">
<style>
:root { color-scheme: dark; }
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
.preview { display: block; box-sizing: border-box; width: 100%; height: 180px; border: 0; border-radius: 8px; background: white; margin-top: 8px; color-scheme: light; }
iframe.pooled { position: absolute; margin: 0; }
img.still { display: block; position: relative; z-index: 1; box-sizing: border-box; width: 100%; height: 180px; margin-top: -180px; border-radius: 8px; pointer-events: none; }
iframe.pooled:not(.preview) { visibility: hidden; pointer-events: none; }
.reason { color: #ff8f8f; font-size: 12px; margin: 8px 0 0; }
.empty { color: #9a9a9a; }
</style></head>
<body>
${empty}<ul>
${items}
</ul>
<script>
(() => {
const projectId = ${JSON.stringify(projectId)};
// The app's bridge in the top frame hands on what this frame posts to itself under
// "componentCatalog" (and nothing an embedded frame posts).
window.postMessage({ componentCatalog: { projectId, action: "catalogLoaded", ids: ${ids} } }, location.origin);
const badges = { "build-error": "Build failed", "render-error": "Render failed" };
// A card the app loaded this page again over (a preview stopped the page's process) may show a
// still of what it last drew there (img.still, put in by the app's script): it stays until the
// card's preview has drawn again, or has failed.
const unstill = (item, now) => {
  const still = item.querySelector("img.still");
  if (!still) return;
  if (now) still.remove();
  else requestAnimationFrame(() => requestAnimationFrame(() => still.remove()));
};
const mark = (item, state) => {
  if (!state || item.dataset.state === state) return;
  item.dataset.state = state;
  if (STATES.has(state)) settled = performance.now();
  item.querySelector(".badge").textContent = badges[state] || "";
  if (STATES.has(state)) unstill(item, state !== "rendered");
};
// The previews share this page's web process, so one that loops forever stops them all. The app
// watches the process and judges which preview it was. The fragment says what it found:
// "watch" (the time limit in seconds), "alone" (previews held back from this page while the app
// renders them in a process of their own: they wait here as if still rendering), "failed"
// (id:cause, shown as failed and never loaded again) and, for such a process, "only" (the
// previews it renders, all loaded at once). A change of the fragment that only lets previews in
// or fails held ones is applied without a reload.
const reasons = (limit) => ({
  timeout: \`Render failed: it did not finish rendering within \${limit} s (it may loop forever), so its preview was stopped.\`,
  hang: "Render failed: it kept its page busy for more than 1 s (it may loop forever), so its preview was stopped.",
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
// A preview's report counts only from its own frame: the sender is the frame's window, which no
// other document can stand in for.
const byWindow = new Map();
const STATES = new Set(["rendered", "build-error", "render-error"]);
window.addEventListener("message", (event) => {
  const item = byWindow.get(event.source);
  const data = event.data;
  const warm = !item && warming.get(event.source);
  if (warm && data !== null && typeof data === "object" && data.vantoraPreview && data.vantoraPreview.state === "warm") {
    warm.ready = true;
    warm.frame.dataset.warm = "ready";
    soon();
    return;
  }
  if (!item || data === null || typeof data !== "object" || !data.vantoraPreview) return;
  const state = data.vantoraPreview.state;
  if (!STATES.has(state) || item.dataset.state === "build-error" || item.dataset.state === "render-error") return;
  if (state === "build-error" && item.dataset.state !== "rendering") return;
  mark(item, state);
  if (observer) soon();
});
const explain = (item, text) => {
  const reason = item.querySelector(".reason");
  reason.textContent = text;
  reason.hidden = false;
  unstill(item, true);
  const frame = item.querySelector(".preview");
  if (frame) {
    if (frame.contentWindow) byWindow.delete(frame.contentWindow);
    frame.remove();
  }
  const over = adopted.get(item);
  if (over) {
    adopted.delete(item);
    if (over.contentWindow) byWindow.delete(over.contentWindow);
    over.remove();
  }
};
const held = (item) => shown.alone.has(item.dataset.id) || (shown.only && !shown.only.has(item.dataset.id));
// A card's frame is made when it is first to be drawn: a frame is a document even before it
// loads anything, and hundreds of empty ones would cost the page as much as the previews.
const start = (item) => {
  const place = item.querySelector(".preview");
  if (!place || item.dataset.started || held(item) || shown.failed.has(item.dataset.id)) return;
  item.dataset.started = "1";
  if (adopt(item, place)) return;
  const frame = document.createElement("iframe");
  frame.className = "preview";
  frame.setAttribute("sandbox", "allow-scripts");
  frame.title = place.getAttribute("aria-label") || "";
  frame.dataset.src = place.dataset.src;
  frame.dataset.id = item.dataset.id;
  place.replaceWith(frame);
  byWindow.set(frame.contentWindow, item);
  // Its page comes at once, before its component is built (see the helper's preview.html).
  frame.src = frame.dataset.src + "&wait=0";
  if (observer) {
    observer.unobserve(place);
    observer.observe(frame);
  }
};
// Warm documents: while the page is idle and cards remain without a frame, it keeps up to a
// screenful of warm preview pages (see the helper's warmPage()): sandboxed frames like a card's,
// hidden, that have run the UI library and loaded the global sheet and wait for a component. A
// card that comes on screen takes one instead of a new frame and draws at once. A frame moved in
// the document would load again, so a warm frame stays where it was made and is laid over its
// card's place (absolutely, kept there as the cards' layout changes).
const warmAddress = "/preview.html?project=" + encodeURIComponent(projectId) + "&warm=1";
const warming = new Map(); // window → {frame, ready}
const adopted = new Map(); // item → the warm frame laid over its place
let poolSize = 0; // a screenful of cards (0: not known yet)
const WARMING_AT_ONCE = 2;
const layOver = (item, frame) => {
  const place = item.querySelector(".preview");
  if (!place) return;
  const r = place.getBoundingClientRect();
  frame.style.left = (r.left + scrollX) + "px";
  frame.style.top = (r.top + scrollY) + "px";
  frame.style.width = r.width + "px";
  frame.style.height = r.height + "px";
};
const relayer = new ResizeObserver(() => {
  for (const [item, frame] of adopted) layOver(item, frame);
});
const adopt = (item, place) => {
  let entry = null;
  for (const candidate of warming.values()) {
    if (candidate.ready) {
      entry = candidate;
      break;
    }
  }
  if (!entry) return false;
  const frame = entry.frame;
  const win = frame.contentWindow;
  warming.delete(win);
  if (!adopted.size) {
    relayer.observe(document.body);
    for (const other of items) relayer.observe(other);
  }
  adopted.set(item, frame);
  byWindow.set(win, item);
  frame.title = place.getAttribute("aria-label") || "";
  frame.dataset.src = place.dataset.src;
  frame.dataset.id = item.dataset.id;
  frame.removeAttribute("aria-hidden");
  frame.removeAttribute("tabindex");
  layOver(item, frame);
  frame.classList.add("preview");
  win.postMessage({ vantoraMount: { id: item.dataset.id, name: item.querySelector("strong").textContent,
    where: item.querySelector("code").textContent } }, "*");
  return true;
};
const warmMore = () => {
  if (shown.only || !poolSize) return;
  const left = items.filter((item) => !item.dataset.started && !held(item) && !shown.failed.has(item.dataset.id)).length;
  // No more warm pages than cards left without a frame.
  for (const [win, entry] of warming) {
    if (warming.size <= left) break;
    warming.delete(win);
    entry.frame.remove();
  }
  let unready = 0;
  for (const entry of warming.values()) unready += !entry.ready;
  const place = items.map((item) => item.querySelector(".preview")).find(Boolean);
  while (warming.size < Math.min(poolSize, left) && unready < WARMING_AT_ONCE && place) {
    const r = place.getBoundingClientRect();
    const frame = document.createElement("iframe");
    frame.className = "pooled";
    frame.setAttribute("sandbox", "allow-scripts");
    frame.setAttribute("aria-hidden", "true");
    frame.tabIndex = -1;
    frame.style.left = "0px";
    frame.style.top = "0px";
    frame.style.width = r.width + "px";
    frame.style.height = r.height + "px";
    document.body.append(frame);
    warming.set(frame.contentWindow, { frame, ready: false });
    frame.src = warmAddress;
    unready += 1;
  }
};
// Frames load as their cards come within a screen of the view (all at once where the app checks
// a few previews in a view of its own). The cards on screen come first: while the view scrolls,
// only those that stay on screen for a moment get theirs (a jump to the end passes every card on
// the way), and the screen ahead waits until the view rests and the previews on screen have
// drawn (or had their time), so its documents do not share the machine with them.
const near = new Map(); // item → since when it has been in view (0: only near)
let scrolled = -1; // when the view last scrolled (-1: not since the page loaded)
let pending = 0;
const DWELL = 60;
const REST = 150;
const FIRST = 3000; // how long the previews on screen go first without one of them drawing
let startedOnScreen = 0; // when a card on screen last got its frame
let settled = 0; // when a preview last drew or failed
const onScreen = (item) => {
  const r = item.getBoundingClientRect();
  return r.bottom > 0 && r.top < innerHeight && r.right > 0 && r.left < innerWidth;
};
// A card whose frame is still loading when the view has left it (it is neither on screen nor
// within a screen of it) gives its frame up once cards on screen get theirs: its document would
// take turns with theirs on the page's one main thread. It gets a new frame when it comes near
// again. (A jump to a far place so does not wait for the screens it left, the screen ahead of End
// included.) Cards that have drawn keep their frames.
const recall = (item) => {
  const over = adopted.get(item);
  if (over) {
    adopted.delete(item);
    if (over.contentWindow) byWindow.delete(over.contentWindow);
    over.remove();
  } else {
    const frame = item.querySelector("iframe.preview");
    if (!frame) return;
    const place = document.createElement("div");
    place.className = "preview";
    place.setAttribute("role", "group");
    place.setAttribute("aria-label", frame.title);
    place.dataset.src = frame.dataset.src;
    if (frame.contentWindow) byWindow.delete(frame.contentWindow);
    if (observer) observer.unobserve(frame);
    frame.replaceWith(place);
    if (observer) observer.observe(place);
  }
  delete item.dataset.started;
};
const far = (item) => {
  const r = item.getBoundingClientRect();
  return r.bottom <= -innerHeight || r.top >= 2 * innerHeight;
};
const recallFar = () => {
  for (const item of items) if (item.dataset.started && item.dataset.state === "rendering" && far(item)) recall(item);
};
const sweep = () => {
  pending = 0;
  const now = performance.now();
  const resting = scrolled < 0 || now - scrolled >= REST;
  let waiting = false;
  const ahead = [];
  let started = false;
  for (const [item, since] of near) {
    if (item.dataset.started) continue;
    const seen = onScreen(item) ? since || now : 0;
    near.set(item, seen);
    if (seen && (resting || now - seen >= DWELL)) {
      start(item);
      startedOnScreen = now;
      started = true;
    } else {
      ahead.push(item);
    }
  }
  if (started && scrolled >= 0) recallFar();
  // The screen ahead waits while the previews on screen draw, one after another; if none of them
  // has drawn for a while (one may never finish), it waits no longer.
  const drawing = items.some((item) => item.dataset.started && item.dataset.state === "rendering" && onScreen(item));
  if (resting && (!drawing || now - Math.max(startedOnScreen, settled) >= FIRST)) ahead.forEach(start);
  else waiting = ahead.length > 0;
  if (!poolSize) poolSize = Math.max(4, Math.min(24, items.filter(onScreen).length));
  // Warm documents once the view rests and the previews on screen have drawn, alongside those of
  // the screen ahead (two at a time): a jump to a far place (End, Home) then finds them made.
  if (resting && !drawing) warmMore();
  if (waiting) pending = setTimeout(sweep, DWELL / 2);
};
// End and Home: the view goes to the end or the top at once (not with the web view's scroll
// animation, which takes up to most of a second on a busy machine while the cards passed on the
// way are of no use), and the cards there get their frames on the key press (those nearest that
// end of the page first: they are whole in view there).
addEventListener("keydown", (event) => {
  if ((event.key !== "End" && event.key !== "Home") || event.altKey || event.metaKey || event.shiftKey || event.defaultPrevented) return;
  if (event.target instanceof Element && event.target.closest("input, textarea, select, [contenteditable]")) return;
  const end = event.key === "End";
  const top = end ? Math.max(0, document.documentElement.scrollHeight - innerHeight) : 0;
  for (const item of end ? [...items].reverse() : items) {
    if (item.dataset.started) continue;
    const r = item.getBoundingClientRect();
    if (r.top + scrollY < top + innerHeight && r.bottom + scrollY > top && r.right > 0 && r.left < innerWidth) {
      start(item);
      startedOnScreen = performance.now();
    }
  }
  event.preventDefault();
  scrollTo({ top, behavior: "instant" });
  recallFar();
});
const soon = () => {
  if (!pending) pending = setTimeout(sweep, 0);
};
addEventListener("scroll", () => {
  scrolled = performance.now();
  soon();
}, { passive: true });
const observer = shown.only ? null : new IntersectionObserver((entries) => {
  for (const entry of entries) {
    const item = entry.target.closest("li.component");
    if (entry.isIntersecting) {
      if (!near.has(item)) near.set(item, 0);
    } else {
      near.delete(item);
    }
  }
  if (scrolled < 0) sweep();
  else soon();
}, { rootMargin: "100% 0px 100% 0px" });
const place = (item) => {
  const cause = shown.failed.get(item.dataset.id);
  if (cause) {
    mark(item, "render-error");
    explain(item, reasons(shown.limit)[cause] || reasons(shown.limit).crash);
  } else if (!observer || near.has(item)) {
    start(item);
  }
};
for (const item of items) {
  const frame = item.querySelector(".preview");
  if (observer && frame) observer.observe(frame);
  place(item);
}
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

const PREVIEW_STYLE = `:root { color-scheme: light; }
html, body { margin: 0; }
body { padding: 16px; font: 14px system-ui, sans-serif; background: white; color: #1d1d1f; }
#vantora-error { font: 13px system-ui, sans-serif; color: #5c1010; background: #fff1f0; border: 1px solid #f3b4ae; border-radius: 8px; padding: 12px 14px; }
#vantora-error h1 { font-size: 14px; font-weight: 600; margin: 0 0 4px; }
#vantora-error p { margin: 0 0 8px; color: #8a4b47; font: 12px ui-monospace, monospace; }
#vantora-error pre { margin: 0; white-space: pre-wrap; overflow-wrap: anywhere; font: 12px/1.45 ui-monospace, monospace; }`;

// JSON inside an inline script: no "<" that could end the script or open a comment.
const scriptJSON = (value) => JSON.stringify(value).replace(/</g, "\\u003c");

// The interfaces whose prototypes have event handler properties (`on…`) in WebKitGTK, besides
// the window's own: the preview script wraps those handlers. Looking each up by name costs a few
// milliseconds a page; finding them by walking every constructor of the window cost 20–100 ms (it
// makes all 700 of them), on the one thread every preview of the catalogue page shares. The
// Library's window tests check this list against such a walk in the engine the app runs on.
export const HANDLER_INTERFACES = [
  "Document", "Element", "HTMLElement", "HTMLBodyElement", "HTMLFrameSetElement", "SVGElement", "MathMLElement",
  "ShadowRoot", "AbortSignal", "Animation", "FontFaceSet", "MediaQueryList", "MessagePort", "BroadcastChannel",
  "Performance", "VisualViewport", "Worker", "SharedWorker", "ServiceWorker", "ServiceWorkerContainer",
  "ServiceWorkerRegistration", "XMLHttpRequest", "XMLHttpRequestEventTarget", "EventSource", "WebSocket", "FileReader",
  "CookieStore", "IDBDatabase", "IDBOpenDBRequest", "IDBRequest", "IDBTransaction", "Notification", "PermissionStatus",
  "WakeLockSentinel", "MediaDevices", "MediaStream", "MediaStreamTrack", "MediaRecorder", "MediaSource",
  "ManagedMediaSource", "SourceBuffer", "ManagedSourceBuffer", "SourceBufferList", "AudioTrackList", "VideoTrackList",
  "TextTrack", "TextTrackCue", "TextTrackList", "SpeechSynthesis", "SpeechSynthesisUtterance", "BaseAudioContext",
  "OfflineAudioContext", "AudioScheduledSourceNode", "AudioWorkletNode", "ScriptProcessorNode", "AudioDecoder",
  "AudioEncoder", "VideoDecoder", "VideoEncoder",
];

// The preview page's own script, before any of the component's code: it reports how the preview
// goes and shows a failure in the component's place.
//
// Reports: to the catalogue page around it (a message to its parent, which knows the frame by
// the message's source) and to the app, as a "vantora-preview" event of this window that the
// app's isolated script in this frame hands on with this frame's own address (so a preview can
// speak only for itself). "running" is said once in every task in which the preview's code runs
// (its module, its timers, animation frames, microtasks, promise callbacks, event listeners and
// handlers, observers, and what an \`await\` of a response, body, picture or font goes on with),
// so that the app knows whose code ran last when the page stops answering.
function previewScript(component) {
  return `(() => {
  let name = ${scriptJSON(component ? component.name : "")};
  const replaceState = History.prototype.replaceState;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Report = CustomEvent;
  const report = (state) => {
    try {
      dispatch.call(window, new Report("vantora-preview", { detail: state }));
    } catch {
      // Nothing to tell.
    }
  };
  const queue = window.queueMicrotask.bind(window);
  let said = false;
  const enter = () => {
    if (said) return;
    said = true;
    report("running");
    queue(() => { said = false; });
  };
  const wrap = (callback) => (typeof callback !== "function" ? callback : function (...values) {
    enter();
    return callback.apply(this, values);
  });
  for (const timer of ["setTimeout", "setInterval", "requestAnimationFrame", "queueMicrotask"]) {
    const original = window[timer];
    if (typeof original === "function") window[timer] = (callback, ...rest) => original.call(window, wrap(callback), ...rest);
  }
  const then = Promise.prototype.then;
  Promise.prototype.then = function (resolved, rejected) { return then.call(this, wrap(resolved), wrap(rejected)); };
  // Event listeners and handlers, wrapped as they are registered (the same wrapper for the same
  // listener, so removing it works): a listener runs only for this document's own events, so
  // when one runs it is this preview's code.
  const wrappers = new WeakMap();
  const originals = new WeakMap();
  const listener = (callback) => {
    if (callback === null || (typeof callback !== "function" && typeof callback !== "object")) return callback;
    let wrapper = wrappers.get(callback);
    if (!wrapper) {
      wrapper = typeof callback === "function" ? wrap(callback) : function (event) {
        enter();
        const handle = callback.handleEvent;
        return typeof handle === "function" ? handle.call(callback, event) : undefined;
      };
      wrappers.set(callback, wrapper);
      originals.set(wrapper, callback);
    }
    return wrapper;
  };
  const add = EventTarget.prototype.addEventListener;
  const remove = EventTarget.prototype.removeEventListener;
  EventTarget.prototype.addEventListener = function (type, callback, options) {
    return add.call(this, type, listener(callback), options);
  };
  EventTarget.prototype.removeEventListener = function (type, callback, options) {
    return remove.call(this, type, (callback && wrappers.get(callback)) || callback, options);
  };
  const handlers = (target) => {
    for (const key of Object.getOwnPropertyNames(target)) {
      if (!key.startsWith("on")) continue;
      const property = Object.getOwnPropertyDescriptor(target, key);
      if (!property || !property.set || !property.get || !property.configurable) continue;
      Object.defineProperty(target, key, {
        ...property,
        get() { const value = property.get.call(this); return originals.get(value) || value; },
        set(callback) { property.set.call(this, typeof callback === "function" ? listener(callback) : callback); },
      });
    }
  };
  handlers(window);
  for (const key of ${JSON.stringify(HANDLER_INTERFACES)}) {
    const type = window[key];
    if (typeof type === "function" && type.prototype) handlers(type.prototype);
  }
  // Observers' callbacks.
  for (const name of ["MutationObserver", "ResizeObserver", "IntersectionObserver", "PerformanceObserver", "ReportingObserver"]) {
    const Original = window[name];
    if (typeof Original !== "function") continue;
    const Wrapped = function (callback, ...rest) {
      if (!new.target) return Original(callback, ...rest);
      return Reflect.construct(Original, [wrap(callback), ...rest], new.target === Wrapped ? Original : new.target);
    };
    Wrapped.prototype = Original.prototype;
    Object.setPrototypeOf(Wrapped, Original);
    Object.defineProperty(window, name, { value: Wrapped, writable: true, configurable: true, enumerable: false });
  }
  if (typeof window.requestIdleCallback === "function") {
    const idle = window.requestIdleCallback;
    window.requestIdleCallback = (callback, ...rest) => idle.call(window, wrap(callback), ...rest);
  }
  // An \`await\` goes on without calling then(): what the page itself settles (a response, its
  // body, a decoded picture, loaded fonts) settles through a callback of ours first, in the same
  // task as the code that awaited it.
  const settled = (promise) => promise instanceof Promise
    ? new Promise((resolve, reject) => then.call(promise, (value) => { enter(); resolve(value); }, (error) => { enter(); reject(error); }))
    : promise;
  const resuming = (target, key) => {
    const original = target && target[key];
    if (typeof original !== "function") return;
    target[key] = function (...values) { return settled(original.apply(this, values)); };
  };
  resuming(window, "fetch");
  resuming(window, "createImageBitmap");
  for (const key of ["json", "text", "arrayBuffer", "blob", "formData"]) resuming(window.Response && Response.prototype, key);
  for (const key of ["text", "arrayBuffer"]) resuming(window.Blob && Blob.prototype, key);
  resuming(window.HTMLImageElement && HTMLImageElement.prototype, "decode");
  resuming(window.FontFace && FontFace.prototype, "load");
  resuming(window.FontFaceSet && FontFaceSet.prototype, "load");
  const post = window.postMessage.bind(parent);
  const tell = (state) => {
    report(state);
    if (parent !== window) post({ vantoraPreview: { state } }, "*");
  };
  // A stack frame of the component's module, named by the project file it came from.
  let sources = [];
  const frame = (line) => {
    const at = /^(.*)@(.*):(\\d+):\\d+$/.exec(line);
    if (!at || !/\\/preview(?:-module)?\\/[0-9a-f]{16}\\.js(?:[?#].*)?$/.test(at[2])) return line;
    let file = "";
    for (const [start, source] of sources) if (start <= Number(at[3])) file = source;
    return (at[1] || "(anonymous)") + (file ? " (" + file + ")" : "");
  };
  const describe = (error) => {
    if (!(error instanceof Error)) return String(error);
    const stack = String(error.stack || "").split("\\n").filter(Boolean).slice(0, 6).map(frame).join("\\n");
    return error.name + ": " + error.message + (stack ? "\\n\\n" + stack : "");
  };
  const show = (built, text) => {
    const panel = document.getElementById("vantora-error");
    panel.querySelector("h1").textContent = name + " could not be " + (built ? "built" : "rendered");
    panel.querySelector("pre").textContent = text;
    panel.hidden = false;
    document.getElementById("root").hidden = true;
  };
  window.__vantoraPreview = {
    fail(error) {
      const state = document.body.dataset.state;
      if (state === "render-error" || state === "build-error") return;
      document.body.dataset.state = "render-error";
      show(false, describe(error));
      tell("render-error");
    },
    buildFailed(message) {
      if (document.body.dataset.state !== "rendering") return;
      document.body.dataset.state = "build-error";
      show(true, message);
      tell("build-error");
    },
    running: enter,
    // The page was written with its state (a build that failed): said as it is.
    told(state) {
      tell(state);
    },
    sources(list) {
      if (Array.isArray(list)) sources = list;
    },
    // A warm page (see warmPage()) is ready for a component: its UI library and global sheet are in.
    warm() {
      if (document.body.dataset.state === "warm" && parent !== window) post({ vantoraPreview: { state: "warm" } }, "*");
    },
    // A warm page becomes the preview of component \`id\`: its address becomes that preview's
    // page's (the app knows a frame by its address, taken at its first report after this), before
    // any of the component's code runs.
    adopt(id, project, title, where) {
      if (document.body.dataset.state !== "warm") return false;
      replaceState.call(history, null, "", "?id=" + id + "&project=" + encodeURIComponent(project));
      name = title;
      document.title = title;
      document.querySelector("#vantora-error p").textContent = where;
      document.body.dataset.state = "rendering";
      report("running");
      return true;
    },
    // The component is on the page (its first commit): reported at once, in view or not.
    mounted() {
      if (document.body.dataset.state !== "rendering") return;
      document.body.dataset.state = "rendered";
      tell("rendered");
    },
  };
  addEventListener("error", (event) => window.__vantoraPreview.fail(event.error || event.message));
  addEventListener("unhandledrejection", (event) => window.__vantoraPreview.fail(event.reason));
  // The project's page is light, whatever the app's theme: a query on the colour scheme answers
  // "light", in the style sheets (rewritten as they arrive) and in matchMedia.
  const light = (text) => text
    .replace(/\\(\\s*prefers-color-scheme\\s*:\\s*dark\\s*\\)/gi, "(max-width: 0px) and (min-width: 1px)")
    .replace(/\\(\\s*prefers-color-scheme\\s*:\\s*light\\s*\\)/gi, "(min-width: 0px)");
  const matchMedia = window.matchMedia;
  window.matchMedia = function (query) { return matchMedia.call(window, light(String(query))); };
  const seen = new WeakSet();
  const lighten = (rules) => {
    for (const rule of rules) {
      if (rule.media && /prefers-color-scheme/i.test(rule.media.mediaText)) rule.media.mediaText = light(rule.media.mediaText);
      if (rule.styleSheet) sheet(rule.styleSheet);
      if (rule.cssRules) lighten(rule.cssRules);
    }
  };
  const sheet = (styleSheet) => {
    if (!styleSheet || seen.has(styleSheet)) return;
    try {
      lighten(styleSheet.cssRules);
      seen.add(styleSheet);
    } catch {
      // Not readable yet (still loading) or not at all.
    }
  };
  const sheets = () => {
    for (const styleSheet of document.styleSheets) sheet(styleSheet);
  };
  new MutationObserver(sheets).observe(document.documentElement, { childList: true, subtree: true, characterData: true });
  addEventListener("load", sheets, true);
})();`;
}

// Mounts the component's module into #root, or shows why it was not built. `moduleUrl`: a
// script expression. The UI library's modules (`shared`, a script expression) run first, so a
// page runs them while its component's module may still be building.
function mountScript(moduleUrl, shared = "[]") {
  return `const preview = window.__vantoraPreview;
Promise.all(${shared}.map((url) => import(url).catch(() => {}))).then(() => import(${moduleUrl})).then((module) => {
  const about = module.vantora || {};
  if (typeof about.failed === "string") {
    preview.buildFailed(about.failed);
    return;
  }
  preview.sources(about.sources);
  if (about.css) {
    const style = document.createElement("style");
    style.textContent = about.css;
    document.head.append(style);
  }
  preview.running();
  module.default(document.getElementById("root"), (error) => preview.fail(error), () => preview.mounted());
}).catch((error) => preview.fail(error));`;
}

// One component's page: what a frame of the Library's catalogue shows in a card, and what a frame
// added to the canvas shows. It loads the project's global style sheets and the UI library, then
// imports the component's module and mounts it.
function previewPage(component, assets, moduleUrl, failed = null, shared = []) {
  const where = `${escapeHTML(component.source)}:${component.line}`;
  const problem = assets.problem
    ? `<p class="vantora-problem">${escapeHTML(assets.problem)}</p>` : "";
  return `<!doctype html>
<html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light">
<title>${escapeHTML(component.name)}</title>
<style>${PREVIEW_STYLE}</style>
${assets.globalCss ? `<link rel="stylesheet" crossorigin href="${escapeHTML(assets.globalCss)}">` : ""}
${failed === null ? (assets.modules || []).map((url) => `<link rel="modulepreload" href="${escapeHTML(url)}">`).join("\n") : ""}
</head>
<body data-state="${failed === null ? "rendering" : "build-error"}">
${problem}<div id="root"${failed === null ? "" : " hidden"}></div>
<section id="vantora-error"${failed === null ? " hidden" : ""}>
<h1>${failed === null ? "" : `${escapeHTML(component.name)} could not be built`}</h1>
<p>${where}</p>
<pre>${failed === null ? "" : escapeHTML(failed)}</pre>
</section>
<script>${previewScript(component)}</script>
${failed !== null ? `<script>__vantoraPreview.told("build-error");</script>` : `${assets.library ? `<script src="${escapeHTML(assets.library)}" onerror="__vantoraPreview.fail(new Error('The preview\\'s UI library script could not be loaded.'))"></script>` : ""}
<script type="module">
${mountScript(scriptJSON(moduleUrl), scriptJSON(shared))}
</script>`}
</body></html>`;
}

// A warm page: a preview page for no component yet, which the catalogue page makes while it is
// idle. It loads the global sheet and runs the UI library (the development build's evaluation is
// most of a preview's first drawing), says "warm" to its parent, and waits: the first
// `{vantoraMount: {id, name, where}}` its parent (the catalogue page, and only it) posts makes it
// that component's preview page (adopt(): its address becomes /preview.html?id=…), which then
// imports the component's module and mounts it as previewPage() does. Its path is that of a
// preview page because a sandboxed document may change only the query of its address.
function warmPage(projectId, assets) {
  return `<!doctype html>
<html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="color-scheme" content="light">
<title></title>
<style>${PREVIEW_STYLE}</style>
${assets.globalCss ? `<link rel="stylesheet" crossorigin href="${escapeHTML(assets.globalCss)}">` : ""}
${(assets.modules || []).map((url) => `<link rel="modulepreload" href="${escapeHTML(url)}">`).join("\n")}
</head>
<body data-state="warm">
${assets.problem ? `<p class="vantora-problem">${escapeHTML(assets.problem)}</p>` : ""}<div id="root"></div>
<section id="vantora-error" hidden>
<h1></h1>
<p></p>
<pre></pre>
</section>
<script>${previewScript(null)}</script>
${assets.library ? `<script src="${escapeHTML(assets.library)}"></script>` : ""}
<script type="module">
const shared = ${scriptJSON(assets.modules || [])};
const project = ${scriptJSON(projectId)};
const prefix = ${scriptJSON(assets.prefix)};
const warm = window.__vantoraPreview;
const source = parent;
addEventListener("message", (event) => {
  const order = event.source === source && event.data !== null && typeof event.data === "object" ? event.data.vantoraMount : null;
  if (!order || typeof order.id !== "string" || !/^[0-9a-f]{16}$/.test(order.id)) return;
  if (!warm.adopt(order.id, project, String(order.name || ""), String(order.where || ""))) return;
  {
${mountScript('prefix + "preview/" + order.id + ".js"')}
  }
});
Promise.all(shared.map((url) => import(url))).catch(() => {}).then(() => warm.warm());
</script>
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
  // The UI library's script (React as one classic script every preview page runs) comes from the
  // same builds either way.
  const libraries = new PreviewBuilds(root);
  const vite = viteConfig ? new VitePreviews(root, viteConfig, prefix, () => components, (name) => libraries.library(name)) : null;
  const builds = vite ? null : libraries;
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
    const [styles, script] = await Promise.all([globalStyles(), vite ? vite.sharedLibrary() : null]);
    const library = vite ? script && script.hash : await builds.sharedLibrary(components);
    const problems = [styles.ok ? null : styles.message, script && script.problem].filter(Boolean);
    return {
      prefix,
      kind: vite ? "vite" : "esbuild",
      globalCss: styles.ok && styles.css.length ? `${prefix}global.css?v=${styles.hash}` : null,
      library: library ? `${prefix}library.js?v=${library}` : null,
      modules: vite ? await vite.sharedModuleUrls() : [],
      problem: problems.length ? problems.join("\n") : null,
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
      if (rest === "library.js") {
        const js = await libraries.libraryScript(url.searchParams.get("v"));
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
      // The page asks for the previews in view next (its first cards): their builds start now,
      // together; the others are built as their cards come near the view. Through Vite, about a
      // screenful first, a few at a time in order (the helper's one thread transforms them turn
      // by turn, so the cards on screen would wait for the screen ahead too), then End's screen
      // and the others one by one while no page waits for the helper (VitePreviews.warm()).
      // The global sheet comes first: every preview page waits for it (it names the sheet's
      // version), while the previews' modules are asked for only after their pages ran.
      if (builds) builds.warm(components.slice(0, AHEAD * 2));
      if (vite) {
        const list = components;
        globalStyles().catch(() => {}).finally(() => vite.warm(list, AHEAD, () => waiting === 0));
      }
      return send(200, "text/html; charset=utf-8", cataloguePage(projectId, components));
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
      // A component's module, same-origin readers only (the address a stack trace shows).
      const component = components.find((c) => c.id === moduleId[1]);
      if (!component || url.searchParams.get("project") !== projectId) return send(404, "text/plain; charset=utf-8", "No such component\n");
      return send(200, "text/javascript; charset=utf-8", moduleText(await build(component)));
    }
    if (url.pathname === "/preview.js" || url.pathname === "/preview.css") {
      // A component's bundle and style sheet by themselves (same-origin readers).
      const component = components.find((c) => c.id === url.searchParams.get("id"));
      if (!component || url.searchParams.get("project") !== projectId) return send(404, "text/plain; charset=utf-8", "No such component\n");
      const built = await build(component);
      if (url.pathname === "/preview.css") return send(200, "text/css; charset=utf-8", built.ok ? built.css : "");
      return send(200, "text/javascript; charset=utf-8",
        built.ok ? built.js : `window.__vantoraPreview.fail(new Error(${JSON.stringify(built.message)}));\n`);
    }
    if (url.pathname === "/preview.html" && url.searchParams.get("warm") === "1" && !url.searchParams.has("id")) {
      if (url.searchParams.get("project") !== projectId) return send(404, "text/plain; charset=utf-8", "No such project\n");
      return send(200, "text/html; charset=utf-8", warmPage(projectId, await previewAssets()));
    }
    if (url.pathname === "/preview.html") {
      const component = components.find((c) => c.id === url.searchParams.get("id"));
      if (!component || url.searchParams.get("project") !== projectId) return send(404, "text/plain; charset=utf-8", "No such component\n");
      // A component that does not build says so in its page at once. The catalogue's own frames
      // (`wait=0`) take the page at once while the build still runs: the document reads the
      // global sheet and runs the UI library meanwhile, and its module (which waits for the
      // build) says how the build went.
      const building = build(component).catch((error) => ({ ok: false, message: String(error && error.message) }));
      const built = url.searchParams.get("wait") === "0"
        ? await Promise.race([building, new Promise((resolve) => setImmediate(() => resolve(null)))])
        : await building;
      // The cards after it are the next to come into view.
      if (builds) {
        const index = components.indexOf(component);
        builds.warm(components.slice(index + 1, index + 1 + AHEAD));
      }
      // Its document preloads its module and what that imports (its own files and the UI
      // library) while it reads the page.
      const assets = await previewAssets();
      const shared = assets.modules;
      if (vite && (!built || built.ok)) {
        const own = built ? [...built.js.matchAll(/^import\s+(?:[\w*{}\s,$]+\s+from\s+)?"([^"]+)";?$/gm)].map((m) => m[1]).filter((url) => url.startsWith(prefix)) : [];
        assets.modules = [...new Set([moduleUrl(component.id), ...own, ...shared])];
      }
      return send(200, "text/html; charset=utf-8",
        previewPage(component, assets, moduleUrl(component.id), !built || built.ok ? null : built.message, shared));
    }
    const file = publicFile(root, url.pathname);
    if (file) return sendFile(request, response, file);
    return send(404, "text/plain; charset=utf-8", "Not found\n");
  };
  // Requests being answered: previews are built ahead only while no page waits.
  let waiting = 0;
  const server = http.createServer((request, response) => {
    waiting += 1;
    response.once("close", () => {
      waiting -= 1;
    });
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
  // Vite is closed first so that no dependency build of its own is left writing into the
  // project's node_modules once the helper has gone; a close that hangs is not waited for long.
  const stop = () => {
    catalogue.server.closeAllConnections();
    const closed = new Promise((resolve) => catalogue.server.close(resolve));
    const quiet = Promise.race([catalogue.close(), new Promise((resolve) => setTimeout(resolve, 1000))]);
    Promise.allSettled([closed, quiet]).then(() => process.exit(0));
  };
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
}

if (process.argv[1] && import.meta.url === pathToFileURL(path.resolve(process.argv[1])).href) await main();
