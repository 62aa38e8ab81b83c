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
// filters by the query words and the location itself. A search reads its window to the end,
// a page a second at most, within the run's time and a bound of requests; it keeps a note
// beside its cache (the stretch of the board it read and the postings it found there, under
// everything that decides what it keeps), so the next search reads what the board listed
// since and the day below the newest posting it read again, and then goes on below that
// stretch instead of reading it again, reading across the seams where two pages of it met. Replies are kept for an hour, so the searches and
// detail reads of one run ask the board for a page once.
//
// KORVANI_ARBEITNOW_BASE replaces the API's base address (tests serve recorded replies
// from a loopback server with it).

import { foldPlace, isOnSiteIn, isOpenTo, readPlace, type Place } from "./places.ts";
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

const TOOL = "arbeitnow-search";
const SITE = "Arbeitnow";
const DEFAULT_BASE = "https://www.arbeitnow.com";
// Pages one search may ask of the board (cached pages do not count): with a second between
// them, about what the run's 90 seconds allow. A fourteen-day window of a board listing 300
// postings a day, 100 a page, is 42 pages.
const SEARCH_REQUESTS = 60;
// Pages one detail read may ask of the board beyond those in the cache.
const DETAIL_REQUESTS = 10;
const MAX_LIMIT = 1000;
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
  --limit <n>         at most n results, 1 to ${MAX_LIMIT}; other values are brought to the
                      nearest of those
  --format json       the only output format
  --location <place>  the searched place, "City, Country" ("Berlin, Germany"), a country or a
                      region; "remote" keeps remote postings
  --jobage <days>     keeps postings published in the last <days> days (at most ${MAX_JOBAGE});
                      0 or less keeps all
  --radius <km>       the place takes in the towns around it, across borders: a posting on
                      site is dropped only when plainly outside it (see Places; Korvani judges
                      the distance); 0 or less is none

