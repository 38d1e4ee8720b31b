// Tests of the packaged MCP server script (resources/Tools/comments-mcp.mjs), run with
// `node --test` through CTest. The server runs as a child process, driven by the MCP SDK's own
// client over stdio, against small project packages written here; a few lines of this file play
// the app's side of the request folder.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const tools = path.resolve(here, "../../resources/Tools");
const script = path.join(tools, "comments-mcp.mjs");
const sdk = (file) => pathToFileURL(path.join(tools, "node_modules/@modelcontextprotocol/sdk/dist/esm", file)).href;
const { Client } = await import(sdk("client/index.js"));
const { StdioClientTransport } = await import(sdk("client/stdio.js"));

const PNG_1x1 = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64");
const sha = (bytes) => createHash("sha256").update(bytes).digest("hex");

function sandbox() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "comments-mcp-"));
  const env = {
    PATH: "/usr/bin:/bin",
    HOME: path.join(root, "home"),
    XDG_DATA_HOME: path.join(root, "data"),
    VANTORA_PROJECTS_DIR: path.join(root, "projects"),
  };
  for (const dir of [env.HOME, env.XDG_DATA_HOME, env.VANTORA_PROJECTS_DIR]) fs.mkdirSync(dir, { recursive: true });
  return { root, env, cleanup: () => fs.rmSync(root, { recursive: true, force: true }) };
}

// A saved project package: document.json with one image frame (picture in "images"), one live
// frame, two comments and a section around the image frame.
function writeProject(folder, name = "Shop") {
  const pkg = path.join(folder, `${name}.vantora`);
  fs.mkdirSync(path.join(pkg, "images"), { recursive: true });
  const digest = sha(PNG_1x1);
  fs.writeFileSync(path.join(pkg, "images", `${digest}.png`), PNG_1x1);
  const payload = {
    version: 2, name, canvas: {}, nextNum: 3, annNext: 3, links: [],
    frames: [
      { id: "img", url: "image://Hero", label: "Hero", x: 0, y: 0, w: 100, h: 100, num: 1, isImage: true,
        imgUrl: `vt-image:images/${digest}.png`, natW: 1, natH: 1 },
      { id: "web", url: "http://localhost:3000/", label: "Home", x: 500, y: 0, w: 1280, h: 800, num: 2 },
    ],
    annotations: [
      { id: "c1", num: 1, frameId: "img", xPct: 10, yPct: 20, color: "blue", comment: "Bigger title", resolved: false, edits: {} },
      { id: "c2", num: 2, frameId: "web", xPct: 50, yPct: 50, color: "red", comment: "Fix the footer", resolved: true, edits: {} },
    ],
    sections: [{ id: "s1", name: "Checkout", x: -10, y: -10, w: 200, h: 200, task: "Polish the hero" }],
  };
  fs.writeFileSync(path.join(pkg, "document.json"), JSON.stringify(payload, null, 2));
  return pkg;
}

function requestFolder(env, pkg) {
  const digest = createHash("sha256").update(fs.realpathSync(pkg)).digest("hex");
  return path.join(env.XDG_DATA_HOME, "Vantora Studio", "MCP Requests", digest);
}

// The app's lock on the request folder, as the app writes it: "<pid> <start time>" of a running
// process (this test's own) in ".inbox.lock".
function holdInbox(folder) {
  const stat = fs.readFileSync(`/proc/${process.pid}/stat`, "utf8");
  const start = stat.slice(stat.lastIndexOf(")") + 2).split(" ")[19];
  fs.writeFileSync(path.join(folder, ".inbox.lock"), `${process.pid} ${start}\n`, { mode: 0o600 });
}

function makeInbox(env, pkg) {
  const folder = requestFolder(env, pkg);
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  holdInbox(folder);
  return folder;
}

async function connect(env, args = []) {
  const transport = new StdioClientTransport({ command: process.execPath, args: [script, ...args], env, stderr: "ignore" });
  const client = new Client({ name: "test", version: "1" });
  await client.connect(transport);
  return client;
}

const textOf = (result) => result.content.find((item) => item.type === "text").text;
const jsonOf = (result) => JSON.parse(textOf(result));

// The app's side: answers the first request file that appears in the folder.
function answerOnce(folder, respond) {
  return new Promise((resolve) => {
    const timer = setInterval(() => {
      const name = fs.readdirSync(folder).find((entry) => entry.endsWith(".request"));
      if (!name) return;
      clearInterval(timer);
      const request = JSON.parse(fs.readFileSync(path.join(folder, name), "utf8"));
      fs.rmSync(path.join(folder, name));
      const stem = name.slice(0, -".request".length);
      fs.writeFileSync(path.join(folder, `${stem}.response.json`), JSON.stringify(respond(request)));
      resolve({ name, request });
    }, 20);
  });
}

