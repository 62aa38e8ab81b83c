// remotive-search: searches Remotive's remote jobs for Korvani.
//
//   bun run cli.ts search --query Q --limit N --format json [--location L] [--jobage D]
//   bun run cli.ts detail <id or address> --format json
//
// Prints one JSON document on standard output and exits 0; on failure prints one
// {"error","code"} object on standard error and exits non-zero. Uses only bun's own
// fetch and node built-ins, so the folder needs no package install.
//
// Remotive asks API users to call it only a few times a day: every reply is kept in the
// user's cache folder for six hours, and a detail read is answered from those replies
// before the API is asked again.
//
// KORVANI_REMOTIVE_BASE replaces the API's base address (tests serve recorded replies
// from a loopback server with it).

import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, renameSync, statSync, writeFileSync } from "node:fs";
import { homedir } from "node:os";
import { join } from "node:path";

const TOOL = "remotive-search";
const SITE = "Remotive";
const DEFAULT_BASE = "https://remotive.com";
const SEARCH_SIZE = 100;
const CACHE_SECONDS = 6 * 60 * 60;
const REQUEST_TIMEOUT_MS = 30_000;

type Result = {
  id?: string;
  title?: string;
  company?: string;
  location?: string;
  date?: string;
  url?: string;
  description?: string;
};

type Posting = {
  id: number | string;
  url?: string;
  title?: string;
  company_name?: string;
  category?: string;
  job_type?: string;
  publication_date?: string;
  candidate_required_location?: string;
  description?: string;
};

class ToolError extends Error {
  constructor(message: string, readonly code: string, readonly status = 1) {
    super(message);
  }
}

const HELP = `remotive-search: remote jobs from Remotive (https://remotive.com).

Usage:
  remotive-search search --query <words> --limit <n> --format json [--location <place>] [--jobage <days>]
  remotive-search detail <id or address> --format json
  remotive-search --help

Search flags:
  --query <words>     Remotive's own search
  --limit <n>         at most n results, 1 to 100
  --format json       the only output format
  --location <place>  keeps postings open worldwide, or whose required location names a
                      comma-separated part of <place> (or that <place> names); "remote" keeps all
  --jobage <days>     keeps postings published in the last <days> days; 0 or less keeps all

The value after a flag is always that flag's value. Replies are cached for six hours.
`;

// ---- arguments ----

type Flags = Map<string, string>;

function parseFlags(args: string[], known: string[]): Flags {
  const flags: Flags = new Map();
  for (let i = 0; i < args.length; i++) {
    const token = args[i];
    if (!token.startsWith("--")) {
      throw new ToolError(`Unexpected argument "${token}": every search value follows its flag.`, "BAD_ARGUMENTS", 2);
    }
    const name = token.slice(2);
    if (!known.includes(name)) throw new ToolError(`unknown flag: --${name}`, "UNKNOWN_FLAG", 2);
    if (i + 1 >= args.length) throw new ToolError(`The flag --${name} needs a value.`, "BAD_ARGUMENTS", 2);
    // Whatever follows a flag is its value, even when it looks like a flag itself.
    flags.set(name, args[++i]);
  }
  return flags;
}

function wholeNumber(flag: string, text: string, min: number, max: number): number {
  if (!/^[+-]?\d+$/.test(text.trim())) {
    throw new ToolError(`The value of --${flag} must be a whole number, not "${text}".`, "BAD_ARGUMENTS", 2);
  }
  const value = Number.parseInt(text, 10);
  if (value < min || value > max) {
    throw new ToolError(`The value of --${flag} must be from ${min} to ${max}, not ${value}.`, "BAD_ARGUMENTS", 2);
  }
  return value;
}

function requireJsonFormat(flags: Flags) {
  const format = flags.get("format") ?? "json";
  if (format !== "json") throw new ToolError(`The output format "${format}" is not supported; use json.`, "BAD_ARGUMENTS", 2);
}

// ---- text ----

const ENTITIES: Record<string, string> = {
  amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: " ", ndash: "–", mdash: "—",
  hellip: "…", bull: "•", laquo: "«", raquo: "»", lsquo: "‘", rsquo: "’", ldquo: "“", rdquo: "”",
  euro: "€", copy: "©", reg: "®", trade: "™", auml: "ä", ouml: "ö", uuml: "ü", Auml: "Ä",
  Ouml: "Ö", Uuml: "Ü", szlig: "ß", eacute: "é", egrave: "è", aacute: "á", agrave: "à",
};

function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (whole, name: string) => {
    if (name[0] === "#") {
      const code = name[1] === "x" || name[1] === "X" ? Number.parseInt(name.slice(2), 16) : Number.parseInt(name.slice(1), 10);
      return code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff) ? String.fromCodePoint(code) : whole;
    }
    return ENTITIES[name] ?? whole;
  });
}

