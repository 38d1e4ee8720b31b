// The job side of the fake agents (fake-codex, fake-claude): reads the task the connector laid
// out in the working folder and answers the way VANTORA_FAKE_AGENT_MODE says:
//   valid (default)  a well-formed answer for the job's kind
//   fenced           the same inside prose and a ```json fence
//   prose            prose only, no JSON
//   array            a JSON array instead of an object
//   error            a message on stderr and exit status 3
//   error-backtrace  the CLI's "Error: …" line between warnings and a backtrace, exit status 1
//   signed-out       what each CLI does when nobody signed in: exit status 1 with Claude's
//                    envelope on stdout, or Codex's error line and a backtrace on stderr
//   envelope-error   Claude's envelope of a failed run ("is_error") with exit status 1
//   hang             runs until killed, with a child of its own
//   ignore-term      like hang, but the agent and its child ignore TERM
//   large            a valid object whose compact JSON is VANTORA_FAKE_AGENT_RESULT_BYTES long
//   other-hash       a valid answer whose file hash is another file's (analyze, fix-comments)
//   missing-check    a verification without its last check
//   sample-repair    analyze: the three edits that repair the built-in sample's style sheet,
//                    with one finding each; verify: every finding verified
//   sample-repair-verify-hang   the same analysis; the verify job runs until killed
// VANTORA_FAKE_AGENT_LOG: one JSON line per run with the arguments, working folder and task.
// VANTORA_FAKE_AGENT_PIDFILE: the process ids of the agent and its child, one a line.
import { spawn } from "node:child_process";
import { appendFileSync, closeSync, openSync, readFileSync, writeFileSync } from "node:fs";
import { createHash } from "node:crypto";

const [flavour, ...args] = process.argv.slice(2);
const mode = process.env.VANTORA_FAKE_AGENT_MODE || "valid";
const task = JSON.parse(readFileSync("task.json", "utf8"));
if (process.env.VANTORA_FAKE_AGENT_LOG) {
  let sourceWritable = false;
  try {
    const first = task.files?.[0]?.path;
    if (first) {
      closeSync(openSync(`source/${first}`, "r+"));  // opening for writing is the test; nothing changes
      sourceWritable = true;
    }
  } catch {}
  appendFileSync(process.env.VANTORA_FAKE_AGENT_LOG,
    JSON.stringify({ flavour, args, cwd: process.cwd(), kind: task.kind, files: task.files, images: task.images,
                     sourceWritable, uid: process.getuid() }) + "\n");
}
if (process.env.VANTORA_FAKE_AGENT_PIDFILE) appendFileSync(process.env.VANTORA_FAKE_AGENT_PIDFILE, `${process.pid}\n`);

function hangForever(ignoreTerm) {
  const script = ignoreTerm ? "trap '' TERM; while :; do sleep 1; done" : "sleep 600";
  const child = spawn("/bin/sh", ["-c", script], { stdio: "ignore" });
  if (process.env.VANTORA_FAKE_AGENT_PIDFILE) appendFileSync(process.env.VANTORA_FAKE_AGENT_PIDFILE, `${child.pid}\n`);
  if (ignoreTerm) process.on("SIGTERM", () => {});
  setInterval(() => {}, 1000);
}

function hashOf(path) {
  return createHash("sha256").update(readFileSync(`source/${path}`)).digest("hex");
}

function validAnswer() {
  if (task.kind === "analyze") {
    const css = task.files.find((file) => file.path.endsWith(".css")) ?? task.files[0];
    const text = readFileSync(`source/${css.path}`, "utf8");
    return {
      summary: "The heading is too small.",
      findings: [{ id: "f1", selector: "h1", mismatch: "16px heading", expected: "32px heading" }],
      path: css.path,
      beforeHash: hashOf(css.path),
      edits: [{ oldText: text.slice(0, Math.min(text.length, 12)), newText: "/* fixed */" + text.slice(0, Math.min(text.length, 12)) }],
    };
  }
  if (task.kind === "verify") {
    return {
      summary: "All findings fixed.",
      checks: task.findings.map((finding) => ({ id: finding.id, status: "verified", evidence: "Looks right now." })),
    };
  }
  const file = task.files[0];
  const text = readFileSync(`source/${file.path}`, "utf8");
  return {
    summary: "Addressed the comments.",
    addressedCommentIDs: task.comments.map((comment) => comment.id),
    files: [{ path: file.path, beforeHash: hashOf(file.path),
              edits: [{ oldText: text.slice(0, Math.min(text.length, 12)), newText: "/* fixed */" }] }],
  };
}

