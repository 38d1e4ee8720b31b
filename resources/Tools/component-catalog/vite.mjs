// Previews of a project that has a Vite configuration, rendered as the project's own dev server
// renders its pages: one Vite server of the project's own installed Vite, in middleware mode inside
// the catalogue helper, with the project's configuration (its plugins, such as Tailwind's or
// React's, its aliases, `define`, env files and mode "development"), so `import.meta.env` holds what
// Vite gives the project's pages. The UI library and the other packages are pre-bundled once by
// Vite's dependency optimizer and served from its cache; hot reloading is off (no WebSocket).
// Every URL of this server lies under the helper's capability prefix (Vite's `base`), and the
// server reads and serves only files inside the project folder.
//
// Each component's preview is a module of its own (a virtual module of this server) that imports
// the component's file and mounts it with the project's UI library; before it is served, every
// module it reaches through its static imports is transformed here, so that a file that does not
// build is reported in the preview's place with Vite's own message.

import { createHash } from "node:crypto";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { pathToFileURL } from "node:url";

import { PreviewProblem, globalStyles, inside, libraryFor, loadBundler, mountModule, previewBody, sharedModules } from "./render.mjs";

export const VITE_CONFIGS = ["vite.config.ts", "vite.config.mts", "vite.config.js", "vite.config.mjs", "vite.config.cjs", "vite.config.cts"];

// The project's Vite configuration file's name, or null when it has none.
export function viteConfigOf(root) {
  return VITE_CONFIGS.find((name) => fs.existsSync(path.join(root, name))) ?? null;
}

const MESSAGES_SHOWN = 6;
// How many previews warm() builds at once.
const WARMING_AT_ONCE = 3;

// The project's own Vite (its Node API), installed inside the project folder.
async function loadVite(realRoot, configName) {
  const projectRequire = createRequire(path.join(realRoot, "package.json"));
  let manifestFile;
  try {
    manifestFile = fs.realpathSync(projectRequire.resolve("vite/package.json"));
  } catch {
    throw new PreviewProblem(`The project has a Vite configuration (${configName}) but Vite is not installed in it (run its package manager's install).`);
  }
  if (!inside(realRoot, manifestFile))
    throw new PreviewProblem("Vite is installed outside the project folder; previews use only the project's own packages.");
  const manifest = JSON.parse(fs.readFileSync(manifestFile, "utf8"));
  let entry = manifest.exports && manifest.exports["."];
  while (entry && typeof entry === "object") entry = entry.import ?? entry.default ?? entry["module-sync"];
  if (typeof entry !== "string") entry = manifest.module ?? manifest.main;
  if (typeof entry !== "string")
    throw new PreviewProblem(`The project's Vite ${manifest.version} has no module entry the catalogue helper can load.`);
  if (!/^[5-9]\.|^\d{2,}\./.test(String(manifest.version)))
    throw new PreviewProblem(`The project's Vite is ${manifest.version}; live previews through Vite need Vite 5 or later.`);
  try {
    return await import(pathToFileURL(path.resolve(path.dirname(manifestFile), entry)).href);
  } catch (error) {
    throw new PreviewProblem(`The project's Vite could not be loaded: ${error.message}`);
  }
}

// Vite's messages go to the helper's standard error (its standard output is for the app).
function quietLogger(vite) {
  const logger = vite.createLogger("warn", { allowClearScreen: false });
  logger.info = () => {};
  return logger;
}

// An error of Vite or of one of the project's plugins as the preview shows it: the file, line
// and column, the message, and the lines around the place when Vite gives them.
export function describeViteError(error, realRoot) {
  const relative = (text) => String(text).split(`${realRoot}/`).join("");
  const where = error && error.loc && error.loc.file
    ? `${relative(error.loc.file)}:${error.loc.line}:${(error.loc.column ?? 0) + 1}: ` : "";
  let message = relative((error && error.message) || error);
  // Vite repeats the place at the start of some messages.
  message = message.replace(/^\[[\w:-]+\] /, "");
  const frame = error && typeof error.frame === "string" ? `\n${error.frame.replace(/\s+$/, "")}` : "";
  return `${where}${message}${frame}`;
}

