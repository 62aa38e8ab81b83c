// Which countries a place text means, and whether a posting's required location is open to
// the searched place. Shared word for word by the seed portal tools (each keeps its own copy,
// as every portal folder stands alone).
//
// The country table was written once by hand from ISO 3166-1 (alpha-2 and alpha-3 codes),
// the English short names of the Unicode CLDR (the names the app's city table uses) and the
// UN M49 geographic regions (the sub-region after the codes); "eu" marks the 27 members of
// the European Union as of 2025. Regions job boards name are unions of those, below; the
// countries' time zones come after them.

const COUNTRIES = `
AD AND SEU Andorra
AE ARE WAS United Arab Emirates; UAE; Emirates
AF AFG SAS Afghanistan
AG ATG CAR Antigua & Barbuda; Antigua and Barbuda
AI AIA CAR Anguilla
AL ALB SEU Albania
AM ARM WAS Armenia
AO AGO SSA Angola
AQ ATA ANT Antarctica
AR ARG SAM Argentina
AS ASM OCE American Samoa
AT AUT WEU eu Austria; Österreich
AU AUS OCE Australia
AW ABW CAR Aruba
AX ALA NEU Åland Islands; Aland
AZ AZE WAS Azerbaijan
BA BIH SEU Bosnia & Herzegovina; Bosnia and Herzegovina; Bosnia
BB BRB CAR Barbados
BD BGD SAS Bangladesh
BE BEL WEU eu Belgium; België; Belgique
BF BFA SSA Burkina Faso
BG BGR EEU eu Bulgaria
BH BHR WAS Bahrain
BI BDI SSA Burundi
BJ BEN SSA Benin
BL BLM CAR St. Barthélemy; Saint Barthélemy
BM BMU NAM Bermuda
BN BRN SEA Brunei; Brunei Darussalam
BO BOL SAM Bolivia
BQ BES CAR Caribbean Netherlands; Bonaire
BR BRA SAM Brazil; Brasil
BS BHS CAR Bahamas; The Bahamas
BT BTN SAS Bhutan
BW BWA SSA Botswana
BY BLR EEU Belarus
BZ BLZ CAM Belize
CA CAN NAM Canada
CC CCK OCE Cocos (Keeling) Islands; Cocos Islands
CD COD SSA Congo - Kinshasa; Democratic Republic of the Congo; DR Congo; DRC
CF CAF SSA Central African Republic
CG COG SSA Congo - Brazzaville; Republic of the Congo
CH CHE WEU Switzerland; Schweiz; Suisse; Svizzera
CI CIV SSA Côte d’Ivoire; Côte d'Ivoire; Cote d Ivoire; Ivory Coast
CK COK OCE Cook Islands
CL CHL SAM Chile
CM CMR SSA Cameroon
CN CHN EAS China; Mainland China; PRC
CO COL SAM Colombia
CR CRI CAM Costa Rica
CU CUB CAR Cuba
CV CPV SSA Cape Verde; Cabo Verde
CW CUW CAR Curaçao
CX CXR OCE Christmas Island
CY CYP WAS eu Cyprus
CZ CZE EEU eu Czechia; Czech Republic
DE DEU WEU eu Germany; Deutschland
DJ DJI SSA Djibouti
DK DNK NEU eu Denmark; Danmark
DM DMA CAR Dominica
DO DOM CAR Dominican Republic
DZ DZA NAF Algeria
EC ECU SAM Ecuador
EE EST NEU eu Estonia
EG EGY NAF Egypt
EH ESH NAF Western Sahara
ER ERI SSA Eritrea
ES ESP SEU eu Spain; España; Espana
ET ETH SSA Ethiopia
FI FIN NEU eu Finland; Suomi
FJ FJI OCE Fiji
FK FLK SAM Falkland Islands
FM FSM OCE Micronesia
FO FRO NEU Faroe Islands
FR FRA WEU eu France
GA GAB SSA Gabon
GB GBR NEU United Kingdom; UK; Great Britain; Britain; England; Scotland; Wales; Northern Ireland
GD GRD CAR Grenada
GE GEO WAS Georgia
GF GUF SAM French Guiana
GG GGY NEU Guernsey
GH GHA SSA Ghana
GI GIB SEU Gibraltar
GL GRL NAM Greenland
GM GMB SSA Gambia; The Gambia
GN GIN SSA Guinea
GP GLP CAR Guadeloupe
GQ GNQ SSA Equatorial Guinea
GR GRC SEU eu Greece; Hellas
GS SGS SAM South Georgia & South Sandwich Islands
GT GTM CAM Guatemala
GU GUM OCE Guam
GW GNB SSA Guinea-Bissau
GY GUY SAM Guyana
HK HKG EAS Hong Kong SAR China; Hong Kong
HN HND CAM Honduras
HR HRV SEU eu Croatia; Hrvatska
HT HTI CAR Haiti
HU HUN EEU eu Hungary
ID IDN SEA Indonesia
IE IRL NEU eu Ireland; Republic of Ireland
IL ISR WAS Israel
IM IMN NEU Isle of Man
IN IND SAS India
IQ IRQ WAS Iraq
IR IRN SAS Iran
IS ISL NEU Iceland
IT ITA SEU eu Italy; Italia
JE JEY NEU Jersey
JM JAM CAR Jamaica
JO JOR WAS Jordan
JP JPN EAS Japan
KE KEN SSA Kenya
KG KGZ CAS Kyrgyzstan
KH KHM SEA Cambodia
KI KIR OCE Kiribati
KM COM SSA Comoros
KN KNA CAR St. Kitts & Nevis; Saint Kitts and Nevis
KP PRK EAS North Korea
KR KOR EAS South Korea; Korea; Republic of Korea
KW KWT WAS Kuwait
KY CYM CAR Cayman Islands
KZ KAZ CAS Kazakhstan
LA LAO SEA Laos
LB LBN WAS Lebanon
LC LCA CAR St. Lucia; Saint Lucia
LI LIE WEU Liechtenstein
LK LKA SAS Sri Lanka
LR LBR SSA Liberia
LS LSO SSA Lesotho
LT LTU NEU eu Lithuania
LU LUX WEU eu Luxembourg
LV LVA NEU eu Latvia
LY LBY NAF Libya
MA MAR NAF Morocco
MC MCO WEU Monaco
MD MDA EEU Moldova
ME MNE SEU Montenegro
MF MAF CAR St. Martin; Saint Martin
MG MDG SSA Madagascar
MH MHL OCE Marshall Islands
MK MKD SEU North Macedonia; Macedonia
ML MLI SSA Mali
MM MMR SEA Myanmar (Burma); Myanmar; Burma
MN MNG EAS Mongolia
MO MAC EAS Macao SAR China; Macao; Macau
MP MNP OCE Northern Mariana Islands
MQ MTQ CAR Martinique
MR MRT SSA Mauritania
MS MSR CAR Montserrat
MT MLT SEU eu Malta
MU MUS SSA Mauritius
MV MDV SAS Maldives
MW MWI SSA Malawi
MX MEX CAM Mexico; México
MY MYS SEA Malaysia
MZ MOZ SSA Mozambique
NA NAM SSA Namibia
NC NCL OCE New Caledonia
NE NER SSA Niger
NF NFK OCE Norfolk Island
NG NGA SSA Nigeria
NI NIC CAM Nicaragua
NL NLD WEU eu Netherlands; The Netherlands; Holland; Nederland
NO NOR NEU Norway; Norge
NP NPL SAS Nepal
NR NRU OCE Nauru
NU NIU OCE Niue
NZ NZL OCE New Zealand
OM OMN WAS Oman
PA PAN CAM Panama
PE PER SAM Peru
PF PYF OCE French Polynesia
PG PNG OCE Papua New Guinea
PH PHL SEA Philippines
PK PAK SAS Pakistan
PL POL EEU eu Poland; Polska
PM SPM NAM St. Pierre & Miquelon; Saint Pierre and Miquelon
PN PCN OCE Pitcairn Islands
PR PRI CAR Puerto Rico
PS PSE WAS Palestinian Territories; Palestine
PT PRT SEU eu Portugal
PW PLW OCE Palau
PY PRY SAM Paraguay
QA QAT WAS Qatar
RE REU SSA Réunion
RO ROU EEU eu Romania
RS SRB SEU Serbia
RU RUS EEU Russia; Russian Federation
RW RWA SSA Rwanda
SA SAU WAS Saudi Arabia; KSA
SB SLB OCE Solomon Islands
SC SYC SSA Seychelles
SD SDN NAF Sudan
SE SWE NEU eu Sweden; Sverige
SG SGP SEA Singapore
SH SHN SSA St. Helena; Saint Helena
SI SVN SEU eu Slovenia
SJ SJM NEU Svalbard & Jan Mayen
SK SVK EEU eu Slovakia
SL SLE SSA Sierra Leone
SM SMR SEU San Marino
SN SEN SSA Senegal
SO SOM SSA Somalia
SR SUR SAM Suriname
SS SSD SSA South Sudan
ST STP SSA São Tomé & Príncipe; Sao Tome and Principe
SV SLV CAM El Salvador
SX SXM CAR Sint Maarten
SY SYR WAS Syria
SZ SWZ SSA Eswatini; Swaziland
TC TCA CAR Turks & Caicos Islands
TD TCD SSA Chad
TF ATF SSA French Southern Territories
TG TGO SSA Togo
TH THA SEA Thailand
TJ TJK CAS Tajikistan
TK TKL OCE Tokelau
TL TLS SEA Timor-Leste; East Timor
TM TKM CAS Turkmenistan
TN TUN NAF Tunisia
TO TON OCE Tonga
TR TUR WAS Türkiye; Turkey; Turkiye
TT TTO CAR Trinidad & Tobago; Trinidad and Tobago
TV TUV OCE Tuvalu
TW TWN EAS Taiwan
TZ TZA SSA Tanzania
UA UKR EEU Ukraine
UG UGA SSA Uganda
US USA NAM United States; United States of America; USA; America; New Jersey; New Mexico
UY URY SAM Uruguay
UZ UZB CAS Uzbekistan
VA VAT SEU Vatican City; Vatican
VC VCT CAR St. Vincent & Grenadines; Saint Vincent and the Grenadines
VE VEN SAM Venezuela
VG VGB CAR British Virgin Islands
VI VIR CAR U.S. Virgin Islands
VN VNM SEA Vietnam; Viet Nam
VU VUT OCE Vanuatu
WF WLF OCE Wallis & Futuna
WS WSM OCE Samoa
XK XKX SEU Kosovo
YE YEM WAS Yemen
YT MYT SSA Mayotte
ZA ZAF SSA South Africa
ZM ZMB SSA Zambia
ZW ZWE SSA Zimbabwe
`;

