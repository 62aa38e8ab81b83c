// What the seed portal tools share about talking to a board: the error they print, whole
// numbers that are clamped to what the board serves, the board's text with its character
// references read, the moment a search's age counts back from, and bounded, cached GET
// requests under one deadline for the whole run. Shared word for word by the seed portal
// tools (each keeps its own copy, as every portal folder stands alone).
//
// The run gives a search 120 seconds, so a tool stops asking for more pages after 90 and
// returns what it has read; one request gets 30 seconds without a byte before it counts as
// stalled. For tests only, KORVANI_PORTAL_TIMEOUT_MS and KORVANI_PORTAL_DEADLINE_MS shorten
// these two.

import { createHash } from "node:crypto";
import {
  mkdirSync,
  readdirSync,
  readFileSync,
  renameSync,
  statSync,
  unlinkSync,
  utimesSync,
  writeFileSync,
} from "node:fs";
import { homedir } from "node:os";
import { join } from "node:path";

export class ToolError extends Error {
  // `timedOut`: the board was too slow, so pages read before may still be used.
  constructor(message: string, readonly code: string, readonly status = 1, readonly timedOut = false) {
    super(message);
  }
}

// ---- arguments ----

export type Flags = Map<string, string>;

export function parseFlags(args: string[], known: string[]): Flags {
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

export function requireJsonFormat(flags: Flags) {
  const format = flags.get("format") ?? "json";
  if (format !== "json") throw new ToolError(`The output format "${format}" is not supported; use json.`, "BAD_ARGUMENTS", 2);
}

// A whole number brought into [min, max]: a value the board cannot serve is searched with
// the nearest one it can, and `note` says so. Only a value that is not a whole number is
// refused.
export function clampedNumber(flag: string, text: string, min: number, max: number): { value: number; note?: string } {
  if (!/^[+-]?\d+$/.test(text.trim())) {
    throw new ToolError(`The value of --${flag} must be a whole number, not "${text}".`, "BAD_ARGUMENTS", 2);
  }
  const asked = Number.parseInt(text, 10);
  const value = Math.min(max, Math.max(min, asked));
  if (value === asked) return { value };
  const beyond = asked > max ? `more than the ${max} this board serves` : `less than ${min}`;
  return { value, note: `--${flag} ${text.trim()} is ${beyond}; ${value} was used.` };
}

// ---- the board's text ----

const ENTITIES: Record<string, string> = {
  amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: " ", ndash: "–", mdash: "—",
  hellip: "…", bull: "•", laquo: "«", raquo: "»", lsquo: "‘", rsquo: "’", ldquo: "“", rdquo: "”",
  euro: "€", copy: "©", reg: "®", trade: "™", auml: "ä", ouml: "ö", uuml: "ü", Auml: "Ä",
  Ouml: "Ö", Uuml: "Ü", szlig: "ß", eacute: "é", egrave: "è", aacute: "á", agrave: "à",
};

export function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (whole, name: string) => {
    if (name[0] === "#") {
      const code = name[1] === "x" || name[1] === "X" ? Number.parseInt(name.slice(2), 16) : Number.parseInt(name.slice(1), 10);
      return code > 0 && code <= 0x10ffff && !(code >= 0xd800 && code <= 0xdfff) ? String.fromCodePoint(code) : whole;
    }
    return ENTITIES[name] ?? whole;
  });
}

// The board's HTML as it came, for Korvani's guard to take apart: it sets aside what the
// markup hides, which a flattened text would pass on as if shown. Character references
// become their characters, as the guard knows only a few; the five that spell markup stay.
const MARKUP_REFERENCES: Record<string, string> = {
  "<": "&lt;", ">": "&gt;", "&": "&amp;", '"': "&quot;", "'": "&#39;",
};

export function boardHTML(html: string): string {
  return html.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (whole) => {
    const character = decodeEntities(whole);
    return character === whole ? whole : (MARKUP_REFERENCES[character] ?? character);
  });
}

// ---- time ----

function milliseconds(variable: string, fallback: number): number {
  const value = Number(process.env[variable]);
  return Number.isFinite(value) && value > 0 ? value : fallback;
}

export const REQUEST_IDLE_MS = milliseconds("KORVANI_PORTAL_TIMEOUT_MS", 30_000);
export const RUN_DEADLINE_MS = milliseconds("KORVANI_PORTAL_DEADLINE_MS", 90_000);

// The moment --jobage counts back from: when Korvani's run began its searches
// (KORVANI_SEARCH_START, an ISO 8601 date-time), so a search that starts later in the run
// still reaches back to where the run's window begins; now when it is not given. Never
// later than now.
export function searchStart(now = Date.now()): number {
  const given = Date.parse(process.env.KORVANI_SEARCH_START ?? "");
  return Number.isFinite(given) ? Math.min(given, now) : now;
}

