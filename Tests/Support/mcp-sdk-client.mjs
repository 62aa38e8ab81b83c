// An MCP client built only from the official SDK's own parts, as an AI assistant uses them.
//
//   bun mcp-sdk-client.mjs <sdk folder> http <endpoint URL> <token>
//   bun mcp-sdk-client.mjs <sdk folder> stdio <bridge program> <port> <token>
//
// One session: connect (initialize and its notification), list the tools, call two read
// tools, ping, close. Prints one JSON line of what the session saw and ends with 0; when any
// step fails, prints {"failed": <step>, "error": <message>} and ends with 1.
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [sdk, mode, ...rest] = process.argv.slice(2);
const load = (file) => import(pathToFileURL(path.join(sdk, 'dist', 'esm', file)).href);

let step = 'load the SDK';
try {
  const { Client } = await load('client/index.js');
  let transport;
  if (mode === 'http') {
    const { StreamableHTTPClientTransport } = await load('client/streamableHttp.js');
    const [url, token] = rest;
    transport = new StreamableHTTPClientTransport(new URL(url), {
      requestInit: { headers: { Authorization: `Bearer ${token}` } },
    });
  } else if (mode === 'stdio') {
    const { StdioClientTransport } = await load('client/stdio.js');
    const [bridge, port, token] = rest;
    // What a client's configuration passes: the program, and the environment entries it names.
    transport = new StdioClientTransport({
      command: bridge,
      args: [],
      env: { KORVANI_MCP_PORT: port, KORVANI_MCP_TOKEN: token },
      stderr: 'pipe',
    });
  } else {
    throw new Error(`no transport called ${mode}`);
  }

  // Errors the transport reports outside a request (a refused event stream, a bad line).
  const background = [];
  const client = new Client({ name: 'korvani-tests', version: '1.0.0' });
  client.onerror = (error) => background.push(String(error?.message ?? error));

  step = 'connect';
  await client.connect(transport);
  step = 'list the tools';
  const listed = await client.listTools();
  step = 'call get_setup_status';
  const setup = await client.callTool({ name: 'get_setup_status', arguments: {} });
  step = 'call list_searches';
  const searches = await client.callTool({ name: 'list_searches', arguments: {} });
  step = 'ping';
  const pong = await client.ping();
  step = 'close';
  await client.close();

  console.log(JSON.stringify({
    server: client.getServerVersion(),
    protocolVersion: transport.protocolVersion ?? null,
    capabilities: client.getServerCapabilities(),
    hasInstructions: typeof client.getInstructions() === 'string' && client.getInstructions().length > 0,
    tools: listed.tools.map((tool) => tool.name),
    setup,
    searches,
    pong,
    background,
  }));
  process.exit(0);
} catch (error) {
  console.log(JSON.stringify({ failed: step, error: String(error?.message ?? error) }));
  process.exit(1);
}