// The regions boards name, as unions of the sub-regions above, of the "eu" mark (written
// "eu") and of country codes. Every name on a line means the same region.
const REGIONS = `
Europe; European; Europe only; European Union countries: NEU WEU SEU EEU
EU; European Union: eu
EEA; European Economic Area: eu IS LI NO
EMEA: NEU WEU SEU EEU NAF SSA WAS IR
DACH: DE AT CH
Nordics; Nordic; Nordic countries: DK FI IS NO SE FO AX GL
Scandinavia; Scandinavian: DK NO SE
Benelux: BE NL LU
Baltics; Baltic states: EE LV LT
CEE; Central and Eastern Europe; Eastern Europe: EEU EE LV LT SI HR
Western Europe: WEU GB IE
Americas; The Americas; North and South America: NAM CAM CAR SAM
North America; Northern America: NAM CAM CAR
LATAM; LatAm; Latin America; Latin American; South and Central America; Central and South America: CAM CAR SAM
South America; South American: SAM
Central America: CAM
Caribbean: CAR
APAC; Asia Pacific; Asia-Pacific; Asia and Pacific: EAS SEA SAS OCE
Asia; Asian: WAS CAS SAS EAS SEA
Southeast Asia; South East Asia: SEA
East Asia: EAS
South Asia: SAS
Central Asia: CAS
Middle East; Mideast: AE BH CY EG IL IQ IR JO KW LB OM PS QA SA SY TR YE
MENA: AE BH CY EG IL IQ IR JO KW LB OM PS QA SA SY TR YE NAF
Africa; African: NAF SSA
Sub-Saharan Africa: SSA
North Africa: NAF
Oceania; Australasia: OCE
ANZ; Australia and New Zealand: AU NZ
UK and Ireland; UK & Ireland; British Isles: GB IE IM JE GG
US and Canada; USA and Canada; US/Canada; North American countries: US CA
`;

