// arbeitnow-search: searches the Arbeitnow job board for Korvani.
//
//   bun run cli.ts search --query Q --limit N --format json [--location L] [--jobage D] [--radius KM]
//   bun run cli.ts detail <slug or address> --format json
//
// Prints one JSON document on standard output and exits 0; on failure prints one
// {"error","code"} object on standard error and exits non-zero. Uses only bun's own
// fetch and node built-ins, so the folder needs no package install.
//
// The board's API has no search parameter: the tool reads its pages (newest first) and
// filters by the query words and the location itself. Replies are kept in the user's cache
// folder for an hour so repeated runs and detail reads do not ask the board again; a search
// or a detail read asks the board for at most five pages, and pages from the cache are free,
// so a search asked again soon reads further back.
//
// KORVANI_ARBEITNOW_BASE replaces the API's base address (tests serve recorded replies
// from a loopback server with it).

import { foldPlace, isOnSiteIn, isOpenTo, readPlace, type Place } from "./places.ts";
import {
  Board,
  boardHTML,
  clampedNumber,
  decodeEntities,
  parseFlags,
  requireJsonFormat,
  runTool,
  searchStart,
  ToolError,
  utcDay,
} from "./web.ts";

const TOOL = "arbeitnow-search";
const SITE = "Arbeitnow";
const DEFAULT_BASE = "https://www.arbeitnow.com";
// Pages one search or detail read asks of the board; cached pages do not count.
const MAX_PAGES = 5;
// Five pages of the board hold about this many postings, so a larger limit cannot be filled.
const MAX_LIMIT = 100;
const MAX_JOBAGE = 3650;

const board = new Board({
  tool: TOOL,
  name: SITE,
  cacheSeconds: 60 * 60,
  retryAdvice: "Try again later.",
});

