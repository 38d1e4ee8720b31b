// Cost of the Library's live previews in the catalogue helper: building every component of a
// project (as a catalogue page asks for them, at most four builds at once), and asking again
// while nothing changed (each build's files are checked, nothing is bundled), against the floor
// of compiling each component's own file alone (no imports followed, no UI library bundled).
//
//   node bench/bench_catalogue_previews.mjs [components…]      (default: 20 80)
//   VANTORA_BENCH_UI=<folder holding node_modules/react and react-dom> uses that UI library
//   instead of the test fixture's stand-in (for instance a real React installed elsewhere).
//
// Rounds are interleaved (floor, cold, warm, floor, …); min and median of 7 rounds are printed.

import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const { PreviewBuilds, loadBundler } = await import(path.resolve(here, "../resources/Tools/component-catalog/render.mjs"));
const { esbuild } = await loadBundler();
const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0);
const ROUNDS = 7;

function project(count) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "catalogue-bench-"));
  fs.cpSync(path.resolve(here, "../tests/fixtures/catalogue/kit"), root, { recursive: true });
  if (process.env.VANTORA_BENCH_UI) {
    fs.rmSync(path.join(root, "node_modules"), { recursive: true });
    fs.cpSync(path.join(process.env.VANTORA_BENCH_UI, "node_modules"), path.join(root, "node_modules"), { recursive: true });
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
    components.push({ id: `w${i}`, name, source, line: 5 });
  }
  return { root, components };
}

const ms = (start) => Number(process.hrtime.bigint() - start) / 1e6;
const stats = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return `min ${sorted[0].toFixed(1)} ms, median ${sorted[Math.floor(sorted.length / 2)].toFixed(1)} ms`;
};

for (const count of sizes.length ? sizes : [20, 80]) {
  const { root, components } = project(count);
  const floor = [], cold = [], warm = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    let start = process.hrtime.bigint();
    await Promise.all(components.map(async (c) => {
      const text = await fs.promises.readFile(path.join(root, c.source), "utf8");
      await esbuild.transform(text, { loader: "tsx", jsx: "automatic", format: "esm" });
    }));
    floor.push(ms(start));

    const builds = new PreviewBuilds(root);
    start = process.hrtime.bigint();
    const results = await Promise.all(components.map((c) => builds.get(c)));
    cold.push(ms(start));
    if (results.some((r) => !r.ok)) throw new Error(results.find((r) => !r.ok).message);

    start = process.hrtime.bigint();
    await Promise.all(components.map((c) => builds.get(c)));
    warm.push(ms(start));
  }
  const bundle = (await new PreviewBuilds(root).get(components[0])).js.length;
  console.log(`${count} components (bundle ${Math.round(bundle / 1024)} KiB each), load ${fs.readFileSync("/proc/loadavg", "utf8").trim()}`);
  console.log(`  floor: compile each file alone      ${stats(floor)}`);
  console.log(`  build every preview (4 at once)     ${stats(cold)}`);
  console.log(`  ask again, nothing changed          ${stats(warm)}`);
  fs.rmSync(root, { recursive: true, force: true });
}
