#!/usr/bin/env node
// Vantora Studio's MCP server for agent clients, over standard input and output.
//
//   node comments-mcp.mjs [--project <package path>]
//
// It reads saved projects itself (the package's "document.json" and its "images" folder) and
// never writes a project file. To change a project that is open in the app it writes one
// request file into that project's request folder and waits for the app's response file:
//
//   <data home>/Vantora Studio/MCP Requests/<sha256 of the package's real path>/
//       <UUID>.request          written here under a temporary name, then renamed in
//       <UUID>.response.json    written by the app once the change is applied and saved
//
// The app watches that folder only while one of its agent permissions is on, and judges every
// request against them. With "--project" the server reads and changes that one project only.
// It exits with status 0 once its input ends and its answers are written.

import { Server } from "@modelcontextprotocol/sdk/server/index.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { CallToolRequestSchema, ErrorCode, ListToolsRequestSchema, McpError } from "@modelcontextprotocol/sdk/types.js";
import { z } from "zod";
import { createHash, randomUUID } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

export const SERVER_NAME = "vantora-comments";
export const SERVER_VERSION = "1.0.0";

// Limits. A project file holds inline pictures of up to 1 KiB only (larger ones live in
// "images"), so even large projects stay far below the document cap.
const DOCUMENT_LIMIT = 256 * 1024 * 1024;
const IMAGE_FILE_LIMIT = 16 * 1024 * 1024;
const NEW_IMAGE_LIMIT = 8 * 1024 * 1024;
const RESPONSE_LIMIT = 1024 * 1024;
const MAX_LIST = 200;
// The app accepts a change request while now < deadline <= now + 30 s.
const REQUEST_LIFETIME_MS = 25_000;

// Texts the agent sees when the app cannot take a change.
export const TEXT_NOT_TAKING =
  "Vantora Studio is not taking agent changes for this project. Open it in Vantora Studio and turn on an agent permission in Settings, then retry.";
export const TEXT_NO_ANSWER =
  "Vantora Studio did not answer. Open the project in Vantora Studio, check the agent permissions in Settings, then retry.";

// ---------------------------------------------------------------------------------------------
// Places

function homeDir(env) {
  return env.HOME && env.HOME.startsWith("/") ? env.HOME : "/";
}

export function dataHome(env = process.env) {
  const xdg = env.XDG_DATA_HOME;
  if (xdg && xdg.startsWith("/")) return xdg;
  return path.join(homeDir(env), ".local", "share");
}

export function supportDir(env = process.env) {
  return path.join(dataHome(env), "Vantora Studio");
}

export function projectsDir(env = process.env) {
  const override = env.VANTORA_PROJECTS_DIR;
  if (override) return override;
  return path.join(supportDir(env), "Projects");
}

// The request folder of a project: the SHA-256 of its real path, as the app computes it.
export function requestDir(packagePath, env = process.env) {
  const digest = createHash("sha256").update(Buffer.from(packagePath, "utf8")).digest("hex");
  return path.join(supportDir(env), "MCP Requests", digest);
}

// ---------------------------------------------------------------------------------------------
// Errors the agent sees (tool results with isError), as opposed to faults of this script.

export class ToolError extends Error {}

function fail(text) {
  throw new ToolError(text);
}

// ---------------------------------------------------------------------------------------------
// Reading projects

function readCapped(file, limit) {
  const fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW);
  try {
    const stat = fs.fstatSync(fd);
    if (!stat.isFile() || stat.size > limit) return null;
    const buffer = Buffer.alloc(stat.size);
    let read = 0;
    while (read < stat.size) {
      const n = fs.readSync(fd, buffer, read, stat.size - read, read);
      if (n === 0) break;
      read += n;
    }
    return buffer.subarray(0, read);
  } finally {
    fs.closeSync(fd);
  }
}

