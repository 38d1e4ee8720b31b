// Builds one component of a project into a script that mounts it in a preview page: the
// component's own source and everything it imports are bundled (esbuild, installed beside these
// scripts) together with the UI library that the project itself installed in its node_modules,
// with the project's TypeScript settings and its PostCSS configuration and plugins for its style
// sheets; the global style sheets its app entry imports are built once for every preview
// (buildGlobalStyles). (A project with a Vite configuration goes through its own Vite instead:
// vite.mjs, which takes the mount module and the global sheets' names from here.) Only files inside the project
// folder are read; an import that leads outside it fails the build with a message that says so.
// The components themselves run in the preview page; of the project's code, only its PostCSS
// configuration and plugins run in this process (the user allowed the project's build tooling
// to run before the app started this helper).

import { createHash } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import { createRequire } from "node:module";
import path from "node:path";
import { pathToFileURL } from "node:url";

const IMPORT_META_ENV = JSON.stringify({ BASE_URL: "/", MODE: "development", DEV: true, PROD: false, SSR: false });

// Files a component may import that become data: URLs in the bundle.
const ASSET_EXTENSIONS = [".png", ".jpg", ".jpeg", ".gif", ".webp", ".avif", ".svg", ".ico", ".bmp",
  ".woff", ".woff2", ".ttf", ".otf", ".eot"];
const MESSAGES_SHOWN = 6;

// With VANTORA_CATALOG_TIMING=1 in its environment the helper writes how long each step took
// to its standard error ("catalogue timing: <step> <ms> ms").
const TIMING = process.env.VANTORA_CATALOG_TIMING === "1";
function timed(step, since) {
  if (TIMING) process.stderr.write(`catalogue timing: ${step} ${(Number(process.hrtime.bigint() - since) / 1e6).toFixed(1)} ms\n`);
}

// A reason a component cannot be built, written for the person who reads the preview.
export class PreviewProblem extends Error {}

let loading = null;

// The bundler module, or a description of why it is missing.
export function loadBundler() {
  loading ??= import("esbuild").then(
    (module) => ({ esbuild: module.default && module.default.build ? module.default : module }),
    (error) => ({
      problem: "The catalogue helper's bundler is missing: esbuild is not installed beside component-catalog " +
        `(reinstall Vantora Studio, or run scripts/setup in its source tree). ${error.message}`,
    }),
  );
  return loading;
}

function dependencies(root) {
  let manifest = {};
  try {
    manifest = JSON.parse(fs.readFileSync(path.join(root, "package.json"), "utf8"));
  } catch {
    // No manifest or an unreadable one: no UI library is known.
  }
  const names = new Set();
  for (const key of ["dependencies", "devDependencies", "peerDependencies"]) {
    const group = manifest && typeof manifest === "object" ? manifest[key] : null;
    if (group && typeof group === "object") for (const name of Object.keys(group)) names.add(name);
  }
  return names;
}

// Which UI library renders a component file of this project: "react" or "preact".
export function libraryFor(root, source) {
  const extension = path.extname(source);
  if (extension === ".vue" || extension === ".svelte")
    throw new PreviewProblem(`Live previews of ${extension} components are not available yet. ${source} is listed so you can find it.`);
  const names = dependencies(root);
  if (names.has("react")) return "react";
  if (names.has("preact")) return "preact";
  throw new PreviewProblem(`Nothing to render ${source} with: the project's package.json lists neither react nor preact.`);
}

// The module that puts a component on the page with the project's own UI library. An error
// boundary around the component reports what it throws while rendering.
export function mountModule(root, library) {
  if (library === "preact") {
    return `import { h, render, Component as Base } from "preact";
export function mount(Component, element, fail, done) {
  class Boundary extends Base {
    componentDidCatch(error) { this.setState({ failed: true }); fail(error); }
    render() { return this.state && this.state.failed ? null : this.props.children; }
  }
  render(h(Boundary, null, h(Component, null)), element);
  done();
}
`;
  }
  // React 18 and later have react-dom/client; earlier ones render through react-dom itself.
  // The component renders synchronously (flushSync) and `done` is called once it is committed:
  // the preview is reported as soon as it is on the page, not after a frame is drawn (WebKit
  // throttles frames out of view). Without flushSync, from the outermost component's
  // componentDidMount (which runs after everything inside it mounted), or a turn after a
  // render that mounts nothing of that kind.
  const client = fs.existsSync(path.join(root, "node_modules", "react-dom", "client.js"));
  const base = fs.existsSync(path.join(root, "node_modules", "react-dom", "index.js"));
  return `import * as React from "react";
${base ? 'import * as ReactDOM from "react-dom";\n' : "const ReactDOM = {};\n"}${client ? 'import * as ReactDOMClient from "react-dom/client";\n' : ""}export function mount(Component, element, fail, done) {
  class Boundary extends React.Component {
    constructor(props) { super(props); this.state = { failed: false }; }
    static getDerivedStateFromError() { return { failed: true }; }
    componentDidCatch(error) { fail(error); }
    render() { return this.state.failed ? null : this.props.children; }
  }
  class Committed extends React.Component {
    componentDidMount() { done(); }
    render() { return this.props.children; }
  }
  const tree = React.createElement(Committed, null, React.createElement(Boundary, null, React.createElement(Component, null)));
  ${client ? `const root = ReactDOMClient.createRoot(element);
  if (typeof ReactDOM.flushSync === "function") {
    ReactDOM.flushSync(() => root.render(tree));
    done();
    return;
  }
  root.render(tree);` : "ReactDOM.render(tree, element);"}
  setTimeout(done, 0);
}
`;
}

