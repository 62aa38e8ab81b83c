// remotive-search: searches Remotive's remote jobs for Korvani.
//
//   bun run cli.ts search --query Q --limit N --format json [--location L] [--jobage D]
//   bun run cli.ts detail <id or address> --format json
//
// Prints one JSON document on standard output and exits 0; on failure prints one
// {"error","code"} object on standard error and exits non-zero. Uses only bun's own
// fetch and node built-ins, so the folder needs no package install.
//
// Remotive asks API users to call it only a few times a day, and its API has no pages: a
// search asks at once for as many jobs as its window needs, sized by how many jobs a day the
// query brought before (a note kept beside the cache), and asks once more, sized by what the
// first reply shows, only when that reply does not reach back far enough. Every reply is kept
// for six hours, and a detail read is answered from those replies before the API is asked
// again. Remotive shows a job a day after it was published, so a search reaches one day
// further back than --jobage says, and the day a reply says it read back to counts that day.
//
// KORVANI_REMOTIVE_BASE replaces the API's base address (tests serve recorded replies
// from a loopback server with it).

import { isOpenTo, readPlace, type Place } from "./places.ts";
import {
  Board,
  boardHTML,
  clampedNumber,
  DAY_MS,
  decodeEntities,
  parseFlags,
  requireJsonFormat,
  runTool,
  searchStart,
  ToolError,
  utcDay,
} from "./web.ts";

const TOOL = "remotive-search";
const SITE = "Remotive";
const DEFAULT_BASE = "https://remotive.com";
// What a search asks for when nothing is known of its query yet (or every age is asked for).
const SEARCH_SIZE = 100;
// The most jobs one request asks for; a query listing more in its window is more than a
// search reads, and says so.
const MAX_SEARCH_SIZE = 2000;
const MAX_LIMIT = 1000;
const MAX_JOBAGE = 3650;
// Requests one search may make: the window's size at once, or a first ask and one sized by
// its reply, and one to spare. A detail read asks for the whole list once.
const SEARCH_REQUESTS = 3;
const DETAIL_REQUESTS = 1;
// A sized request asks for this much more than the jobs a day suggest, and this many more,
// in steps of 50 so that the searches of one run ask for the same reply.
const SIZE_MARGIN = 1.25;
const SIZE_SLACK = 10;
// Remotive shows a job this many days after it was published (its API terms).
const DISPLAY_DELAY_DAYS = 1;

