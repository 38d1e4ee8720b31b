// The peer of bench_library_previews on a Vite project: the project's own Vite dev server, as
// `npm run dev` starts it (its installed Vite, its configuration, mode "development"), on a free
// loopback port. The bench times from this process's start until the page it loads from it
// (bench-plain.html, written by the bench) has drawn its components.
//
//   node bench/library_plain_vite.mjs <project folder>
//
// Prints "PLAIN_VITE_URL=http://127.0.0.1:<port>/" on a line of its own once it listens; ends on
// TERM or INT.

import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const root = fs.realpathSync(process.argv[2]);
process.chdir(root);
const manifest = JSON.parse(fs.readFileSync(path.join(root, "node_modules", "vite", "package.json"), "utf8"));
let entry = manifest.exports["."];
while (entry && typeof entry === "object") entry = entry.import ?? entry.default;
const vite = await import(pathToFileURL(path.join(root, "node_modules", "vite", entry)).href);
const server = await vite.createServer({ root, mode: "development", logLevel: "warn", clearScreen: false,
  server: { host: "127.0.0.1", port: 0, strictPort: false, open: false } });
await server.listen();
process.stdout.write(`PLAIN_VITE_URL=http://127.0.0.1:${server.httpServer.address().port}/\n`);
const stop = () => server.close().finally(() => process.exit(0));
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
