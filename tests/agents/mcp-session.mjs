// A real MCP client session for the app's end-to-end tests: starts the packaged server with the
// MCP SDK's own client over stdio, makes the tool calls it is given and prints each result.
//
//   node mcp-session.mjs <server script> '<server arguments as JSON>' '<calls as JSON>'
//
// Calls are [{"name": tool, "arguments": {...}}, ...]. Each result is printed as one line
// "RESULT <index> <JSON of {isError, text}>", then "SESSION DONE".

import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const sdk = (file) =>
  pathToFileURL(path.resolve(here, "../../resources/Tools/node_modules/@modelcontextprotocol/sdk/dist/esm", file)).href;
const { Client } = await import(sdk("client/index.js"));
const { StdioClientTransport } = await import(sdk("client/stdio.js"));

const [script, serverArguments, calls] = process.argv.slice(2);
const transport = new StdioClientTransport({
  command: process.execPath,
  args: [script, ...JSON.parse(serverArguments)],
  env: { ...process.env },
  stderr: "inherit",
});
const client = new Client({ name: "vantora-e2e", version: "1" });
await client.connect(transport);
const { tools } = await client.listTools();
console.log(`TOOLS ${JSON.stringify(tools.map((tool) => tool.name))}`);
for (const [index, call] of JSON.parse(calls).entries()) {
  const result = await client.callTool(call);
  const text = result.content.filter((item) => item.type === "text").map((item) => item.text).join("\n");
  console.log(`RESULT ${index} ${JSON.stringify({ isError: result.isError === true, text })}`);
}
await client.close();
console.log("SESSION DONE");