// Plain text of an HTML fragment: blocks become lines, paragraphs end in a blank line,
// list items become bullets.
function htmlToText(html: string): string {
  const text = html
    .replace(/<!--[\s\S]*?-->/g, "")
    .replace(/<(script|style)\b[\s\S]*?<\/\1\s*>/gi, "")
    .replace(/<li\b[^>]*>/gi, "\n• ")
    .replace(/<\/li\s*>/gi, "")
    .replace(/<br\s*\/?>/gi, "\n")
    .replace(/<\/p\s*>/gi, "\n\n")
    .replace(/<\/?(p|div|ul|ol|h[1-6]|tr|table|section|article|blockquote)\b[^>]*>/gi, "\n")
    .replace(/<[^>]*>/g, "");
  return decodeEntities(text)
    .split("\n")
    .map((line) => line.replace(/[ \t\u00a0]+/g, " ").trim())
    .filter((line, index, lines) => line !== "" || (index > 0 && lines[index - 1] !== ""))
    .join("\n")
    .trim();
}

function fold(text: string): string {
  return text.normalize("NFKD").replace(/\p{M}/gu, "").toLowerCase();
}

// ---- fetching, with the cache ----

function cacheFolder(): string {
  const root = process.env.XDG_CACHE_HOME || join(homedir(), ".cache");
  return join(root, "korvani", "portals", TOOL);
}

function cached(address: string): string | undefined {
  const file = join(cacheFolder(), createHash("sha256").update(address).digest("hex") + ".json");
  try {
    if (Date.now() - statSync(file).mtimeMs > CACHE_SECONDS * 1000) return undefined;
    return readFileSync(file, "utf8");
  } catch {
    return undefined;
  }
}

// A cache that cannot be written only costs a request next time.
function remember(address: string, body: string) {
  try {
    const folder = cacheFolder();
    mkdirSync(folder, { recursive: true, mode: 0o700 });
    const file = join(folder, createHash("sha256").update(address).digest("hex") + ".json");
    const temporary = `${file}.${process.pid}.tmp`;
    writeFileSync(temporary, body, { mode: 0o600 });
    renameSync(temporary, file);
  } catch {
    // ignored
  }
}

// The fresh cached replies, newest first.
function cachedReplies(): string[] {
  const folder = cacheFolder();
  try {
    return readdirSync(folder)
      .filter((name) => name.endsWith(".json"))
      .map((name) => ({ file: join(folder, name), time: statSync(join(folder, name)).mtimeMs }))
      .filter((entry) => Date.now() - entry.time <= CACHE_SECONDS * 1000)
      .sort((a, b) => b.time - a.time)
      .map((entry) => readFileSync(entry.file, "utf8"));
  } catch {
    return [];
  }
}

async function get(address: string): Promise<string> {
  const kept = cached(address);
  if (kept !== undefined) return kept;
  let reply: Response;
  try {
    reply = await fetch(address, {
      headers: { Accept: "application/json", "User-Agent": "Korvani portal tool (remotive-search)" },
      signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
    });
  } catch (error) {
    const reason = (error instanceof Error ? error.message : String(error)).replace(/[.?!\s]+$/, "");
    throw new ToolError(`Could not reach ${SITE} at ${new URL(address).host}: ${reason}.`, "NETWORK_ERROR");
  }
  if (reply.status === 429) {
    throw new ToolError(`${SITE} asks for fewer requests (HTTP 429). Try again in a few hours.`, "RATE_LIMITED");
  }
  if (!reply.ok) throw new ToolError(`${SITE} answered with HTTP ${reply.status}.`, "HTTP_ERROR");
  const body = await reply.text();
  parseJobs(body); // only a usable reply is kept
  remember(address, body);
  return body;
}

function parseJobs(body: string): Posting[] {
  let value: any;
  try {
    value = JSON.parse(body);
  } catch {
    throw new ToolError(`${SITE} sent a reply that is not JSON.`, "BAD_REPLY");
  }
  if (!value || typeof value !== "object" || !Array.isArray(value.jobs)) {
    throw new ToolError(`${SITE} sent a reply without a job list.`, "BAD_REPLY");
  }
  return value.jobs.filter(
    (entry: any) => entry && typeof entry === "object" && (typeof entry.id === "number" || typeof entry.id === "string"),
  ) as Posting[];
}

function base(): string {
  return (process.env.KORVANI_REMOTIVE_BASE || DEFAULT_BASE).replace(/\/+$/, "");
}

// ---- postings ----

