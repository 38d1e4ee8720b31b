// The floor of bench_library_previews: compiling a project's component files alone, in this fresh
// node process, with the bundler the catalogue helper uses (esbuild of resources/Tools), each file
// on its own (no imports followed, no UI library, nothing served or drawn).
//
//   node bench/library_previews_floor.mjs <project folder> <file relative to it>…
//
// Exits 0 when every file compiled; prints nothing else unless one did not.

import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(path.resolve(here, "../resources/Tools/package.json"));
const esbuild = require("esbuild");
const [root, ...files] = process.argv.slice(2);
const outputs = await Promise.all(files.map(async (file) => {
  const text = await fs.promises.readFile(path.join(root, file), "utf8");
  const result = await esbuild.transform(text, { loader: "tsx", jsx: "automatic", format: "esm", sourcefile: file });
  return result.code.length;
}));
if (outputs.some((length) => length === 0)) {
  console.error("a file compiled to nothing");
  process.exit(1);
}