// What a component's preview module does once its imports (`source`: the component's file,
// `mount`) are in place: its default export `render(element, fail, done)` mounts the component in
// an element. On the component's own preview page (`__vantoraPreview.standalone`) it mounts itself
// in #root at once; a page that imports it mounts it where it wants.
export function previewBody(component) {
  const exported = component.exported ?? component.name;
  return `const preview = window.__vantoraPreview;
const component = source[${JSON.stringify(exported)}] ?? source.default;
export default function render(element, fail, done) {
  if (typeof component !== "function" && (typeof component !== "object" || component === null))
    throw new Error(${JSON.stringify(`${component.source} has no export named ${exported}.`)});
  mount(component, element, fail, done);
}
if (preview && preview.standalone) render(document.getElementById("root"), (error) => preview.fail(error), () => preview.mounted());
`;
}

// A component's module for the bundler. The project's global style sheets are not part of it:
// they are built once for every preview (buildGlobalStyles()).
function entryModule(file, component) {
  return `import * as source from ${JSON.stringify(file)};
import { mount } from "vantora:mount";
${previewBody(component)}`;
}

export function inside(folder, file) {
  const relative = path.relative(folder, file);
  return relative === "" || (!relative.startsWith("..") && !path.isAbsolute(relative));
}

// The project's own tsconfig.json (or jsconfig.json) for esbuild, so that it reads no settings
// file of a folder above the project; none at all when the project has neither. A settings file
// that extends one outside the project by a relative or absolute path is refused.
export function typeScriptSettings(root) {
  for (const name of ["tsconfig.json", "jsconfig.json"]) {
    const file = path.join(root, name);
    let text;
    try {
      text = fs.readFileSync(file, "utf8");
    } catch {
      continue;
    }
    const extended = /"extends"\s*:\s*("(?:[^"\\]|\\.)*"|\[[^\]]*\])/.exec(text);
    const bases = extended ? [...extended[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]) : [];
    for (const base of bases) {
      if ((base.startsWith(".") || path.isAbsolute(base)) && !inside(root, path.resolve(root, base)))
        throw new PreviewProblem(`${name} extends ${base}, which is outside the project folder; previews read only the project's own files.`);
    }
    return { tsconfig: file };
  }
  return { tsconfigRaw: {} };
}

// The bundler's errors as text: "file:line:column: message" and the offending line.
export function describeFailure(failure) {
  if (failure instanceof PreviewProblem) return failure.message;
  const errors = Array.isArray(failure && failure.errors) ? failure.errors : [];
  if (!errors.length) return String((failure && failure.message) || failure);
  const shown = errors.slice(0, MESSAGES_SHOWN).map((error) => {
    const where = error.location;
    const head = where ? `${where.file}:${where.line}:${where.column + 1}: ${error.text}` : error.text;
    return where && where.lineText ? `${head}\n    ${where.lineText.trim()}` : head;
  });
  if (errors.length > MESSAGES_SHOWN) shown.push(`(${errors.length - MESSAGES_SHOWN} more errors)`);
  return shown.join("\n\n");
}

// Nothing outside the project folder is read, whatever a path, a symbolic link or a package's
// location says.
function confine(build, realRoot) {
  build.onLoad({ filter: /.*/, namespace: "file" }, (args) => {
    let real;
    try {
      real = fs.realpathSync(args.path);
    } catch {
      return undefined;
    }
    if (inside(realRoot, real)) return undefined;
    return { errors: [{ text: `${args.path} is outside the project folder; previews read only the project's own files.` }] };
  });
}

// The modules of each UI library that every preview shares. They are bundled once per project
// into one script (the library bundle) that the preview page runs before the component, and
// each component's bundle takes them from it instead of carrying its own copy.
const SHARED_MODULES = {
  react: ["react", "react/jsx-runtime", "react/jsx-dev-runtime", "react-dom", "react-dom/client"],
  preact: ["preact", "preact/hooks", "preact/jsx-runtime", "preact/compat"],
};
const SHARED_PATTERN = /^(?:react|react-dom|preact)(?:\/[A-Za-z0-9_\-/]+)?$/;
const LOCKFILES = ["package-lock.json", "npm-shrinkwrap.json", "yarn.lock", "pnpm-lock.yaml", "bun.lockb", "bun.lock"];

