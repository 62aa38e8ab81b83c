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
// user's cache folder for six hours, a detail read is answered from those replies before
// the API is asked again, and a search asks the API once at most. Remotive shows a job a day
// after it was published, so a search reaches one day further back than --jobage says.
//
// KORVANI_REMOTIVE_BASE replaces the API's base address (tests serve recorded replies
// from a loopback server with it).

import { isOpenTo, readPlace, type Place } from "./places.ts";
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

const TOOL = "remotive-search";
const SITE = "Remotive";
const DEFAULT_BASE = "https://remotive.com";
// What one search asks for, whatever the limit, so the cached reply serves later searches.
const SEARCH_SIZE = 100;
// A search whose cached reply was full, and did not reach back to the window's start, asks
// for twice as many, up to this many.
const MAX_SEARCH_SIZE = 800;
const MAX_JOBAGE = 3650;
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
  --limit <n>         at most n results; Remotive serves 1 to ${SEARCH_SIZE}, so other values are
                      brought to the nearest of those
  --format json       the only output format
  --location <place>  the searched place, "City, Country" ("Berlin, Germany"), a country or a
                      region; keeps the postings whose required location is open to it
  --jobage <days>     keeps postings published in the last <days> days (at most ${MAX_JOBAGE});
                      0 or less keeps all

Places: a required location is read for the countries and regions it names (English names,
other common forms and ISO codes in capitals: "Germany", "Deutschland", "DE"; "USA", "US";
"UK", "Great Britain"; regions such as Europe, EU, EEA, EMEA, DACH, Nordics, Americas, North
America, LATAM, APAC, Asia, Africa, Middle East; states and provinces by name or code:
"Texas", "TX", "Karnataka"). A posting is kept when that list holds the place's country, when
it is open worldwide ("Worldwide", "Anywhere"), when it asks for time zones ("CET +/- 2",
"UTC-5 to UTC+1", "UTC+5.5", "PST to EST", "PT +/- 2", "Eastern Time (ET)", "US hours") that
one of the place's country's offsets falls in, when it names no place or zone the tool
knows, when it holds a word the tool does not read ("US preferred", "Residents of the US are
ineligible to apply"), or when the place's country is not known. ET, PT and MT are zones
where the words around them ask for one, Ethiopia, Portugal and Malta in a list of
countries, and either alone; "AM" and "PM" are times of day. Nothing matches by part of a
word. "remote" as the place keeps all.

Remotive shows a job a day after it was published, so --jobage reaches one day further back,
counted from KORVANI_SEARCH_START (an ISO 8601 date-time) when it is given. A search asks the
API once at most: for the ${SEARCH_SIZE} newest postings of the query, or twice as many as a cached
reply that was full held (up to ${MAX_SEARCH_SIZE}). When the postings it got are all newer than the
window's start and there may be more, the output's meta says "partial": true with the oldest
day read ("oldestDay"). The meta also holds the limit and age used, when the API sent the
reply ("fetchedAt"), and a note when a value was changed. A reply over 20 MB is refused; a
request that gets no byte for 30 seconds, or is still running after 90 (the run gives a
search 120), fails as a network error. Replies are cached for six hours.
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

async function search(args: string[]) {
  const flags = parseFlags(args, ["query", "limit", "format", "location", "jobage"]);
  requireJsonFormat(flags);
  if (!flags.has("query")) throw new ToolError("A search needs --query.", "BAD_ARGUMENTS", 2);
  const query = flags.get("query")!.trim();
  const limit = clampedNumber("limit", flags.get("limit") ?? "25", 1, SEARCH_SIZE);
  // Any age of 0 or less means every age.
  const jobage = clampedNumber("jobage", flags.get("jobage") ?? "0", Number.MIN_SAFE_INTEGER, MAX_JOBAGE);
  jobage.value = Math.max(0, jobage.value);
  const place = readPlace(flags.get("location") ?? "");
  const start = windowStart(jobage.value, searchStart());
  const notes = [limit.note, jobage.note].filter((note) => note !== undefined);

  // One full-size request per query, whatever the limit, so the cached reply serves later
  // searches and detail reads too. A full reply whose oldest job is still inside the window
  // may leave older ones out: a larger one from the cache is read, or asked for once.
  let size = SEARCH_SIZE;
  let jobs: Posting[] = [];
  let oldest: number | undefined;
  let partial = false;
  for (;;) {
    const address = searchAddress(query, size);
    if (board.requests >= 1 && !board.isCached(address)) {
      notes.push(
        `${SITE} sent its ${size / 2} newest jobs for this query, all one search asks of it; ` +
          "older ones are left for the next search.",
      );
      partial = true;
      break;
    }
    jobs = parseJobs(await get(address));
    const dates = jobs.map(publishedAt).filter((time): time is number => time !== undefined);
    oldest = dates.length ? Math.min(...dates) : undefined;
    const reachedBack = start !== undefined && oldest !== undefined && oldest < start;
    if (jobs.length < size || reachedBack) break;
    if (size >= MAX_SEARCH_SIZE) {
      notes.push(`${SITE} sent its ${size} newest jobs for this query, the most a search asks for.`);
      partial = true;
      break;
    }
    size *= 2;
  }
  const results = jobs
    .filter((posting) => matchesLocation(posting, place) && isRecent(posting, start))
    .slice(0, limit.value)
    .map(toResult);
  const oldestDay = partial && oldest !== undefined ? utcDay(oldest) : undefined;
  const meta = {
    count: results.length,
    limit: limit.value,
    jobage: jobage.value,
    ...(board.fetchedAt !== undefined ? { fetchedAt: new Date(board.fetchedAt).toISOString() } : {}),
    ...(partial ? { partial } : {}),
    ...(oldestDay !== undefined ? { oldestDay } : {}),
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