test("the probe's four lines are answered and the server exits with status 0 when its input ends", async () => {
  const box = sandbox();
  try {
    writeProject(box.env.VANTORA_PROJECTS_DIR);
    const lines = [
      { jsonrpc: "2.0", id: 1, method: "initialize",
        params: { protocolVersion: "2024-11-05", capabilities: {}, clientInfo: { name: "Vantora Studio setup", version: "1" } } },
      { jsonrpc: "2.0", method: "notifications/initialized" },
      { jsonrpc: "2.0", id: 2, method: "tools/list" },
      { jsonrpc: "2.0", id: 3, method: "tools/call", params: { name: "list_projects", arguments: { limit: 1 } } },
    ].map((line) => JSON.stringify(line) + "\n").join("");
    const child = spawn(process.execPath, [script], { env: box.env, stdio: ["pipe", "pipe", "ignore"] });
    let output = "";
    child.stdout.on("data", (chunk) => (output += chunk));
    child.stdin.end(lines);
    const status = await new Promise((resolve) => child.on("exit", resolve));
    assert.equal(status, 0);
    const byId = new Map(output.split("\n").filter(Boolean).map((line) => JSON.parse(line)).map((m) => [m.id, m.result]));
    assert.equal(byId.get(1).serverInfo.name, "vantora-comments");
    assert.equal(byId.get(1).protocolVersion, "2024-11-05");
    const names = byId.get(2).tools.map((tool) => tool.name);
    for (const name of ["list_projects", "list_comments", "list_sections", "get_frame"]) assert.ok(names.includes(name), name);
    const listed = JSON.parse(byId.get(3).content[0].text);
    assert.equal(listed.pagination.total, 1);
    assert.equal(listed.projects.length, 1);
  } finally {
    box.cleanup();
  }
});

test("a project scope lists exactly its project and refuses another one", async () => {
  const box = sandbox();
  try {
    const pkg = writeProject(box.env.VANTORA_PROJECTS_DIR, "Shop");
    const other = writeProject(box.env.VANTORA_PROJECTS_DIR, "Other");
    const client = await connect(box.env, ["--project", pkg]);
    try {
      const listed = jsonOf(await client.callTool({ name: "list_projects", arguments: { limit: 1 } }));
      assert.equal(listed.pagination.total, 1);
      assert.equal(listed.projects[0].project, pkg);
      assert.equal(listed.projects[0].openComments, 1);
      const refused = await client.callTool({ name: "list_comments", arguments: { project: other } });
      assert.equal(refused.isError, true);
      assert.match(textOf(refused), /only reads the project/);
    } finally {
      await client.close();
    }
  } finally {
    box.cleanup();
  }
});

test("comments, sections and a frame read from the saved package", async () => {
  const box = sandbox();
  try {
    const pkg = writeProject(box.env.VANTORA_PROJECTS_DIR);
    const client = await connect(box.env);
    try {
      const open = jsonOf(await client.callTool({ name: "list_comments", arguments: { project: pkg, status: "open" } }));
      assert.deepEqual(open.comments.map((c) => c.id), ["c1"]);
      assert.equal(open.comments[0].frameLabel, "Hero");
      const all = jsonOf(await client.callTool({ name: "list_comments", arguments: { project: pkg } }));
      assert.equal(all.comments.length, 2);

      const sections = jsonOf(await client.callTool({ name: "list_sections", arguments: { project: pkg } }));
      assert.equal(sections.sections[0].task, "Polish the hero");
      assert.deepEqual(sections.sections[0].frames.map((f) => f.id), ["img"]);
      assert.deepEqual(sections.framesOutsideSections.map((f) => f.id), ["web"]);

      const frame = await client.callTool({ name: "get_frame", arguments: { project: pkg, frame_id: "img" } });
      const view = jsonOf(frame);
      assert.equal(view.imageHash, sha(PNG_1x1));
      assert.equal(view.section, "s1");
      const image = frame.content.find((item) => item.type === "image");
      assert.equal(image.mimeType, "image/png");
      assert.deepEqual(Buffer.from(image.data, "base64"), PNG_1x1);

      const missing = await client.callTool({ name: "get_frame", arguments: { project: pkg, frame_id: "nope" } });
      assert.equal(missing.isError, true);
    } finally {
      await client.close();
    }
  } finally {
    box.cleanup();
  }
});

test("a path outside the projects folder is not read", async () => {
  const box = sandbox();
  try {
    const outside = writeProject(box.root, "Elsewhere");
    const client = await connect(box.env);
    try {
      const refused = await client.callTool({ name: "list_comments", arguments: { project: outside } });
      assert.equal(refused.isError, true);
      assert.match(textOf(refused), /is not a saved Vantora Studio project/);
    } finally {
      await client.close();
    }
  } finally {
    box.cleanup();
  }
});

