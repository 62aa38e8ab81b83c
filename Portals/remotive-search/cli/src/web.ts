// What the seed portal tools share about talking to a board: the error they print, whole
// numbers that are clamped to what the board serves, the board's text with its character
// references read, the moment a search's age counts back from, and GET requests to the board
// that are paced, bounded and cached, with the notes a tool keeps between its runs. Shared
// word for word by the seed portal tools (each keeps its own copy, as every portal folder
// stands alone).
//
// The run gives a search 120 seconds, so a tool stops asking for more pages after 90 and
// returns what it has read; one request gets 30 seconds without a byte before it counts as
// stalled. Requests to a board start at least a second apart, also across the tool's runs,
// and a run asks a board no more than the requests its command allows. A board that asks for
// fewer requests (HTTP 429, HTTP 503 with Retry-After, a "Too Many Requests" page) is waited
// out when its Retry-After is a few seconds and fits the run; otherwise the run stops asking,
// and no run of the tool asks it again before the time it named, a day at most: a longer
// wait, or one that cannot be read, is taken as a day. For tests only,
// KORVANI_PORTAL_TIMEOUT_MS, KORVANI_PORTAL_DEADLINE_MS, KORVANI_PORTAL_SPACING_MS and
// KORVANI_PORTAL_REQUESTS replace the wait for a byte, the deadline, the spacing and the
// requests a run may make, and KORVANI_PORTAL_REQUEST_LOG names a file that gets a line for
// each request as it starts.