// The states of the US, the provinces and territories of Canada and the states of Germany,
// written once by hand from ISO 3166-2 (their codes and English, for Germany also German,
// names). Boards write them after a city ("Austin, TX", "Toronto, Ontario", "Berlin, BE");
// read there, they name their country. Germany's city states (Berlin, Hamburg, Bremen) are
// listed by code alone, as their names are cities.
const SUBDIVISIONS = `
US: AL Alabama; AK Alaska; AZ Arizona; AR Arkansas; CA California; CO Colorado; CT Connecticut
US: DE Delaware; DC District of Columbia; FL Florida; GA Georgia; HI Hawaii; ID Idaho; IL Illinois
US: IN Indiana; IA Iowa; KS Kansas; KY Kentucky; LA Louisiana; ME Maine; MD Maryland; MA Massachusetts
US: MI Michigan; MN Minnesota; MS Mississippi; MO Missouri; MT Montana; NE Nebraska; NV Nevada
US: NH New Hampshire; NJ New Jersey; NM New Mexico; NY New York; NC North Carolina; ND North Dakota
US: OH Ohio; OK Oklahoma; OR Oregon; PA Pennsylvania; RI Rhode Island; SC South Carolina
US: SD South Dakota; TN Tennessee; TX Texas; UT Utah; VT Vermont; VA Virginia; WA Washington
US: WV West Virginia; WI Wisconsin; WY Wyoming
CA: AB Alberta; BC British Columbia; MB Manitoba; NB New Brunswick; NL Newfoundland and Labrador
CA: NL Newfoundland; NS Nova Scotia; NT Northwest Territories; NU Nunavut; ON Ontario
CA: PE Prince Edward Island; QC Quebec; QC Québec; SK Saskatchewan; YT Yukon
DE: BW Baden-Württemberg; BY Bavaria; BY Bayern; BB Brandenburg; HE Hesse; HE Hessen
DE: MV Mecklenburg-Vorpommern; MV Mecklenburg-Western Pomerania; NI Lower Saxony; NI Niedersachsen
DE: NW North Rhine-Westphalia; NW Nordrhein-Westfalen; NW NRW; RP Rhineland-Palatinate
DE: RP Rheinland-Pfalz; SL Saarland; SN Saxony; SN Sachsen; ST Saxony-Anhalt; ST Sachsen-Anhalt
DE: SH Schleswig-Holstein; TH Thuringia; TH Thüringen; BE; HB; HH
`;

// Standard-time UTC offsets in hours, written once by hand from the IANA time zone database:
// "h: codes" for countries on one offset, "CC from to" for countries that span several. A
// country without a line (Antarctica) has no known offset.
const OFFSETS = `
-11: AS NU
-10: CK
-8: PN
-6: BZ CR SV GT HN NI
-5: CO PE PA JM HT KY CU BS TC
-4: BO VE GY PR DO AG AI AW BB BL BQ CW DM GD GP KN LC MF MQ MS SX TT VC VG VI BM
-3: AR UY SR GF FK PM PY
-2: GS
-1: CV
0: GB IE IS FO GG JE IM GH GM GN GW LR ML MR SL SN SH ST TG BF CI
1: AD AL AT BA BE CH CZ DE DK FR HR HU IT LI LU MC ME MK MT NL NO PL RS SE SI SK SM VA XK GI SJ DZ TN NG NE TD CM CF CG GA GQ AO BJ MA EH
2: BG CY EE FI GR LT LV MD RO UA AX EG LY SD SS ZA LS SZ BW ZW ZM MW MZ BI RW NA IL PS LB
3: TR BY SA IQ KW QA BH YE JO SY KE TZ UG ET ER DJ SO KM MG YT
3.5: IR
4: AE OM AZ AM GE MU RE SC
4.5: AF
5: PK UZ TJ TM MV TF KZ
5.5: IN LK
5.75: NP
6: BD BT KG
6.5: MM CC
7: TH VN LA KH CX
8: CN HK MO TW SG MY PH BN
9: JP KR KP PW TL
10: GU MP PG
11: SB NC VU NF
12: FJ MH NR TV WF NZ
13: TO WS TK
PF -10 -9
US -10 -5
CA -8 -3.5
MX -8 -5
BR -5 -2
CL -6 -3
EC -6 -5
GL -4 0
PT -1 0
ES 0 1
CD 1 2
RU 2 12
ID 7 9
MN 7 8
AU 8 10.5
FM 10 11
KI 12 14
`;

// Zone names boards write, at their standard offset (a summer name counts as its zone).
// Written in capitals only, except UTC and GMT.
const ZONES: Record<string, number> = {
  UTC: 0, GMT: 0, WET: 0, BST: 0, CET: 1, CEST: 1, EET: 2, EEST: 2, MSK: 3, EST: -5, EDT: -5,
  CST: -6, CDT: -6, MST: -7, MDT: -7, PST: -8, PDT: -8, AKST: -9, HST: -10, AEST: 10, AEDT: 10,
  AWST: 8, JST: 9, KST: 9, SGT: 8, HKT: 8, ICT: 7, PKT: 5, SAST: 2, WAT: 1, CAT: 2, EAT: 3,
  BRT: -3, ART: -3, NZST: 12, GST: 4,
};

// Cities that postings and the city table name differently (the table gives the English
// name, boards often the local one, a short form or the name with its qualifier), written
// once by hand from the cities' English and local names. Each line is one city. A form in
// capitals ("NYC", "LA") counts only as written so: "la" is also a word of other names.
const CITY_NAMES = `
Munich; München; Muenchen
Cologne; Köln; Koeln
Nuremberg; Nürnberg; Nuernberg
Hanover; Hannover
Brunswick; Braunschweig
Frankfurt am Main; Frankfurt; Frankfurt a. M.; Frankfurt aM; Frankfurt a. Main; Frankfurt (Main); FFM
Frankfurt (Oder); Frankfurt an der Oder; Frankfurt a. d. Oder
New York; New York City; NYC
San Francisco; SF
Los Angeles; LA
Mexico City; Ciudad de México; CDMX
São Paulo; Sao Paulo
Montreal; Montréal
Bengaluru; Bangalore
Mumbai; Bombay
Chennai; Madras
Kolkata; Calcutta
Gurugram; Gurgaon
Ho Chi Minh City; Saigon; HCMC
Kuala Lumpur; KL
Saint Petersburg; St. Petersburg; Sankt Petersburg
Vienna; Wien
Zurich; Zürich; Zuerich
Geneva; Genève; Genf
Lucerne; Luzern
Basel; Bâle
Bern; Berne
Prague; Praha; Prag
Warsaw; Warszawa; Warschau
Krakow; Kraków; Krakau
Copenhagen; København; Kopenhagen
Gothenburg; Göteborg
Lisbon; Lisboa; Lissabon
Rome; Roma; Rom
Milan; Milano; Mailand
Florence; Firenze; Florenz
Naples; Napoli; Neapel
Turin; Torino; Turin
Venice; Venezia; Venedig
Padua; Padova
Brussels; Bruxelles; Brussel; Brüssel
Antwerp; Antwerpen
The Hague; Den Haag; 's-Gravenhage
Athens; Athina; Athen
Moscow; Moskva; Moskau
Kyiv; Kiev; Kiew
Bucharest; București; Bukarest
Belgrade; Beograd; Belgrad
Luxembourg; Luxemburg
`;

// Words that open a posting to everyone. "Anywhere" and "remote" only count when the text
// names no place ("Anywhere in Europe" is Europe).
const EVERYWHERE = ["worldwide", "world wide", "world", "global", "globally", "international", "all countries", "everywhere"];
const EVERYWHERE_UNLESS_NAMED = ["anywhere", "remote", "fully remote", "100 remote"];

// Three-letter codes that are also time zones or words written in capitals: "EST" is
// Eastern Standard Time far more often than Estonia.
const AMBIGUOUS_CODES = ["EST", "AND", "CAN", "ARE", "PER"];