// The moment's day in UTC, "yyyy-mm-dd": the day a board's posting is dated with.
export function utcDay(milliseconds: number): string {
  return new Date(milliseconds).toISOString().slice(0, 10);
}

// ---- the board ----

// A reply larger than this is refused and never cached.
export const MAX_REPLY_BYTES = 20 * 1024 * 1024;
// The cache folder is kept under both bounds, dropping the oldest entries first.
const CACHE_MAX_FILES = 200;
const CACHE_MAX_BYTES = 64 * 1024 * 1024;

export type Site = {
  tool: string; // the tool's name, also its cache folder's
  name: string; // the board's name in sentences
  cacheSeconds: number;
  retryAdvice: string; // what to do after HTTP 429
};

export class Board {
  readonly deadline: number;
  // When the board sent the oldest reply this run used (milliseconds since 1970; a cached
  // reply's own time): what the run read is the board as it was then, and anything newer
  // is for the next search to find. Undefined until a reply is used.
  fetchedAt: number | undefined;
  // Requests this run sent to the board; cached replies cost it nothing.
  requests = 0;

  constructor(readonly site: Site, now = Date.now()) {
    this.deadline = now + RUN_DEADLINE_MS;
    this.prune();
  }

  cacheFolder(): string {
    const root = process.env.XDG_CACHE_HOME || join(homedir(), ".cache");
    return join(root, "korvani", "portals", this.site.tool);
  }

  private entry(address: string): string {
    return join(this.cacheFolder(), createHash("sha256").update(address).digest("hex") + ".json");
  }

  private isFresh(modified: number): boolean {
    return Date.now() - modified <= this.site.cacheSeconds * 1000;
  }

  // Deletes entries past their time to live, left-over temporary files, and then the oldest
  // entries while the folder holds more than its bounds. A folder that cannot be read or
  // cleaned only costs space.
  private prune() {
    const folder = this.cacheFolder();
    let entries: { file: string; time: number; size: number; name: string }[];
    try {
      entries = readdirSync(folder).flatMap((name) => {
        try {
          const info = statSync(join(folder, name));
          return info.isFile() ? [{ file: join(folder, name), time: info.mtimeMs, size: info.size, name }] : [];
        } catch {
          return [];
        }
      });
    } catch {
      return;
    }
    const remove = (file: string) => {
      try {
        unlinkSync(file);
      } catch {
        // ignored
      }
    };
    const kept = [];
    for (const entry of entries) {
      const stale = entry.name.endsWith(".json") ? !this.isFresh(entry.time) : Date.now() - entry.time > 10 * 60_000;
      if (stale) remove(entry.file);
      else if (entry.name.endsWith(".json")) kept.push(entry);
    }
    kept.sort((a, b) => b.time - a.time);
    let bytes = 0;
    kept.forEach((entry, index) => {
      bytes += entry.size;
      if (index >= CACHE_MAX_FILES || bytes > CACHE_MAX_BYTES) remove(entry.file);
    });
  }

  // A fresh cached reply with the moment it was fetched (its file's time).
  private cached(address: string): { body: string; time: number } | undefined {
    const file = this.entry(address);
    try {
      const time = statSync(file).mtimeMs;
      if (!this.isFresh(time)) return undefined;
      return { body: readFileSync(file, "utf8"), time };
    } catch {
      return undefined;
    }
  }

  // Whether `address` would be answered from the cache, without asking the board.
  isCached(address: string): boolean {
    return this.cached(address) !== undefined;
  }

  private used(time: number) {
    this.fetchedAt = Math.min(this.fetchedAt ?? time, time);
  }

  // Kept with the time the request was sent, which is when the reply shows the board. A
  // cache that cannot be written only costs a request next time.
  private remember(address: string, body: string, sent: number) {
    try {
      mkdirSync(this.cacheFolder(), { recursive: true, mode: 0o700 });
      const file = this.entry(address);
      const temporary = `${file}.${process.pid}.tmp`;
      writeFileSync(temporary, body, { mode: 0o600 });
      utimesSync(temporary, sent / 1000, sent / 1000);
      renameSync(temporary, file);
    } catch {
      // ignored
    }
  }

  // The fresh cached replies, newest first.
  cachedReplies(): string[] {
    const folder = this.cacheFolder();
    try {
      return readdirSync(folder)
        .filter((name) => name.endsWith(".json"))
        .map((name) => ({ file: join(folder, name), time: statSync(join(folder, name)).mtimeMs }))
        .filter((entry) => this.isFresh(entry.time))
        .sort((a, b) => b.time - a.time)
        .map((entry) => readFileSync(entry.file, "utf8"));
    } catch {
      return [];
    }
  }