import { createHash } from "node:crypto";
import {
  appendFileSync,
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
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

export class ToolError extends Error {
  // `cutShort`: a bound of the run ended it (the deadline, the requests it may make, the board
  // asking for fewer requests), so what was read before may still be used.
  constructor(message: string, readonly code: string, readonly status = 1, readonly cutShort = false) {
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

// A number an environment variable gives, at least `least`; else, or when empty, `fallback`.
function fromEnvironment(variable: string, fallback: number, least = 1): number {
  const text = process.env[variable]?.trim();
  const value = Number(text);
  return text && Number.isFinite(value) && value >= least ? value : fallback;
}

export const REQUEST_IDLE_MS = fromEnvironment("KORVANI_PORTAL_TIMEOUT_MS", 30_000);
export const RUN_DEADLINE_MS = fromEnvironment("KORVANI_PORTAL_DEADLINE_MS", 90_000);
// The least time between the starts of two requests to a board.
export const REQUEST_SPACING_MS = fromEnvironment("KORVANI_PORTAL_SPACING_MS", 1_000, 0);
// Replaces the requests each command allows a run, when given.
const REQUEST_BOUND = fromEnvironment("KORVANI_PORTAL_REQUESTS", 0);
// A Retry-After up to this long is waited out within a run (twice at most for one request).
const RETRY_WAIT_MS = 10_000;
const RETRIES = 2;
// The longest a board is left alone for: a longer wait, or one that cannot be read, is taken
// as this, so one absurd Retry-After never shuts a board out for good.
export const MAX_REST_MS = 86_400_000;
// Tests read when each request started from here (see the top).
const REQUEST_LOG = process.env.KORVANI_PORTAL_REQUEST_LOG?.trim() || undefined;

export function sleep(milliseconds: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, Math.max(0, milliseconds)));
}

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

export const DAY_MS = 86_400_000;

// ---- the board ----

// A reply larger than this is refused and never cached.
export const MAX_REPLY_BYTES = 20 * 1024 * 1024;
// Of a refusal, only this much is read, enough to tell a throttle page.
const MAX_REFUSAL_BYTES = 64 * 1024;
// The cache folder is kept under both bounds, dropping the oldest entries first.
const CACHE_MAX_FILES = 200;
const CACHE_MAX_BYTES = 64 * 1024 * 1024;
// Notes are kept for as long as what they serve lasts, at most this long, and under these
// bounds, dropping those that end soonest first.
const NOTE_MAX_MS = 31 * DAY_MS;
const NOTES_MAX_FILES = 200;
const NOTES_MAX_BYTES = 64 * 1024 * 1024;
// Beside the notes: when the board was last asked, and the time it asked to be left alone until.
const PACE_FILE = "pace";

// What decides what the tool keeps: its own source, read once. Notes are kept under it, so a
// tool whose rules changed (an update, a user's edit) never answers from what the old rules
// kept or left out.
function rulesVersion(): string {
  const hash = createHash("sha256");
  try {
    const folder = dirname(fileURLToPath(import.meta.url));
    for (const name of readdirSync(folder).filter((name) => name.endsWith(".ts")).sort()) {
      hash.update(name).update("\u0000").update(readFileSync(join(folder, name))).update("\u0000");
    }
  } catch {
    // unreadable: the notes are then kept under the hash of what was read
  }
  return hash.digest("hex").slice(0, 16);
}

export type Site = {
  tool: string; // the tool's name, also its cache folder's
  name: string; // the board's name in sentences
  cacheSeconds: number;
  retryAdvice: string; // what to do when the board asks for fewer requests
};

// `at`: when it was written, so that a rest it holds ends a day after at most.
type Pace = { sent?: number; notBefore?: number; at?: number };

// A Retry-After header as a wait in milliseconds from now, at most MAX_REST_MS: seconds, or
// an HTTP date (which names its month); a wait past that bound, or one that cannot be read,
// is the bound (`bounded` says so). Nothing without the header.
function retryAfter(header: string | null, now: number): { wait: number; bounded?: "beyond" | "unreadable" } | undefined {
  if (header === null) return undefined;
  const text = header.trim();
  const date = /^\d+$/.test(text) ? now + Number(text) * 1000 : /[a-z]{3}/i.test(text) ? Date.parse(text) : Number.NaN;
  if (Number.isNaN(date)) return { wait: MAX_REST_MS, bounded: "unreadable" };
  const wait = Math.max(0, date - now);
  return wait > MAX_REST_MS ? { wait: MAX_REST_MS, bounded: "beyond" } : { wait };
}

// A page a board sends instead of its data when it wants fewer requests: HTML, whatever
// its status or declared type, since a job list is JSON and may quote the words.
function isThrottlePage(body: string): boolean {
  return body.trimStart().startsWith("<") && /too\s+many\s+requests/i.test(body);
}

function inWords(milliseconds: number): string {
  const seconds = Math.ceil(milliseconds / 1000);
  if (seconds < 120) return `${seconds} seconds`;
  const minutes = Math.ceil(seconds / 60);
  return minutes < 120 ? `${minutes} minutes` : `${Math.ceil(minutes / 60)} hours`;
}

export class Board {
  readonly deadline: number;
  // Mixed into every note's key (see rulesVersion()).
  private readonly rules = rulesVersion();
  // When the board sent the oldest reply this run used (milliseconds since 1970; a cached
  // reply's own time): what the run read is the board as it was then, and anything newer
  // is for the next search to find. Undefined until a reply is used.
  fetchedAt: number | undefined;
  // Requests this run sent to the board; cached replies cost it nothing.
  requests = 0;
  // Requests this run may send; see allow().
  private maxRequests = Number.MAX_SAFE_INTEGER;

  constructor(readonly site: Site, now = Date.now()) {
    this.deadline = now + RUN_DEADLINE_MS;
    this.prune();
    this.pruneNotes();
  }

  // The requests this run may send, unless KORVANI_PORTAL_REQUESTS says otherwise.
  allow(requests: number) {
    this.maxRequests = REQUEST_BOUND > 0 ? REQUEST_BOUND : requests;
  }

  get allowedRequests(): number {
    return this.maxRequests;
  }

  cacheFolder(): string {
    const root = process.env.XDG_CACHE_HOME || join(homedir(), ".cache");
    return join(root, "korvani", "portals", this.site.tool);
  }

  // Beside the cache: what a run keeps for the next ones to go on from (see note()).
  notesFolder(): string {
    return this.cacheFolder() + ".notes";
  }

  private entry(address: string): string {
    return join(this.cacheFolder(), createHash("sha256").update(address).digest("hex") + ".json");
  }

  // A reply kept at a moment the clock has not reached (it was set back since) is of no
  // known age, so it is no reply; a second is allowed for the rounding of file times.
  private isFresh(modified: number): boolean {
    const age = Date.now() - modified;
    return age >= -1000 && age <= this.site.cacheSeconds * 1000;
  }

  // Deletes entries past their time to live, left-over temporary files, and then the oldest
  // entries while the folder holds more than its bounds. A folder that cannot be read or
  // cleaned only costs space.
  private prune() {
    const kept = [];
    for (const entry of listFiles(this.cacheFolder())) {
      const stale = entry.name.endsWith(".json") ? !this.isFresh(entry.time) : Date.now() - entry.time > 10 * 60_000;
      if (stale) remove(entry.file);
      else if (entry.name.endsWith(".json")) kept.push(entry);
    }
    keepNewest(kept, CACHE_MAX_FILES, CACHE_MAX_BYTES);
  }

  // A note's file time is when it ends: ended notes go, then those that end soonest while
  // the folder holds more than its bounds.
  private pruneNotes() {
    const kept = [];
    for (const entry of listFiles(this.notesFolder())) {
      if (entry.name === PACE_FILE) continue;
      // A left-over temporary file has the time its note was to end.
      const ended = entry.name.endsWith(".json") ? entry.time < Date.now() : Math.abs(Date.now() - entry.time) > 10 * 60_000;
      if (ended || entry.time > Date.now() + NOTE_MAX_MS) remove(entry.file);
      else if (entry.name.endsWith(".json")) kept.push(entry);
    }
    keepNewest(kept, NOTES_MAX_FILES, NOTES_MAX_BYTES);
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
    writeWhole(this.cacheFolder(), this.entry(address), body, sent);
  }

  // The fresh cached replies, newest first.
  cachedReplies(): string[] {
    return listFiles(this.cacheFolder())
      .filter((entry) => entry.name.endsWith(".json") && this.isFresh(entry.time))
      .sort((a, b) => b.time - a.time)
      .flatMap((entry) => readText(entry.file));
  }

  // ---- notes kept between runs ----

  // A note's whole key: the tool's rules, then the caller's key.
  private fullKey(key: string): string {
    return `${this.rules}\u0000${key}`;
  }

  private noteFile(key: string): string {
    return join(this.notesFolder(), createHash("sha256").update(this.fullKey(key)).digest("hex") + ".json");
  }

  // What a run of the tool with these rules kept under `key` for later runs, until `until`
  // (milliseconds since 1970), or nothing. A note that cannot be read is no note.
  note(key: string): unknown {
    const file = this.noteFile(key);
    try {
      if (statSync(file).mtimeMs < Date.now()) return undefined;
      const kept = JSON.parse(readFileSync(file, "utf8"));
      return kept && kept.key === this.fullKey(key) ? kept.value : undefined;
    } catch {
      return undefined;
    }
  }

  // Keeps `value` under `key` until `until`, at most a month; nothing when it cannot be
  // written, which costs only requests later.
  keepNote(key: string, value: unknown, until: number) {
    const end = Math.min(until, Date.now() + NOTE_MAX_MS);
    writeWhole(this.notesFolder(), this.noteFile(key), JSON.stringify({ key: this.fullKey(key), value }), end);
  }

  dropNote(key: string) {
    remove(this.noteFile(key));
  }

  // The values of every note still kept by a run with these rules.
  notes(): unknown[] {
    const prefix = this.fullKey("");
    return listFiles(this.notesFolder())
      .filter((entry) => entry.name.endsWith(".json") && entry.time >= Date.now())
      .flatMap((entry) => {
        try {
          const kept = JSON.parse(readText(entry.file)[0] ?? "");
          return typeof kept?.key === "string" && kept.key.startsWith(prefix) ? [kept.value] : [];
        } catch {
          return [];
        }
      });
  }

  // ---- pacing ----

  // The pace file as a run may use it: a rest ends a day after the file was written at the
  // latest (its own `at`, else the file's time, for a file of an earlier version), and never
  // later than a day from now.
  private readPace(): Pace {
    const file = join(this.notesFolder(), PACE_FILE);
    try {
      const pace = JSON.parse(readFileSync(file, "utf8"));
      const number = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : undefined);
      const written = number(pace?.at) ?? statSync(file).mtimeMs;
      const notBefore = number(pace?.notBefore);
      return {
        sent: number(pace?.sent),
        notBefore: notBefore === undefined ? undefined : Math.min(notBefore, written + MAX_REST_MS, Date.now() + MAX_REST_MS),
        at: number(pace?.at),
      };
    } catch {
      return {};
    }
  }

  private writePace(pace: Pace) {
    try {
      mkdirSync(this.notesFolder(), { recursive: true, mode: 0o700 });
      writeFileSync(join(this.notesFolder(), PACE_FILE), JSON.stringify({ ...pace, at: Date.now() }), { mode: 0o600 });
    } catch {
      // ignored: the next run then only spaces its own requests
    }
  }

  private throttled(why: string): ToolError {
    return new ToolError(`${this.site.name} asks for fewer requests (${why}). ${this.site.retryAdvice}`, "RATE_LIMITED", 1, true);
  }

  // Waits until the board may be asked: a spacing after the last request of any run, and
  // the end of a wait the board asked for. A wait that would pass the deadline, or is longer
  // than a few seconds, ends the run's requests instead.
  private async pace() {
    const pace = this.readPace();
    const now = Date.now();
    if (pace.notBefore !== undefined && pace.notBefore > now) {
      const wait = pace.notBefore - now;
      if (wait > RETRY_WAIT_MS || now + wait >= this.deadline) {
        throw this.throttled(`it asked to be left alone until ${new Date(pace.notBefore).toISOString()}`);
      }
      await sleep(wait);
    }
    // A last request in the future (the clock went back) waits one spacing at most. A timer
    // may end a moment early, so the start is checked again.
    const start = Date.now();
    const until = start + Math.min(REQUEST_SPACING_MS, Math.max(0, (pace.sent ?? 0) + REQUEST_SPACING_MS - start));
    while (Date.now() < until) await sleep(until - Date.now());
  }

  // The body of a GET, from the cache when fresh. `check` throws for a body that is no use,
  // which is then not kept.
  async get(address: string, check: (body: string) => void): Promise<string> {
    return (await this.read(address, check)).body;
  }

  // The same, with the moment the reply shows the board; a kept reply older than
  // `notOlderThan` is not used but asked for again.
  async read(address: string, check: (body: string) => void, notOlderThan = 0): Promise<{ body: string; time: number }> {
    const kept = this.cached(address);
    if (kept !== undefined && kept.time >= notOlderThan) {
      this.used(kept.time);
      return kept;
    }
    for (let retry = 0; ; retry++) {
      const { sent, body, wait } = await this.ask(address, retry < RETRIES);
      if (body !== undefined) {
        check(body); // only a usable reply is kept
        this.remember(address, body, sent);
        this.used(sent);
        return { body, time: sent };
      }
      await sleep(wait);
    }
  }

  // One request, paced and bounded. A refusal the board asks to be waited out briefly gives
  // the wait (when `mayWait`); every other failure throws.
  private async ask(address: string, mayWait: boolean): Promise<{ sent: number; body?: string; wait: number }> {
    const { name } = this.site;
    const host = new URL(address).host;
    const outOfTime = () =>
      new ToolError(`${name} at ${host} was asked nothing more: the search ran out of time.`, "NETWORK_ERROR", 1, true);
    if (Date.now() >= this.deadline) throw outOfTime();
    if (this.requests >= this.maxRequests) {
      const times = this.maxRequests === 1 ? "once" : `${this.maxRequests} times`;
      throw new ToolError(`${name} was asked ${times}, as often as one run asks it.`, "REQUEST_BOUND", 1, true);
    }
    await this.pace();
    if (Date.now() >= this.deadline) throw outOfTime();

    // One timer: the run's deadline for the whole run, REQUEST_IDLE_MS without a byte.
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
    const pace = this.readPace();
    this.writePace({ sent, notBefore: pace.notBefore });
    if (REQUEST_LOG) {
      try {
        appendFileSync(REQUEST_LOG, JSON.stringify({ sent, address }) + "\n");
      } catch {
        // ignored: only tests ask for it
      }
    }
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
      const tooLarge = () =>
        new ToolError(
          `${name} sent a reply larger than ${MAX_REPLY_BYTES / (1024 * 1024)} MB, more than any page of jobs needs; it was not read.`,
          "BAD_REPLY",
        );
      const limit = reply.ok ? MAX_REPLY_BYTES : MAX_REFUSAL_BYTES;
      const declared = Number(reply.headers.get("content-length"));
      if (reply.ok && Number.isFinite(declared) && declared > limit) {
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
          if (size > limit) {
            controller.abort();
            if (reply.ok) throw tooLarge();
            break; // enough of a refusal to tell what it is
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

      // The board asks for fewer requests: 429, 503 with a Retry-After, or a page saying so.
      const rest = retryAfter(reply.headers.get("retry-after"), Date.now());
      const page = isThrottlePage(body);
      if (reply.status === 429 || (reply.status === 503 && rest !== undefined) || page) {
        const wait = rest?.wait;
        if (wait !== undefined) this.writePace({ sent, notBefore: Date.now() + wait });
        if (wait !== undefined && mayWait && wait <= RETRY_WAIT_MS && Date.now() + wait < this.deadline) {
          return { sent, wait };
        }
        const status = page ? `a "Too Many Requests" page` : `HTTP ${reply.status}`;
        const asks =
          rest === undefined
            ? ""
            : rest.bounded === "unreadable"
              ? `; the wait it names cannot be read, so it is left alone for ${inWords(rest.wait)}`
              : rest.bounded === "beyond"
                ? `; it asks to wait longer than a day, so it is left alone for ${inWords(rest.wait)}`
                : `; it asks to wait ${inWords(rest.wait)}`;
        throw this.throttled(status + asks);
      }
      if (!reply.ok) throw new ToolError(`${name} answered with HTTP ${reply.status}.`, "HTTP_ERROR");
      return { sent, body, wait: 0 };
    } finally {
      clearTimeout(timer);
    }
  }
}

// ---- files ----

type FileEntry = { file: string; name: string; time: number; size: number };

function listFiles(folder: string): FileEntry[] {
  try {
    return readdirSync(folder).flatMap((name) => {
      try {
        const info = statSync(join(folder, name));
        return info.isFile() ? [{ file: join(folder, name), name, time: info.mtimeMs, size: info.size }] : [];
      } catch {
        return [];
      }
    });
  } catch {
    return [];
  }
}

function readText(file: string): string[] {
  try {
    return [readFileSync(file, "utf8")];
  } catch {
    return [];
  }
}

function remove(file: string) {
  try {
    unlinkSync(file);
  } catch {
    // ignored
  }
}

// Keeps the entries with the latest times within both bounds, removing the others.
function keepNewest(entries: FileEntry[], files: number, bytes: number) {
  entries.sort((a, b) => b.time - a.time);
  let total = 0;
  entries.forEach((entry, index) => {
    total += entry.size;
    if (index >= files || total > bytes) remove(entry.file);
  });
}

// Writes a private file whole or not at all, its time set to `time`; nothing on failure.
function writeWhole(folder: string, file: string, text: string, time: number) {
  try {
    mkdirSync(folder, { recursive: true, mode: 0o700 });
    const temporary = `${file}.${process.pid}.tmp`;
    writeFileSync(temporary, text, { mode: 0o600 });
    utimesSync(temporary, time / 1000, time / 1000);
    renameSync(temporary, file);
  } catch {
    // ignored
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