type Entry = { countries: string[] } | { everywhere: "always" | "unlessNamed" };

// The words of a text, each as written and in its matching form (accents and case gone),
// with whether a mark that ends a name (a comma, slash, bracket and the like) stands before
// it, and whether that mark is a comma. "&" reads as "and"; dots inside abbreviations are
// dropped, so "U.S.A." is one word.
type Word = { written: string; folded: string; broken: boolean; afterComma: boolean };

function wordsOf(text: string): Word[] {
  const prepared = text.replace(/&/g, " and ").replace(/(\p{L})\.(?=\p{L})/gu, "$1");
  const words: Word[] = [];
  let end = 0;
  for (const match of prepared.matchAll(/[\p{L}\p{N}]+/gu)) {
    const between = prepared.slice(end, match.index);
    words.push({
      written: match[0],
      folded: match[0].normalize("NFKD").replace(/\p{M}/gu, "").replace(/ß/g, "ss").toLowerCase(),
      broken: /[,;:/|()[\]+*]/.test(between),
      afterComma: between.includes(","),
    });
    end = match.index! + match[0].length;
  }
  return words;
}

export function foldPlace(text: string): string {
  return wordsOf(text).map((word) => word.folded).join(" ");
}

type Tables = {
  names: Map<string, Entry>; // folded phrase → entry
  subdivisionCodes: Map<string, string>; // state or province code → alpha-2 of its country
  subdivisionNames: Map<string, string>; // folded state or province name → alpha-2
  longestSubdivision: number; // words in the longest state or province name
  offsets: Map<string, [number, number]>; // alpha-2 → standard offsets, least first
  codes: Map<string, string>; // upper-case alpha-2 or alpha-3 → alpha-2
  longest: number; // words in the longest phrase
};

let built: Tables | undefined;

function tables(): Tables {
  if (built) return built;
  const names = new Map<string, Entry>();
  const codes = new Map<string, string>();
  const bySubregion = new Map<string, string[]>();
  for (const line of COUNTRIES.split("\n")) {
    const match = /^([A-Z]{2}) ([A-Z]{3}) ([A-Z]{3})( eu)? (.+)$/.exec(line.trim());
    if (!match) continue;
    const [, code, alpha3, subregion, eu, forms] = match;
    codes.set(code, code);
    if (!AMBIGUOUS_CODES.includes(alpha3)) codes.set(alpha3, code);
    for (const tag of [subregion, ...(eu ? ["eu"] : [])]) bySubregion.set(tag, [...(bySubregion.get(tag) ?? []), code]);
    for (const form of forms.split(";")) names.set(foldPlace(form), { countries: [code] });
  }
  for (const line of REGIONS.split("\n")) {
    const colon = line.lastIndexOf(":");
    if (colon < 0) continue;
    const members = new Set<string>();
    for (const tag of line.slice(colon + 1).trim().split(/\s+/)) {
      for (const code of bySubregion.get(tag) ?? (codes.has(tag) ? [tag] : [])) members.add(code);
    }
    for (const name of line.slice(0, colon).split(";")) names.set(foldPlace(name), { countries: [...members] });
  }
  for (const word of EVERYWHERE) names.set(foldPlace(word), { everywhere: "always" });
  for (const word of EVERYWHERE_UNLESS_NAMED) names.set(foldPlace(word), { everywhere: "unlessNamed" });
  let longest = 1;
  for (const phrase of names.keys()) longest = Math.max(longest, phrase.split(" ").length);
  const offsets = new Map<string, [number, number]>();
  for (const line of OFFSETS.split("\n")) {
    const single = /^(-?[\d.]+): (.+)$/.exec(line.trim());
    if (single) for (const code of single[2].split(" ")) offsets.set(code, [Number(single[1]), Number(single[1])]);
    const spread = /^([A-Z]{2}) (-?[\d.]+) (-?[\d.]+)$/.exec(line.trim());
    if (spread) offsets.set(spread[1], [Number(spread[2]), Number(spread[3])]);
  }
  const subdivisionCodes = new Map<string, string>();
  const subdivisionNames = new Map<string, string>();
  let longestSubdivision = 1;
  for (const line of SUBDIVISIONS.split("\n")) {
    const match = /^([A-Z]{2}): (.+)$/.exec(line.trim());
    if (!match) continue;
    for (const item of match[2].split(";")) {
      const [, code, name] = /^\s*([A-Z]{2})(?: (.+))?$/.exec(item)!;
      subdivisionCodes.set(code, match[1]);
      if (name === undefined) continue;
      subdivisionNames.set(foldPlace(name), match[1]);
      longestSubdivision = Math.max(longestSubdivision, foldPlace(name).split(" ").length);
    }
  }
  built = { names, codes, longest, offsets, subdivisionCodes, subdivisionNames, longestSubdivision };
  return built;
}

// The spans of UTC offsets a text asks for: "CET +/- 2" is UTC-1 to UTC+3, "UTC-5 to UTC+1"
// and "PST to EST" are spans, "within 3 hours of CET" is UTC-2 to UTC+4, a lone "UTC+2" is
// that offset. An offset's part of an hour is written as minutes ("UTC+5:30", "GMT+5.45") or
// as a fraction ("UTC+5.5"); after a dot, only 00, 15, 30 and 45 are minutes.
function timeWindows(text: string): [number, number][] {
  const zone = `\\b([Uu][Tt][Cc]|[Gg][Mm][Tt]|${Object.keys(ZONES).filter((name) => name !== "UTC" && name !== "GMT").join("|")})\\b`;
  const point = new RegExp(`${zone}(?:\\s*([+\\-\u2212])\\s*(\\d{1,2})(?:([:.])(\\d{1,2})(?!\\d))?)?`, "g");
  const points: { at: number; end: number; offset: number }[] = [];
  for (const match of text.matchAll(point)) {
    let offset = ZONES[match[1].toUpperCase()];
    if (match[2]) {
      const [, , sign, whole, mark, part] = match;
      const minutes = part !== undefined && (mark === ":" || ["00", "15", "30", "45"].includes(part));
      const fraction = part === undefined ? 0 : minutes ? Number(part) / 60 : Number(`0.${part}`);
      offset += (sign === "+" ? 1 : -1) * (Number(whole) + fraction);
    }
    points.push({ at: match.index!, end: match.index! + match[0].length, offset });
  }
  const plusMinus = /^\s*(?:\+\s*\/\s*[-\u2212]|\u00b1|\+-|plus or minus|plus\/minus)\s*(\d{1,2})/i;
  const around = /(?:\+\s*\/\s*[-\u2212]|\u00b1|\+-|plus or minus|within)\s*(\d{1,2})\s*(?:h|hrs?|hours?)?\s*(?:of|from)\s*$/i;
  const joins = /^\s*(?:to|-|\u2013|\u2014|and|through|until)\s*$/i;
  const windows: [number, number][] = [];
  for (let i = 0; i < points.length; i++) {
    const { at, end, offset } = points[i];
    const before = around.exec(text.slice(i > 0 ? points[i - 1].end : 0, at));
    const after = plusMinus.exec(text.slice(end));
    const spread = before ? Number(before[1]) : after ? Number(after[1]) : undefined;
    if (spread !== undefined) {
      windows.push([offset - spread, offset + spread]);
    } else if (i + 1 < points.length && joins.test(text.slice(end, points[i + 1].at))) {
      const other = points[++i].offset;
      windows.push([Math.min(offset, other), Math.max(offset, other)]);
    } else {
      windows.push([offset, offset]);
    }
  }
  return windows;
}