function strictBase64(text) {
  if (text.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) return null;
  const bytes = Buffer.from(text, "base64");
  return bytes.toString("base64") === text ? bytes : null;
}

// The bytes of a "data:image/…;base64,…" address; null when it is not one.
export function imageBytes(address) {
  if (typeof address !== "string" || !address.startsWith("data:image/")) return null;
  const comma = address.indexOf(",");
  if (comma < 0 || !address.slice(0, comma).endsWith(";base64")) return null;
  return strictBase64(address.slice(comma + 1));
}

export function imageHash(bytes) {
  return createHash("sha256").update(bytes).digest("hex");
}

class Project {
  constructor(packagePath, payload) {
    this.path = packagePath;
    this.payload = payload;
  }

  get name() {
    const name = this.payload.name;
    return typeof name === "string" && name.trim() !== "" ? name : "Untitled";
  }
  get frames() {
    return Array.isArray(this.payload.frames) ? this.payload.frames.filter(isRecord) : [];
  }
  get comments() {
    return Array.isArray(this.payload.annotations) ? this.payload.annotations.filter(isRecord) : [];
  }
  get sections() {
    return Array.isArray(this.payload.sections) ? this.payload.sections.filter(isRecord) : [];
  }

  frame(id) {
    return this.frames.find((frame) => frame.id === id);
  }

  // A picture of a frame or comment as stored: inline data address or a reference to a file
  // of the package's "images" folder. Returns {bytes, mime} or null.
  picture(value) {
    if (typeof value !== "string") return null;
    if (value.startsWith("vt-image:")) {
      const reference = value.slice("vt-image:".length);
      const match = /^images\/([0-9a-f]{64})\.([a-z0-9]{1,8})$/.exec(reference);
      if (!match || !isFolder(this.path)) return null;
      try {
        const bytes = readCapped(path.join(this.path, "images", `${match[1]}.${match[2]}`), IMAGE_FILE_LIMIT);
        return bytes ? { bytes, mime: mimeOfExtension(match[2]) } : null;
      } catch {
        return null;
      }
    }
    const bytes = imageBytes(value);
    if (!bytes) return null;
    const mime = value.slice("data:".length, value.indexOf(";")).toLowerCase();
    return { bytes, mime };
  }
}

function isRecord(value) {
  return value !== null && typeof value === "object" && !Array.isArray(value) && typeof value.id === "string";
}

function isFolder(file) {
  try {
    return fs.statSync(file).isDirectory();
  } catch {
    return false;
  }
}

function mimeOfExtension(extension) {
  const lower = extension.toLowerCase();
  if (lower === "jpg" || lower === "jpeg") return "image/jpeg";
  if (lower === "svg") return "image/svg+xml";
  return `image/${lower}`;
}

function readProject(packagePath) {
  let bytes;
  try {
    const file = isFolder(packagePath) ? path.join(packagePath, "document.json") : packagePath;
    bytes = readCapped(file, DOCUMENT_LIMIT);
  } catch {
    bytes = null;
  }
  if (!bytes) fail(`The project at ${packagePath} could not be read. List the projects again.`);
  let payload;
  try {
    payload = JSON.parse(bytes.toString("utf8"));
  } catch {
    payload = null;
  }
  if (!payload || typeof payload !== "object" || Array.isArray(payload)) {
    fail(`The project at ${packagePath} is not a readable Vantora Studio project.`);
  }
  return new Project(packagePath, payload);
}

// ---------------------------------------------------------------------------------------------
// Scope: which projects this server may read and change

export class Scope {
  constructor(projectPath, env = process.env) {
    this.env = env;
    this.projectPath = projectPath ? path.resolve(projectPath) : null;
  }