// What the previews get in place of Vite's page client (/@vite/client), which the modules of
// style sheets and of `import.meta.hot` import: its style functions and query helper as Vite's
// own, and a hot context that does nothing, since nothing is reloaded hot. Vite's client would
// open a WebSocket to a server that has none (two refused connections and a console error in
// every preview) and costs every preview page its evaluation.
export const CLIENT_STAND_IN = `const sheets = new Map();
let last;
export function updateStyle(id, content) {
  let style = sheets.get(id);
  if (style) {
    style.textContent = content;
    return;
  }
  style = document.createElement("style");
  style.setAttribute("type", "text/css");
  style.setAttribute("data-vite-dev-id", id);
  style.textContent = content;
  if (last && last.isConnected) last.insertAdjacentElement("afterend", style);
  else document.head.appendChild(style);
  last = style;
  sheets.set(id, style);
}
export function removeStyle(id) {
  const style = sheets.get(id);
  if (style) {
    style.remove();
    sheets.delete(id);
  }
}
export function injectQuery(url, queryToInject) {
  if (url[0] !== "." && url[0] !== "/") return url;
  const pathname = url.replace(/[?#].*$/, "");
  const { search, hash } = new URL(url, "http://vite.dev");
  return \`\${pathname}?\${queryToInject}\${search ? "&" + search.slice(1) : ""}\${hash || ""}\`;
}
export function createHotContext() {
  const none = () => {};
  return { data: {}, accept: none, acceptExports: none, dispose: none, prune: none, decline: none, invalidate: none,
    on: none, off: none, send: none };
}
export class ErrorOverlay extends HTMLElement {}
`;

// Whether the project's `resolve.alias` (an object or a list of {find, replacement}, as Vite
// takes it) renames the bare import `name`.
export function aliases(alias, name) {
  const entries = Array.isArray(alias) ? alias
    : Object.entries(alias && typeof alias === "object" ? alias : {}).map(([find, replacement]) => ({ find, replacement }));
  return entries.some((entry) => {
    const find = entry && entry.find;
    if (find instanceof RegExp) return new RegExp(find.source, find.flags.replace(/[gy]/g, "")).test(name);
    return typeof find === "string" && (name === find || name.startsWith(`${find}/`));
  });
}

// The name esbuild gives a pre-bundled package's entry in Vite's dependency optimizer.
const flatName = (name) => name.replace(/[/:]/g, "_").replace(/\./g, "__");

// What a package of the UI library becomes in Vite's pre-bundled packages when the preview pages
// share the library script (see sharedLibraryPlugin()).
function libraryStandIn(name) {
  return `var library = window.__vantoraLibrary;
if (!library || !library[${JSON.stringify(name)}]) throw new Error("The preview's UI library script could not be loaded.");
module.exports = library[${JSON.stringify(name)}];
`;
}

// The dependency optimizer's plugin that takes the UI library (`shared`: the specifiers the
// library script provides) from the script every preview page runs first instead of bundling it:
// the packages' entries themselves (react.js, react-dom_client.js…) and every package that
// imports them (a router, a component kit) get that one instance, so a page has one React, and
// the 1 MB of React DOM is a classic script, whose compiled code the web view keeps from one
// document to the next (a module is parsed again in every document). Its name says what it
// provides: the optimizer bundles anew when that changes.
function sharedLibraryPlugin(shared) {
  const byEntry = new Map(shared.map((name) => [flatName(name), name]));
  return {
    name: `vantora-shared-library:${shared.join(",")}`,
    setup(build) {
      build.onResolve({ filter: /^react/ }, (args) => {
        const name = shared.includes(args.path) ? args.path : args.kind === "entry-point" ? byEntry.get(args.path) : undefined;
        return name ? { path: name, namespace: "vantora-shared" } : undefined;
      });
      build.onLoad({ filter: /.*/, namespace: "vantora-shared" }, (args) => ({ contents: libraryStandIn(args.path), loader: "js" }));
    },
  };
}

export class VitePreviews {
  // `prefix`: the helper's capability prefix ("/m/<cap>/"); Vite's own URLs are under
  // `${prefix}vite/`. `components()`: the helper's current component list. `libraryScript(name)`:
  // resolves to the library script of UI library `name` ({ok, js, hash, modules} or {ok: false,
  // message}, see PreviewBuilds.library()).
  constructor(root, configName, prefix, components, libraryScript = null) {
    this.root = root;
    this.realRoot = fs.realpathSync(root);
    this.configName = configName;
    this.prefix = prefix;
    this.base = `${prefix}vite/`;
    this.components = components;
    this.server = null;
    this.starting = null;
    this.library = null;
    this.libraryScript = libraryScript;
    this.shared = []; // the UI library's specifiers the preview pages take from the library script
    this.building = new Map(); // component id → its preview's build under way
  }