type CityNames = {
  keys: Map<string, string>; // folded name → the folded first name of its line
  capitalsOnly: Set<string>; // folded names that count only as written in capitals
  longest: number; // words in the longest name
};

let cityNames: CityNames | undefined;

function cityTable(): CityNames {
  if (cityNames) return cityNames;
  const keys = new Map<string, string>();
  const capitalsOnly = new Set<string>();
  let longest = 1;
  for (const line of CITY_NAMES.split("\n")) {
    const forms = line.split(";").filter((form) => foldPlace(form) !== "");
    for (const form of forms) {
      const folded = foldPlace(form);
      keys.set(folded, foldPlace(forms[0]));
      if (/^[A-Z]+$/.test(form.trim())) capitalsOnly.add(folded);
      longest = Math.max(longest, folded.split(" ").length);
    }
  }
  cityNames = { keys, capitalsOnly, longest };
  return cityNames;
}

// One name for every name of a city in the table above, folded; other names unchanged.
function cityKey(folded: string): string {
  return cityTable().keys.get(folded) ?? folded;
}

type Span = { from: number; to: number; key: string };

// Where the table's cities stand among the words, the longest name first, so "Frankfurt
// (Oder)" is not Frankfurt am Main and "New York" is not York.
function citySpans(words: Word[]): Span[] {
  const { keys, capitalsOnly, longest } = cityTable();
  const spans: Span[] = [];
  for (let at = 0; at < words.length; ) {
    let size = Math.min(longest, words.length - at);
    for (; size >= 1; size--) {
      const slice = words.slice(at, at + size);
      const folded = slice.map((word) => word.folded).join(" ");
      if (keys.has(folded) && (!capitalsOnly.has(folded) || slice.every((word) => /^\p{Lu}+$/u.test(word.written)))) break;
    }
    if (size === 0) {
      at += 1;
      continue;
    }
    spans.push({ from: at, to: at + size, key: keys.get(words.slice(at, at + size).map((word) => word.folded).join(" "))! });
    at += size;
  }
  return spans;
}

// Whether the words name the city (folded) as whole words: by one of its names in the table,
// or by its own name where no other city of the table stands ("Bernau bei Berlin" names
// Berlin; "New York" does not name York).
function namesCity(words: Word[], spans: Span[], city: string): boolean {
  const key = cityKey(city);
  if (spans.some((span) => span.key === key)) return true;
  const wanted = city.split(" ");
  for (let at = 0; at + wanted.length <= words.length; at++) {
    if (!wanted.every((part, k) => words[at + k].folded === part)) continue;
    const end = at + wanted.length;
    if (!spans.some((span) => span.key !== key && span.from < end && at < span.to)) return true;
  }
  return false;
}

// What a place text names: the countries it is open to (a region adds its countries), those
// it shuts out ("Europe (excluding Germany)"), whether it is open to everyone, the words its
// tables do not hold, those of them it did not read either, and whether it says something
// about who may apply that was not read whole (an unread word, or an exclusion that says
// more than which countries it shuts out).
export type Reading = {
  countries: Set<string>;
  excluded: Set<string>;
  windows: [number, number][]; // spans of UTC offsets it names
  everywhere: boolean;
  unknownWords: string[];
  unread: string[];
  unresolved: boolean;
};

// The country a state or province names when it stands at the start of a part after a
// comma ("Austin, TX", "Toronto, Ontario (hybrid)"), with how many characters name it.
// A code that is also a country's ("CA", "DE", "IN") counts only after a city, and then
// as either country, as the tool has no table of cities to tell which one is meant.
function subdivisionAt(part: string, afterCity: boolean): { countries: string[]; length: number } | undefined {
  const { subdivisionCodes, subdivisionNames, longestSubdivision, codes, names } = tables();
  const code = /^(\s*)([A-Z]{2})(?![\p{L}\p{N}])/u.exec(part);
  if (code && subdivisionCodes.has(code[2])) {
    const country = codes.get(code[2]);
    if (country && !afterCity) return undefined;
    return { countries: [subdivisionCodes.get(code[2])!, ...(country ? [country] : [])], length: code[0].length };
  }
  const words = part.match(/[\p{L}\p{N}]+/gu) ?? [];
  for (let size = Math.min(longestSubdivision, words.length); size >= 1; size--) {
    const folded = foldPlace(words.slice(0, size).join(" "));
    const country = subdivisionNames.get(folded);
    if (!country) continue;
    const entry = names.get(folded);
    const other = entry && "countries" in entry ? entry.countries : [];
    if (other.length > 0 && !afterCity) return undefined;
    // Up to the end of the last word of the name.
    let length = 0;
    for (const word of words.slice(0, size)) length = part.indexOf(word, length) + word.length;
    return { countries: [country, ...other], length };
  }
  return undefined;
}

// Wordings that shut countries out: "excluding X", "except X", "anywhere but X", "outside X",
// "non-X", "ex-X", "not eligible: X", "not eligible in X", "not available in X", "not open to X",
// "cannot hire in X" (and other negated hiring), "no X", and "X not eligible", "X excluded",
// "X ineligible" (also with "is" or "are"). What the first ones name runs to a comma, a
// bracket, a semicolon or the end, and on over commas as long as what lies between them names
// only countries ("not eligible: US, UK"; "no sponsorship, US only" and "outside IR35, UK
// only" shut only the first part out). What the last ones follow runs back over commas in the
// same way ("US, UK not eligible").
const NEGATED_HIRING =
  String.raw`(?:cannot|can['’]?t|can\s+not|unable\s+to|not\s+able\s+to|(?:do|does|will|are|is)\s+not|(?:do|does|wo|are|is)n['’]?t|not)` +
  String.raw`\s+(?:currently\s+)?(?:hire|hiring|employ|employing|recruit|recruiting|accept|accepting|consider|considering|onboard|onboarding|sponsor|sponsoring|work\s+with|open\s+to)` +
  String.raw`(?:\s+(?:candidates|applicants|applications|people|residents|contractors|employees|workers|talent|anyone))?` +
  String.raw`(?:\s+(?:in|from|for|to|within|(?:based|located|living|residing)\s+in))?(?![\p{L}])`;
