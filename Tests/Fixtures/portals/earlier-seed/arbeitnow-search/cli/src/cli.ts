// arbeitnow-search: searches the Arbeitnow job board for Korvani.
//
//   bun run cli.ts search --query Q --limit N --format json [--location L] [--jobage D]
//   bun run cli.ts detail <slug or address> --format json
//
// Prints one JSON document on standard output and exits 0; on failure prints one
// {"error","code"} object on standard error and exits non-zero. Uses only bun's own
// fetch and node built-ins, so the folder needs no package install.
//
// The board's API has no search parameter: the tool reads a bounded number of pages
// (newest first) and filters by the query words and the location itself. Replies are kept
// in the user's cache folder for an hour so repeated runs and detail reads do not ask the
// board again.
//
// KORVANI_ARBEITNOW_BASE replaces the API's base address (tests serve recorded replies
// from a loopback server with it).

import { createHash } from "node:crypto";
import { mkdirSync, readdirSync, readFileSync, renameSync, statSync, writeFileSync } from "node:fs";
import { homedir } from "node:os";
import { join } from "node:path";

const TOOL = "arbeitnow-search";
const SITE = "Arbeitnow";
const DEFAULT_BASE = "https://www.arbeitnow.com";
const MAX_PAGES = 5;
const CACHE_SECONDS = 60 * 60;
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
  slug: string;
  company_name?: string;
  title?: string;
  description?: string;
  remote?: boolean;
  url?: string;
  tags?: string[];
  job_types?: string[];
  location?: string;
  created_at?: number;
};

type Page = { postings: Posting[]; hasNext: boolean };

class ToolError extends Error {
  constructor(message: string, readonly code: string, readonly status = 1) {
    super(message);
  }
}