// The shared modules of `library` that the project installed (resolved without running them).
export function sharedModules(realRoot, library) {
  const projectRequire = createRequire(path.join(realRoot, "package.json"));
  return SHARED_MODULES[library].filter((name) => {
    try {
      return inside(realRoot, fs.realpathSync(projectRequire.resolve(name)));
    } catch {
      return false;
    }
  });
}

// The library bundle of `library` for the project: a classic script that sets
// `window.__vantoraLibrary` to {specifier: module}. Resolves to {js, modules, inputs}.
export async function buildLibrary(root, library) {
  const bundler = await loadBundler();
  if (bundler.problem) throw new PreviewProblem(bundler.problem);
  const realRoot = fs.realpathSync(root);
  const modules = sharedModules(realRoot, library);
  // `__esModule` makes a component's default import the library's own default export.
  const entry = `${modules.map((name, index) => `import * as m${index} from ${JSON.stringify(name)};\n`).join("")}
const wrap = (module) => Object.freeze(Object.assign({}, module, { __esModule: true }));
window.__vantoraLibrary = Object.freeze({ ${modules.map((name, index) => `${JSON.stringify(name)}: wrap(m${index})`).join(", ")} });
`;
  const result = await bundler.esbuild.build({
    entryPoints: ["vantora:library"],
    absWorkingDir: realRoot,
    outdir: path.join(realRoot, ".vantora-preview"), // names the output; nothing is written
    write: false,
    bundle: true,
    format: "iife",
    platform: "browser",
    define: { "process.env.NODE_ENV": '"development"' },
    metafile: true,
    logLevel: "silent",
    plugins: [{
      name: "vantora-library",
      setup(build) {
        build.onResolve({ filter: /^vantora:library$/ }, () => ({ path: "library", namespace: "vantora" }));
        build.onLoad({ filter: /.*/, namespace: "vantora" }, () => ({ contents: entry, loader: "js", resolveDir: realRoot }));
        confine(build, realRoot);
      },
    }],
  });
  const inputs = Object.keys(result.metafile.inputs)
    .filter((input) => !input.startsWith("vantora:"))
    .map((input) => path.resolve(realRoot, input));
  inputs.push(path.join(realRoot, "package.json"));
  for (const name of LOCKFILES) inputs.push(path.join(realRoot, name));
  for (const name of SHARED_MODULES[library]) inputs.push(path.join(realRoot, "node_modules", name.split("/")[0], "package.json"));
  return { js: result.outputFiles.map((out) => out.text).join("\n"), modules, inputs };
}

// Builds `component` ({name, source}) of the project at `root` (an absolute path). Resolves to
// {js, css, inputs} (inputs: the absolute paths of every file read); rejects with an error whose
// describeFailure() text is meant for the preview.
// `shared`: the specifiers that the library bundle provides (taken from it, not bundled); none:
// the UI library is bundled into the preview itself.
export async function buildPreview(root, component, shared = []) {
  return (await buildPreviews(root, [component], shared))[0];
}