  // Resolves to the Vite server (started once), or rejects with a PreviewProblem.
  start() {
    this.starting ??= this.create().catch((error) => {
      this.starting = null; // tried again at the next request
      throw error instanceof PreviewProblem ? error
        : new PreviewProblem(`The project's Vite did not start with ${this.configName}: ${describeViteError(error, this.realRoot)}`);
    });
    return this.starting;
  }

  async create() {
    const realRoot = this.realRoot;
    const vite = await loadVite(realRoot, this.configName);
    const firstReact = this.components().find((c) => !/\.(?:vue|svelte)$/.test(c.source));
    this.library = firstReact ? libraryFor(realRoot, firstReact.source) : null;
    const library = this.library;
    // React is served to the preview pages as one classic script when nothing of the project's
    // configuration renames or leaves out its packages (an alias would make the project's React
    // another one than the script's); otherwise as Vite's pre-bundled modules.
    const shared = library === "react" && this.libraryScript && !(await loadBundler()).problem ? sharedModules(realRoot, library) : [];
    this.shared = [];
    // Built (or read from its cache) while Vite loads the configuration; if it cannot be built
    // the pages import Vite's modules of React instead.
    const script = shared.length ? this.libraryScript(library) : null;
    const base = this.base;
    const self = this;
    const entries = () => this.components().filter((c) => /\.(?:jsx|tsx)$/.test(c.source)).map((c) => c.source);
    const plugin = {
      name: "vantora-catalogue",
      enforce: "post",
      // What the helper needs whatever the project's configuration says: its URLs under the
      // capability prefix, no HMR, no WebSocket, no proxy, no CORS of Vite's own, files of the
      // project folder only, and every component's imports known to the dependency optimizer at
      // the start (a package found later would make Vite pre-bundle again and turn the modules
      // already served stale).
      async config(config) {
        config.base = base;
        config.appType = "custom";
        config.server ??= {};
        Object.assign(config.server, { middlewareMode: true, hmr: false, ws: false, cors: false, proxy: undefined, open: false,
          preTransformRequests: true });
        config.server.fs = { ...(config.server.fs || {}), strict: true, allow: [realRoot] };
        config.optimizeDeps ??= {};
        const own = config.optimizeDeps.entries;
        config.optimizeDeps.entries = [...(own ? [].concat(own) : ["**/*.html"]), ...entries()];
        config.optimizeDeps.include = [...(config.optimizeDeps.include || []), ...(library ? sharedModules(realRoot, library) : [])];
        const excluded = [].concat(config.optimizeDeps.exclude || []);
        const alias = config.resolve && config.resolve.alias;
        if (shared.length && !shared.some((name) => aliases(alias, name) || excluded.some((other) => other === name || name.startsWith(`${other}/`))) &&
            (await script).ok) {
          self.shared = shared;
          config.optimizeDeps.esbuildOptions ??= {};
          config.optimizeDeps.esbuildOptions.plugins = [sharedLibraryPlugin(shared), ...(config.optimizeDeps.esbuildOptions.plugins || [])];
        }
      },
      resolveId(id) {
        if (id === "vantora:mount" || /^vantora:preview\/[0-9a-f]{16}$/.test(id)) return `\0${id}`;
        return null;
      },
      load(id) {
        if (id === "\0vantora:mount") return mountModule(realRoot, library);
        const match = /^\0vantora:preview\/([0-9a-f]{16})$/.exec(id);
        if (!match) return null;
        const component = self.components().find((c) => c.id === match[1]);
        if (!component) throw new Error("No such component.");
        // Vite's page client sets the values of the configuration's `define` first, as on the
        // project's own pages (its hot reloading is not wanted, so only that part of it).
        return `import "/@vite/env";
import * as source from ${JSON.stringify(path.join(realRoot, component.source))};
import { mount } from "vantora:mount";
${previewBody(component)}`;
      },
    };
    const server = await vite.createServer({
      root: realRoot,
      configFile: path.join(realRoot, this.configName),
      mode: "development",
      clearScreen: false,
      logLevel: "warn",
      customLogger: quietLogger(vite),
      // Its own pre-bundled packages, apart from those of the project's own dev server (which
      // may run at the same time and pre-bundle other packages).
      cacheDir: path.join(realRoot, "node_modules", ".vite-vantora"),
      server: { middlewareMode: true, hmr: false, ws: false },
      appType: "custom",
      plugins: [plugin],
    });
    // An edited file gets new addresses, and so does every module that imports it, up to the
    // previews' own modules (which are never kept): what the project's modules are served as can
    // then be kept by the web view for the server's life (see middleware()), each preview page
    // asks again only for what changed. (Vite's hot reloading does the same to its addresses.)
    const renamed = (file) => {
      const graph = server.moduleGraph;
      const timestamp = Date.now();
      const seen = new Set();
      const mark = (mod) => {
        if (seen.has(mod)) return;
        seen.add(mod);
        graph.invalidateModule(mod, new Set(), timestamp, true);
        for (const importer of mod.importers) mark(importer);
      };
      for (const mod of graph.getModulesByFile(path.resolve(file)) || []) mark(mod);
      // A build under way may have read the file before the change: the next page builds anew.
      this.building.clear();
    };
    server.watcher.on("change", renamed);
    server.watcher.on("unlink", renamed);
    this.server = server;
    return server;
  }