  // The saved projects in scope, newest first: [{path, modifiedAt}].
  listed() {
    if (this.projectPath) {
      try {
        const stat = fs.statSync(this.projectPath);
        return [{ path: this.projectPath, modifiedAt: stat.mtime }];
      } catch {
        return [];
      }
    }
    const folder = projectsDir(this.env);
    let names;
    try {
      names = fs.readdirSync(folder);
    } catch {
      return [];
    }
    const entries = [];
    for (const name of names) {
      if (name.startsWith(".") || path.extname(name) !== ".vantora") continue;
      const file = path.join(folder, name);
      let modifiedAt = new Date(0);
      try {
        modifiedAt = fs.statSync(file).mtime;
      } catch {
        continue;
      }
      entries.push({ path: file, modifiedAt });
    }
    // Newest first; equal dates keep the listing order (the sort is stable).
    entries.sort((a, b) => b.modifiedAt - a.modifiedAt);
    return entries;
  }

  // The package a tool call names, checked against the scope.
  resolve(argument) {
    if (this.projectPath) {
      if (argument !== undefined && argument !== null && argument !== "" &&
          realPath(path.resolve(String(argument))) !== realPath(this.projectPath)) {
        fail(`This server only reads the project at ${this.projectPath}.`);
      }
      if (!fs.existsSync(this.projectPath)) {
        fail(`The project at ${this.projectPath} no longer exists. Set up the MCP server again.`);
      }
      return this.projectPath;
    }
    if (typeof argument !== "string" || argument === "") {
      fail('Name a project: call list_projects and pass one of its "project" paths.');
    }
    const candidate = path.resolve(argument);
    const folder = realPath(projectsDir(this.env));
    if (path.extname(candidate) !== ".vantora" || path.dirname(realPath(candidate)) !== folder ||
        !fs.existsSync(candidate)) {
      fail(`${argument} is not a saved Vantora Studio project. Call list_projects for the paths.`);
    }
    return candidate;
  }
}

function realPath(file) {
  try {
    return fs.realpathSync(file);
  } catch {
    return path.resolve(file);
  }
}

// ---------------------------------------------------------------------------------------------
// What the tools show

function commentView(comment, project) {
  const frame = project.frame(comment.frameId);
  const view = {
    id: comment.id,
    num: comment.num,
    frameId: comment.frameId,
    frameLabel: (frame && frame.label) || comment.frameLabel || comment.frameUrl || "page",
    comment: typeof comment.comment === "string" ? comment.comment : "",
    resolved: comment.resolved === true,
    color: typeof comment.color === "string" ? comment.color : "blue",
    xPct: comment.xPct,
    yPct: comment.yPct,
  };
  if (comment.edits && typeof comment.edits === "object") view.edits = comment.edits;
  if (comment.element && typeof comment.element === "object" && !Array.isArray(comment.element)) {
    const { screenshot, ...element } = comment.element;
    view.element = element;
    view.hasScreenshot = typeof screenshot === "string" && screenshot !== "";
  }
  if (comment.area && typeof comment.area === "object") view.area = comment.area;
  if (typeof comment.resolvedBy === "string") view.resolvedBy = comment.resolvedBy;
  if (typeof comment.resolvedAt === "string") view.resolvedAt = comment.resolvedAt;
  return view;
}

function frameSummary(frame) {
  return {
    id: frame.id,
    num: frame.num,
    label: frame.label,
    url: frame.url,
    isImage: frame.isImage === true,
  };
}

function numberOr(value, fallback) {
  return typeof value === "number" && Number.isFinite(value) ? value : fallback;
}