// Builds several components of the project in one run of the bundler (each its own bundle; the
// files they share are read and compiled once). Resolves to one {js, css, sources, inputs} per
// component, in order; rejects when any of them fails (buildPreview() then tells which).
export async function buildPreviews(root, components, shared = []) {
  const bundler = await loadBundler();
  if (bundler.problem) throw new PreviewProblem(bundler.problem);
  const realRoot = fs.realpathSync(root);
  const libraries = new Set(components.map((component) => libraryFor(realRoot, component.source)));
  if (libraries.size !== 1) throw new PreviewProblem("Components of different UI libraries are built apart.");
  const [library] = libraries;
  const provided = new Set(shared);
  const modules = { mount: mountModule(realRoot, library) };
  components.forEach((component, index) => {
    modules[`entry/${index}`] = entryModule(path.join(realRoot, component.source), component);
  });
  const postcss = await loadPostCSS(realRoot);
  const plugin = {
    name: "vantora-preview",
    setup(build) {
      build.onResolve({ filter: /^vantora:(entry\/\d+|mount)$/ }, (args) => ({ path: args.path.slice("vantora:".length), namespace: "vantora" }));
      build.onLoad({ filter: /.*/, namespace: "vantora" }, (args) => ({ contents: modules[args.path], loader: "js", resolveDir: realRoot }));
      build.onResolve({ filter: SHARED_PATTERN }, (args) =>
        provided.has(args.path) ? { path: args.path, namespace: "vantora-shared" } : undefined);
      build.onLoad({ filter: /.*/, namespace: "vantora-shared" }, (args) => ({
        contents: `const library = window.__vantoraLibrary;
if (!library) throw new Error("The preview's UI library script could not be loaded.");
module.exports = library[${JSON.stringify(args.path)}];
`,
        loader: "js",
      }));
      confine(build, realRoot);
      throughPostCSS(build, postcss, realRoot);
    },
  };
  const outdir = path.join(realRoot, ".vantora-preview"); // names the outputs; nothing is written
  const result = await bundler.esbuild.build({
    entryPoints: components.map((_, index) => ({ in: `vantora:entry/${index}`, out: `preview-${index}` })),
    absWorkingDir: realRoot,
    outdir,
    write: false,
    bundle: true,
    format: "esm",
    platform: "browser",
    jsx: "automatic",
    jsxImportSource: library,
    loader: Object.fromEntries(ASSET_EXTENSIONS.map((extension) => [extension, "dataurl"])),
    // What a component may read of import.meta.env without a Vite configuration (with one, the
    // project's own Vite gives it all): the mode a dev server has, so that it does not throw.
    define: { "process.env.NODE_ENV": '"development"', "import.meta.env": IMPORT_META_ENV },
    // Before any of the component's own code runs (its modules' top level included), the page
    // tells the app that this preview (named by the module's address) is the one running.
    banner: { js: "window.__vantoraPreview && window.__vantoraPreview.running(import.meta.url);" },
    metafile: true,
    logLevel: "silent",
    ...typeScriptSettings(realRoot),
    plugins: [plugin],
  });
  const texts = new Map(result.outputFiles.map((out) => [path.resolve(out.path), out.text]));
  const common = [path.join(realRoot, "package.json"), path.join(realRoot, "tsconfig.json"), path.join(realRoot, "jsconfig.json")];
  for (const name of POSTCSS_CONFIGS) common.push(path.join(realRoot, name));
  const outputs = new Map(Object.entries(result.metafile.outputs).map(([out, meta]) => [path.resolve(realRoot, out), meta]));
  return components.map((_, index) => {
    const jsPath = path.join(outdir, `preview-${index}.js`);
    const meta = outputs.get(jsPath);
    const js = texts.get(jsPath) ?? "";
    const css = meta && meta.cssBundle ? texts.get(path.resolve(realRoot, meta.cssBundle)) ?? "" : "";
    // Every file this component's entry reaches through its imports.
    const read = new Set();
    const visit = (input) => {
      if (read.has(input) || !result.metafile.inputs[input]) return;
      read.add(input);
      for (const imported of result.metafile.inputs[input].imports) visit(imported.path);
    };
    visit(`vantora:entry/${index}`);
    const inputs = [...read].filter((input) => !/^vantora(?:-shared)?:/.test(input)).map((input) => path.resolve(realRoot, input));
    return { js, css, sources: moduleLines(js), inputs: inputs.concat(common) };
  });
}

// Style sheets go through the project's PostCSS (when it has a configuration) before the bundler.
// The files the project's PostCSS plugins say a result depends on (Tailwind: every source file it
// scanned for class names) go into `scanned`, when given.
function throughPostCSS(build, postcss, realRoot, scanned = null) {
  if (!postcss) return;
  build.onLoad({ filter: /\.css$/, namespace: "file" }, async (args) => {
    const text = await fs.promises.readFile(args.path, "utf8");
    let result;
    try {
      result = await postcss.process(text, { from: args.path, to: args.path });
    } catch (error) {
      return { errors: [{ text: `PostCSS (${postcss.config}) failed on ${path.relative(realRoot, args.path)}: ${error.message}` }] };
    }
    if (scanned) {
      for (const message of result.messages || []) {
        if (message.type === "dependency" && typeof message.file === "string") scanned.add(message.file);
        if (message.type === "dir-dependency" && typeof message.dir === "string") scanned.add(message.dir);
      }
    }
    return { contents: result.css, loader: /\.module\.css$/.test(args.path) ? "local-css" : "css", resolveDir: path.dirname(args.path) };
  });
}

const ASSET_TYPES = {
  ".png": "image/png", ".jpg": "image/jpeg", ".jpeg": "image/jpeg", ".gif": "image/gif", ".webp": "image/webp",
  ".avif": "image/avif", ".svg": "image/svg+xml", ".ico": "image/x-icon", ".bmp": "image/bmp", ".woff": "font/woff",
  ".woff2": "font/woff2", ".ttf": "font/ttf", ".otf": "font/otf", ".eot": "application/vnd.ms-fontobject",
};