const EXCLUSION_BEFORE = new RegExp(
  [
    String.raw`\b(?:excluding|excludes?|except(?:\s+for)?|excl\.?|not\s+including|but\s+not|other\s+than|apart\s+from|(?<=\b(?:anywhere|everywhere)\s+)but)(?![\p{L}])\s*:?`,
    String.raw`\boutside(?:\s+of)?(?![\p{L}])`,
    String.raw`\b(?:not\s+eligible|ineligible|excluded(?:\s+(?:countries|locations|regions))?)\s*:`,
    String.raw`\b(?:not\s+|in)eligible\s+(?:in|for|from|to)(?![\p{L}])`,
    String.raw`\bnot\s+(?:available|open|offered|possible|allowed|permitted|accepted|supported)\s+(?:in|for|to|from)(?![\p{L}])`,
    String.raw`\bnot\s+(?:in|from|within)(?![\p{L}])`,
    String.raw`\b` + NEGATED_HIRING,
    String.raw`\b[Nn]on[\s\-–]+(?=[\p{L}])`,
    String.raw`\b[Ee]x[\-–](?=[\p{L}])`,
    String.raw`\b[Nn]o(?![\p{L}\p{N}])`,
  ].join("|"),
  "giu",
);
const EXCLUSION_AFTER =
  /(?:\s+(?:is|are))?\s+(?:not\s+(?:eligible|allowed|permitted|accepted|supported|available|possible|open)|excluded|ineligible)\b(?!\s*(?::|(?:in|for|from|to|within)(?![\p{L}])))/giu;
// Words that join the countries of a list.
const LIST_WORDS = ["and", "or", "the"];

function splitExclusions(text: string): { kept: string; excluded: string[] } {
  let kept = text;
  const excluded: string[] = [];
  const blank = (from: number, to: number) => {
    kept = kept.slice(0, from) + " ".repeat(to - from) + kept.slice(to);
  };
  // The last of these marks before a position.
  const lastMark = (marks: string[], before: number) => Math.max(...marks.map((mark) => kept.lastIndexOf(mark, before - 1)));
  const namesOnlyCountries = (text: string) => {
    const reading = readNames(text);
    return reading.countries.size > 0 && !reading.everywhere && reading.unknownWords.every((word) => LIST_WORDS.includes(word));
  };
  for (const match of [...kept.matchAll(EXCLUSION_AFTER)]) {
    const at = match.index!;
    const hard = lastMark(["(", ";", "|"], at) + 1;
    let start = Math.max(hard, lastMark([",", "/"], at) + 1);
    while (start > hard) {
      const previous = Math.max(hard, lastMark([",", "/"], start - 1) + 1);
      if (!namesOnlyCountries(kept.slice(previous, start - 1))) break;
      start = previous;
    }
    excluded.push(kept.slice(start, at));
    blank(start, at + match[0].length);
  }
  for (const match of [...kept.matchAll(EXCLUSION_BEFORE)]) {
    // "NO" in capitals is Norway.
    if (match[0] === "NO") continue;
    // A wording inside what an earlier one shut out is read with it.
    if (kept.slice(match.index!, match.index! + match[0].length).trim() === "") continue;
    const from = match.index! + match[0].length;
    const nextEnd = (at: number) => {
      const ends = [")", ";", "|", ","].map((mark) => kept.indexOf(mark, at)).filter((end) => end >= 0);
      return ends.length > 0 ? Math.min(...ends) : kept.length;
    };
    let end = nextEnd(from);
    if (namesOnlyCountries(kept.slice(from, end))) {
      while (kept[end] === ",") {
        const next = nextEnd(end + 1);
        if (!namesOnlyCountries(kept.slice(end + 1, next))) break;
        end = next;
      }
    }
    excluded.push(kept.slice(from, end));
    blank(match.index!, end);
  }
  return { kept, excluded };
}

// Words that may stand beside the countries an exclusion names ("US residents", "candidates
// from the UK"); any other word there says more than the reader understood ("outside India
// OK", "non-EU citizens need a visa").
const EXCLUDED_ALONGSIDE = new Set([
  ...LIST_WORDS, "of", "in", "from", "only", "citizens", "citizen", "residents", "resident", "nationals",
  "candidates", "candidate", "applicants", "applicant", "applications", "people", "workers", "contractors",
  "employees", "talent", "based", "located", "living", "residing", "countries", "country", "region", "regions",
]);

// Every word a requirement may hold besides its places, time zones and the exclusions read
// above, and still say no more than where one must be: "Must live in India", "US-based
// candidates only", "Remote, CET +/- 2 hours", "Eligible to work in the UK". A text with any
// other word ("Unavailable to applicants in Germany", "US preferred", "not", "but") says
// something the reader did not understand about who may apply, and is read by no half.
const UNDERSTOOD = new Set([
  ...EXCLUDED_ALONGSIDE, "a", "an", "to", "at", "for", "with", "within", "be", "is", "are", "you", "we", "our",
  "your", "must", "exclusively", "solely", "live", "lives", "reside", "resides", "residence", "citizenship",
  "national", "person", "persons", "worker", "employee", "contractor", "members", "member", "team", "hire",
  "hires", "hiring", "open", "eligible", "required", "requires", "authorized", "authorised", "authorization",
  "authorisation", "legally", "right", "permit", "visa", "sponsorship", "work", "working", "job", "jobs",
  "position", "positions", "role", "roles", "remotely", "fully", "first", "distributed", "hybrid", "onsite",
  "on", "site", "office", "location", "locations", "area", "areas", "state", "states", "province",
  "provinces", "territory", "territories", "time", "zone", "zones", "timezone", "timezones", "tz", "hours",
  "hour", "h", "hr", "hrs", "business", "overlap", "overlapping", "aligned", "compatible", "following",
  "listed", "east", "west", "coast", "eastern", "western", "central", "pacific", "mountain", "standard",
]);

// Lower-case words that stand inside a place's name ("Frankfurt am Main", "Bernau bei Berlin",
// "Stratford-upon-Avon", "City of London", "Rio de Janeiro").
const NAME_PARTICLES = new Set([
  "am", "an", "der", "die", "das", "den", "dem", "des", "im", "ob", "vor", "bei", "auf", "unter", "upon", "on",
  "of", "the", "de", "du", "la", "le", "les", "di", "del", "della", "da", "do", "dos", "y", "sur", "sous",
  "en", "aan", "op", "ter", "van", "von", "zu", "zum", "zur", "a", "d", "l", "s",
]);

// Whether a word is a word of a place's name: written with a capital, or a particle inside one.
function isNameWord(word: Word, insideName: boolean): boolean {
  return /^\p{Lu}/u.test(word.written) || /\p{N}/u.test(word.written) || (insideName && NAME_PARTICLES.has(word.folded));
}