// Frame id → section id: sections by ascending area, each frame in the first one containing the
// centre of its card (x, y, w + 2, h + 35).
function sectionMembership(project) {
  const sections = project.sections
    .map((section) => {
      let x = numberOr(section.x, 0), y = numberOr(section.y, 0);
      let w = numberOr(section.w, 0), h = numberOr(section.h, 0);
      if (w < 0) { x += w; w = -w; }
      if (h < 0) { y += h; h = -h; }
      return { id: section.id, x, y, w, h, area: w * h };
    })
    .map((section, index) => ({ ...section, index }))
    .sort((a, b) => a.area - b.area || a.index - b.index);
  const membership = new Map();
  for (const frame of project.frames) {
    const cx = numberOr(frame.x, 0) + (numberOr(frame.w, 0) + 2) / 2;
    const cy = numberOr(frame.y, 0) + (numberOr(frame.h, 0) + 35) / 2;
    const home = sections.find((s) => s.w > 0 && s.h > 0 && cx >= s.x && cx < s.x + s.w && cy >= s.y && cy < s.y + s.h);
    if (home) membership.set(frame.id, home.id);
  }
  return membership;
}

function textResult(value) {
  return { content: [{ type: "text", text: JSON.stringify(value, null, 2) }] };
}

// ---------------------------------------------------------------------------------------------
// Requests to the app

function responseTimeoutMs(env) {
  const seconds = Number(env.VANTORA_MCP_RESPONSE_TIMEOUT);
  return Number.isFinite(seconds) && seconds > 0 ? seconds * 1000 : REQUEST_LIFETIME_MS + 5_000;
}

// The lock file an app keeps in the request folder while it takes this project's requests: it
// holds an exclusive flock on it and has written "<process id> <start time>" into it (the start
// time as field 22 of /proc/<pid>/stat). The kernel drops the lock when the app closes the
// project, turns the agent switches off, quits or crashes.
export const LOCK_NAME = ".inbox.lock";

function lockedInodes() {
  // /proc/locks: "1: FLOCK  ADVISORY  WRITE 1234 fe:00:10953116 0 EOF"
  const text = fs.readFileSync("/proc/locks", "utf8");
  const inodes = new Set();
  for (const line of text.split("\n")) {
    const fields = line.trim().split(/\s+/);
    const at = fields.indexOf("FLOCK");
    if (at < 0 || fields[at - 1] === "->") continue; // a process waiting for the lock
    const device = fields[at + 4];
    if (!device) continue;
    const inode = device.split(":")[2];
    if (inode) inodes.add(inode);
  }
  return inodes;
}

function processStart(pid) {
  const text = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
  // The command name (field 2) is in parentheses and may hold spaces: count from after it.
  const rest = text.slice(text.lastIndexOf(")") + 2).split(" ");
  return rest[19]; // field 22
}

// Whether an app holds the project's inbox: true, false, or null when this system cannot tell
// (no /proc), in which case the request is written and waited for as before.
export function appHoldsInbox(folder) {
  const lockFile = path.join(folder, LOCK_NAME);
  let bytes;
  let stat;
  try {
    stat = fs.lstatSync(lockFile, { bigint: true });
    if (!stat.isFile()) return false;
    bytes = readCapped(lockFile, 256);
  } catch (error) {
    if (error.code === "ENOENT" || error.code === "ELOOP") return false;
    return null;
  }
  try {
    if (lockedInodes().has(String(stat.ino))) return true;
  } catch {
    return null;
  }
  // The lock list of some file systems names another inode than stat does: the process the
  // file names, still running since the same moment, holds it too.
  const match = bytes ? /^(\d+) (\d+)\n?$/.exec(bytes.toString("utf8")) : null;
  if (!match) return false;
  try {
    return processStart(match[1]) === match[2];
  } catch {
    return false;
  }
}