// The project's global style sheets (globalStyles()), built once for all its previews, in the
// order the app imports them, through its PostCSS. The fonts and pictures they name stay files of
// their own (named by their content, under `assetPath`), not data: URLs: a page loads the sheet
// and only the fonts it uses, once. Resolves to {css, assets: Map(name → {bytes, type}), inputs}.
export async function buildGlobalStyles(root, assetPath) {
  const bundler = await loadBundler();
  if (bundler.problem) throw new PreviewProblem(bundler.problem);
  const realRoot = fs.realpathSync(root);
  const sheets = globalStyles(realRoot);
  const common = [path.join(realRoot, "package.json")];
  for (const name of POSTCSS_CONFIGS) common.push(path.join(realRoot, name));
  for (const entry of APP_ENTRIES) for (const extension of SCRIPT_EXTENSIONS) common.push(path.join(realRoot, entry + extension));
  if (!sheets.length) return { css: "", assets: new Map(), inputs: common };
  const postcss = await loadPostCSS(realRoot);
  const scanned = new Set();
  const entry = sheets.map((sheet) => `@import ${JSON.stringify(sheet)};\n`).join("");
  const outdir = path.join(realRoot, ".vantora-preview"); // names the outputs; nothing is written
  const result = await bundler.esbuild.build({
    entryPoints: [{ in: "vantora:global", out: "global" }],
    absWorkingDir: realRoot,
    outdir,
    write: false,
    bundle: true,
    platform: "browser",
    loader: Object.fromEntries(ASSET_EXTENSIONS.map((extension) => [extension, "file"])),
    assetNames: "[name]-[hash]",
    publicPath: assetPath,
    metafile: true,
    logLevel: "silent",
    plugins: [{
      name: "vantora-global-styles",
      setup(build) {
        build.onResolve({ filter: /^vantora:global$/ }, () => ({ path: "global", namespace: "vantora" }));
        build.onLoad({ filter: /.*/, namespace: "vantora" }, () => ({ contents: entry, loader: "css", resolveDir: realRoot }));
        confine(build, realRoot);
        throughPostCSS(build, postcss, realRoot, scanned);
      },
    }],
  });
  let css = "";
  const assets = new Map();
  for (const out of result.outputFiles) {
    const name = path.relative(outdir, out.path);
    if (name === "global.css") css = out.text;
    else if (!name.includes(path.sep)) assets.set(name, { bytes: Buffer.from(out.contents), type: ASSET_TYPES[path.extname(name).toLowerCase()] || "application/octet-stream" });
  }
  const inputs = Object.keys(result.metafile.inputs).filter((input) => !input.startsWith("vantora:")).map((input) => path.resolve(realRoot, input));
  // A file added beside one of them changes its folder.
  const folders = new Set([...scanned].map((file) => path.dirname(file)));
  return { css, assets, inputs: [...new Set([...inputs, ...common, ...scanned, ...folders])] };
}

// The style sheets that the app's entry files import for the whole app (its global CSS, where
// Tailwind's layers and the design variables usually live), so components look as they do in
// the app. Only relative imports of .css files inside the project count.
const APP_ENTRIES = ["app/layout", "src/app/layout", "pages/_app", "src/pages/_app", "src/main", "src/index", "main", "index"];
const SCRIPT_EXTENSIONS = [".tsx", ".jsx", ".ts", ".js", ".mjs"];

export function globalStyles(root) {
  const sheets = [];
  for (const entry of APP_ENTRIES) {
    for (const extension of SCRIPT_EXTENSIONS) {
      const file = path.join(root, entry + extension);
      let text;
      try {
        text = fs.readFileSync(file, "utf8");
      } catch {
        continue;
      }
      for (const match of text.matchAll(/^\s*import\s+["'](\.{1,2}\/[^"']+\.css)["']/gm)) {
        const sheet = path.resolve(path.dirname(file), match[1]);
        if (inside(root, sheet) && fs.existsSync(sheet) && !sheets.includes(sheet)) sheets.push(sheet);
      }
    }
  }
  return sheets;
}

// The project's PostCSS configuration files, in the order they are looked for.
export const POSTCSS_CONFIGS = ["postcss.config.mjs", "postcss.config.cjs", "postcss.config.js", "postcss.config.ts",
  ".postcssrc", ".postcssrc.json", ".postcssrc.yml", ".postcssrc.yaml", ".postcssrc.js", ".postcssrc.cjs", ".postcssrc.mjs"];

async function postcssOptions(root) {
  for (const name of POSTCSS_CONFIGS) {
    const file = path.join(root, name);
    if (!fs.existsSync(file)) continue;
    if (name.endsWith(".ts") || name.endsWith(".yml") || name.endsWith(".yaml"))
      throw new PreviewProblem(`${name} cannot be read by the catalogue helper; use postcss.config.mjs or .postcssrc.json instead.`);
    if (name === ".postcssrc" || name.endsWith(".json")) {
      try {
        return { name, options: JSON.parse(fs.readFileSync(file, "utf8")) };
      } catch (error) {
        throw new PreviewProblem(`${name} is not JSON (a YAML .postcssrc cannot be read by the catalogue helper): ${error.message}`);
      }
    }
    let module;
    try {
      module = await import(`${pathToFileURL(file).href}?t=${fs.statSync(file).mtimeMs}`);
    } catch (error) {
      throw new PreviewProblem(`${name} could not be loaded: ${error.message}`);
    }
    let options = module.default ?? module;
    if (typeof options === "function") options = await options({ env: "development", cwd: root });
    return { name, options };
  }
  try {
    const manifest = JSON.parse(fs.readFileSync(path.join(root, "package.json"), "utf8"));
    if (manifest && typeof manifest === "object" && !Array.isArray(manifest) && "postcss" in manifest)
      return { name: "package.json", options: manifest.postcss };
  } catch {
    // No manifest: no configuration there.
  }
  return null;
}