function text(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

// Remotive writes UTC times without a zone ("2025-12-11T09:30:00").
function publishedAt(posting: Posting): number | undefined {
  const written = text(posting.publication_date);
  if (!written) return undefined;
  const time = Date.parse(/[zZ]|[+-]\d\d:?\d\d$/.test(written) ? written : written + "Z");
  return Number.isNaN(time) ? undefined : time;
}

function toResult(posting: Posting): Result {
  const published = publishedAt(posting);
  return {
    id: String(posting.id),
    title: text(posting.title) && decodeEntities(posting.title!).trim(),
    company: text(posting.company_name) && decodeEntities(posting.company_name!).trim(),
    location: text(posting.candidate_required_location) && decodeEntities(posting.candidate_required_location!).trim(),
    date: published === undefined ? undefined : new Date(published).toISOString().slice(0, 10),
    url: text(posting.url),
    description: text(posting.description) && htmlToText(posting.description!),
  };
}

const OPEN_EVERYWHERE = ["worldwide", "anywhere", "global"];

function matchesLocation(posting: Posting, location: string): boolean {
  const parts = location.split(",").map((part) => fold(part).trim()).filter((part) => part !== "");
  if (parts.length === 0 || parts.includes("remote")) return true;
  const required = fold(posting.candidate_required_location ?? "");
  if (required.trim() === "" || OPEN_EVERYWHERE.some((word) => required.includes(word))) return true;
  const wanted = fold(location);
  const requiredParts = required.split(/[,/;]| or /).map((part) => part.trim()).filter((part) => part !== "");
  return parts.some((part) => required.includes(part)) || requiredParts.some((part) => wanted.includes(part));
}

function isRecent(posting: Posting, days: number, now: number): boolean {
  if (days <= 0) return true;
  const published = publishedAt(posting);
  return published !== undefined && published >= now - days * 86_400_000;
}

async function search(args: string[]) {
  const flags = parseFlags(args, ["query", "limit", "format", "location", "jobage"]);
  requireJsonFormat(flags);
  if (!flags.has("query")) throw new ToolError("A search needs --query.", "BAD_ARGUMENTS", 2);
  const query = flags.get("query")!.trim();
  const limit = wholeNumber("limit", flags.get("limit") ?? "25", 1, 100);
  const jobage = flags.has("jobage") ? wholeNumber("jobage", flags.get("jobage")!, -100_000, 100_000) : 0;
  const location = flags.get("location") ?? "";
  const now = Date.now();

  // One full-size request per query, whatever the limit, so the cached reply serves
  // later searches and detail reads too.
  const address = `${base()}/api/remote-jobs?search=${encodeURIComponent(query)}&limit=${SEARCH_SIZE}`;
  const results = parseJobs(await get(address))
    .filter((posting) => matchesLocation(posting, location) && isRecent(posting, jobage, now))
    .slice(0, limit)
    .map(toResult);
  return { results, meta: { count: results.length } };
}

async function detail(args: string[]) {
  const [idOrURL, ...rest] = args;
  if (idOrURL === undefined || idOrURL === "") {
    throw new ToolError("A detail read needs the posting's id or address.", "BAD_ARGUMENTS", 2);
  }
  requireJsonFormat(parseFlags(rest, ["format"]));
  const wanted = (posting: Posting) => String(posting.id) === idOrURL || posting.url === idOrURL;

  for (const body of cachedReplies()) {
    try {
      const found = parseJobs(body).find(wanted);
      if (found) return toResult(found);
    } catch {
      // a damaged cache entry is skipped
    }
  }
  const found = parseJobs(await get(`${base()}/api/remote-jobs`)).find(wanted);
  if (found) return toResult(found);
  throw new ToolError(`${SITE} lists no posting "${idOrURL}" any more.`, "NOT_FOUND");
}

async function main(argv: string[]): Promise<unknown> {
  const [command, ...rest] = argv;
  if (command === undefined || command === "--help" || command === "-h" || command === "help") return HELP;
  if (rest.length === 1 && rest[0] === "--help") return HELP;
  if (command === "search") return search(rest);
  if (command === "detail") return detail(rest);
  throw new ToolError(`Unknown command "${command}"; use search or detail.`, "BAD_ARGUMENTS", 2);
}

try {
  const output = await main(process.argv.slice(2));
  process.stdout.write(typeof output === "string" ? output : JSON.stringify(output) + "\n");
} catch (error) {
  const failure =
    error instanceof ToolError ? error : new ToolError(`${TOOL} failed: ${error instanceof Error ? error.message : String(error)}`, "INTERNAL");
  process.stderr.write(JSON.stringify({ error: failure.message, code: failure.code }) + "\n");
  process.exitCode = failure.status;
}