// Writes one request into the project's request folder and waits for its response.
export async function sendRequest(packagePath, body, env = process.env) {
  const folder = requestDir(realPath(packagePath), env);
  let stat;
  try {
    stat = fs.lstatSync(folder);
  } catch {
    fail(TEXT_NOT_TAKING);
  }
  if (!stat.isDirectory() || (typeof process.getuid === "function" && stat.uid !== process.getuid())) {
    fail(TEXT_NOT_TAKING);
  }
  // No app holds the inbox (the app quit or crashed and left the folder): nobody would answer.
  if (appHoldsInbox(folder) === false) fail(TEXT_NOT_TAKING);
  const id = randomUUID().toUpperCase();
  const request = { id, deadline: (Date.now() + REQUEST_LIFETIME_MS) / 1000, ...body };
  const temporary = path.join(folder, `.${id}.writing`);
  const target = path.join(folder, `${id}.request`);
  const responseFile = path.join(folder, `${id}.response.json`);
  const fd = fs.openSync(temporary, fs.constants.O_WRONLY | fs.constants.O_CREAT | fs.constants.O_EXCL |
                         fs.constants.O_NOFOLLOW, 0o600);
  try {
    fs.writeSync(fd, JSON.stringify(request));
    fs.fsyncSync(fd);
  } finally {
    fs.closeSync(fd);
  }
  try {
    fs.renameSync(temporary, target);
  } catch (error) {
    fs.rmSync(temporary, { force: true });
    throw error;
  }
  const response = await waitForResponse(folder, responseFile, responseTimeoutMs(env));
  if (response === null) {
    // Nobody took it: take the request back so that a later start of the app does not find it.
    fs.rmSync(target, { force: true });
    fail(TEXT_NO_ANSWER);
  }
  return response;
}

function readResponse(file) {
  let bytes;
  try {
    bytes = readCapped(file, RESPONSE_LIMIT);
  } catch (error) {
    if (error.code === "ENOENT") return undefined;
    throw error;
  }
  if (!bytes) fail("Vantora Studio's answer could not be read. Read the project again and retry.");
  let value;
  try {
    value = JSON.parse(bytes.toString("utf8"));
  } catch {
    return undefined; // not complete yet; the app replaces it whole, so read again
  }
  fs.rmSync(file, { force: true });
  return value;
}

function waitForResponse(folder, file, timeoutMs) {
  return new Promise((resolve, reject) => {
    let watcher = null;
    let poll = null;
    let timer = null;
    let done = false;
    const finish = (value, error) => {
      if (done) return;
      done = true;
      if (watcher) watcher.close();
      clearInterval(poll);
      clearTimeout(timer);
      if (error) reject(error);
      else resolve(value);
    };
    const check = () => {
      if (done) return;
      try {
        const value = readResponse(file);
        if (value !== undefined) finish(value);
      } catch (error) {
        finish(undefined, error);
      }
    };
    try {
      watcher = fs.watch(folder, { persistent: false }, check);
      watcher.on("error", () => {});
    } catch {
      watcher = null;
    }
    // The watch may miss events (or be unavailable); a slow poll backs it up.
    poll = setInterval(check, 100);
    timer = setTimeout(() => finish(null), timeoutMs);
    check();
  });
}

function answer(response) {
  if (response && typeof response === "object" && response.ok === true) return textResult(response);
  const text = response && typeof response.error === "string" ? response.error : "Vantora Studio refused the change.";
  return { content: [{ type: "text", text }], isError: true };
}

// ---------------------------------------------------------------------------------------------
// Tools

// Each tool's arguments are declared with zod, the schema library the SDK ships with: the listing
// gives their JSON Schema and every call is checked against them before the tool runs, so an
// argument of the wrong type never reaches a request file.
const projectArgument = z.string().optional()
  .describe("Path of a saved project, as list_projects gives it. Optional when the server is limited to one project.");

// The four read tools only read saved files; the two write tools change the open project in the
// app (each change is one undo step there).
const READS = { readOnlyHint: true, openWorldHint: false };
const CHANGES = { readOnlyHint: false, destructiveHint: false, idempotentHint: true, openWorldHint: false };