// The project's PostCSS with its configured plugins, both loaded from the project's own
// node_modules, or null when the project has no PostCSS configuration.
async function loadPostCSS(root) {
  const found = await postcssOptions(root);
  if (!found) return null;
  const projectRequire = createRequire(path.join(root, "package.json"));
  const load = async (name) => {
    let resolved;
    try {
      resolved = projectRequire.resolve(name);
    } catch {
      throw new PreviewProblem(`${found.name} uses ${name}, which is not installed in the project (run its package manager's install).`);
    }
    if (!inside(root, fs.realpathSync(resolved)))
      throw new PreviewProblem(`${name} is installed outside the project folder; previews use only the project's own packages.`);
    let module;
    try {
      module = projectRequire(resolved);
    } catch (error) {
      if (error.code !== "ERR_REQUIRE_ESM") throw new PreviewProblem(`${name} could not be loaded: ${error.message}`);
      module = (await import(pathToFileURL(resolved).href)).default;
    }
    return module && module.__esModule && module.default ? module.default : module;
  };
  const options = found.options && typeof found.options === "object" ? found.options : {};
  let plugins = [];
  if (Array.isArray(options.plugins)) {
    plugins = options.plugins.filter(Boolean);
  } else if (options.plugins && typeof options.plugins === "object") {
    for (const [name, settings] of Object.entries(options.plugins)) {
      if (settings === false) continue;
      const plugin = await load(name);
      const configured = settings && typeof settings === "object" && Object.keys(settings).length > 0;
      plugins.push(configured && typeof plugin === "function" ? plugin(settings) : plugin);
    }
  }
  const postcss = await load("postcss");
  const processor = postcss(plugins);
  return { config: found.name, process: (css, paths) => processor.process(css, paths) };
}

// Where each bundled module starts in the script ([line, file], lines from 1), from the comment
// line the bundler puts before each module, so an error's stack can name the project's files.
export function moduleLines(js) {
  const found = [];
  const lines = js.split("\n");
  for (let index = 0; index < lines.length; index += 1) {
    const marker = /^\/\/ (\S+\.[A-Za-z0-9]+|vantora:(?:entry\/\d+|entry|mount)|vantora-shared:\S+)$/.exec(lines[index]);
    if (marker) found.push([index + 1, /^vantora(?:-shared)?:/.test(marker[1]) ? "" : marker[1]]);
  }
  return found;
}

// A file's modification time and size ("missing" when it is not there). The answers are kept for
// the rest of the event loop's turn: the many previews asked for together share most files.
let stamps = null;
function stamp(file) {
  if (!stamps) {
    stamps = new Map();
    setImmediate(() => {
      stamps = null;
    });
  }
  let value = stamps.get(file);
  if (value === undefined) {
    let info;
    try {
      info = fs.statSync(file, { throwIfNoEntry: false });
    } catch {
      info = undefined;
    }
    value = info ? `${info.mtimeMs}:${info.size}` : "missing";
    stamps.set(file, value);
  }
  return value;
}

// Library bundles are kept on disk too, so that a new helper for the same project (the Library
// opened again, a refresh) does not build them again: per project folder and library, a small
// record (`<key>.json`: the modules, the bundle's hash and size, the stamps of the files it was
// built from) and the bundle itself beside it (`<key>-<hash>.js`), read as bytes and served as
// they are. It is used while none of those files changed (the packages' files and manifests, the
// project's package.json and lock files) and the bytes still match the hash.
const CACHE_VERSION = 2;

function cacheFolder() {
  const base = process.env.XDG_CACHE_HOME && path.isAbsolute(process.env.XDG_CACHE_HOME)
    ? process.env.XDG_CACHE_HOME : path.join(os.homedir(), ".cache");
  return path.join(base, "vantora", "catalogue-libraries");
}

const contentHash = (bytes) => createHash("sha256").update(bytes).digest("hex").slice(0, 16);