  // The Vite server's connect app, for the requests under its base. The modules it serves are
  // kept by the web view for the helper's life (their addresses change with their content, see
  // create()) instead of being asked again by every preview page; other files (pictures, fonts)
  // keep Vite's answer, to be asked again.
  async middleware(request, response, next) {
    const server = await this.start();
    if (request.url.replace(/[?#].*$/, "") === `${this.base}@vite/client`) {
      response.writeHead(200, { "Content-Type": "text/javascript; charset=utf-8", "Cache-Control": "private, max-age=31536000, immutable" });
      response.end(request.method === "HEAD" ? undefined : CLIENT_STAND_IN);
      return;
    }
    const setHeader = response.setHeader;
    response.setHeader = function (name, value) {
      if (String(name).toLowerCase() === "cache-control" && value === "no-cache" &&
          /javascript/.test(String(this.getHeader("content-type") || "")))
        value = "private, max-age=31536000, immutable";
      return setHeader.call(this, name, value);
    };
    server.middlewares(request, response, next);
  }

  // When Vite's dependency optimizer has bundled the packages again (a package imported for the
  // first time after an edit), the modules kept by the web view may name packages of the earlier
  // run: every module gets a new address.
  renewAfterOptimizing(server) {
    const optimizer = server.environments && server.environments.client && server.environments.client.depsOptimizer;
    const hash = optimizer && optimizer.metadata ? optimizer.metadata.browserHash : undefined;
    if (this.packagesHash !== undefined && hash !== this.packagesHash) {
      const graph = server.moduleGraph;
      const timestamp = Date.now();
      const seen = new Set();
      for (const mod of [...graph.idToModuleMap.values()]) graph.invalidateModule(mod, seen, timestamp, true);
    }
    this.packagesHash = hash;
  }

  // Transforms the module at `url` (without the base) and every module it reaches through its
  // imports (the pre-bundled packages excepted); resolves to the errors met ([] when it builds).
  async check(url) {
    const server = this.server;
    const seen = new Set();
    const errors = [];
    const deps = `/${path.relative(this.realRoot, server.config.cacheDir).split(path.sep).join("/")}/`;
    const visit = async (address) => {
      if (seen.has(address)) return;
      seen.add(address);
      try {
        await server.transformRequest(address);
      } catch (error) {
        errors.push(error);
        return;
      }
      const node = await server.moduleGraph.getModuleByUrl(address);
      if (!node) return;
      const next = [...node.importedModules].map((m) => m.url).filter((u) => u && !u.startsWith(deps) && !seen.has(u));
      await Promise.all(next.map(visit));
    };
    await visit(url);
    return errors;
  }

  // The preview module of a component: {ok: true, js} or {ok: false, message}.
  // One build at a time for each component: a page asking for a preview that is being built
  // (warm() started it) waits for that build instead of starting another beside it.
  preview(component) {
    let building = this.building.get(component.id);
    if (!building) {
      building = this.build(component).finally(() => {
        if (this.building.get(component.id) === building) this.building.delete(component.id);
      });
      this.building.set(component.id, building);
    }
    return building;
  }

  async build(component) {
    let server;
    try {
      server = await this.start();
    } catch (error) {
      return { ok: false, message: error.message };
    }
    if (/\.(?:vue|svelte)$/.test(component.source)) {
      try {
        libraryFor(this.realRoot, component.source);
      } catch (error) {
        return { ok: false, message: error.message };
      }
    }
    if (!this.library) return { ok: false, message: `Nothing to render ${component.source} with: the project's package.json lists neither react nor preact.` };
    this.renewAfterOptimizing(server);
    const url = `vantora:preview/${component.id}`;
    const errors = await this.check(url);
    if (errors.length) {
      const shown = errors.slice(0, MESSAGES_SHOWN).map((error) => describeViteError(error, this.realRoot));
      if (errors.length > MESSAGES_SHOWN) shown.push(`(${errors.length - MESSAGES_SHOWN} more errors)`);
      return { ok: false, message: shown.join("\n\n") };
    }
    const result = await server.transformRequest(url);
    return { ok: true, js: result.code };
  }

  // The hash of the library script the preview pages run before their modules (React and
  // React DOM, the project's own, as one classic script), or null when they import the UI
  // library as Vite's modules; {problem} when the script could not be built.
  async sharedLibrary() {
    try {
      await this.start();
    } catch {
      return null;
    }
    if (!this.shared.length) return null;
    const built = await this.libraryScript(this.library);
    return built.ok ? { hash: built.hash } : { problem: built.message };
  }

  // The addresses of the UI library's modules as every preview imports them (what the mounting
  // module names; it is transformed for this when no preview has been yet): a preview page
  // preloads them and runs them before its component's module, which may still be building.
  async sharedModuleUrls() {
    let server;
    try {
      server = await this.start();
    } catch {
      return [];
    }
    const mount = server.moduleGraph.getModuleById("\0vantora:mount");
    let code = mount && mount.transformResult && mount.transformResult.code;
    if (!code && this.library) {
      try {
        code = (await server.transformRequest("vantora:mount"))?.code;
      } catch {
        // No shared modules to name: each preview imports them through its own module.
      }
    }
    if (!code) return [];
    const urls = new Set();
    for (const match of code.matchAll(/\bfrom\s*"([^"]+)"|\bimport\s*"([^"]+)"/g)) {
      const url = match[1] ?? match[2];
      if (url.startsWith(this.base)) urls.add(url);
    }
    return [...urls];
  }

  // Builds the previews of `list` before their pages ask: the first `together` (the cards on
  // screen, asked for next), a few at a time in order, then the others one by one whenever
  // `quiet()` says no page is waiting for the helper, so that a card scrolled to finds its
  // preview built: the last `together` first (End's screen, the one a key reaches at once), then
  // the rest in order. A later call (a new page) replaces the earlier one's remainder.
  warm(list, together, quiet) {
    const run = (this.warming = {});
    const head = list.slice(0, together);
    const last = list.slice(Math.max(together, list.length - together));
    const tail = [...last, ...list.slice(together, list.length - last.length)];
    const idle = () => new Promise((resolve) => {
      const check = () => (quiet() ? resolve() : setTimeout(check, 50));
      setTimeout(check, 50);
    });
    // The head a few at a time, in order: the helper's one thread then finishes the first cards'
    // previews first, and their pages draw while it builds the next (all at once, every one of
    // them would be done only when the last is).
    let next = 0;
    const worker = async () => {
      while (next < head.length && this.warming === run) await this.preview(head[next++]).catch(() => {});
    };
    Promise.all(Array.from({ length: WARMING_AT_ONCE }, worker)).then(async () => {
      for (const component of tail) {
        await idle();
        if (this.warming !== run || !this.starting) return;
        await this.preview(component).catch(() => {});
      }
    });
  }

  // The project's global style sheets (what its app entry imports) as Vite serves them to its
  // pages, one after another: {ok: true, css (bytes), hash} or {ok: false, message}.
  async globalCss() {
    let server;
    try {
      server = await this.start();
    } catch (error) {
      return { ok: false, message: error.message };
    }
    const parts = [];
    try {
      for (const sheet of globalStyles(this.realRoot)) {
        const url = `/${path.relative(this.realRoot, sheet).split(path.sep).join("/")}?direct`;
        parts.push((await server.transformRequest(url)).code);
      }
    } catch (error) {
      return { ok: false, message: describeViteError(error, this.realRoot) };
    }
    const css = Buffer.from(parts.join("\n"));
    return { ok: true, css, hash: createHash("sha256").update(css).digest("hex").slice(0, 16) };
  }

  async close() {
    const starting = this.starting;
    this.starting = null;
    if (!starting) return;
    try {
      await (await starting).close();
    } catch {
      // It did not start, or is closed already.
    }
  }
}
