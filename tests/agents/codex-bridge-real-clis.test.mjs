// The connector driving the agents' real command-line tools (Claude Code and Codex from npm, as
// a user installs them), started the way the app starts it. Neither is signed in: every kind of
// job, with and without a model, must end within 15 s with the sentence that tells the user how
// to sign in. Nothing may leave the machine: HOME is a scratch folder and every proxy variable
// names a loopback port that nobody listens on, so a CLI that tries its service fails at once.
// Run with `node --test`; VANTORA_AGENT_CLIS names the folder holding `claude` and `codex`
// (scripts/install-agent-clis installs them).

import { existsSync, mkdtempSync, readdirSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import test from "node:test";
import assert from "node:assert/strict";
import { launchConnector, exchange, bodies, waitFor } from "./bridge-support.mjs";

const clis = process.env.VANTORA_AGENT_CLIS;
const SENTENCES = {
  claude: "Claude is not signed in. Run `claude` once in a terminal and sign in, then try again.",
  codex: "Codex is not signed in. Run `codex login` once in a terminal, then try again.",
};
const MODELS = { claude: "sonnet", codex: "gpt-5-codex" };
const JOB_LIMIT_MS = 15000;

// A loopback port that refuses connections: one the system handed out and that was closed again.
async function refusingPort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

test("the agent CLIs are installed for these tests", () => {
  assert.ok(clis, "VANTORA_AGENT_CLIS is not set (CTest sets it to <build>/agent-clis/node_modules/.bin)");
  for (const cli of ["claude", "codex"]) {
    assert.ok(existsSync(join(clis, cli)), `${join(clis, cli)} is missing: run scripts/install-agent-clis <build>/agent-clis`);
  }
});

for (const provider of ["claude", "codex"]) {
  for (const model of ["", MODELS[provider]]) {
    test(`${provider}${model ? ` with the model ${model}` : ""}: every kind of job ends with the sign-in sentence`,
         { skip: !clis || !existsSync(join(clis ?? "", provider)) }, async () => {
      const home = mkdtempSync(join(tmpdir(), "agent-home-"));
      const proxy = `http://127.0.0.1:${await refusingPort()}`;
      const binary = join(clis, provider);
      // As the app sets it: the runtime's and the agent's folders first.
      const path = [dirname(process.execPath), clis, "/usr/local/bin", "/usr/bin", "/bin", process.env.PATH].join(":");
      const connector = await launchConnector({
        HOME: home, XDG_CONFIG_HOME: join(home, ".config"), XDG_CACHE_HOME: join(home, ".cache"),
        HTTPS_PROXY: proxy, HTTP_PROXY: proxy, ALL_PROXY: proxy, https_proxy: proxy, http_proxy: proxy, all_proxy: proxy,
        NO_PROXY: "", no_proxy: "",
        ANTHROPIC_API_KEY: "", CLAUDE_CODE_OAUTH_TOKEN: "", OPENAI_API_KEY: "", CODEX_API_KEY: "",
        DISABLE_AUTOUPDATER: "1", CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
        RUST_BACKTRACE: "1",  // as in a developer's shell: a backtrace follows the error line
        PATH: path,
        VANTORA_AGENT_PROVIDER: provider, VANTORA_AGENT_MODEL: model,
        [provider === "claude" ? "VANTORA_CLAUDE_BINARY" : "VANTORA_CODEX_BINARY"]: binary,
      });
      const auth = { Authorization: `Bearer ${connector.record.token}`, "Content-Type": "application/json" };
      try {
        for (const kind of ["analyze", "verify", "fix-comments"]) {
          const startedAt = Date.now();
          const started = await exchange(connector.record.url + "jobs", { method: "POST", headers: auth, body: JSON.stringify(bodies[kind]) });
          assert.equal(started.status, 200, started.text);
          let job;
          for (;;) {
            job = (await exchange(connector.record.url + `jobs/${started.json.id}`, { headers: auth })).json;
            if (!["queued", "running"].includes(job.status) || Date.now() - startedAt > JOB_LIMIT_MS) break;
            await new Promise((resolve) => setTimeout(resolve, 100));
          }
          const took = Date.now() - startedAt;
          assert.equal(job.status, "failed", `${kind}: ${JSON.stringify(job)} after ${took} ms`);
          assert.equal(job.error, SENTENCES[provider], kind);
          assert.ok(took <= JOB_LIMIT_MS, `${kind} took ${took} ms`);
          assert.equal(await waitFor(() => readdirSync(join(connector.root, "jobs")).length === 0), true,
                       `${kind}: the job's folder goes`);
        }
      } finally {
        const ended = new Promise((resolve) => connector.child.on("exit", resolve));
        connector.child.kill("SIGTERM");
        await ended;
        rmSync(connector.root, { recursive: true, force: true });
        rmSync(home, { recursive: true, force: true });
      }
    });
  }
}