test("resolving writes one request of the inbox protocol and returns the app's answer", async () => {
  const box = sandbox();
  try {
    const pkg = writeProject(box.env.VANTORA_PROJECTS_DIR);
    const folder = requestFolder(box.env, pkg);
    fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
    const client = await connect(box.env, ["--project", pkg]);
    try {
      holdInbox(folder);
      const app = answerOnce(folder, (request) => ({ ok: true, ids: request.comments.map((c) => c.id), resolved: request.resolved }));
      const result = await client.callTool({ name: "resolve_comments", arguments: { comment_ids: ["c1"] } });
      const { name, request } = await app;
      assert.equal(result.isError, undefined);
      assert.deepEqual(jsonOf(result), { ok: true, ids: ["c1"], resolved: true });
      assert.match(name, /^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\.request$/);
      assert.equal(request.id, name.slice(0, 36));
      assert.deepEqual(request.comments, [{ id: "c1", comment: "Bigger title", resolved: false }]);
      assert.equal(request.resolved, true);
      const ahead = request.deadline - Date.now() / 1000;
      assert.ok(ahead > 0 && ahead <= 30, `deadline ${ahead} s ahead`);
      // The response was taken; nothing is left behind but the folder and the app's lock.
      assert.deepEqual(fs.readdirSync(folder), [".inbox.lock"]);
    } finally {
      await client.close();
    }
  } finally {
    box.cleanup();
  }
});

test("a new frame image is sent with the hash of the picture the agent read", async () => {
  const box = sandbox();
  try {
    const pkg = writeProject(box.env.VANTORA_PROJECTS_DIR);
    const folder = requestFolder(box.env, pkg);
    fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
    const picture = path.join(box.root, "new.png");
    fs.writeFileSync(picture, PNG_1x1);
    holdInbox(folder);
    const client = await connect(box.env, ["--project", pkg]);
    try {
      const app = answerOnce(folder, () => ({ error: "Frame image changes are disabled. Enable Allow agents to update frame images in Vantora Studio Settings." }));
      const result = await client.callTool({ name: "update_frame_image", arguments: { frame_id: "img", image_path: picture } });
      const { request } = await app;
      assert.deepEqual(request.comments, []);
      assert.equal(request.resolved, false);
      assert.equal(request.frameImage.frameID, "img");
      assert.equal(request.frameImage.beforeHash, sha(PNG_1x1));
      assert.equal(request.frameImage.dataURL, `data:image/png;base64,${PNG_1x1.toString("base64")}`);
      assert.equal(result.isError, true);
      assert.equal(textOf(result), "Frame image changes are disabled. Enable Allow agents to update frame images in Vantora Studio Settings.");
    } finally {
      await client.close();
    }
  } finally {
    box.cleanup();
  }
});

test("without a request folder, or without an answer, the agent is told what to do and no request stays", async () => {
  const box = sandbox();
  try {
    const pkg = writeProject(box.env.VANTORA_PROJECTS_DIR);
    const client = await connect({ ...box.env, VANTORA_MCP_RESPONSE_TIMEOUT: "0.5" }, ["--project", pkg]);
    try {
      const closed = await client.callTool({ name: "resolve_comments", arguments: { comment_ids: ["c1"] } });
      assert.equal(closed.isError, true);
      assert.match(textOf(closed), /^Vantora Studio is not taking agent changes for this project\./);

      const folder = makeInbox(box.env, pkg);
      const silent = await client.callTool({ name: "resolve_comments", arguments: { comment_ids: ["c1"] } });
      assert.equal(silent.isError, true);
      assert.match(textOf(silent), /^Vantora Studio did not answer\./);
      assert.deepEqual(fs.readdirSync(folder), [".inbox.lock"]);
    } finally {
      await client.close();
    }
  } finally {
    box.cleanup();
  }
});