// Resolves to {js (bytes), hash, modules, inputs}.
async function cachedLibrary(root, library) {
  const realRoot = fs.realpathSync(root);
  const bundler = await loadBundler();
  const version = bundler.esbuild ? bundler.esbuild.version : "";
  const key = createHash("sha256").update(JSON.stringify([CACHE_VERSION, version, realRoot, library])).digest("hex").slice(0, 32);
  const folder = cacheFolder();
  const file = path.join(folder, `${key}.json`);
  try {
    const kept = JSON.parse(fs.readFileSync(file, "utf8"));
    if (kept.root === realRoot && Array.isArray(kept.stamps) && Array.isArray(kept.modules) &&
        typeof kept.hash === "string" && /^[0-9a-f]{16}$/.test(kept.hash) &&
        kept.stamps.every(([input, value]) => stamp(input) === value))
    {
      const js = fs.readFileSync(path.join(folder, `${key}-${kept.hash}.js`));
      if (js.length === kept.size && contentHash(js) === kept.hash) {
        fs.promises.utimes(file, new Date(), new Date()).catch(() => {});
        return { js, hash: kept.hash, modules: kept.modules, inputs: kept.stamps.map(([input]) => input) };
      }
    }
  } catch {
    // None kept, or unreadable: built below.
  }
  const built = await buildLibrary(root, library);
  const js = Buffer.from(built.js);
  const hash = contentHash(js);
  try {
    fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
    const bundle = `${key}-${hash}.js`;
    const put = async (name, bytes) => {
      const temporary = path.join(folder, `${name}.${process.pid}.tmp`);
      await fs.promises.writeFile(temporary, bytes, { mode: 0o600 });
      await fs.promises.rename(temporary, path.join(folder, name));
    };
    await put(bundle, js);
    await put(`${key}.json`, JSON.stringify({ root: realRoot, modules: built.modules, hash, size: js.length,
      stamps: built.inputs.map((input) => [input, stamp(input)]) }));
    // The project's earlier bundles go, and bundles of projects not opened for a month.
    const old = Date.now() - 30 * 24 * 3600 * 1000;
    for (const name of fs.readdirSync(folder)) {
      const other = path.join(folder, name);
      if ((name.startsWith(`${key}-`) && name.endsWith(".js") && name !== bundle) || fs.statSync(other).mtimeMs < old)
        fs.rmSync(other, { force: true });
    }
  } catch {
    // Not kept on disk: the next helper builds it again.
  }
  return { js, hash, modules: built.modules, inputs: built.inputs };
}

// Builds of one project's components: a build is kept while none of the files it read has
// changed; a failed build is tried again at the next request. At most `parallel` builds run at
// once (a catalogue page asks for many previews together). The UI library is built once into
// the library bundle that every preview shares, and kept while none of its files, the
// project's package.json and lock files changed.
export class PreviewBuilds {
  constructor(root, parallel = 4) {
    this.root = root;
    this.parallel = parallel;
    this.running = 0;
    this.waiting = [];
    this.kept = new Map(); // id → {result, stamps}
    this.pending = new Map(); // id → promise
    this.libraries = new Map(); // library → {promise, stamps, hash}
    this.global = null; // {promise, stamps}
    this.queue = []; // [{component, resolve}] asked for in this turn
  }

  // The library bundle: resolves to {ok: true, js (bytes), hash, modules} or {ok: false, message}.
  library(name) {
    const kept = this.libraries.get(name);
    if (kept && (!kept.stamps || kept.stamps.every(([file, value]) => stamp(file) === value))) return kept.promise;
    const entry = { stamps: null };
    const since = process.hrtime.bigint();
    entry.promise = cachedLibrary(this.root, name).then(
      (built) => {
        timed(`library bundle of ${name}`, since);
        entry.stamps = built.inputs.map((file) => [file, stamp(file)]);
        entry.hash = built.hash;
        return { ok: true, js: built.js, hash: built.hash, modules: built.modules };
      },
      (failure) => {
        this.libraries.delete(name);
        return { ok: false, message: describeFailure(failure) };
      },
    );
    this.libraries.set(name, entry);
    return entry.promise;
  }

  // The project's global style sheets, built once for every preview and kept while none of the
  // files they were built from changed: {ok: true, css (bytes), hash, assets} or {ok: false,
  // message}. `assetPath`: where the fonts and pictures they name are served (the same for the
  // life of the helper).
  globalStyles(assetPath) {
    const kept = this.global;
    if (kept && (!kept.stamps || kept.stamps.every(([file, value]) => stamp(file) === value))) return kept.promise;
    const entry = { stamps: null };
    const since = process.hrtime.bigint();
    entry.promise = buildGlobalStyles(this.root, assetPath).then(
      (built) => {
        timed("global style sheets", since);
        entry.stamps = built.inputs.map((file) => [file, stamp(file)]);
        const css = Buffer.from(built.css);
        return { ok: true, css, hash: contentHash(css), assets: built.assets };
      },
      (failure) => {
        if (this.global === entry) this.global = null;
        return { ok: false, message: describeFailure(failure) };
      },
    );
    this.global = entry;
    return entry.promise;
  }

  // Whether the library bundle a kept preview was built against ({name, hash}, or null for
  // none) is still the current one.
  current(library) {
    if (!library) return true;
    const entry = this.libraries.get(library.name);
    return Boolean(entry && entry.hash === library.hash && entry.stamps.every(([file, value]) => stamp(file) === value));
  }