  // The body of a GET, from the cache when fresh. `check` throws for a body that is no use,
  // which is then not kept.
  async get(address: string, check: (body: string) => void): Promise<string> {
    const kept = this.cached(address);
    if (kept !== undefined) {
      this.used(kept.time);
      return kept.body;
    }
    const { name } = this.site;
    const host = new URL(address).host;
    if (Date.now() >= this.deadline) {
      throw new ToolError(`${name} at ${host} was asked nothing more: the search ran out of time.`, "NETWORK_ERROR", 1, true);
    }

    // One timer: RUN_DEADLINE_MS for the whole run, REQUEST_IDLE_MS without a byte.
    const controller = new AbortController();
    let why: "idle" | "deadline" | undefined;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const arm = () => {
      clearTimeout(timer);
      const left = this.deadline - Date.now();
      const reason = left < REQUEST_IDLE_MS ? "deadline" : "idle";
      timer = setTimeout(() => {
        why = reason;
        controller.abort();
      }, Math.max(0, Math.min(REQUEST_IDLE_MS, left)));
    };
    const slow = (what: string) =>
      new ToolError(
        why === "deadline"
          ? `${name} at ${host} ${what} before the search ran out of time.`
          : `${name} at ${host} ${what} within ${Math.round(REQUEST_IDLE_MS / 1000)} seconds.`,
        "NETWORK_ERROR",
        1,
        true,
      );

    arm();
    const sent = Date.now();
    this.requests += 1;
    try {
      let reply: Response;
      try {
        reply = await fetch(address, {
          headers: { Accept: "application/json", "User-Agent": `Korvani portal tool (${this.site.tool})` },
          signal: controller.signal,
        });
      } catch (error) {
        if (why) throw slow("did not answer");
        const reason = (error instanceof Error ? error.message : String(error)).replace(/[.?!\s]+$/, "");
        throw new ToolError(`Could not reach ${name} at ${host}: ${reason}.`, "NETWORK_ERROR");
      }
      if (reply.status === 429) {
        controller.abort();
        throw new ToolError(`${name} asks for fewer requests (HTTP 429). ${this.site.retryAdvice}`, "RATE_LIMITED");
      }
      if (!reply.ok) {
        controller.abort();
        throw new ToolError(`${name} answered with HTTP ${reply.status}.`, "HTTP_ERROR");
      }
      const tooLarge = () =>
        new ToolError(
          `${name} sent a reply larger than ${MAX_REPLY_BYTES / (1024 * 1024)} MB, more than any page of jobs needs; it was not read.`,
          "BAD_REPLY",
        );
      const declared = Number(reply.headers.get("content-length"));
      if (Number.isFinite(declared) && declared > MAX_REPLY_BYTES) {
        controller.abort();
        throw tooLarge();
      }
      const chunks: Uint8Array[] = [];
      let size = 0;
      try {
        const reader = reply.body?.getReader();
        for (;;) {
          if (!reader) break;
          const { done, value } = await reader.read();
          if (done) break;
          size += value.byteLength;
          if (size > MAX_REPLY_BYTES) {
            controller.abort();
            throw tooLarge();
          }
          chunks.push(value);
          arm();
        }
      } catch (error) {
        if (error instanceof ToolError) throw error;
        if (why) throw slow("stopped sending its reply and did not finish it");
        const reason = (error instanceof Error ? error.message : String(error)).replace(/[.?!\s]+$/, "");
        throw new ToolError(`The connection to ${name} at ${host} broke off during its reply: ${reason}.`, "NETWORK_ERROR");
      }
      const body = Buffer.concat(chunks).toString("utf8");
      check(body); // only a usable reply is kept
      this.remember(address, body, sent);
      this.used(sent);
      return body;
    } finally {
      clearTimeout(timer);
    }
  }
}

// The one JSON document a tool prints, or its one error object.
export async function runTool(tool: string, main: (argv: string[]) => Promise<unknown>) {
  try {
    const output = await main(process.argv.slice(2));
    process.stdout.write(typeof output === "string" ? output : JSON.stringify(output) + "\n");
  } catch (error) {
    const failure =
      error instanceof ToolError
        ? error
        : new ToolError(`${tool} failed: ${error instanceof Error ? error.message : String(error)}`, "INTERNAL");
    process.stderr.write(JSON.stringify({ error: failure.message, code: failure.code }) + "\n");
    process.exitCode = failure.status;
  }
}