function answerText() {
  switch (mode) {
    case "fenced":
      return "Here is my proposal.\n\n```json\n" + JSON.stringify(validAnswer(), null, 2) + "\n```\nLet me know.";
    case "prose":
      return "I looked at the page and everything seems fine to me.";
    case "other-hash": {
      const answer = validAnswer();
      const other = task.files.find((file) => file.path !== (answer.path ?? answer.files?.[0]?.path));
      if (answer.beforeHash) answer.beforeHash = hashOf(other.path);
      return JSON.stringify(answer);
    }
    case "sample-repair":
    case "sample-repair-verify-hang": {
      if (task.kind === "analyze") {
        const repairs = [
          ["f1", ".metrics", "grid-template-columns: repeat(3, 420px)", "grid-template-columns: repeat(3, 1fr)", "Cards are fixed at 420px and overflow", "Three equal columns"],
          ["f2", "h1", "h1 { font-size: 18px; line-height: 1.8", "h1 { font-size: 36px; line-height: 1.2", "Heading is 18px", "36px heading"],
          ["f3", "#report-button", "background: #e4e6ee; color: #777f90", "background: #6855de; color: white", "Grey button", "Violet button with white text"],
        ];
        return JSON.stringify({
          summary: "Three style rules differ from the reference.",
          findings: repairs.map(([id, selector, , , mismatch, expected]) => ({ id, selector, mismatch, expected })),
          path: "styles.css",
          beforeHash: hashOf("styles.css"),
          edits: repairs.map(([, , oldText, newText]) => ({ oldText, newText })),
        });
      }
      return JSON.stringify(validAnswer());
    }
    case "missing-check": {
      const answer = validAnswer();
      answer.checks.pop();
      return JSON.stringify(answer);
    }
    case "array":
      return "[1, 2, 3]";
    case "large": {
      const size = Number(process.env.VANTORA_FAKE_AGENT_RESULT_BYTES);
      return JSON.stringify({ summary: "x".repeat(size - '{"summary":""}'.length) });
    }
    default:
      return JSON.stringify(validAnswer());
  }
}

if (mode === "hang" || mode === "ignore-term" || (mode === "sample-repair-verify-hang" && task.kind === "verify")) {
  hangForever(mode === "ignore-term");
} else if (mode === "error") {
  process.stderr.write("working...\nfake agent failure: usage limit reached\n");
  process.exit(3);
} else if (mode === "error-backtrace") {
  process.stderr.write("WARNING: proceeding without helper binaries\nReading additional input from stdin...\n" +
                       "Error: fake agent failure: usage limit reached\n\nStack backtrace:\n   0: <unknown>\n  11: <unknown>\n");
  process.exit(1);
} else if (mode === "signed-out" || mode === "envelope-error") {
  if (flavour === "claude") {
    const result = mode === "signed-out" ? "Not logged in · Please run /login" : "API Error: 529 overloaded";
    process.stdout.write(JSON.stringify({ type: "result", subtype: "success", is_error: true, result,
                                          ...(mode === "signed-out" ? { api_error: "no_credential" } : {}) }));
  } else {
    process.stderr.write("Error: Not logged in. Run `codex login` or set CODEX_API_KEY.\n\nStack backtrace:\n   0: <unknown>\n");
  }
  process.exit(1);
} else {
  const text = answerText();
  if (flavour === "claude") {
    process.stdout.write(JSON.stringify({ type: "result", subtype: "success", is_error: false, result: text }));
  } else {
    const at = args.indexOf("--output-last-message");
    if (at >= 0) writeFileSync(args[at + 1], text);
    process.stdout.write(text + "\n");
  }
}