  // The library bundle with this hash, or null (the page asked for an older or unknown one).
  async libraryScript(hash) {
    for (const name of this.libraries.keys()) {
      const library = await this.library(name);
      if (library.ok && library.hash === hash) return library.js;
    }
    return null;
  }

  // Resolves to {ok: true, js, css, sources, library} (library: the hash of the library bundle
  // the preview needs, or null) or {ok: false, message}. The components asked for together (in
  // one turn of the event loop, as the catalogue page's requests and warm() do) are built in one
  // run of the bundler.
  get(component) {
    const kept = this.kept.get(component.id);
    if (kept && kept.stamps.every(([file, value]) => stamp(file) === value) && this.current(kept.library))
      return Promise.resolve(kept.result);
    if (this.pending.has(component.id)) return this.pending.get(component.id);
    const promise = new Promise((resolve) => {
      this.queue.push({ component, resolve });
      if (this.queue.length === 1) setImmediate(() => this.flush());
    }).finally(() => this.pending.delete(component.id));
    this.pending.set(component.id, promise);
    return promise;
  }

  // The hash of the library bundle that these components' previews share, or null when they
  // share none (or it could not be built: each preview then says why). The helper asks for it
  // when it starts, so that the bundle is read (or built) by the time the catalogue page needs it.
  async sharedLibrary(components) {
    const component = components.find((c) => !/\.(?:vue|svelte)$/.test(c.source));
    if (!component) return null;
    try {
      const library = await this.prepare(component);
      return library ? library.hash : null;
    } catch {
      return null;
    }
  }

  // Starts the builds of these components (what the catalogue page will ask for), together.
  warm(components) {
    for (const component of components) this.get(component);
  }

  async flush() {
    const since = process.hrtime.bigint();
    const queued = this.queue.splice(0);
    const ready = [];
    const prepared = { library: null, bundles: new Map() }; // read once per turn
    for (const item of queued) {
      try {
        ready.push({ ...item, library: await this.prepare(item.component, prepared) });
      } catch (failure) {
        this.kept.delete(item.component.id);
        item.resolve({ ok: false, message: describeFailure(failure) });
      }
    }
    // One run per library bundle (a project has one; an edit may have changed it meanwhile).
    const groups = new Map();
    for (const item of ready) {
      const key = item.library ? item.library.hash : "";
      if (!groups.has(key)) groups.set(key, []);
      groups.get(key).push(item);
    }
    timed(`library bundle ready for ${queued.length} previews`, since);
    await Promise.all([...groups.values()].map((group) => this.buildGroup(group)));
    timed(`${queued.length} previews built`, since);
  }

  // Builds a group in one run; when that fails, each half again, down to the components that
  // fail on their own (whose messages are then about them alone).
  async buildGroup(group) {
    const library = group[0].library;
    await this.slot();
    let built = null;
    let failure = null;
    const since = process.hrtime.bigint();
    try {
      built = await buildPreviews(this.root, group.map((item) => item.component), library ? library.modules : []);
    } catch (error) {
      failure = error;
    } finally {
      this.release();
    }
    timed(`bundler run of ${group.length} previews${built ? "" : " (failed)"}`, since);
    if (built) {
      group.forEach((item, index) => {
        const one = built[index];
        const result = { ok: true, js: one.js, css: one.css, sources: one.sources, library: library ? library.hash : null };
        this.kept.set(item.component.id, {
          result,
          library: library ? { name: library.name, hash: library.hash } : null,
          stamps: one.inputs.map((file) => [file, stamp(file)]),
        });
        item.resolve(result);
      });
      return;
    }
    if (group.length === 1) {
      this.kept.delete(group[0].component.id);
      group[0].resolve({ ok: false, message: describeFailure(failure) });
      return;
    }
    const half = Math.ceil(group.length / 2);
    await Promise.all([this.buildGroup(group.slice(0, half)), this.buildGroup(group.slice(half))]);
  }

  // The library bundle a component needs ({name, hash, modules}), or null when it shares none.
  async prepare(component, prepared = { library: null, bundles: new Map() }) {
    const bundler = await loadBundler();
    if (bundler.problem) throw new PreviewProblem(bundler.problem);
    const extension = path.extname(component.source);
    // The project's package.json names one library for all its .jsx/.tsx components.
    const name = extension === ".vue" || extension === ".svelte" || !prepared.library
      ? libraryFor(fs.realpathSync(this.root), component.source) : prepared.library;
    prepared.library = name;
    if (!prepared.bundles.has(name)) prepared.bundles.set(name, await this.library(name));
    const library = prepared.bundles.get(name);
    if (!library.ok) throw new PreviewProblem(library.message);
    return library.modules.length ? { name, hash: library.hash, modules: library.modules } : null;
  }

  slot() {
    if (this.running < this.parallel) {
      this.running += 1;
      return Promise.resolve();
    }
    return new Promise((resolve) => this.waiting.push(resolve));
  }

  release() {
    const next = this.waiting.shift();
    if (next) next();
    else this.running -= 1;
  }
}