test("a request folder no app holds is answered at once, one an app holds is waited for", async () => {
  const box = sandbox();
  try {
    const pkg = writeProject(box.env.VANTORA_PROJECTS_DIR);
    const folder = requestFolder(box.env, pkg);
    fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
    // The default wait (30 s) stays: a left-over folder must not cost it.
    const client = await connect(box.env, ["--project", pkg]);
    try {
      const ask = async () => {
        const started = Date.now();
        const result = await client.callTool({ name: "resolve_comments", arguments: { comment_ids: ["c1"] } });
        return { result, ms: Date.now() - started };
      };
      const dead = spawn("/bin/true");
      await new Promise((resolve) => dead.on("exit", resolve));
      const cases = [
        ["no lock file", () => {}],
        ["a lock left by a process that ended", () => fs.writeFileSync(path.join(folder, ".inbox.lock"), `${dead.pid} 1\n`)],
        ["a lock naming a running process that started at another time",
          () => fs.writeFileSync(path.join(folder, ".inbox.lock"), `${process.pid} 1\n`)],
        ["a link in place of the lock", () => {
          fs.rmSync(path.join(folder, ".inbox.lock"), { force: true });
          holdInbox(box.root);
          fs.symlinkSync(path.join(box.root, ".inbox.lock"), path.join(folder, ".inbox.lock"));
        }],
      ];
      for (const [name, arrange] of cases) {
        arrange();
        const { result, ms } = await ask();
        assert.equal(result.isError, true, name);
        assert.match(textOf(result), /^Vantora Studio is not taking agent changes for this project\./, name);
        assert.ok(ms < 5000, `${name}: answered after ${ms} ms`);
        assert.deepEqual(fs.readdirSync(folder).filter((entry) => entry.endsWith(".request")), [], name);
      }
    } finally {
      await client.close();
    }

    // An app holding the lock (an flock, whatever the file says) is waited for and answers.
    fs.rmSync(path.join(folder, ".inbox.lock"), { force: true });
    fs.writeFileSync(path.join(folder, ".inbox.lock"), "not a process\n");
    // Its own process group, so that ending it ends the shell and the sleep too (and the pipe
    // closes).
    const holder = spawn("flock", ["-x", path.join(folder, ".inbox.lock"), "-c", "echo locked; exec sleep 60"],
                         { stdio: ["ignore", "pipe", "ignore"], detached: true });
    await new Promise((resolve) => holder.stdout.once("data", resolve));
    const held = await connect(box.env, ["--project", pkg]);
    try {
      const app = answerOnce(folder, (request) => ({ ok: true, ids: request.comments.map((c) => c.id), resolved: true }));
      const result = await held.callTool({ name: "resolve_comments", arguments: { comment_ids: ["c1"] } });
      await app;
      assert.equal(result.isError, undefined);
      assert.deepEqual(jsonOf(result), { ok: true, ids: ["c1"], resolved: true });
    } finally {
      process.kill(-holder.pid, "SIGKILL");
      await held.close();
    }
  } finally {
    box.cleanup();
  }
});

test("arguments are checked against each tool's schema before anything is read or written", async () => {
  const box = sandbox();
  try {
    const pkg = writeProject(box.env.VANTORA_PROJECTS_DIR);
    const folder = makeInbox(box.env, pkg);
    const client = await connect(box.env, ["--project", pkg]);
    try {
      const cases = [
        ["resolve_comments", { comment_ids: ["c1"], resolved: "false" }, /resolved/],
        ["resolve_comments", { comment_ids: "c1" }, /comment_ids/],
        ["resolve_comments", { comment_ids: [] }, /comment_ids/],
        ["resolve_comments", {}, /comment_ids/],
        ["list_projects", { limit: "abc" }, /limit/],
        ["list_projects", { limit: 2.5 }, /limit/],
        ["list_comments", { status: "closed" }, /status/],
        ["get_frame", {}, /frame_id/],
        ["get_frame", { frame_id: 7 }, /frame_id/],
        ["get_frame", { frame_id: "img", include_image: "no" }, /include_image/],
        ["update_frame_image", { frame_id: "img", image_base64: 12 }, /image_base64/],
        ["no_such_tool", {}, /Unknown tool: no_such_tool/],
      ];
      for (const [name, args, text] of cases) {
        await assert.rejects(client.callTool({ name, arguments: args }), (error) => {
          assert.equal(error.code, -32602, `${name} ${JSON.stringify(args)}`);
          assert.match(error.message, text);
          return true;
        });
      }
      // Nothing reached the app.
      assert.deepEqual(fs.readdirSync(folder), [".inbox.lock"]);
      // Good arguments still work.
      const listed = jsonOf(await client.callTool({ name: "list_projects", arguments: { limit: 1 } }));
      assert.equal(listed.projects.length, 1);
    } finally {
      await client.close();
    }
  } finally {
    box.cleanup();
  }
});

test("the read tools are marked read-only and the write tools as changing data", async () => {
  const box = sandbox();
  try {
    const client = await connect(box.env);
    try {
      const { tools } = await client.listTools();
      const byName = new Map(tools.map((tool) => [tool.name, tool]));
      for (const name of ["list_projects", "list_comments", "list_sections", "get_frame"]) {
        assert.equal(byName.get(name).annotations.readOnlyHint, true, name);
      }
      for (const name of ["resolve_comments", "update_frame_image"]) {
        assert.equal(byName.get(name).annotations.readOnlyHint, false, name);
      }
      assert.deepEqual(byName.get("get_frame").inputSchema.required, ["frame_id"]);
      assert.equal(byName.get("resolve_comments").inputSchema.properties.resolved.type, "boolean");
    } finally {
      await client.close();
    }
  } finally {
    box.cleanup();
  }
});