type Result = {
  id?: string;
  title?: string;
  company?: string;
  location?: string;
  date?: string;
  url?: string;
  description?: string;
  descriptionFormat?: "html";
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

const HELP = `arbeitnow-search: jobs from the Arbeitnow job board (https://www.arbeitnow.com).

Usage:
  arbeitnow-search search --query <words> --limit <n> --format json [--location <place>] [--jobage <days>]
                          [--radius <km>]
  arbeitnow-search detail <slug or address> --format json
  arbeitnow-search --help

Search flags:
  --query <words>     every word must be a word of the title or the tags, or begin one ("engineer"
                      finds "Engineering"), never part of another ("go" is not in "Django");
                      words written apart also find them written closed or with a hyphen
                      ("software entwickler" finds "Softwareentwickler" and the other way)
  --limit <n>         at most n results; the ${MAX_PAGES} pages read serve 1 to ${MAX_LIMIT}, so other
                      values are brought to the nearest of those
  --format json       the only output format
  --location <place>  the searched place, "City, Country" ("Berlin, Germany"), a country or a
                      region; "remote" keeps remote postings
  --jobage <days>     keeps postings published in the last <days> days (at most ${MAX_JOBAGE});
                      0 or less keeps all
  --radius <km>       the place takes in the towns around it: a posting on site anywhere in
                      the place's country is kept (Korvani judges the distance); 0 or less is
                      none

Places: a posting on site is kept when its location names the place's city as whole words
(case and accents ignored, umlauts also written out; English, local or short name: "10115
Berlin", "Hybrid in Berlin", "Hamburg or Berlin", "Frankfurt a. M.", "NYC", "Manhattan",
"Duesseldorf", "67059 Ludwigshafen" for Ludwigshafen am Rhein). It is dropped only when it is
read whole and every place it names lies plainly elsewhere: in another country, or, without
--radius, in another state or province than the place's, or in another of the cities the
tool knows. A town the tool does not know, an area or state of the place's country
("Bavaria", "NY/NJ", "Karnataka", "Pan India") and a word it does not read keep it. A remote
posting, or one that names only countries or regions, is kept when it is open to the place's
country: countries by English name, other common forms and ISO codes in capitals ("Germany",
"Deutschland", "DE"), regions such as Europe, EU, EMEA, DACH, Nordics, Americas, North
America, LATAM, APAC, Asia, Africa, states and provinces by name or code ("Texas", "TX");
time zones ("CET +/- 2", "PT +/- 2", "Eastern Time (ET)", "UTC+5.5", "US hours") by the
place's country's offsets. Postings open worldwide, ones that name no place the tool knows
or hold a word it does not read, and any posting when the place's country is not known, are
kept.

Asks the board for at most ${MAX_PAGES} pages a search (pages kept in the cache from the last hour
are read too, without asking), and stops asking after 90 seconds. A search that stops so before
it reaches the postings older than --jobage, or the board's last page, returns what it read with
"partial": true, the oldest day it read ("oldestDay") and a note in the output's meta. The meta
also holds the limit and age used, when the board sent the oldest page read ("fetchedAt"), and a
note when a value was changed. A reply over 20 MB is refused.
--jobage counts back from KORVANI_SEARCH_START (an ISO 8601 date-time) when it is given.
The value after a flag is always that flag's value.
`;

// ---- text ----

function fold(text: string): string {
  return text.normalize("NFKD").replace(/\p{M}/gu, "").toLowerCase();
}

// The words of a text, folded; "+" and "#" stay in them ("C++", "C#").
function words(text: string): string[] {
  return fold(text).match(/[\p{L}\p{N}+#]+/gu) ?? [];
}

function day(seconds: number | undefined): string | undefined {
  if (typeof seconds !== "number" || !Number.isFinite(seconds)) return undefined;
  const date = new Date(seconds * 1000);
  return Number.isNaN(date.getTime()) ? undefined : utcDay(date.getTime());
}

// ---- fetching, with the cache ----

function base(): string {
  return (process.env.KORVANI_ARBEITNOW_BASE || DEFAULT_BASE).replace(/\/+$/, "");
}

async function get(address: string): Promise<string> {
  return board.get(address, (body) => void parsePage(body));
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
    description: text(posting.description) && boardHTML(posting.description!),
    descriptionFormat: text(posting.description) && "html",
  };
}

// Endings a word of the title may add to a query word and still be it: "engineer" finds
// "Engineers" and "Engineering", "entwickler" finds "Entwicklerin".
const ENDINGS = ["", "s", "es", "er", "ers", "ing", "ings", "ed", "e", "en", "in", "innen", "ment", "ments"];

// Whether every query word is a word of the title, tags or job types, or begins one with a
// common ending; a word of six letters or more may also end a compound ("entwickler" in
// "Softwareentwickler"). Words the query writes apart may stand written closed in the title
// ("software entwickler" finds "Softwareentwickler", "daten analyst" "Datenanalyst"), and
// words the title writes apart or with a hyphen closed in the query ("softwareentwickler"
// finds "Software-Entwickler"). Never part of another word: "go" is not in "Django", nor
// "java" in "JavaScript". Words of one or two letters ("go", "ai", "c") must be whole words.
function matchesQuery(posting: Posting, query: string[]): boolean {
  const texts = [posting.title ?? "", ...(posting.tags ?? []), ...(posting.job_types ?? [])];
  const haystack: string[] = [];
  for (const text of texts) {
    const parts = words(decodeEntities(text));
    haystack.push(...parts, ...parts.slice(1).map((part, i) => parts[i] + part));
  }
  const holds = (word: string, wanted: string) => {
    if (wanted.length <= 2) return word === wanted;
    for (let at = word.indexOf(wanted); at >= 0; at = word.indexOf(wanted, at + 1)) {
      if ((at === 0 || wanted.length >= 6) && ENDINGS.includes(word.slice(at + wanted.length))) return true;
    }
    return false;
  };
  const found = (wanted: string) => haystack.some((word) => holds(word, wanted));
  // A run of query words around the i-th one, written closed.
  const inCompound = (i: number) => {
    for (let from = Math.max(0, i - 2); from <= i; from++) {
      for (let to = Math.max(i, from + 1); to < Math.min(query.length, from + 3); to++) {
        if (found(query.slice(from, to + 1).join(""))) return true;
      }
    }
    return false;
  };
  return query.every((wanted, i) => found(wanted) || inCompound(i));
}

// A posting on site is kept where its location may be the place (with a radius, anywhere in
// the place's country: the app's commute rule judges the distance); a remote one where it is
// open to the place's country.
function matchesLocation(posting: Posting, location: string, place: Place): boolean {
  if (foldPlace(location) === "remote") return posting.remote === true;
  const where = decodeEntities(posting.location ?? "").trim();
  return posting.remote === true ? isOpenTo(where, place) : isOnSiteIn(where, place);
}

// A posting of unknown date may be new, so only one known to be older is left out.
function isRecent(posting: Posting, days: number, now: number): boolean {
  if (days <= 0 || typeof posting.created_at !== "number") return true;
  return posting.created_at * 1000 >= now - days * 86_400_000;
}

async function search(args: string[]) {
  const flags = parseFlags(args, ["query", "limit", "format", "location", "jobage", "radius"]);
  requireJsonFormat(flags);
  if (!flags.has("query")) throw new ToolError("A search needs --query.", "BAD_ARGUMENTS", 2);
  const query = words(flags.get("query")!);
  const limit = clampedNumber("limit", flags.get("limit") ?? "25", 1, MAX_LIMIT);
  // Any age of 0 or less means every age.
  const jobage = clampedNumber("jobage", flags.get("jobage") ?? "0", Number.MIN_SAFE_INTEGER, MAX_JOBAGE);
  jobage.value = Math.max(0, jobage.value);
  const location = flags.get("location") ?? "";
  const radius = clampedNumber("radius", flags.get("radius") ?? "0", Number.MIN_SAFE_INTEGER, Number.MAX_SAFE_INTEGER);
  const place = readPlace(location, radius.value);
  const now = searchStart();
  const notes = [limit.note, jobage.note].filter((note) => note !== undefined);

  const results: Result[] = [];
  let page = 0;
  // The oldest posting looked at (seconds since 1970): every posting the board lists after
  // it was read.
  let oldestRead: number | undefined;
  // Set when the search stopped before the window's start or the board's last page: the
  // pages not read hold older postings.
  let partial = false;
  while (results.length < limit.value) {
    const address = pageAddress(page + 1);
    if (board.requests >= MAX_PAGES && !board.isCached(address)) {
      notes.push(
        `${SITE} was asked for ${MAX_PAGES} pages, all one search asks of it; older pages are left for the next search.`,
      );
      partial = true;
      break;
    }
    let body: string;
    try {
      body = await get(address);
    } catch (error) {
      // Pages already read are still worth returning when a later one is too slow.
      if (!(error instanceof ToolError && error.timedOut && page > 0)) throw error;
      notes.push(`${error.message} These are the results of the first ${page === 1 ? "page" : `${page} pages`}.`);
      partial = true;
      break;
    }
    page += 1;
    const { postings, hasNext } = parsePage(body);
    for (const posting of postings) {
      if (results.length >= limit.value) break;
      const created = posting.created_at;
      if (typeof created === "number") oldestRead = Math.min(oldestRead ?? created, created);
      if (matchesQuery(posting, query) && matchesLocation(posting, location, place) && isRecent(posting, jobage.value, now)) {
        results.push(toResult(posting));
      }
    }
    // The board lists newest first: once a page ends past the age limit, later pages are older.
    const oldest = postings[postings.length - 1];
    if (!hasNext || postings.length === 0 || (oldest && !isRecent(oldest, jobage.value, now))) break;
  }
  const oldestDay = partial ? day(oldestRead) : undefined;
  const meta = {
    count: results.length,
    page,
    limit: limit.value,
    jobage: jobage.value,
    ...(board.fetchedAt !== undefined ? { fetchedAt: new Date(board.fetchedAt).toISOString() } : {}),
    ...(partial ? { partial } : {}),
    ...(oldestDay !== undefined ? { oldestDay } : {}),
    ...(notes.length ? { note: notes.join(" ") } : {}),
  };
  return { results, meta };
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

  for (const body of board.cachedReplies()) {
    try {
      const found = parsePage(body).postings.find(wanted);
      if (found) return toResult(found);
    } catch {
      // a damaged cache entry is skipped
    }
  }
  // Only the board's whole list, read to its last page, says a posting is gone.
  for (let page = 1; ; page++) {
    const address = pageAddress(page);
    if (board.requests >= MAX_PAGES && !board.isCached(address)) {
      throw new ToolError(
        `${SITE}'s first ${page - 1} pages do not list "${slug}"; it may be further back. Try again later.`,
        "NOT_REACHED",
      );
    }
    const { postings, hasNext } = parsePage(await get(address));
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

await runTool(TOOL, main);