const TOOL_DEFINITIONS = [
  {
    name: "list_projects",
    description: "Lists the saved Vantora Studio projects this server can read, newest first, with their comment counts.",
    input: z.object({
      limit: z.number().int().min(1).max(MAX_LIST).optional().describe("How many projects to return (default 50)."),
      offset: z.number().int().min(0).optional().describe("How many projects to skip (default 0)."),
    }),
    annotations: { title: "List projects", ...READS },
  },
  {
    name: "list_comments",
    description: "Lists the comments pinned on a project's frames: text, state, frame, position and the element under the pin.",
    input: z.object({
      project: projectArgument,
      status: z.enum(["open", "resolved", "all"]).optional().describe("Which comments (default all)."),
    }),
    annotations: { title: "List comments", ...READS },
  },
  {
    name: "list_sections",
    description: "Lists a project's sections with their task texts and the frames in each; frames outside any section are listed apart.",
    input: z.object({ project: projectArgument }),
    annotations: { title: "List sections", ...READS },
  },
  {
    name: "get_frame",
    description: "Reads one frame: address, size, comments, section and, for an image frame, its picture and the imageHash to pass to update_frame_image.",
    input: z.object({
      project: projectArgument,
      frame_id: z.string().min(1).describe("The frame's id."),
      include_image: z.boolean().optional().describe("Attach the frame's picture (default true)."),
    }),
    annotations: { title: "Read a frame", ...READS },
  },
  {
    name: "resolve_comments",
    description: "Resolves (or, with resolved false, reopens) comments of a project that is open in Vantora Studio. Needs the app's permission to resolve comments.",
    input: z.object({
      project: projectArgument,
      comment_ids: z.array(z.string().min(1)).min(1).max(100).describe("The ids of the comments, 1 to 100."),
      resolved: z.boolean().optional().describe("true resolves (default), false reopens."),
    }),
    annotations: { title: "Resolve comments", ...CHANGES },
  },
  {
    name: "update_frame_image",
    description: "Replaces the picture of an image frame of a project that is open in Vantora Studio with a PNG or JPEG (up to 8 MiB). Needs the app's permission to update frame images.",
    input: z.object({
      project: projectArgument,
      frame_id: z.string().min(1).describe("The image frame's id."),
      image_path: z.string().min(1).optional().describe("Absolute path of a PNG or JPEG file."),
      image_base64: z.string().min(1).optional().describe("The PNG or JPEG bytes in base64, instead of image_path."),
    }),
    annotations: { title: "Replace a frame image", ...CHANGES, destructiveHint: true, idempotentHint: false },
  },
];

function inputSchemaOf(definition) {
  const { $schema, ...schema } = z.toJSONSchema(definition.input, { io: "input", target: "draft-7" });
  return schema;
}

export const TOOLS = TOOL_DEFINITIONS.map((definition) => ({
  name: definition.name,
  description: definition.description,
  inputSchema: inputSchemaOf(definition),
  annotations: definition.annotations,
}));

// The arguments of a call, checked against the tool's schema: a protocol error (invalid
// params) for an unknown tool or arguments that do not fit, before anything is read or written.
export function checkedArguments(name, args) {
  const definition = TOOL_DEFINITIONS.find((tool) => tool.name === name);
  if (!definition) throw new McpError(ErrorCode.InvalidParams, `Unknown tool: ${name}`);
  const parsed = definition.input.safeParse(args === undefined || args === null ? {} : args);
  if (!parsed.success) {
    const problems = parsed.error.issues.map((issue) =>
      issue.path.length > 0 ? `${issue.path.join(".")}: ${issue.message}` : issue.message);
    throw new McpError(ErrorCode.InvalidParams, `Invalid arguments for tool ${name}: ${problems.join("; ")}`);
  }
  return parsed.data;
}