// Whether a word the place tables do not hold is read all the same: a requirement's word,
// a number (of hours, an offset) or a time zone's name.
function isUnderstood(word: string): boolean {
  return UNDERSTOOD.has(word) || /^\p{N}+$/u.test(word) || Object.hasOwn(ZONES, word.toUpperCase());
}

export function readPlaces(text: string): Reading {
  const { kept, excluded } = splitExclusions(text);
  const reading = readNames(kept);
  reading.unresolved = reading.unread.length > 0;
  for (const place of excluded) {
    // A state or province shuts out part of its country only ("US, except New Jersey").
    const shut = readNames(withoutSubdivisions(place));
    if (shut.countries.size === 0) continue;
    if (shut.unknownWords.some((word) => !EXCLUDED_ALONGSIDE.has(word))) reading.unresolved = true;
    for (const code of shut.countries) reading.excluded.add(code);
  }
  return reading;
}

// The text with every state or province name blanked out.
function withoutSubdivisions(text: string): string {
  const { subdivisionNames, longestSubdivision } = tables();
  const words = [...text.matchAll(/[\p{L}\p{N}]+/gu)];
  let result = text;
  for (let at = 0; at < words.length; ) {
    let size = Math.min(longestSubdivision, words.length - at);
    for (; size >= 1; size--) {
      if (subdivisionNames.has(foldPlace(words.slice(at, at + size).map((word) => word[0]).join(" ")))) break;
    }
    if (size === 0) {
      at += 1;
      continue;
    }
    const from = words[at].index!;
    const to = words[at + size - 1].index! + words[at + size - 1][0].length;
    result = result.slice(0, from) + " ".repeat(to - from) + result.slice(to);
    at += size;
  }
  return result;
}

// The countries, time zones and open words of a text without exclusions, and the words it
// did not read. A state or province after a comma names its country. Parts written as names
// before a part that names a country or a state are a city there ("Austin, TX", "Lyon,
// France", "Munich, Bavaria, Germany"); before a bare two-letter code the tables hold no
// state for, they stay unread, as the code may be any country's state ("Mumbai, MH").
function readNames(whole: string): Reading {
  const parts = whole.split(",");
  const named: string[] = [];
  const namesCountry = parts.map(() => false);
  for (let i = 1; i < parts.length; i++) {
    const before = readWords(parts[i - 1]);
    const subdivision = subdivisionAt(parts[i], before.unknownWords.length > 0);
    if (!subdivision) continue;
    named.push(...subdivision.countries);
    parts[i] = " ".repeat(subdivision.length) + parts[i].slice(subdivision.length);
    namesCountry[i] = true;
  }
  const reading = readWords(parts.join(","));
  for (const code of named) reading.countries.add(code);
  if (named.length > 0 && reading.everywhere) reading.everywhere = false;
  let cityFollows = false;
  for (let i = parts.length - 1; i >= 0; i--) {
    const part = readWords(parts[i]);
    const unread = part.unknownWords.filter((word) => !isUnderstood(word));
    const isName = wordsOf(parts[i]).every((word, at) => isNameWord(word, at > 0));
    if (cityFollows && unread.length > 0 && part.countries.size === 0 && isName) continue;
    reading.unread.push(...unread);
    const bareCode = /^\s*([A-Z]{2})(?![\p{L}\p{N}])/u.exec(parts[i]);
    cityFollows =
      namesCountry[i] ||
      (part.countries.size > 0 && unread.length === 0 && !(bareCode && !tables().names.has(foldPlace(bareCode[1]))));
  }
  return reading;
}

function readWords(text: string): Reading {
  const { names, codes, longest } = tables();
  const words = wordsOf(text);
  const countries = new Set<string>();
  const unknownWords: string[] = [];
  let always = false;
  let unlessNamed = false;
  const windows = timeWindows(text);
  const { offsets } = tables();
  // "US time zones" and "US (business) hours" ask for the offsets of the US, not for being in it.
  const hours = (word: string | undefined) => word === "hours" || word === "hour" || word === "hrs";
  const zoneWordsAt = (at: number): number => {
    const [first, second] = [words[at]?.folded, words[at + 1]?.folded];
    if (first === "timezone" || first === "timezones" || first === "tz" || hours(first)) return 1;
    if (first === "business" || first === "working" || first === "work" || first === "office") return hours(second) ? 2 : 0;
    return first === "time" && (second === "zone" || second === "zones") ? 2 : 0;
  };
  const found = (codesFound: string[], at: number): number => {
    const zoneWords = zoneWordsAt(at);
    if (zoneWords === 0) {
      codesFound.forEach((code) => countries.add(code));
    } else {
      for (const code of codesFound) {
        const span = offsets.get(code);
        if (span) windows.push(span);
      }
    }
    return zoneWords;
  };
  for (let at = 0; at < words.length; ) {
    let step = 0;
    for (let size = Math.min(longest, words.length - at); size >= 1 && step === 0; size--) {
      const entry = names.get(words.slice(at, at + size).map((word) => word.folded).join(" "));
      if (!entry) continue;
      step = size;
      if ("countries" in entry) step += found(entry.countries, at + size);
      else if (entry.everywhere === "always") always = true;
      else unlessNamed = true;
    }
    if (step === 0) {
      // Codes count only as written in capitals, so the words "in", "us" or "it" are not
      // India, the United States or Italy.
      const written = words[at].written;
      const code = /^[A-Z]{2,3}$/.test(written) ? codes.get(written) : undefined;
      if (code) step = 1 + found([code], at + 1);
      else {
        unknownWords.push(words[at].folded);
        step = 1;
      }
    }
    at += step;
  }
  return {
    countries,
    excluded: new Set(),
    windows,
    everywhere: always || (unlessNamed && countries.size === 0 && windows.length === 0),
    unknownWords,
    unread: [],
    unresolved: false,
  };
}

// The searched place as --location gives it: "City, Country" (as the app sends it), "City,
// State" ("Portland, OR"), a country or region alone, or a bare city. The last
// comma-separated part that names countries, or a state or province, decides; the first
// part, when it names none, is the city.
export type Place = { city?: string; countries?: Set<string>; anywhere: boolean };

export function readPlace(location: string): Place {
  const parts = location.split(",").map((part) => part.trim()).filter((part) => part !== "");
  if (parts.length === 0) return { anywhere: true };
  if (parts.length === 1 && foldPlace(parts[0]) === "remote") return { anywhere: true };
  let countries: Set<string> | undefined;
  const first = readPlaces(parts[0]);
  const afterCity = first.countries.size === 0 || first.unknownWords.length > 0;
  for (let i = parts.length - 1; i >= 0 && !countries; i--) {
    const reading = readPlaces(parts[i]);
    const subdivision = i > 0 ? subdivisionAt(parts[i], afterCity) : undefined;
    if (subdivision && subdivision.length >= parts[i].length) countries = new Set(subdivision.countries);
    else if (reading.countries.size > 0 && reading.unknownWords.length === 0) countries = reading.countries;
  }
  // A name alone that is a country and a state ("Georgia") may be either.
  const state = parts.length === 1 ? tables().subdivisionNames.get(foldPlace(parts[0])) : undefined;
  if (state && countries) countries = new Set([...countries, state]);
  const city = first.countries.size > 0 && first.unknownWords.length === 0 ? undefined : foldPlace(parts[0]);
  return { city, countries, anywhere: false };
}