const board = new Board({
  tool: TOOL,
  name: SITE,
  cacheSeconds: 6 * 60 * 60,
  retryAdvice: "Try again in a few hours.",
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

const HELP = `remotive-search: remote jobs from Remotive (https://remotive.com).

Usage:
  remotive-search search --query <words> --limit <n> --format json [--location <place>] [--jobage <days>]
  remotive-search detail <id or address> --format json
  remotive-search --help

Search flags:
  --query <words>     Remotive's own search
  --limit <n>         at most n results, 1 to ${MAX_LIMIT}; other values are brought to the
                      nearest of those
  --format json       the only output format
  --location <place>  the searched place, "City, Country" ("Berlin, Germany"), a country or a
                      region; keeps the postings whose required location is open to it
  --jobage <days>     keeps postings published in the last <days> days (at most ${MAX_JOBAGE});
                      0 or less keeps all

Places: a posting is dropped only when every word of its required location is read by a form
the tool knows and that reading plainly shuts the place out; otherwise it is kept. The
location is read for the countries and regions it names (English names, other common forms
and ISO codes in capitals: "Germany", "Deutschland", "DE"; "USA", "US"; "UK", "Great
Britain"; regions such as Europe, EU, EEA, EMEA, DACH, Nordics, Americas, North America,
LATAM, APAC, Asia, Africa, Middle East; states and provinces by name or code: "Texas", "TX",
"Karnataka"). A posting is kept when that list holds the place's country, when it is open
worldwide ("Worldwide", "Anywhere"), when it asks for time zones that one of the place's
country's offsets falls in, read as the range written ("CET +/- 2", "CET +2/-2", "CET (± 2
hours)", "UTC-5 to UTC+1", "UTC-1 to +3", "UTC+0/+2", "(GMT-2) to (GMT+3)", "GMT 0 to GMT+3",
"UTC+5.5", "PST to EST", "PT +/- 2", "Eastern Time (ET)", "US hours"), when it names no place
or zone the tool knows, when it holds a word the tool does not read ("US preferred",
"Residents of the US are ineligible to apply", a number outside a zone's wording: "4 hours
overlap with CET"), or when the place's country is not known. A code boards write with a
second meaning stands for every meaning and never decides a drop by itself: "NA" (North
America or Namibia), "SA" (South America, South Africa, Saudi Arabia or South Australia),
"CA", "IN", "DE" and the other countries' codes that are also a US, Canadian or Australian
state's; ET, PT and MT are zones where the words around them ask for one, Ethiopia, Portugal
and Malta in a list of countries, and either alone; "AM" and "PM" are times of day. A state
or province an exception names by name or code ("US (except CA, NY)", "Canada (except QC)")
shuts out that state only. Nothing matches by part of a word. Blanks of every kind count
once; a location longer than 2,000 characters is not read, and keeps the posting. "remote"
as the place keeps all.

Remotive shows a job a day after it was published, so --jobage reaches one day further back,
counted from KORVANI_SEARCH_START (an ISO 8601 date-time) when it is given.

Reading a window: Remotive's API has no pages, so a search asks at once for as many of the
query's newest jobs as its window needs: sized by the jobs a day the query brought in earlier
searches (kept in a note beside the cache for a month), else ${SEARCH_SIZE}. When the jobs it got are all
newer than the window's start and there may be more, it asks once more, at once, for as many
as those jobs show the window needs (at least twice as many), up to ${MAX_SEARCH_SIZE}; so the note only
sizes a request, and a size it got wrong costs a request, never a job. Requests start at
least a second apart, ${SEARCH_REQUESTS} at most a search; a board asking for fewer requests (HTTP 429,
HTTP 503 with Retry-After, a "Too Many Requests" page) is waited out when it names a few
seconds, else asked nothing more until the time it named, a day at most (a longer wait, or
one that cannot be read, counts as a day). A query listing more than ${MAX_SEARCH_SIZE} jobs
in its window is said in the meta's note, with "partial": true and how far back it was read.
The meta's "oldestDay" says how far back the reply reaches, always, counting the day Remotive
waits to show a job: every job Remotive showed after that day is in it, or was looked at
(that day's may be cut); a reply cut by --limit reaches only to its last job. The meta also
holds the limit and age used, when the API sent the reply ("fetchedAt"), and a note when a
value was changed. A reply over 20 MB is refused; a request that gets no byte for 30
seconds, or is still running after 90 (the run gives a search 120), fails as a network error.
Replies are cached for six hours.
The value after a flag is always that flag's value.
`;

// ---- fetching ----

async function get(address: string): Promise<string> {
  return board.get(address, (body) => void parseJobs(body));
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
    date: published === undefined ? undefined : utcDay(published),
    url: text(posting.url),
    description: text(posting.description) && boardHTML(posting.description!),
    descriptionFormat: text(posting.description) && "html",
  };
}

function matchesLocation(posting: Posting, place: Place): boolean {
  return isOpenTo(decodeEntities(posting.candidate_required_location ?? ""), place);
}

// The moment a window of `days` days begins, a day earlier than asked for the jobs Remotive
// shows late; nothing for every age.
function windowStart(days: number, now: number): number | undefined {
  return days <= 0 ? undefined : now - (days + DISPLAY_DELAY_DAYS) * 86_400_000;
}

// A posting of unknown date may be new, so only one known to be older is left out.
function isRecent(posting: Posting, start: number | undefined): boolean {
  const published = publishedAt(posting);
  return start === undefined || published === undefined || published >= start;
}

function searchAddress(query: string, size: number): string {
  return `${base()}/api/remote-jobs?search=${encodeURIComponent(query)}&limit=${size}`;
}

const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);

// The day, counting the day Remotive waits to show a job published at `published`: every job
// shown after that day was published after `published`'s day.
function shownDay(published: number): string {
  return utcDay(published + DISPLAY_DELAY_DAYS * DAY_MS);
}