function listProjects(scope, args) {
  const limit = Number.isInteger(args.limit) ? Math.min(Math.max(args.limit, 1), MAX_LIST) : 50;
  const offset = Number.isInteger(args.offset) && args.offset > 0 ? args.offset : 0;
  const listed = scope.listed();
  const projects = listed.slice(offset, offset + limit).map((entry) => {
    const view = { project: entry.path, modifiedAt: entry.modifiedAt.toISOString() };
    try {
      const project = readProject(entry.path);
      const comments = project.comments;
      view.name = project.name;
      view.frames = project.frames.length;
      view.comments = comments.length;
      view.openComments = comments.filter((c) => c.resolved !== true).length;
    } catch {
      view.name = "Untitled";
      view.readable = false;
    }
    return view;
  });
  return textResult({
    projects,
    pagination: { total: listed.length, offset, limit, returned: projects.length },
  });
}

function listComments(scope, args) {
  const project = readProject(scope.resolve(args.project));
  const status = args.status === "open" || args.status === "resolved" ? args.status : "all";
  const comments = project.comments
    .filter((c) => status === "all" || (status === "open") === (c.resolved !== true))
    .map((c) => commentView(c, project));
  return textResult({ project: project.path, name: project.name, comments });
}

function listSections(scope, args) {
  const project = readProject(scope.resolve(args.project));
  const membership = sectionMembership(project);
  const sections = project.sections.map((section) => ({
    id: section.id,
    name: typeof section.name === "string" ? section.name : "Section",
    task: typeof section.task === "string" ? section.task : "",
    collapsed: section.collapsed === true,
    referenceFrameId: typeof section.referenceFrameId === "string" ? section.referenceFrameId : null,
    rect: { x: section.x, y: section.y, w: section.w, h: section.h },
    frames: project.frames.filter((f) => membership.get(f.id) === section.id).map(frameSummary),
  }));
  const outside = project.frames.filter((f) => !membership.has(f.id)).map(frameSummary);
  return textResult({ project: project.path, name: project.name, sections, framesOutsideSections: outside });
}

function getFrame(scope, args) {
  const project = readProject(scope.resolve(args.project));
  const frame = typeof args.frame_id === "string" ? project.frame(args.frame_id) : undefined;
  if (!frame) fail(`No frame with id ${args.frame_id} in this project. Call list_sections for the frames.`);
  const membership = sectionMembership(project);
  const view = {
    project: project.path,
    ...frameSummary(frame),
    x: frame.x, y: frame.y, w: frame.w, h: frame.h,
    section: membership.get(frame.id) || null,
    comments: project.comments.filter((c) => c.frameId === frame.id).map((c) => commentView(c, project)),
  };
  for (const key of ["natW", "natH", "imageUpdatedBy", "imageUpdatedAt", "flow", "deeplink", "simulatorCapture", "pdfPage"]) {
    if (frame[key] !== undefined) view[key] = frame[key];
  }
  const picture = frame.isImage === true ? project.picture(frame.imgUrl) : null;
  if (picture) {
    view.imageHash = imageHash(picture.bytes);
    view.imageMime = picture.mime;
    view.imageBytes = picture.bytes.length;
  }
  const result = textResult(view);
  if (picture && args.include_image !== false && /^image\/(png|jpeg|gif|webp)$/.test(picture.mime)) {
    result.content.push({ type: "image", data: picture.bytes.toString("base64"), mimeType: picture.mime });
  }
  return result;
}

async function resolveComments(scope, args, env) {
  const packagePath = scope.resolve(args.project);
  const project = readProject(packagePath);
  const ids = Array.isArray(args.comment_ids) ? args.comment_ids : [];
  if (ids.length < 1 || ids.length > 100 || ids.some((id) => typeof id !== "string")) {
    fail("Provide 1–100 unique comment ids.");
  }
  const comments = ids.map((id) => {
    const comment = project.comments.find((c) => c.id === id);
    if (!comment) fail(`No comment with id ${id} in the saved project. List the comments again.`);
    return {
      id,
      comment: typeof comment.comment === "string" ? comment.comment : "",
      resolved: comment.resolved === true,
    };
  });
  const resolved = args.resolved !== false;
  return answer(await sendRequest(packagePath, { resolved, comments }, env));
}