// Whether a required location ("USA Only", "Europe", "Denmark, Sweden", "Worldwide",
// "CET +/- 2", "Europe (excluding Germany)") is open to the searched place. Kept whatever it
// names when it holds a negation the reader did not resolve ("US preferred, not required"):
// read by halves it could shut out the very people it lets in, so the agent judges it. Left
// out when every country the place may be in is shut out. Otherwise kept when the text names
// no place or time zone the tables know, when it is open to everyone, when the place's country
// is not known, when the place's possible countries and the required ones meet, or when one of
// the place's countries lies in a time zone the text asks for.
export function isOpenTo(required: string, place: Place): boolean {
  if (place.anywhere) return true;
  const reading = readPlaces(required);
  if (reading.unresolved) return true;
  if (place.countries && reading.excluded.size > 0 && [...place.countries].every((code) => reading.excluded.has(code))) {
    return false;
  }
  if (reading.everywhere || (reading.countries.size === 0 && reading.windows.length === 0)) return true;
  if (!place.countries) return true;
  const { offsets } = tables();
  for (const code of place.countries) {
    if (reading.excluded.has(code)) continue;
    if (reading.countries.has(code)) return true;
    const span = offsets.get(code);
    // A country without a known offset is given the benefit of the doubt; summer time may
    // put a country an hour later.
    if (reading.windows.length > 0 && !span) return true;
    if (span && reading.windows.some(([from, to]) => span[0] <= to && from <= span[1] + 1)) return true;
  }
  return false;
}

// Words an on-site location holds besides its places: what qualifies a city ("Hybrid in
// Berlin", "Greater Munich Area", "City of London", "Raum Stuttgart"), list words and "on
// site" in English and German.
const ON_SITE_WORDS = new Set([
  "hybrid", "in", "greater", "area", "metropolitan", "metro", "region", "city", "district", "of", "the", "raum",
  "grossraum", "umgebung", "nahe", "near", "and", "or", "und", "oder", "on", "site", "onsite", "vor", "ort",
  "office", "hq", "headquarters",
]);

// Words that are no city's name even written with a capital ("Home Office", "Deutschlandweit",
// "Multiple Locations"): a location with one says more than which city the work is in.
const NOT_CITIES = new Set([
  "home", "homeoffice", "mobile", "mobil", "nationwide", "countrywide", "deutschlandweit", "bundesweit",
  "europaweit", "weltweit", "uberall", "various", "verschiedene", "multiple", "mehrere", "several", "diverse",
  "flexible", "flexibel", "location", "locations", "standort", "standorte", "tbd", "tba", "all", "alle",
  "other", "andere", "weitere",
]);

// Whether an on-site posting's location ("10115 Berlin", "Hybrid in Berlin", "Hamburg or
// Berlin", "Frankfurt a. M.", "NYC", "Austin, TX", "Germany") may be the searched place. Kept
// when it names the place's city as whole words, after postal codes and qualifiers; dropped
// only when it is read whole and names other places: another city for a place with a city,
// countries other than the place's for a country. A location with a word it did not read is
// kept, and one that opens the work to other places ("Berlin or remote") is read as a
// remote posting's.
export function isOnSiteIn(location: string, place: Place): boolean {
  if (place.anywhere) return true;
  const words = wordsOf(location);
  const spans = citySpans(words);
  if (place.city !== undefined && namesCity(words, spans, place.city)) return true;
  const { names, codes, longest, subdivisionCodes, subdivisionNames, longestSubdivision } = tables();
  const countries = new Set<string>();
  let cities = 0;
  // A two-letter code after a city that may be any country's state ("Paris, FR", "Pune, MH").
  let unsure = false;
  let everywhere = false;
  let unread = false;
  // The word before is part of a city's name; the last place read is a city.
  let inName = false;
  let afterCity = false;
  // The longest phrase of a table that starts at a word.
  const phraseAt = <T>(at: number, table: Map<string, T>, most: number): [number, T] | undefined => {
    for (let size = Math.min(most, words.length - at); size >= 1; size--) {
      const found = table.get(words.slice(at, at + size).map((word) => word.folded).join(" "));
      if (found !== undefined) return [size, found];
    }
    return undefined;
  };
  for (let at = 0; at < words.length; ) {
    const word = words[at];
    if (word.broken) inName = false;
    const code = /^[A-Z]{2,3}$/.test(word.written) ? word.written : undefined;
    const span = spans.find((span) => span.from === at);
    const phrase = phraseAt(at, names, longest);
    const region = phraseAt(at, subdivisionNames, longestSubdivision);
    let step = 1;
    if (word.afterComma && afterCity && code?.length === 2 && !phrase) {
      // "Austin, TX", "Berlin, BE": a state the tables hold names its country, and a code that
      // is also a country's may be either.
      if (subdivisionCodes.has(code)) countries.add(subdivisionCodes.get(code)!);
      if (subdivisionCodes.has(code) && codes.has(code)) countries.add(codes.get(code)!);
      unsure ||= !subdivisionCodes.has(code);
      afterCity = false;
    } else if (span) {
      cities += 1;
      step = span.to - at;
      [inName, afterCity] = [false, true];
    } else if (phrase) {
      step = phrase[0];
      const entry = phrase[1];
      if ("countries" in entry) entry.countries.forEach((country) => countries.add(country));
      else everywhere = true;
      [inName, afterCity] = [false, false];
    } else if (region) {
      step = region[0];
      countries.add(region[1]);
      [inName, afterCity] = [false, false];
    } else if (code && codes.has(code)) {
      countries.add(codes.get(code)!);
      [inName, afterCity] = [false, false];
    } else if (/^\p{N}/u.test(word.written) || (/\p{N}/u.test(word.written) && word.written.length <= 4)) {
      // A postal code ("10115", "SW1A 1AA").
    } else if (inName && NAME_PARTICLES.has(word.folded)) {
      // Inside a name: "Bernau bei Berlin", "Isle of Wight".
    } else if (ON_SITE_WORDS.has(word.folded)) {
      inName = false;
    } else if (!NOT_CITIES.has(word.folded) && isNameWord(word, false)) {
      if (!inName) cities += 1;
      [inName, afterCity] = [true, true];
    } else {
      unread = true;
    }
    at += step;
  }
  if (everywhere) return isOpenTo(location, place);
  if (unread) return true;
  if (place.city !== undefined && cities > 0) return false;
  if (!place.countries || unsure || countries.size === 0) return true;
  return [...place.countries].some((country) => countries.has(country));
}