async function search(args: string[]) {
  const flags = parseFlags(args, ["query", "limit", "format", "location", "jobage"]);
  requireJsonFormat(flags);
  if (!flags.has("query")) throw new ToolError("A search needs --query.", "BAD_ARGUMENTS", 2);
  const query = flags.get("query")!.trim();
  const limit = clampedNumber("limit", flags.get("limit") ?? "25", 1, MAX_LIMIT);
  // Any age of 0 or less means every age.
  const jobage = clampedNumber("jobage", flags.get("jobage") ?? "0", Number.MIN_SAFE_INTEGER, MAX_JOBAGE);
  jobage.value = Math.max(0, jobage.value);
  const place = readPlace(flags.get("location") ?? "");
  const start = windowStart(jobage.value, searchStart());
  const notes = [limit.note, jobage.note].filter((note) => note !== undefined);
  board.allow(SEARCH_REQUESTS);

  // The days a reply must span, and as many jobs as the query brings in them.
  const span = jobage.value > 0 ? jobage.value + DISPLAY_DELAY_DAYS : undefined;
  const sized = (perDay: number) =>
    Math.min(MAX_SEARCH_SIZE, Math.max(SEARCH_SIZE, Math.ceil((perDay * span! * SIZE_MARGIN + SIZE_SLACK) / 50) * 50));
  const key = `search\u0000${query}`;
  const kept = board.note(key) as { perDay?: unknown; size?: unknown } | undefined;
  let size = span !== undefined && isNumber(kept?.perDay) && kept.perDay > 0 ? sized(kept.perDay) : SEARCH_SIZE;
  // A larger reply of the query that is still kept serves as well, without asking.
  if (isNumber(kept?.size) && kept.size > size && board.isCached(searchAddress(query, kept.size))) size = kept.size;

  let jobs: Posting[] = [];
  let oldest: number | undefined;
  let partial = false;
  for (;;) {
    let got: Posting[];
    try {
      got = parseJobs(await get(searchAddress(query, size)));
    } catch (error) {
      // A larger ask that a bound ended leaves the reply before it.
      if (!(error instanceof ToolError && error.cutShort && jobs.length > 0)) throw error;
      notes.push(`${error.message} These are the ${jobs.length} newest jobs for this query.`);
      partial = true;
      break;
    }
    jobs = got;
    const dates = jobs.map(publishedAt).filter(isNumber);
    oldest = dates.length ? Math.min(...dates) : undefined;
    const newest = dates.length ? Math.max(...dates) : undefined;
    // Jobs a day, by the days these jobs span: what the next search of the query asks for.
    const perDay = oldest !== undefined && newest! > oldest ? dates.length / ((newest! - oldest) / DAY_MS) : undefined;
    if (perDay !== undefined) board.keepNote(key, { perDay, size }, Date.now() + 31 * DAY_MS);
    const reachedBack = start !== undefined && oldest !== undefined && oldest < start;
    if (jobs.length < size || reachedBack) break;
    if (size >= MAX_SEARCH_SIZE) {
      notes.push(
        `${SITE} lists more jobs for this query than the ${MAX_SEARCH_SIZE} one search asks for; ` +
          (oldest === undefined ? "older ones were not read." : `those published before ${utcDay(oldest)} were not read.`),
      );
      partial = true;
      break;
    }
    size = Math.min(MAX_SEARCH_SIZE, Math.max(size * 2, span !== undefined && perDay !== undefined ? sized(perDay) : 0));
  }
  const open = jobs.filter((posting) => matchesLocation(posting, place) && isRecent(posting, start));
  const results = open.slice(0, limit.value).map(toResult);
  // How far back the reply reaches: a reply cut by its limit only to the newest job it left
  // out (its day may be cut), else as far back as the jobs read.
  const left = open.slice(limit.value).map(publishedAt).filter(isNumber);
  const reach = left.length ? Math.max(...left) : oldest;
  const meta = {
    count: results.length,
    limit: limit.value,
    jobage: jobage.value,
    ...(board.fetchedAt !== undefined ? { fetchedAt: new Date(board.fetchedAt).toISOString() } : {}),
    ...(partial ? { partial } : {}),
    ...(reach !== undefined ? { oldestDay: shownDay(reach) } : {}),
    ...(notes.length ? { note: notes.join(" ") } : {}),
  };
  return { results, meta };
}

async function detail(args: string[]) {
  const [idOrURL, ...rest] = args;
  if (idOrURL === undefined || idOrURL === "") {
    throw new ToolError("A detail read needs the posting's id or address.", "BAD_ARGUMENTS", 2);
  }
  requireJsonFormat(parseFlags(rest, ["format"]));
  const wanted = (posting: Posting) => String(posting.id) === idOrURL || posting.url === idOrURL;

  for (const body of board.cachedReplies()) {
    try {
      const found = parseJobs(body).find(wanted);
      if (found) return toResult(found);
    } catch {
      // a damaged cache entry is skipped
    }
  }
  board.allow(DETAIL_REQUESTS);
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

await runTool(TOOL, main);