const HELP = `arbeitnow-search: jobs from the Arbeitnow job board (https://www.arbeitnow.com).

Usage:
  arbeitnow-search search --query <words> --limit <n> --format json [--location <place>] [--jobage <days>]
  arbeitnow-search detail <slug or address> --format json
  arbeitnow-search --help

Search flags:
  --query <words>     every word must appear in the title or the tags (case and accents ignored)
  --limit <n>         at most n results, 1 to 100
  --format json       the only output format
  --location <place>  keeps postings whose location names any comma-separated part of <place>;
                      "remote" keeps remote postings
  --jobage <days>     keeps postings published in the last <days> days; 0 or less keeps all

The value after a flag is always that flag's value. Reads at most ${MAX_PAGES} pages of the board.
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

function words(text: string): string[] {
  return fold(text).split(/\s+/).filter((word) => word !== "");
}

function day(seconds: number | undefined): string | undefined {
  if (typeof seconds !== "number" || !Number.isFinite(seconds)) return undefined;
  const date = new Date(seconds * 1000);
  return Number.isNaN(date.getTime()) ? undefined : date.toISOString().slice(0, 10);
}

// ---- fetching, with the cache ----

function base(): string {
  return (process.env.KORVANI_ARBEITNOW_BASE || DEFAULT_BASE).replace(/\/+$/, "");
}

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
      headers: { Accept: "application/json", "User-Agent": "Korvani portal tool (arbeitnow-search)" },
      signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
    });
  } catch (error) {
    const reason = (error instanceof Error ? error.message : String(error)).replace(/[.?!\s]+$/, "");
    throw new ToolError(`Could not reach ${SITE} at ${new URL(address).host}: ${reason}.`, "NETWORK_ERROR");
  }
  if (reply.status === 429) {
    throw new ToolError(`${SITE} asks for fewer requests (HTTP 429). Try again later.`, "RATE_LIMITED");
  }
  if (!reply.ok) throw new ToolError(`${SITE} answered with HTTP ${reply.status}.`, "HTTP_ERROR");
  const body = await reply.text();
  parsePage(body); // only a usable reply is kept
  remember(address, body);
  return body;
}

function parsePage(body: string): Page {
  let value: any;
  try {
    value = JSON.parse(body);
  } catch {
    throw new ToolError(`${SITE} sent a reply that is not JSON.`, "BAD_REPLY");
  }
  if (!value || typeof value !== "object" || !Array.isArray(value.data)) {
    throw new ToolError(`${SITE} sent a reply without a job list.`, "BAD_REPLY");
  }
  const postings = value.data.filter(
    (entry: any) => entry && typeof entry === "object" && typeof entry.slug === "string" && entry.slug !== "",
  ) as Posting[];
  return { postings, hasNext: typeof value.links?.next === "string" && value.links.next !== "" };
}

function pageAddress(page: number): string {
  return `${base()}/api/job-board-api?page=${page}`;
}

// ---- postings ----

function text(value: unknown): string | undefined {
  return typeof value === "string" && value !== "" ? value : undefined;
}

function toResult(posting: Posting): Result {
  const location = text(posting.location) ?? (posting.remote ? "Remote" : undefined);
  return {
    id: posting.slug,
    title: text(posting.title) && decodeEntities(posting.title!).trim(),
    company: text(posting.company_name) && decodeEntities(posting.company_name!).trim(),
    location,
    date: day(posting.created_at),
    url: text(posting.url),
    description: text(posting.description) && htmlToText(posting.description!),
  };
}

function matchesQuery(posting: Posting, query: string[]): boolean {
  const haystack = fold([posting.title ?? "", ...(posting.tags ?? []), ...(posting.job_types ?? [])].join(" "));
  return query.every((word) => haystack.includes(word));
}

function matchesLocation(posting: Posting, location: string): boolean {
  const parts = location.split(",").map((part) => fold(part).trim()).filter((part) => part !== "");
  if (parts.length === 0) return true;
  const where = fold(posting.location ?? "");
  return parts.some((part) => (part === "remote" ? posting.remote === true : where.includes(part)));
}

function isRecent(posting: Posting, days: number, now: number): boolean {
  if (days <= 0) return true;
  return typeof posting.created_at === "number" && posting.created_at * 1000 >= now - days * 86_400_000;
}

async function search(args: string[]) {
  const flags = parseFlags(args, ["query", "limit", "format", "location", "jobage"]);
  requireJsonFormat(flags);
  if (!flags.has("query")) throw new ToolError("A search needs --query.", "BAD_ARGUMENTS", 2);
  const query = words(flags.get("query")!);
  const limit = wholeNumber("limit", flags.get("limit") ?? "25", 1, 100);
  const jobage = flags.has("jobage") ? wholeNumber("jobage", flags.get("jobage")!, -100_000, 100_000) : 0;
  const location = flags.get("location") ?? "";
  const now = Date.now();

  const results: Result[] = [];
  let page = 0;
  while (page < MAX_PAGES && results.length < limit) {
    page += 1;
    const { postings, hasNext } = parsePage(await get(pageAddress(page)));
    for (const posting of postings) {
      if (results.length >= limit) break;
      if (matchesQuery(posting, query) && matchesLocation(posting, location) && isRecent(posting, jobage, now)) {
        results.push(toResult(posting));
      }
    }
    // The board lists newest first: once a page ends past the age limit, later pages are older.
    const oldest = postings[postings.length - 1];
    if (!hasNext || postings.length === 0 || (oldest && !isRecent(oldest, jobage, now))) break;
  }
  return { results, meta: { count: results.length, page } };
}

function slugOf(idOrURL: string): string {
  if (!/^https?:\/\//i.test(idOrURL)) return idOrURL;
  try {
    const path = new URL(idOrURL).pathname.split("/").filter((part) => part !== "");
    return path[path.length - 1] ?? idOrURL;
  } catch {
    return idOrURL;
  }
}

async function detail(args: string[]) {
  const [idOrURL, ...rest] = args;
  if (idOrURL === undefined || idOrURL === "") {
    throw new ToolError("A detail read needs the posting's slug or address.", "BAD_ARGUMENTS", 2);
  }
  requireJsonFormat(parseFlags(rest, ["format"]));
  const slug = slugOf(idOrURL);
  const wanted = (posting: Posting) => posting.slug === slug || posting.url === idOrURL;

  for (const body of cachedReplies()) {
    try {
      const found = parsePage(body).postings.find(wanted);
      if (found) return toResult(found);
    } catch {
      // a damaged cache entry is skipped
    }
  }
  for (let page = 1; page <= MAX_PAGES; page++) {
    const { postings, hasNext } = parsePage(await get(pageAddress(page)));
    const found = postings.find(wanted);
    if (found) return toResult(found);
    if (!hasNext) break;
  }
  throw new ToolError(`${SITE} lists no posting "${slug}" any more.`, "NOT_FOUND");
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