Places: a posting is dropped only when every word of its location is read by a form the tool
knows and that reading plainly shuts the place out; otherwise it is kept. On site it is kept
when its location names the place's city as whole words (case and accents ignored, umlauts
also written out; English, local or short name: "10115 Berlin", "Hybrid in Berlin", "Hamburg
or Berlin", "Frankfurt a. M.", "NYC", "Manhattan", "Duesseldorf", "67059 Ludwigshafen" for
Ludwigshafen am Rhein), and dropped only when every place it names lies plainly elsewhere:
without --radius, in another country, another state or province than the place's, or
another of the cities the tool knows; with --radius, a city the tool knows lying farther than
the radius and a quarter more and 25 km (wherever a town of its name lies), or a country that
is not the place's, does not border it and lies that far away. A town the tool does not know,
an area or state of the place's country ("Bavaria", "NY/NJ", "Karnataka", "Pan India"), with
--radius a neighbouring country named alone, and a word it does not read keep it. A remote
posting, or one that names only countries or regions, is kept when it is open to the place's
country: countries by English name, other common forms and ISO codes in capitals ("Germany",
"Deutschland", "DE"), regions such as Europe, EU, EMEA, DACH, Nordics, Americas, North
America, LATAM, APAC, Asia, Africa, states and provinces by name or code ("Texas", "TX");
time zones by the place's country's offsets, read as the range written ("CET +/- 2", "CET
+2/-2", "CET (± 2 hours)", "UTC-1 to +3", "UTC+0/+2", "(GMT-2) to (GMT+3)", "GMT 0 to GMT+3",
"PT +/- 2", "Eastern Time (ET)", "UTC+5.5", "US hours"). A code boards write with a second
meaning stands for every meaning and never decides a drop by itself: "NA" (North America or
Namibia), "SA" (South America, South Africa, Saudi Arabia or South Australia), "CA", "IN",
"DE" and the other countries' codes that are also a US, Canadian or Australian state's. A
state or province an exception names by name or code ("US (except CA, NY)", "Canada (except
QC)") shuts out that state only. Postings open worldwide, ones that name no place the tool
knows or hold a word it does not read (a number outside a zone's wording: "4 hours overlap
with CET"), and any posting when the place's country is not known, are kept. Blanks of every
kind count once; a location longer than 2,000 characters is not read, and keeps the posting.

Reading a window: a search reads the board's pages, newest first, until the postings older
than --jobage, the board's last page, or --limit results. It asks for a page at most once a
second (a reply kept from the last hour is read without asking, unless it is older than the
page read before it), for at most ${SEARCH_REQUESTS} pages a search, and for nothing after 90 seconds; a
board asking for fewer requests (HTTP 429, HTTP 503 with Retry-After, a "Too Many Requests"
page) is waited out when it names a few seconds, else asked nothing more until the time it
named, a day at most (a longer wait, or one that cannot be read, counts as a day). Every
search keeps a note beside its cache: the stretch of the board it read and the postings it
found there, under its words, place and radius and the tool's own rules (the limit and the
age only say how much of it a search gives). The next search of the same kind reads what the
board listed since and, again, the day below the newest posting the note holds (what a board
lists late, or what moves while a search pages, is found there); takes the kept postings
further back without asking for their pages again, unless the board now holds more postings
there than the note counted (then it reads them again); and reads on below that stretch, so
a window longer than one search's bound is read by the next searches; the note lasts as
long as its window. Where a page holds no posting of the pages before it (the board may have
served it from an older copy, or taken a posting off above), a posting may lie between the
two: the note keeps that seam, and a later search reads a page holding both sides of it
(oldest seam first, with the requests its bound leaves; not in the hour the seam was made,
while the pages that made it are kept); "recheckDay" in the meta names the
oldest day of the window a seam not yet read across may hide a posting of, to be asked
back to again, and "unmetDays" every such day, oldest first (a posting a seam hides is dated
between the postings on its two sides, from the window's start on); "leftDays" names those of
the seams this search could have read across (made before the last hour) and did not, for want
of requests or of a page across them.
A posting the search wants
on any page kept from the last hour (read by it or by another search of the run) is given
wherever it stands. A search a bound stopped returns what it has with "partial": true and a
note in the output's meta; when the board listed more since the last search than one search
reads, the note says which postings were left unread.
The meta's "oldestDay" says how far back the reply reaches, always: every posting the board
listed after that day is in it, or was looked at (that day's may be cut), or lies at a seam
on a day "unmetDays" names; a reply cut by
--limit reaches only to its last result. The meta also holds the limit and age used, the
pages read, when the board sent the oldest page read ("fetchedAt"), and a note when a value
was changed. A reply over 20 MB is refused.
A detail read looks in the replies and notes kept, then reads the board's pages, asking for at
most ${DETAIL_REQUESTS} that are not kept; a read that ends before the posting says NOT_REACHED and
the next read goes on below the pages it read (reading the day below the newest posting it
met again); only the board's last page says NOT_FOUND.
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

// The board's pages as one run reads them, each got once. A page kept from an earlier run is
// used only when it is no older than every page read before it: pages of two moments may
// leave out the postings that moved between them.
class Pages {
  private got = new Map<number, Page>();
  private newest = 0;

  async get(page: number): Promise<Page> {
    const known = this.got.get(page);
    if (known) return known;
    const { body, time } = await board.read(pageAddress(page), (body) => void parsePage(body), this.newest);
    this.newest = Math.max(this.newest, time);
    const read = parsePage(body);
    this.got.set(page, read);
    return read;
  }

  has(page: number): boolean {
    return this.got.has(page);
  }

  // How many pages the run read, asked for or from the cache.
  get count(): number {
    return this.got.size;
  }
}

// ---- reading on from where an earlier run stopped ----

// Where two pages met without the later one showing a posting already read: pages of two
// moments (a board serving a later page from its cache, a posting taken off above while a
// search paged) may leave out what lay between `above` (the last posting read before, dated
// `top`) and `below` (the first read after, dated `bottom`). Neither side is known after a
// jump over a stretch whose oldest postings were not read again.
// `made`: when the page below it was read (milliseconds since 1970; none in older notes).
type Seam = { top: number; bottom: number; above?: string; below?: string; made?: number };
// A stretch of the board an earlier run read: its postings from `top` down to `bottom`
// (created_at, seconds since 1970), `count` of them then, `times` the dates of those dated,
// and the seams it was read across and no page has shown whole since.
type Stretch = { top: number; bottom: number; count: number; times: number[]; seams: Seam[] };
// A posting a search found, with when the board listed it.
type Found = { created?: number; result: Result };
// What a run keeps for the next one: the stretches it read, newest first, and (for a search)
// the postings it found in them, newest first.
type Notebook = { perPage: number; stretches: Stretch[]; found: Found[] };

const isNumber = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const isSeam = (s: any): s is Seam =>
  s &&
  isNumber(s.top) &&
  isNumber(s.bottom) &&
  s.top >= s.bottom &&
  (s.above === undefined || typeof s.above === "string") &&
  (s.below === undefined || typeof s.below === "string") &&
  (s.made === undefined || isNumber(s.made));

// Korvani asks again for a day below the last search (its overlap), for what a board lists
// late or in the second of its newest posting, and for what shifted while a search paged. So
// a search's note never stands in for that day: a later search trusts what the note holds
// only from a day below its newest posting down, and reads the day above from the board.
const OVERLAP_SECONDS = DAY_MS / 1000;

// A note read back; anything not as written gives an empty notebook.
function readNotebook(value: any): Notebook {
  const empty: Notebook = { perPage: 1, stretches: [], found: [] };
  if (!value || typeof value !== "object" || !Array.isArray(value.stretches) || !Array.isArray(value.found)) return empty;
  const stretches = value.stretches.filter(
    (s: any) =>
      s &&
      isNumber(s.top) &&
      isNumber(s.bottom) &&
      isNumber(s.count) &&
      s.top >= s.bottom &&
      Array.isArray(s.times) &&
      s.times.every(isNumber) &&
      s.count >= Math.max(1, s.times.length) &&
      (s.seams === undefined || (Array.isArray(s.seams) && s.seams.every(isSeam))),
  ).map((s: any) => ({ top: s.top, bottom: s.bottom, count: s.count, times: s.times, seams: s.seams ?? [] }));
  const found = value.found.filter(
    (f: any) => f && (f.created === undefined || isNumber(f.created)) && f.result && typeof f.result.id === "string",
  );
  return { perPage: isNumber(value.perPage) && value.perPage >= 1 ? value.perPage : 1, stretches, found };
}

type Step = "on" | "stop";
type Walker = {
  // Each posting read now, newest first.
  posting: (posting: Posting) => Step;
  // A stretch an earlier run read, met where its newest posting stands now; its pages are
  // not read again.
  stretch: (stretch: Stretch) => Step;
};
// How a walk ended: a walker stopped it, the board's last page, or a bound of the run
// (`error`). `stretches`: what the board is read as now, newest first (the stretch read in
// this walk joined with those it met, then those it did not reach).
// `checks`: the seams of the stretches it joined, each with the position (counted from 0) its
// newer side would stand at now, were the board unchanged below the stretch's newest posting.
type Check = { seam: Seam; estimate: number; stretch: Stretch };
type Walked = {
  end: "stopped" | "last page" | "cut";
  error?: ToolError;
  stretches: Stretch[];
  perPage: number;
  checks: Check[];
};

// The first page from `from` on holding a posting listed no later than `boundary`
// (seconds), looked for from `estimate`; nothing when the board ends before one.
async function pageReaching(pages: Pages, from: number, estimate: number, boundary: number): Promise<number | undefined> {
  const dates = async (page: number) => (await pages.get(page)).postings.map((posting) => posting.created_at).filter(isNumber);
  const reaches = async (page: number) => {
    const { postings } = await pages.get(page);
    const dated = await dates(page);
    return postings.length === 0 || (dated.length > 0 && Math.min(...dated) <= boundary);
  };
  let page = Math.max(from, estimate);
  while (!(await reaches(page))) {
    if (!(await pages.get(page)).hasNext) return undefined;
    page += 1;
  }
  // A page beginning no later than the boundary follows pages that lie above it (postings
  // listed in the very second of the boundary were read with it).
  const first = await dates(page);
  if (page === from || (first.length > 0 && Math.max(...first) >= boundary)) return page;
  // The board lost postings above since: the first page that reaches lies between.
  let low = from;
  while (low < page) {
    const middle = Math.floor((low + page) / 2);
    if (await reaches(middle)) page = middle;
    else low = middle + 1;
  }
  return page;
}

// Reads the board newest first, skipping the stretches `notebook` says were read: where one
// begins, the walker is told and the walk goes on below it, a page found by how many
// postings it held (and checked, as the board has moved since). Where the walk goes on, the
// board is counted: a stretch holding more postings now than the earlier read saw there left
// some unseen (a page served from an older copy than the one before it, a posting taken off
// between two pages, one listed late), so the walk goes back and reads it across the gap.
// Where a page holds no posting of the pages before it, the two may show the board at two
// moments: that seam is kept with the stretch until a later run shows a page across it.
async function walk(pages: Pages, notebook: Notebook, walker: Walker): Promise<Walked> {
  const ahead = [...notebook.stretches];
  let perPage = notebook.perPage;
  let fresh: Stretch | undefined;
  // The postings counted in `fresh`, once each however the pages shifted while read.
  const counted = new Set<string>();
  // The page each posting read so far was on, and the last one dated.
  const seen = new Map<string, number>();
  let last: { slug?: string; created: number } | undefined;
  // The walk came to this page from the one before it.
  let crossed = false;
  // The seams of the stretches joined, where they stand now.
  let checks: Check[] = [];
  const done = (end: Walked["end"], error?: ToolError): Walked => ({
    end,
    error,
    stretches: [...(fresh ? [fresh] : []), ...(end === "last page" ? [] : ahead)],
    perPage,
    checks,
  });
  const position = (page: number, index: number) => (page - 1) * perPage + index;
  const seam = (top: number, bottom: number, above: string | undefined, below: string | undefined) =>
    fresh?.seams.push({ top: Math.max(top, bottom), bottom: Math.min(top, bottom), above, below, made: Date.now() });
  let page = 1;
  // After a stretch: its postings (listed after this) stand above where the walk goes on.
  let below: number | undefined;
  // The postings of a joined stretch's last second, counted with it and read again below it:
  // that many read there are not counted twice (a walk cut before it reads them keeps them).
  let recounted: { time: number; left: number } | undefined;
  // A stretch skipped, not yet counted: where it began, and the walk as it was before it.
  let skipped: { stretch: Stretch; page: number; from: number; fresh: Stretch | undefined } | undefined;
  // Whether the stretch skipped holds more postings than it did, now that the walk reached
  // `at`, the first posting below it; if so the walk goes back to where it began.
  const heldMore = (at: number): boolean => {
    if (!skipped) return false;
    const { stretch, from } = skipped;
    return at - from > stretch.count;
  };
  const copy = (stretch: Stretch | undefined) =>
    stretch && { ...stretch, times: [...stretch.times], seams: [...stretch.seams] };
  const goBack = () => {
    // Back to where the stretch began, reading it this time; what lay above it was read.
    const { stretch } = skipped!;
    below = stretch.top;
    fresh = skipped!.fresh;
    page = skipped!.page;
    checks = checks.filter((check) => check.stretch !== stretch);
    skipped = undefined;
    recounted = undefined;
    crossed = false;
  };
  try {
    for (;;) {
      const { postings, hasNext } = await pages.get(page);
      // A full page gives the board's page size; a lone page holds at least its own.
      if (page === 1 && postings.length > 0) perPage = hasNext ? postings.length : Math.max(perPage, postings.length);
      const before = (posting: Posting) => seen.has(posting.slug) && seen.get(posting.slug) !== page;
      if (crossed && last && !postings.some(before)) {
        const first = postings.find((posting) => isNumber(posting.created_at));
        if (first) seam(last.created, first.created_at!, last.slug, first.slug);
      }
      crossed = false;
      let moved = false;
      for (let index = 0; index < postings.length; index++) {
        const posting = postings[index];
        const created = isNumber(posting.created_at) ? posting.created_at : undefined;
        if (skipped && created !== undefined && created < skipped.stretch.bottom) {
          if (heldMore(position(page, index))) {
            goBack();
            moved = true;
            break;
          }
          skipped = undefined;
        }
        if (!seen.has(posting.slug)) seen.set(posting.slug, page);
        if (created !== undefined) last = { slug: posting.slug, created };
        if (below !== undefined && created !== undefined && created > below) continue;
        below = undefined;
        const next = ahead[0];
        if (next && created !== undefined && created <= next.top) {
          ahead.shift();
          skipped = { stretch: next, page, from: position(page, index), fresh: copy(fresh) };
          // Joined whole; the postings of its last second, read again below it, count once.
          recounted = { time: next.bottom, left: next.times.filter((time) => time === next.bottom).length };
          fresh = fresh
            ? {
                top: fresh.top,
                bottom: next.bottom,
                count: fresh.count + next.count,
                times: fresh.times.concat(next.times),
                seams: fresh.seams.concat(next.seams),
              }
            : { top: next.top, bottom: next.bottom, count: next.count, times: [...next.times], seams: [...next.seams] };
          // Where each of its seams stands now, were the board unchanged below its newest.
          for (const owed of next.seams) {
            const above = next.times.filter((time) => time >= owed.top).length;
            checks.push({ seam: owed, estimate: position(page, index) + Math.max(0, above - 1), stretch: next });
          }
          if (walker.stretch(next) === "stop") return done("stopped");
          // Where its oldest posting stands now, were the board unchanged below its newest.
          const target = position(page, index) + next.count - 1;
          // No page follows this one: the stretch ends on it, or its older postings are gone.
          const estimate = hasNext ? Math.floor(target / perPage) + 1 : page;
          const resumed = await pageReaching(pages, page, estimate, next.bottom);
          if (resumed === undefined) return done("last page");
          if (resumed !== page) {
            // A page beginning below the stretch may have followed one of another moment.
            const first = (await pages.get(resumed)).postings.find((posting) => isNumber(posting.created_at));
            if (first && first.created_at! < next.bottom) seam(next.bottom, first.created_at!, undefined, first.slug);
          }
          last = { created: next.bottom };
          page = resumed;
          below = next.bottom;
          moved = true;
          break;
        }
        if (!counted.has(posting.slug)) {
          counted.add(posting.slug);
          if (recounted && created === recounted.time && recounted.left > 0) {
            recounted.left -= 1;
          } else if (fresh) {
            fresh.count += 1;
            if (created !== undefined) {
              fresh.bottom = Math.min(fresh.bottom, created);
              fresh.times.push(created);
            }
          } else if (created !== undefined) {
            fresh = { top: created, bottom: created, count: 1, times: [created], seams: [] };
          }
        }
        if (walker.posting(posting) === "stop") return done("stopped");
      }
      if (moved) continue;
      if (!hasNext || postings.length === 0) {
        // The stretch skipped reaches the board's end.
        if (skipped && heldMore(position(page, postings.length))) {
          goBack();
          continue;
        }
        return done("last page");
      }
      page += 1;
      crossed = true;
    }
  } catch (error) {
    if (error instanceof ToolError && error.cutShort) return done("cut", error);
    throw error;
  }
}

// Reads across the seams of the stretches a walk joined (`checks`), the oldest first: a page of
// one moment holding a posting at or above a seam and one at or below it shows whatever lay
// between, and `take` is given each posting there (it says whether to go on). A seam is looked
// for where the note puts it, then by the dates of the pages read (the board took postings off
// or listed them since, so a stretch's seams stand higher or lower than it counted). A seam shown
// is taken off its stretch; a seam standing at a page's end now, or one not reached within the
// run's bounds, stays for a later run.
async function acrossSeams(
  pages: Pages,
  walked: Walked,
  checks: Check[],
  take: (posting: Posting) => Step,
): Promise<void> {
  const dated = (posting: Posting) => (isNumber(posting.created_at) ? posting.created_at : undefined);
  try {
    // The oldest seams first, as many as the requests the bound leaves may reach, read in the
    // board's order: a kept page is used only when no older than the page read before it. A
    // page shows one seam of a board as many a page, so reading keeps pace with the seams a
    // window's reading leaves (a page each) only when the pass may spend what the walk left.
    const chosen = [...checks]
      .sort((a, b) => a.seam.bottom - b.seam.bottom)
      .slice(0, Math.max(0, board.allowedRequests - board.requests))
      .sort((a, b) => a.estimate - b.estimate);
    // How far a stretch's postings stand now from where its note puts them (postings taken off
    // or listed since), as the seams shown so far found: its next seams are looked for there.
    const drift = new Map<Stretch, number>();
    const perPage = walked.perPage;
    const pageOf = (position: number) => Math.floor(Math.max(0, position) / perPage) + 1;
    for (const { seam, estimate } of chosen) {
      const holder = walked.stretches.find((stretch) => stretch.seams.includes(seam));
      if (!holder) continue;
      // The page the seam's newer side stands on now, reckoned from a posting of a page read
      // (its `index`, dated `anchor`): the stretch's postings dated between the two stand
      // between them, however many the board took off or listed elsewhere since.
      const toward = (page: number, index: number, anchor: number): number => {
        const between = holder.times.filter((time) =>
          seam.top > anchor ? time > anchor && time <= seam.top : time >= seam.top && time < anchor,
        ).length;
        return pageOf((page - 1) * perPage + index + (seam.top > anchor ? -between : between));
      };
      let page = pageOf(estimate + (drift.get(holder) ?? 0));
      const tried = new Set<number>();
      while (page >= 1 && !tried.has(page) && tried.size < 3) {
        tried.add(page);
        const { postings, hasNext } = await pages.get(page);
        // The last posting at or above the seam, and the first at or below it after that.
        let upper = -1;
        postings.forEach((posting, index) => {
          const created = dated(posting);
          const atOrAbove =
            posting.slug === seam.above ||
            (created !== undefined && (created > seam.top || (seam.above === undefined && created === seam.top)));
          if (atOrAbove) upper = index;
        });
        if (upper === -1) {
          // The whole page lies below the seam.
          const newest = postings.findIndex((posting) => dated(posting) !== undefined);
          page = newest === -1 ? page - 1 : Math.min(page - 1, toward(page, newest, dated(postings[newest])!));
          continue;
        }
        let lower = postings.findIndex(
          (posting, index) =>
            index > upper && (posting.slug === seam.below || (dated(posting) ?? Infinity) < seam.bottom),
        );
        // The board ends on this page: nothing lies below what it holds.
        if (lower === -1 && !hasNext) lower = postings.length;
        if (lower === -1) {
          // The page ends above the seam: it lies on the next one, unless it ends with the
          // seam's own posting (a page boundary again).
          if (upper === postings.length - 1 && postings[upper].slug !== seam.above && hasNext) {
            // The whole page lies above the seam.
            const oldest = postings.findLastIndex((posting) => dated(posting) !== undefined);
            page = oldest === -1 ? page + 1 : Math.max(page + 1, toward(page, oldest, dated(postings[oldest])!));
          } else break;
          continue;
        }
        drift.set(holder, (page - 1) * perPage + upper - estimate);
        const between = postings.slice(upper + 1, lower);
        for (const posting of between) if (take(posting) === "stop") return;
        holder.seams = holder.seams.filter((owed) => owed !== seam);
        holder.count += between.length;
        holder.times.push(...between.map(dated).filter(isNumber));
        break;
      }
    }
  } catch (error) {
    if (error instanceof ToolError && error.cutShort) return;
    throw error;
  }
}

// Whether a seam may be read across now: not made within the cache's hour, when it stands
// between pages the run still holds, of one moment, that cannot show it (a later run reads it
// across).
function readableNow(seam: Seam): boolean {
  return seam.made === undefined || seam.made < Date.now() - board.site.cacheSeconds * 1000;
}

// The seams a search may read across, of those a walk joined: in the window (from `floor`, in
// seconds), and readable now.
function readableSeams(checks: Check[], floor: number | undefined): Check[] {
  return checks.filter((check) => (floor === undefined || check.seam.top >= floor) && readableNow(check.seam));
}

// A stretch cut to [bottom, top], counting the postings of its dates there (one of unknown
// date may have stood anywhere in it, so a cut stretch counts none).
function clipped(stretch: Stretch, bottom: number, top: number): Stretch {
  const low = Math.max(bottom, stretch.bottom);
  const high = Math.min(top, stretch.top);
  if (low === stretch.bottom && high === stretch.top) return stretch;
  const times = stretch.times.filter((time) => time >= low && time <= high);
  const seams = stretch.seams.filter((seam) => seam.bottom <= high && seam.top >= low);
  return { top: high, bottom: low, count: Math.max(1, times.length), times, seams };
}

// The stretches as far back as `floor` (seconds), an older part cut off.
function within(stretches: Stretch[], floor: number | undefined): Stretch[] {
  if (floor === undefined) return stretches;
  return stretches.filter((stretch) => stretch.top >= floor).map((stretch) => clipped(stretch, floor, stretch.top));
}

// What a search may take from its note: the stretches, and the postings found in them, from
// the overlap day below the newest posting read down.
function trusted(notebook: Notebook): Notebook {
  if (notebook.stretches.length === 0) return notebook;
  const ceiling = Math.max(...notebook.stretches.map((stretch) => stretch.top)) - OVERLAP_SECONDS;
  return {
    perPage: notebook.perPage,
    stretches: notebook.stretches
      .filter((stretch) => stretch.bottom <= ceiling)
      .map((stretch) => clipped(stretch, stretch.bottom, ceiling)),
    found: notebook.found.filter((entry) => entry.created === undefined || entry.created <= ceiling),
  };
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
  // The window's start (seconds since 1970); a posting of unknown date may be new, so only
  // one known to be older is past it.
  const floor = jobage.value > 0 ? (now - jobage.value * DAY_MS) / 1000 : undefined;
  const inWindow = (created: number | undefined) => floor === undefined || created === undefined || created >= floor;
  const notes = [limit.note, jobage.note].filter((note) => note !== undefined);
  // Under everything that decides what the search keeps (the tool's rules are in every
  // note's key); the limit and the age only say how much of it a search gives.
  const key = `search\u0000${query.join(" ")}\u0000${foldPlace(location)}\u0000${Math.max(0, radius.value)}`;
  const notebook = trusted(readNotebook(board.note(key)));
  board.allow(SEARCH_REQUESTS);

  const results: Found[] = [];
  const given = new Set<string>();
  const give = (found: Found) => {
    if (given.has(found.result.id!)) return;
    given.add(found.result.id!);
    results.push(found);
  };
  // Found in this run's pages.
  const finds: Found[] = [];
  // Every posting listed after this (seconds) was read, by this run or the one a note is from.
  let reach: number | undefined;
  let stop: "window" | "limit" | undefined;
  // Undated postings kept from earlier runs are given with the first stretch met.
  let undatedGiven = false;
  let met = 0;
  const pages = new Pages();
  const walked = await walk(pages, notebook, {
    posting: (posting) => {
      const created = isNumber(posting.created_at) ? posting.created_at : undefined;
      if (created !== undefined) reach = created;
      if (!inWindow(created)) {
        stop = "window";
        return "stop";
      }
      if (matchesQuery(posting, query) && matchesLocation(posting, location, place)) {
        const found = { created, result: toResult(posting) };
        finds.push(found);
        give(found);
        if (results.length >= limit.value) {
          stop = "limit";
          return "stop";
        }
      }
      return "on";
    },
    stretch: (stretch) => {
      met += 1;
      for (const found of notebook.found) {
        const created = found.created;
        const ofStretch = created === undefined ? !undatedGiven : created <= stretch.top && created >= stretch.bottom;
        if (!ofStretch || !inWindow(created)) continue;
        give(found);
        if (results.length >= limit.value) {
          if (created !== undefined) reach = created;
          stop = "limit";
          return "stop";
        }
      }
      undatedGiven = true;
      reach = stretch.bottom;
      if (floor !== undefined && stretch.bottom < floor) {
        stop = "window";
        return "stop";
      }
      return "on";
    },
  });

  // A posting read off the walk, given in its place among the results (newest first) when
  // the search wants it; false once the limit is full.
  const giveRead = (posting: Posting): boolean => {
    const created = isNumber(posting.created_at) ? posting.created_at : undefined;
    if (!inWindow(created) || given.has(posting.slug)) return true;
    if (!matchesQuery(posting, query) || !matchesLocation(posting, location, place)) return true;
    if (results.length >= limit.value) return false;
    const found = { created, result: toResult(posting) };
    finds.push(found);
    given.add(posting.slug);
    const at = results.findIndex((other) => created !== undefined && other.created !== undefined && other.created < created);
    results.splice(at === -1 ? results.length : at, 0, found);
    return true;
  };

  // The seams of what earlier searches read, within the window: a page across each, now that
  // the board has moved on, shows what a page of another moment left out then. Over the
  // limit, the seam stays for a later search.
  if (walked.end !== "cut" && stop !== "limit") {
    await acrossSeams(pages, walked, readableSeams(walked.checks, floor), (posting) => (giveRead(posting) ? "on" : "stop"));
  }

  // Every page of the board the run holds (this search's, those the jump over a stretch looked
  // at, the run's other searches'): a posting the search wants there is given wherever it
  // stands, though it lies inside a stretch trusted or by a seam not yet read across.
  for (const body of board.cachedReplies()) {
    let held: Posting[];
    try {
      held = parsePage(body).postings;
    } catch {
      continue;
    }
    if (!held.every(giveRead)) break;
  }

  let partial = false;
  if (walked.end === "cut") {
    // Nothing read: the board's failure is the search's.
    if (pages.count === 0) throw walked.error!;
    const read = pages.count === 1 ? "page" : `${pages.count} pages`;
    // Stopped before the stretch an earlier search read: what lies between is said.
    const earlier = met === 0 ? notebook.stretches.find((stretch) => inWindow(stretch.top)) : undefined;
    const left =
      earlier && reach !== undefined
        ? ` The board listed more since the last search than one search reads: those listed from ${day(earlier.top)} to ${day(reach)} were not read.`
        : " The next search reads on from there.";
    notes.push(`${walked.error!.message} These are the results of the first ${read}.${left}`);
    partial = true;
  }

  // The note for the next search: what the board is read as, and what was found there, as
  // far back as the window reaches.
  const stretches = within(walked.stretches, floor);
  if (stretches.length > 0) {
    const ids = new Set<string>();
    const found = [...finds, ...notebook.found]
      .filter((entry) => inWindow(entry.created) && !ids.has(entry.result.id!) && ids.add(entry.result.id!))
      .sort((a, b) => (b.created ?? Infinity) - (a.created ?? Infinity));
    // Of use to searches of a window as long as this one.
    const until = Date.now() + (Math.max(1, jobage.value) + 1) * DAY_MS;
    board.keepNote(key, { perPage: walked.perPage, stretches, found }, until);
  } else {
    board.dropNote(key);
  }

  const oldestDay = day(reach);
  // Every day a seam not yet read across may hide a posting of, in the window: one dated
  // between the postings on its two sides, and no other, so a reply names those days and
  // leaves the days between them vouched for. `leftDays`: those of the seams this search
  // could have read across (made before the cache's hour) and did not, for want of requests
  // or of a page across them: left by this search, not merely made by it.
  const daysOf = (seams: Seam[]): string[] => {
    const named = new Set<string>();
    const days = DAY_MS / 1000;
    for (const seam of seams) {
      if (floor !== undefined && seam.top < floor) continue;
      const low = Math.max(seam.bottom, floor ?? seam.bottom);
      for (let at = Math.floor(low / days) * days, n = 0; at <= seam.top && n <= MAX_JOBAGE; at += days, n++) {
        const text = day(at);
        if (text !== undefined) named.add(text);
      }
    }
    return [...named].sort();
  };
  const seams = stretches.flatMap((stretch) => stretch.seams);
  const unmetDays = daysOf(seams);
  const leftDays = daysOf(seams.filter(readableNow));
  const recheckDay = unmetDays[0];
  const meta = {
    count: results.length,
    page: pages.count,
    limit: limit.value,
    jobage: jobage.value,
    ...(board.fetchedAt !== undefined ? { fetchedAt: new Date(board.fetchedAt).toISOString() } : {}),
    ...(partial ? { partial } : {}),
    ...(oldestDay !== undefined ? { oldestDay } : {}),
    ...(recheckDay !== undefined ? { recheckDay, unmetDays } : {}),
    ...(leftDays.length > 0 ? { leftDays } : {}),
    ...(notes.length ? { note: notes.join(" ") } : {}),
  };
  return { results: results.map((found) => found.result), meta };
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
  // What searches found, kept for their next runs: the posting as the board listed it.
  for (const note of board.notes()) {
    const found = readNotebook(note).found.find((entry) => entry.result.id === slug || entry.result.url === idOrURL);
    if (found) return found.result;
  }

  // Only the board's whole list, read to its last page, says a posting is gone. A read that
  // ends before it keeps a note, so the next read goes on below the pages read; as for a
  // search, the day below the note's newest posting is read again, where the board may have
  // moved a posting into the pages already read.
  board.allow(DETAIL_REQUESTS);
  const key = `detail\u0000${slug}`;
  let found: Posting | undefined;
  const pages = new Pages();
  const walked = await walk(pages, trusted(readNotebook(board.note(key))), {
    posting: (posting) => (wanted(posting) ? ((found = posting), "stop") : "on"),
    stretch: () => "on",
  });
  if (found) {
    board.dropNote(key);
    return toResult(found);
  }
  if (walked.end === "cut") {
    if (pages.count === 0) throw walked.error!;
    board.keepNote(key, { perPage: walked.perPage, stretches: walked.stretches, found: [] }, Number.MAX_SAFE_INTEGER);
    throw new ToolError(
      `${SITE} does not list "${slug}" in the pages read; it may be further back, and the next read goes on from there.`,
      "NOT_REACHED",
    );
  }
  board.dropNote(key);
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