function newImageDataURL(args) {
  let bytes;
  if (typeof args.image_path === "string" && args.image_path !== "") {
    if (!path.isAbsolute(args.image_path)) fail("Give image_path as an absolute path.");
    try {
      bytes = readCapped(args.image_path, NEW_IMAGE_LIMIT);
    } catch {
      bytes = null;
    }
    if (!bytes) fail("The image file could not be read: give a PNG or JPEG file of at most 8 MiB.");
  } else if (typeof args.image_base64 === "string" && args.image_base64 !== "") {
    bytes = strictBase64(args.image_base64);
    if (!bytes) fail("image_base64 is not standard base64.");
  } else {
    fail("Give the new picture as image_path or image_base64.");
  }
  const png = bytes.length >= 8 && bytes.subarray(0, 8).equals(Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]));
  const jpeg = bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff;
  if (!png && !jpeg) fail("Provide a valid PNG or JPEG screenshot up to 8 MiB and 32 million pixels.");
  return `data:image/${png ? "png" : "jpeg"};base64,${bytes.toString("base64")}`;
}

async function updateFrameImage(scope, args, env) {
  const packagePath = scope.resolve(args.project);
  const project = readProject(packagePath);
  const frame = typeof args.frame_id === "string" ? project.frame(args.frame_id) : undefined;
  if (!frame || frame.isImage !== true) fail("The image frame changed or was deleted. Read the latest frames and retry.");
  const current = project.picture(frame.imgUrl);
  if (!current) fail("The image frame changed or was deleted. Read the latest frames and retry.");
  const dataURL = newImageDataURL(args);
  const body = {
    resolved: false,
    comments: [],
    frameImage: { frameID: frame.id, beforeHash: imageHash(current.bytes), dataURL },
  };
  return answer(await sendRequest(packagePath, body, env));
}

// ---------------------------------------------------------------------------------------------
// Server

export function createServer({ projectPath = null, env = process.env } = {}) {
  const scope = new Scope(projectPath, env);
  const server = new Server({ name: SERVER_NAME, version: SERVER_VERSION }, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async () => ({ tools: TOOLS }));
  server.setRequestHandler(CallToolRequestSchema, async (request) => {
    const args = checkedArguments(request.params.name, request.params.arguments);
    try {
      switch (request.params.name) {
        case "list_projects": return listProjects(scope, args);
        case "list_comments": return listComments(scope, args);
        case "list_sections": return listSections(scope, args);
        case "get_frame": return getFrame(scope, args);
        case "resolve_comments": return await resolveComments(scope, args, env);
        case "update_frame_image": return await updateFrameImage(scope, args, env);
      }
    } catch (error) {
      if (error instanceof ToolError) return { content: [{ type: "text", text: error.message }], isError: true };
      return { content: [{ type: "text", text: `The MCP helper failed: ${error.message}` }], isError: true };
    }
  });
  return server;
}

export function parseArguments(argv) {
  let projectPath = null;
  for (let i = 0; i < argv.length; i++) {
    if (argv[i] === "--project" && i + 1 < argv.length) {
      projectPath = argv[++i];
    } else {
      throw new Error(`usage: comments-mcp.mjs [--project <path>] (unexpected ${argv[i]})`);
    }
  }
  return { projectPath };
}

async function main() {
  let options;
  try {
    options = parseArguments(process.argv.slice(2));
  } catch (error) {
    process.stderr.write(`${error.message}\n`);
    process.exit(2);
  }
  const server = createServer(options);
  await server.connect(new StdioServerTransport());
  // The process ends by itself once its input has ended and every answer is written: nothing
  // else keeps the event loop alive.
}

if (process.argv[1] && import.meta.url === pathToFileURL(fs.realpathSync(process.argv[1])).href) {
  main().catch((error) => {
    process.stderr.write(`comments-mcp: ${error.stack || error}\n`);
    process.exit(1);
  });
}
