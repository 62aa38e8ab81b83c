// Which countries a place text means, and whether a posting's required location is open to
// the searched place. Shared word for word by the seed portal tools (each keeps its own copy,
// as every portal folder stands alone).
//
// The country table was written once by hand from ISO 3166-1 (alpha-2 and alpha-3 codes),
// the English short names of the Unicode CLDR (the names the app's city table uses) and the
// UN M49 geographic regions (the sub-region after the codes); "eu" marks the 27 members of
// the European Union as of 2025. Regions job boards name are unions of those, below; the
// countries' time zones come after them. Where places lie, for a radius, is in geography.ts.

import { BORDERS, CITY_POINTS, EXTENTS } from "./geography.ts";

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
// "eu") and of country codes. Every name on a line means the same region. "Western Europe"
// is the west as boards mean it, the Nordics, Iberia and Italy included; an area around a
// city that takes in its neighbours ("Bay Area") stands for its country.
const REGIONS = `
Europe; European; Europe only: NEU WEU SEU EEU eu
EU; European Union; European Union countries: eu
EEA; European Economic Area: eu IS LI NO
EMEA: NEU WEU SEU EEU NAF SSA WAS IR
DACH: DE AT CH
Nordics; Nordic; Nordic countries: DK FI IS NO SE FO AX GL
Scandinavia; Scandinavian: DK NO SE
Benelux: BE NL LU
Baltics; Baltic states: EE LV LT
CEE; Central and Eastern Europe; Eastern Europe: EEU EE LV LT SI HR
Western Europe: WEU GB IE IM JE GG DK FI IS NO SE FO AX ES PT IT MT GR AD SM VA GI
Americas; The Americas; North and South America: NAM CAM CAR SAM
North America; Northern America; NAM: NAM CAM CAR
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
Bay Area; San Francisco Bay Area; SF Bay Area; Silicon Valley: US
Delhi NCR: IN
`;

// The states, provinces and territories of the countries whose cities postings name most,
// written once by hand from ISO 3166-2 (English and local names) and the region names of
// the app's city table (GeoNames). Each item is one region: its code first where boards
// write one ("Austin, TX", "Sydney, NSW", "Berlin, BE"; an item may repeat a code for another
// name), its other names after "=". Boards write them after a city, and the codes of the US,
// Canada and Australia also alone ("NY/NJ"); read there, they name their country.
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
AU: NSW New South Wales; VIC Victoria; QLD Queensland; WA Western Australia; SA South Australia
AU: TAS Tasmania; ACT Australian Capital Territory; NT Northern Territory
DE: BW Baden-Württemberg; BY Bavaria; BY Bayern; BB Brandenburg; HE Hesse; HE Hessen
DE: MV Mecklenburg-Vorpommern; MV Mecklenburg-Western Pomerania; NI Lower Saxony; NI Niedersachsen
DE: NW North Rhine-Westphalia; NW Nordrhein-Westfalen; NW NRW; RP Rhineland-Palatinate
DE: RP Rheinland-Pfalz; SL Saarland; SN Saxony; SN Sachsen; ST Saxony-Anhalt; ST Sachsen-Anhalt
DE: SH Schleswig-Holstein; TH Thuringia; TH Thüringen; BE Berlin; BE State of Berlin; HB Bremen; HH Hamburg
AT: Vienna = Wien; Lower Austria = Niederösterreich; Upper Austria = Oberösterreich; Styria = Steiermark
AT: Tyrol = Tirol; Carinthia = Kärnten; Salzburg; Vorarlberg; Burgenland
CH: Zurich = Zürich; Bern = Berne; Lucerne = Luzern; Uri; Schwyz; Obwalden; Nidwalden; Glarus; Zug
CH: Fribourg; Solothurn; Basel-Stadt = Basel-City; Basel-Landschaft = Basel-Country; Schaffhausen
CH: Appenzell Ausserrhoden; Appenzell Innerrhoden; Saint Gallen = St. Gallen = Sankt Gallen
CH: Grisons = Graubünden; Aargau; Thurgau; Ticino = Tessin; Vaud = Waadt; Valais = Wallis; Neuchâtel
CH: Geneva = Genève = Genf; Jura
NL: North Holland = Noord-Holland; South Holland = Zuid-Holland; Utrecht; North Brabant = Noord-Brabant
NL: Gelderland; Overijssel; Limburg; Groningen; Friesland = Fryslân; Drenthe; Flevoland; Zeeland
BE: Flanders = Vlaanderen = Flemish Region; Wallonia = Wallonie = Walloon Region; Limburg
BE: Brussels Capital = Brussels-Capital Region = Brussels Capital Region
FR: Île-de-France; Auvergne-Rhône-Alpes; Provence-Alpes-Côte d'Azur = PACA; Occitanie = Occitania
FR: Nouvelle-Aquitaine; Hauts-de-France; Grand Est; Brittany = Bretagne; Normandy = Normandie
FR: Pays de la Loire; Centre-Val de Loire; Bourgogne-Franche-Comté = Burgundy-Franche-Comté
FR: Corsica = Corse
ES: Andalusia = Andalucía; Aragon = Aragón; Asturias; Balearic Islands = Illes Balears = Islas Baleares
ES: Basque Country = País Vasco = Euskadi; Canary Islands = Canarias = Islas Canarias; Cantabria
ES: Castile and León = Castille and León = Castilla y León
ES: Castilla-La Mancha = Castile-La Mancha = Castille-La Mancha; Catalonia = Cataluña = Catalunya
ES: Extremadura; Galicia; La Rioja; Madrid = Community of Madrid = Comunidad de Madrid
ES: Murcia = Region of Murcia = Región de Murcia; Navarre = Navarra
ES: Valencia = Valencian Community = Comunidad Valenciana = Comunitat Valenciana
IT: Abruzzo; Aosta Valley = Valle d'Aosta; Apulia = Puglia; Basilicata = Basilicate; Calabria
IT: Campania; Emilia-Romagna; Friuli Venezia Giulia = Friuli-Venezia Giulia; Lazio; Liguria
IT: Lombardy = Lombardia; Marche = The Marches; Molise; Piedmont = Piemonte; Sardinia = Sardegna
IT: Sicily = Sicilia; Trentino-Alto Adige = Trentino-South Tyrol; Tuscany = Toscana; Umbria; Veneto
PL: Lesser Poland = Małopolska = Małopolskie; Mazovia = Masovia = Mazowieckie; Silesia = Śląskie
PL: Subcarpathia = Podkarpackie; Greater Poland = Wielkopolska = Wielkopolskie
PL: Lower Silesia = Dolnośląskie; Lublin = Lublin Voivodeship = Lubelskie; Łódź Voivodeship = Łódzkie
PL: Pomerania = Pomorskie; Kujawsko-Pomorskie = Kuyavia-Pomerania; Świętokrzyskie
PL: West Pomerania = Zachodniopomorskie; Opole Voivodeship = Opolskie; Warmia-Masuria = Warmińsko-Mazurskie
PL: Lubusz = Lubuskie; Podlasie = Podlaskie
IN: Andhra Pradesh; Arunachal Pradesh; Assam; Bihar; Chhattisgarh; Goa; Gujarat; Haryana
IN: Himachal Pradesh; Jharkhand; Karnataka; Kerala; Madhya Pradesh; Maharashtra; Manipur; Meghalaya
IN: Mizoram; Nagaland; Odisha = Orissa; Punjab; Rajasthan; Sikkim; Tamil Nadu; Telangana; Tripura
IN: Uttar Pradesh; Uttarakhand = Uttaranchal; West Bengal; Delhi = NCT of Delhi; Jammu and Kashmir
IN: Ladakh; Chandigarh; Puducherry = Pondicherry; Andaman and Nicobar Islands; Lakshadweep
IN: Dadra and Nagar Haveli and Daman and Diu
PK: Punjab; Sindh; Khyber Pakhtunkhwa; Balochistan
BR: Acre; Alagoas; Amapá; Amazonas; Bahia; Ceará; Federal District = Distrito Federal; Espírito Santo
BR: Goiás; Maranhão; Mato Grosso; Mato Grosso do Sul; Minas Gerais; Pará; Paraíba; Paraná
BR: Pernambuco; Piauí; Rio de Janeiro; Rio Grande do Norte; Rio Grande do Sul; Rondônia; Roraima
BR: Santa Catarina; São Paulo; Sergipe; Tocantins
MX: Aguascalientes; Baja California; Baja California Sur; Campeche; Chiapas; Chihuahua; Coahuila
MX: Colima; Durango; Guanajuato; Guerrero; Hidalgo; Jalisco; Mexico City = Ciudad de México = CDMX
MX: State of Mexico = Estado de México; Michoacán; Morelos; Nayarit; Nuevo León; Oaxaca; Puebla
MX: Querétaro; Quintana Roo; San Luis Potosí; Sinaloa; Sonora; Tabasco; Tamaulipas; Tlaxcala
MX: Veracruz; Yucatán; Zacatecas
`;

// Codes of states and provinces that are also words written in capitals ("Europe OK", "US OR
// CANADA", "ON SITE", "ACT NOW"): they count only after a city.
const WORD_CODES = ["OK", "OR", "ON", "HI", "OH", "ACT"];

// Codes boards write for a region or a country other than the one ISO 3166 gives them: "NA"
// for North America as often as for Namibia, "SA" for South America or South Africa as well as
// Saudi Arabia. A country's code that is also the code of a US, Canadian or Australian state
// ("CA" California, "IN" Indiana, "DE" Delaware, "PA" Pennsylvania, "SA" South Australia) has
// that second meaning too, from the tables above. Such a code stands for every meaning it has,
// so it never decides a drop by itself.
const OTHER_MEANINGS = `
NA: North America
SA: South America; South Africa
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
// Written in capitals only, except UTC and GMT. ET, PT and MT are also the codes of Ethiopia,
// Portugal and Malta: the words around them tell which is meant (zoneCodeReadings).
const ZONES: Record<string, number> = {
  UTC: 0, GMT: 0, WET: 0, BST: 0, CET: 1, CEST: 1, EET: 2, EEST: 2, MSK: 3, EST: -5, EDT: -5, ET: -5,
  CST: -6, CDT: -6, CT: -6, MST: -7, MDT: -7, MT: -7, PST: -8, PDT: -8, PT: -8, AKST: -9, HST: -10,
  AEST: 10, AEDT: 10, AWST: 8, JST: 9, KST: 9, SGT: 8, HKT: 8, ICT: 7, PKT: 5, SAST: 2, WAT: 1, CAT: 2,
  EAT: 3, BRT: -3, ART: -3, NZST: 12, GST: 4,
};
const ZONE_OR_COUNTRY = ["ET", "PT", "MT"];
// Zone names boards write for a second zone too, at its standard offset: "CST" for China's time
// as well as the central time, "MST" for Malaysia's as well as the mountain time, "BST" for
// Bangladesh's as well as British summer time. Each is read as both, alone or with an offset or
// a spread; a range to another zone's name ("CST to EST") is read in the meaning they share.
const OTHER_ZONE_OFFSETS: Record<string, number> = { CST: 8, MST: 8, BST: 6 };

// The cities the tools know, with the country each lies in: the largest of the countries
// whose postings the boards carry most and the cities postings name most, written once by
// hand from the cities' English and local names. Each item is one city, its other names (a
// local or short name, the name with its qualifier, a district postings write for it) after
// "="; a name two countries' cities share is listed under both. A name in capitals ("NYC",
// "LA") counts only as written so: "la" is also a word of other names. A town the table does
// not hold is never taken for another city.
const CITIES = `
DE: Berlin; Hamburg; Munich = München; Cologne = Köln; Stuttgart; Düsseldorf; Leipzig; Dortmund; Essen
DE: Frankfurt am Main = Frankfurt = Frankfurt a. M. = Frankfurt aM = Frankfurt a. Main = Frankfurt (Main) = FFM
DE: Frankfurt (Oder) = Frankfurt an der Oder = Frankfurt a. d. Oder; Bremen; Dresden; Hanover = Hannover
DE: Nuremberg = Nürnberg; Duisburg; Bochum; Wuppertal; Bielefeld; Bonn; Münster; Mannheim; Karlsruhe
DE: Augsburg; Wiesbaden; Mönchengladbach; Gelsenkirchen; Aachen; Brunswick = Braunschweig; Kiel; Chemnitz
DE: Halle (Saale) = Halle an der Saale; Magdeburg; Freiburg im Breisgau = Freiburg; Krefeld; Mainz; Lübeck
DE: Erfurt; Oberhausen; Rostock; Kassel; Potsdam; Saarbrücken; Heidelberg; Darmstadt; Regensburg
DE: Würzburg; Ingolstadt; Ulm; Wolfsburg; Göttingen; Jena; Ludwigshafen am Rhein = Ludwigshafen; Heilbronn
DE: Offenbach am Main = Offenbach; Oldenburg; Osnabrück; Paderborn; Leverkusen; Erlangen; Koblenz; Trier
AT: Vienna = Wien; Graz; Linz; Salzburg; Innsbruck; Klagenfurt am Wörthersee = Klagenfurt; Villach
AT: Sankt Pölten = St. Pölten
CH: Zurich = Zürich; Geneva = Genève = Genf; Basel = Bâle; Lausanne; Bern = Berne; Winterthur
CH: Lucerne = Luzern; St. Gallen = Sankt Gallen; Lugano; Zug
NL: Amsterdam; Rotterdam; The Hague = Den Haag = 's-Gravenhage; Utrecht; Eindhoven; Groningen; Tilburg
NL: Almere; Breda; Nijmegen; Leiden; Delft; Haarlem; Arnhem; Maastricht; Enschede
BE: Brussels = Bruxelles = Brussel = Brüssel; Antwerp = Antwerpen = Anvers; Ghent = Gent = Gand
BE: Charleroi; Liège = Luik = Lüttich; Bruges = Brugge; Leuven = Louvain; Namur; Mechelen; Waterloo
LU: Luxembourg = Luxemburg
FR: Paris; Marseille = Marseilles; Lyon = Lyons; Toulouse; Nice; Nantes; Strasbourg; Montpellier
FR: Bordeaux; Lille; Rennes; Reims; Grenoble; Toulon; Dijon; Angers; Nîmes; Clermont-Ferrand
FR: Aix-en-Provence; Le Mans; Brest; Tours; Amiens; Limoges; Metz; Nancy; Rouen; Caen; Orléans
GB: London; Birmingham; Manchester; Glasgow; Edinburgh; Liverpool; Leeds; Sheffield; Bristol
GB: Newcastle upon Tyne = Newcastle; Nottingham; Leicester; Cardiff; Belfast; Southampton; Brighton
GB: Cambridge; Oxford; Reading; Coventry; Aberdeen; York; Milton Keynes; Norwich; Exeter; Plymouth
GB: Portsmouth; Swansea; Dundee; Derby; Bradford; Hull = Kingston upon Hull; Perth; Durham; Richmond
GB: Lancaster; Worcester; Windsor; Waterloo
IE: Dublin; Cork; Galway; Limerick
ES: Madrid; Barcelona; Valencia; Seville = Sevilla; Zaragoza = Saragossa; Málaga; Bilbao
ES: Palma = Palma de Mallorca; Las Palmas = Las Palmas de Gran Canaria; Alicante; Córdoba; Valladolid
ES: Vigo; Murcia; Granada; A Coruña = La Coruña; San Sebastián = Donostia; Santander; Pamplona; Toledo
ES: León; Mérida; Guadalajara
PT: Lisbon = Lisboa = Lissabon; Porto = Oporto; Braga; Coimbra; Faro; Aveiro
IT: Rome = Roma = Rom; Milan = Milano = Mailand; Naples = Napoli = Neapel; Turin = Torino; Palermo
IT: Genoa = Genova; Bologna; Florence = Firenze = Florenz; Bari; Catania; Venice = Venezia = Venedig
IT: Verona; Padua = Padova; Trieste; Brescia; Parma; Modena; Bergamo; Pisa; Trento; Bolzano = Bozen
PL: Warsaw = Warszawa = Warschau; Krakow = Kraków = Krakau = Cracow; Wrocław = Breslau; Łódź
PL: Poznań = Posen; Gdańsk = Danzig; Szczecin = Stettin; Katowice; Lublin; Gdynia; Bydgoszcz
CZ: Prague = Praha = Prag; Brno; Ostrava; Plzeň = Pilsen
DK: Copenhagen = København = Kopenhagen; Aarhus = Århus; Odense; Aalborg
SE: Stockholm; Gothenburg = Göteborg; Malmö; Uppsala; Linköping
NO: Oslo; Bergen; Trondheim; Stavanger
FI: Helsinki; Espoo; Tampere; Oulu
IS: Reykjavík
EE: Tallinn; Tartu
LV: Riga
LT: Vilnius; Kaunas
HU: Budapest; Debrecen
RO: Bucharest = București = Bukarest; Cluj-Napoca = Cluj; Iași; Timișoara
BG: Sofia; Plovdiv
GR: Athens = Athina = Athen; Thessaloniki
RS: Belgrade = Beograd = Belgrad; Novi Sad
HR: Zagreb; Split
SI: Ljubljana
SK: Bratislava; Košice
UA: Kyiv = Kiev = Kiew; Lviv = Lvov = Lemberg; Kharkiv; Odesa = Odessa; Dnipro
RU: Moscow = Moskva = Moskau; Saint Petersburg = St. Petersburg = Sankt Petersburg
BY: Minsk
MT: Valletta
CY: Nicosia; Limassol
TR: Istanbul; Ankara; Izmir
IL: Tel Aviv; Jerusalem; Haifa
AE: Dubai; Abu Dhabi
SA: Riyadh; Jeddah
QA: Doha
EG: Cairo; Alexandria
ZA: Johannesburg; Cape Town; Pretoria; Durban
NG: Lagos; Abuja
KE: Nairobi
MA: Casablanca; Rabat
GH: Accra
US: New York = New York City = NYC = Manhattan = Brooklyn; Los Angeles = LA; San Francisco = SF
US: Chicago; Houston; Phoenix; Philadelphia; San Antonio; San Diego; Dallas; San Jose; Austin
US: Jacksonville; Fort Worth; Columbus; Charlotte; Indianapolis; Seattle; Denver; Boston; Nashville
US: Detroit; Portland; Las Vegas; Memphis; Louisville; Baltimore; Milwaukee; Albuquerque; Tucson
US: Sacramento; Atlanta; Kansas City; Miami; Raleigh; Omaha; Minneapolis; Tampa; New Orleans
US: Cleveland; Pittsburgh; Cincinnati; St. Louis = Saint Louis; Orlando; Salt Lake City; Oklahoma City
US: Oakland; Palo Alto; Mountain View; Sunnyvale; Menlo Park; Redmond; Irvine; Boulder; Ann Arbor
US: Cambridge; Birmingham; Manchester; Richmond; Durham; Dublin; Alexandria; Arlington; Hartford
US: Jersey City; Newark; Stamford; Athens; Rome; Naples; Vancouver; Toledo; Lancaster; Worcester
US: Saint Petersburg = St. Petersburg
CA: Toronto; Montreal = Montréal; Vancouver; Calgary; Edmonton; Ottawa; Winnipeg
CA: Quebec City = Québec City = Ville de Québec; Hamilton; Kitchener; Waterloo; London; Halifax
CA: Windsor; Kingston; Mississauga; Burnaby; Richmond
AU: Sydney; Melbourne; Brisbane; Perth; Adelaide; Canberra; Gold Coast; Newcastle; Hobart; Darwin
NZ: Auckland; Wellington; Christchurch; Hamilton
IN: Mumbai = Bombay; Delhi = New Delhi; Bengaluru = Bangalore; Hyderabad; Chennai = Madras
IN: Kolkata = Calcutta; Pune; Ahmedabad; Gurugram = Gurgaon; Noida; Jaipur; Kochi = Cochin
IN: Chandigarh; Coimbatore; Indore; Thiruvananthapuram = Trivandrum; Lucknow; Nagpur; Mysuru = Mysore
IN: Visakhapatnam = Vizag; Bhubaneswar; Vadodara = Baroda
PK: Karachi; Lahore; Islamabad; Hyderabad
JP: Tokyo; Osaka; Kyoto; Yokohama
KR: Seoul; Busan
CN: Beijing; Shanghai; Shenzhen; Guangzhou; Hangzhou
HK: Hong Kong
TW: Taipei
SG: Singapore
MY: Kuala Lumpur = KL; Penang
TH: Bangkok
VN: Ho Chi Minh City = Saigon = HCMC; Hanoi
PH: Manila; Cebu
ID: Jakarta; Bandung
BR: São Paulo; Rio de Janeiro; Brasília; Belo Horizonte; Curitiba; Porto Alegre; Recife
BR: Florianópolis; Salvador; Fortaleza; Campinas
AR: Buenos Aires; Córdoba; Rosario; Mendoza
CL: Santiago; Valparaíso
CO: Bogotá; Medellín; Cali; Barranquilla
PE: Lima
UY: Montevideo
VE: Caracas; Valencia
CR: San José
MX: Mexico City = Ciudad de México = CDMX; Guadalajara; Monterrey; Puebla; Tijuana; Querétaro
MX: Mérida; León
`;

// Words that open a posting to everyone. "Anywhere" and "remote" only count when the text
// names no place ("Anywhere in Europe" is Europe).
const EVERYWHERE = ["worldwide", "world wide", "world", "global", "globally", "international", "all countries", "everywhere"];
const EVERYWHERE_UNLESS_NAMED = ["anywhere", "remote", "fully remote", "100 remote"];

// Three-letter codes that are also time zones, months or words written in capitals: "EST" is
// Eastern Standard Time far more often than Estonia, "MAR" March, "NAM" North America and
// "PAN" the start of "PAN INDIA".
const AMBIGUOUS_CODES = ["EST", "AND", "CAN", "ARE", "PER", "MAR", "NAM", "PAN"];
// Two-letter codes that, written in capitals, are times of day ("9 AM – 5 PM").
const NOT_CODES = ["AM", "PM"];

type Entry = { countries: string[] } | { everywhere: "always" | "unlessNamed" };

// A state, province or territory: its country's alpha-2 code and a key that is the same
// for all its names.
type Region = { country: string; key: string };

// The words of a text, each as written, in its matching form (accents and case gone) and
// where it starts in the prepared text, with whether a mark that ends a name (a comma, slash,
// bracket and the like) stands before it, and whether that mark may open a qualifier of the
// place before (a comma or an opening bracket: "Austin, TX", "Teltow (Brandenburg)").
// `capital`: it starts with a capital; `code`: two or three capital letters, as codes are written.
type Word = { written: string; folded: string; at: number; broken: boolean; qualifies: boolean; capital: boolean; code: boolean };
const WORD = /[\p{L}\p{N}]+/gu;
const WORD_CHARACTER = /[\p{L}\p{N}]/u;
const CAPITAL = /^\p{Lu}/u;
const CODE = /^[A-Z]{2,3}$/;

// "&" reads as "and"; dots inside abbreviations are dropped, so "U.S.A." is one word.
function prepared(text: string): string {
  return text.replace(/&/g, " and ").replace(/(\p{L})\.(?=\p{L})/gu, "$1");
}

// What was read already, by text: a place text is read in parts and as a whole, and a search
// reads the same words in many postings. Emptied now and then, so it never grows large.
function remembered<T>(read: (text: string) => T): (text: string) => T {
  const known = new Map<string, T>();
  return (text: string) => {
    let value = known.get(text);
    if (value === undefined) {
      if (known.size >= 20000) known.clear();
      value = read(text);
      known.set(text, value);
    }
    return value;
  };
}

const fold = remembered((word: string): string =>
  word
    .normalize("NFKD")
    .replace(/\p{M}/gu, "")
    .toLowerCase()
    .replace(/ß/g, "ss")
    .replace(/ł/g, "l")
    .replace(/ø/g, "o")
    .replace(/đ/g, "d")
    .replace(/ı/g, "i")
    .replace(/æ/g, "ae")
    .replace(/œ/g, "oe"),
);

// The words of a text (never changed by those who read them).
const wordsOf = remembered((text: string): readonly Word[] => {
  const ready = prepared(text);
  const words: Word[] = [];
  let end = 0;
  for (const match of ready.matchAll(WORD)) {
    const between = ready.slice(end, match.index);
    words.push({
      written: match[0],
      folded: fold(match[0]),
      at: match.index!,
      broken: /[,;:/|()[\]+*]/.test(between),
      qualifies: /[,(]/.test(between),
      capital: CAPITAL.test(match[0]),
      code: CODE.test(match[0]),
    });
    end = match.index! + match[0].length;
  }
  return words;
});

// The phrases of up to `most` folded words that start at a word, shortest first.
function phrasesAt(words: readonly Word[], at: number, most: number): string[] {
  const phrases = [words[at].folded];
  for (let size = 2; size <= most && at + size <= words.length; size++) {
    phrases.push(`${phrases[size - 2]} ${words[at + size - 1].folded}`);
  }
  return phrases;
}

export function foldPlace(text: string): string {
  return wordsOf(text).map((word) => word.folded).join(" ");
}

// A name as it matches a city's: umlauts written out ("Duesseldorf", "Luebeck") read as the
// letters they stand for.
const plain = remembered((folded: string): string => folded.replace(/ae/g, "a").replace(/oe/g, "o").replace(/ue/g, "u"));

type Tables = {
  names: Map<string, Entry>; // folded phrase → entry
  subdivisionCodes: Map<string, Region[]>; // state or province code → its regions
  subdivisionNames: Map<string, Region[]>; // folded state or province name → its regions
  longestSubdivision: number; // words in the longest state or province name
  bareCodes: Set<string>; // state codes that count written alone ("NY/NJ")
  secondMeanings: Map<string, Meaning[]>; // a country's code → the other places it may mean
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
    if (!NOT_CODES.includes(code)) codes.set(code, code);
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
  const subdivisionCodes = new Map<string, Region[]>();
  const subdivisionNames = new Map<string, Region[]>();
  const bareCodes = new Set<string>();
  const add = (table: Map<string, Region[]>, name: string, region: Region) => {
    const regions = table.get(name) ?? [];
    if (!regions.some((other) => other.key === region.key)) table.set(name, [...regions, region]);
  };
  let longestSubdivision = 1;
  for (const line of SUBDIVISIONS.split("\n")) {
    const match = /^([A-Z]{2}): (.+)$/.exec(line.trim());
    if (!match) continue;
    const country = match[1];
    for (const item of match[2].split(";")) {
      const [, code, rest] = /^\s*(?:([A-Z]{2,3})(?: |$))?(.*)$/.exec(item)!;
      const forms = rest.split("=").map((name) => foldPlace(name)).filter((name) => name !== "");
      const region = { country, key: `${country}-${code ?? forms[0]}` };
      if (code) {
        add(subdivisionCodes, code, region);
        if (["US", "CA", "AU"].includes(country) && !WORD_CODES.includes(code) && !codes.has(code)) bareCodes.add(code);
      }
      for (const name of forms) {
        add(subdivisionNames, name, region);
        longestSubdivision = Math.max(longestSubdivision, name.split(" ").length);
      }
    }
  }
  const secondMeanings = new Map<string, Meaning[]>();
  for (const [code, regions] of subdivisionCodes) {
    if (!codes.has(code) || WORD_CODES.includes(code)) continue;
    const inCountries = regions.filter((region) => ["US", "CA", "AU"].includes(region.country));
    if (inCountries.length > 0) secondMeanings.set(code, inCountries.map(regionMeaning));
  }
  for (const line of OTHER_MEANINGS.split("\n")) {
    const match = /^([A-Z]{2}): (.+)$/.exec(line.trim());
    if (!match) continue;
    for (const name of match[2].split(";")) {
      const entry = names.get(foldPlace(name));
      if (!entry || !("countries" in entry)) throw new Error(`"${name}" is no region of the tables`);
      secondMeanings.set(match[1], [...(secondMeanings.get(match[1]) ?? []), { countries: new Set(entry.countries) }]);
    }
  }
  built = { names, codes, longest, offsets, subdivisionCodes, subdivisionNames, longestSubdivision, bareCodes, secondMeanings };
  return built;
}

const countriesOf = (regions: Region[]) => [...new Set(regions.map((region) => region.country))];

// One thing a name or code may mean: a set of countries, or a state or province (`region`, its
// key) of its one country.
type Meaning = { countries: Set<string>; region?: string };
const regionMeaning = (region: Region): Meaning => ({ countries: new Set([region.country]), region: region.key });

// Every country a code written in capitals may mean: its own, a state's of the same code, and
// the regions boards also write it for. After a city ("Cape Town, SA") it names where the city
// lies, so a region of several countries is no meaning there.
function countriesOfCode(code: string, afterCity = false): string[] {
  return (afterCity ? qualifierCountriesOfCode : everyCountryOfCode)(code);
}
const countriesOfMeanings = (code: string, afterCity: boolean): string[] => {
  const { codes, secondMeanings } = tables();
  const own = codes.get(code);
  const others = (secondMeanings.get(code) ?? []).filter((meaning) => !afterCity || meaning.countries.size === 1);
  return [...new Set([...(own ? [own] : []), ...others.flatMap((meaning) => [...meaning.countries])])];
};
const everyCountryOfCode = remembered((code: string) => countriesOfMeanings(code, false));
const qualifierCountriesOfCode = remembered((code: string) => countriesOfMeanings(code, true));

// The stretch of a text just before or after a position that the zone wordings below are
// looked for in: longer than any of them (blanks are single by then), and cut at a word's edge,
// so a word the stretch would split is left out rather than read as a shorter one.
const NEARBY_CHARACTERS = 80;
const isWordCharacter = (character: string | undefined) => character !== undefined && WORD_CHARACTER.test(character);
function textBefore(text: string, at: number): string {
  let from = Math.max(0, at - NEARBY_CHARACTERS);
  while (from > 0 && from < at && isWordCharacter(text[from - 1]) && isWordCharacter(text[from])) from++;
  return text.slice(from, at);
}
function textAfter(text: string, at: number): string {
  let to = Math.min(text.length, at + NEARBY_CHARACTERS);
  while (to < text.length && to > at && isWordCharacter(text[to - 1]) && isWordCharacter(text[to])) to--;
  return text.slice(at, to);
}

const OTHER_ZONES = Object.keys(ZONES).filter((name) => !ZONE_OR_COUNTRY.includes(name)).join("|");
const ZONE_CODE = new RegExp(`(?<![\\p{L}\\p{N}])(?:${ZONE_OR_COUNTRY.join("|")})(?![\\p{L}\\p{N}])`, "gu");
const ZONE_WITH_OFFSET = `(?:\\b(?:${OTHER_ZONES})\\b(?:\\s*[+\\-\u2212]\\s*\\d{1,2}(?:[:.]\\d{1,2})?)?)`;
const ZONE_JOIN = String.raw`\s*(?:or|and|to|through|until|-|\u2013|\u2014|\/|,)\s*`;
const ZONE_JOIN_ONLY = new RegExp(`^${ZONE_JOIN}$`, "i");
const ASKS_FOR_ZONE_AFTER = new RegExp(
  String.raw`^\s*\(?\s*(?:[+\-\u2212\u00b1]\s*\d|\+\s*\/\s*[-\u2212]|\+-|plus\b|time\b|times\b|hours?\b|hrs?\b|zones?\b|timezones?\b|tz\b|business\b|working\b|office\b|overlap)` +
    `|^${ZONE_JOIN}${ZONE_WITH_OFFSET}`,
  "i",
);
const ASKS_FOR_ZONE_BEFORE = new RegExp(
  String.raw`(?:\b(?:time|standard|daylight|eastern|pacific|mountain)\s*\(?|\boverlap(?:ping)?(?:\s+with)?|(?:\bwithin|\u00b1|\+\s*\/\s*[-\u2212]|\+-)\s*\d{1,2}(?:\.\d+)?\s*(?:h|hrs?|hours?)?\s*(?:of|from))\s*$` +
    `|${ZONE_WITH_OFFSET}${ZONE_JOIN}$`,
  "i",
);

// How each of the zone names that are also countries' codes (ET, PT, MT) is read, by where it
// starts in the prepared text: as a zone where the words around it ask for one ("Pacific
// Time (PT)", "ET +/- 3", "overlap with ET", "PT time zones", "EST or PT", "ET/PT hours"), as
// the country where the rest of the text names countries and no zone ("ES, PT, IT"), and
// otherwise as either ("PT", "MT or PT"). Codes read as countries are left out.
function zoneCodeReadings(text: string): Map<number, "zone" | "either"> {
  const readings = new Map<number, "zone" | "either">();
  const found = [...text.matchAll(ZONE_CODE)];
  if (found.length === 0) return readings;
  const elsewhere = readWords(text.replace(ZONE_CODE, "  "));
  const countryList = elsewhere.countries.size > 0 && elsewhere.windows.length === 0;
  const kinds: ("zone" | "country" | "either")[] = found.map((match) =>
    ASKS_FOR_ZONE_AFTER.test(textAfter(text, match.index! + 2)) || ASKS_FOR_ZONE_BEFORE.test(textBefore(text, match.index!))
      ? "zone"
      : countryList
        ? "country"
        : "either",
  );
  // A code joined to one read as a zone is a zone too ("ET/PT time zones"), along a whole
  // chain of them: once forward, once back.
  const joined = found.map((match, i) =>
    i + 1 < found.length && ZONE_JOIN_ONLY.test(text.slice(match.index! + 2, found[i + 1].index!)),
  );
  for (let i = 1; i < found.length; i++) if (joined[i - 1] && kinds[i - 1] === "zone") kinds[i] = "zone";
  for (let i = found.length - 2; i >= 0; i--) if (joined[i] && kinds[i + 1] === "zone") kinds[i] = "zone";
  found.forEach((match, i) => {
    const kind = kinds[i];
    if (kind !== "country") readings.set(match.index!, kind);
  });
  return readings;
}

const ZONE_NAME = new RegExp(
  `\\b([Uu][Tt][Cc]|[Gg][Mm][Tt]|${Object.keys(ZONES).filter((name) => name !== "UTC" && name !== "GMT").join("|")})\\b`,
  "g",
);
const SIGN = "([+\\-\u2212])";
const OFFSET = String.raw`(\d{1,2})(?:([:.])(\d{1,2})(?!\d))?`;
const SPREAD = String.raw`(\d{1,2}(?:\.\d{1,2})?)(?:\s*(?:h|hrs?|hours?)\b)?`;
const PLUS_MINUS = String.raw`(?:\+\s*\/\s*[-\u2212]|\u00b1|\+-|\+\s*or\s*-|plus or minus|plus\/minus)`;
const ENDS_JOIN = String.raw`\s*\)?\s*(?:to|-|\u2013|\u2014|and|through|until|\/)\s*\(?\s*`;
// After a zone's name: its offset ("UTC+5:30", "GMT 0"), a spread ("+/- 2", "± 1.5 hours",
// "(+/- 3 hours)", "+2/-2", "-1/+3"), the other end of a range ("to UTC+3", "/+2", ") to (GMT+3")
// or an end written without a zone's name, which takes this one's ("UTC-1 to +3", "UTC+0/+2").
const AFTER_ZONE = {
  offset: new RegExp(String.raw`^\s*` + SIGN + String.raw`\s*` + OFFSET),
  zero: /^\s0(?![\d:.])/,
  spread: new RegExp(String.raw`^\s*\(?\s*` + PLUS_MINUS + String.raw`\s*` + SPREAD + String.raw`\s*\)?`, "i"),
  upAndDown: new RegExp(String.raw`^\s*\(?\s*\+\s*` + SPREAD + String.raw`\s*\/\s*[-\u2212]\s*` + SPREAD + String.raw`\s*\)?`, "i"),
  downAndUp: new RegExp(String.raw`^\s*\(?\s*[-\u2212]\s*` + SPREAD + String.raw`\s*\/\s*\+\s*` + SPREAD + String.raw`\s*\)?`, "i"),
  join: new RegExp(`^${ENDS_JOIN}$`, "i"),
  bareEnd: new RegExp(`^${ENDS_JOIN}` + SIGN + String.raw`\s*` + OFFSET + String.raw`\s*\)?`, "i"),
};
// Before a zone's name: "within 3 hours of CET", "+/- 2 hours from UTC".
const AROUND_ZONE = new RegExp(
  String.raw`(?:` + PLUS_MINUS + String.raw`|within)\s*` + SPREAD + String.raw`\s*(?:of|from)\s*\(?\s*$`,
  "i",
);
// Times of day, whose numbers are no offsets: "9 AM", "5pm", "9:00".
const TIME_OF_DAY = /\b\d{1,2}(?:[:.]\d{2})?\s*(?:am|pm)\b|\b\d{1,2}:\d{2}\b/gi;

function offsetOf(sign: string, whole: string, mark: string | undefined, part: string | undefined): number {
  const minutes = part !== undefined && (mark === ":" || ["00", "15", "30", "45"].includes(part));
  const fraction = part === undefined ? 0 : minutes ? Number(part) / 60 : Number(`0.${part}`);
  return (sign === "+" ? 1 : -1) * (Number(whole) + fraction);
}

// The spans of UTC offsets a prepared text asks for, and the stretches of text the zone
// wordings take (`read`: a number elsewhere is not read). "CET +/- 2", "CET +2/-2" and "CET
// (± 2 hours)" are UTC-1 to UTC+3; "UTC-5 to UTC+1", "PST to EST", "(GMT-2) to (GMT+3)", "GMT 0
// to GMT+3" and "UTC-1 to +3" are spans; "within 3 hours of CET" is UTC-2 to UTC+4; a lone
// "UTC+2" is that offset. A zone other than UTC and GMT with an offset ("CET+3") may be that
// zone moved or that zone and the hours after it: both are read, from the zone to the offset.
// An offset's part of an hour is written as minutes ("UTC+5:30", "GMT+5.45") or as a fraction
// ("UTC+5.5"); after a dot, only 00, 15, 30 and 45 are minutes. A spread is read as written
// ("± 1.5 hours"). ET, PT and MT count where `zoneCodes` reads them as zones.
function timeWindows(
  text: string,
  zoneCodes: Map<number, "zone" | "either">,
): { windows: [number, number][]; read: [number, number][] } {
  // (`shifts`: 0, and how far the zone's second meaning lies from it.)
  type Point = { at: number; end: number; base: number; from: number; to: number; shifts: number[] };
  const points: Point[] = [];
  for (const match of text.matchAll(ZONE_NAME)) {
    const name = match[1].toUpperCase();
    if (ZONE_OR_COUNTRY.includes(name) && !zoneCodes.has(match.index!)) continue;
    const base = ZONES[name];
    const at = match.index!;
    let end = at + match[0].length;
    let [from, to] = [base, base];
    const after = textAfter(text, end);
    // A spread written as "+2/-2" starts like an offset: it is looked for first.
    if (!AFTER_ZONE.upAndDown.test(after) && !AFTER_ZONE.downAndUp.test(after)) {
      const offset = AFTER_ZONE.offset.exec(after) ?? (name === "UTC" || name === "GMT" ? AFTER_ZONE.zero.exec(after) : null);
      if (offset) {
        const moved = offset[1] === undefined ? base : base + offsetOf(offset[1], offset[2], offset[3], offset[4]);
        [from, to] = name === "UTC" || name === "GMT" ? [moved, moved] : [Math.min(base, moved), Math.max(base, moved)];
        end += offset[0].length;
      }
    }
    const other = OTHER_ZONE_OFFSETS[name];
    points.push({ at, end, base, from, to, shifts: other === undefined ? [0] : [0, other - base] });
  }
  const windows: [number, number][] = [];
  const read: [number, number][] = [];
  for (let i = 0; i < points.length; i++) {
    const point = points[i];
    let { at, end } = point;
    let [from, to] = [point.from, point.to];
    const before = AROUND_ZONE.exec(textBefore(text, at));
    const after = textAfter(text, end);
    const spread = AFTER_ZONE.spread.exec(after);
    const upAndDown = AFTER_ZONE.upAndDown.exec(after);
    const downAndUp = AFTER_ZONE.downAndUp.exec(after);
    if (before && (i === 0 || points[i - 1].end <= at - before[0].length)) {
      [from, to] = [from - Number(before[1]), to + Number(before[1])];
      at -= before[0].length;
    } else if (spread) {
      [from, to] = [from - Number(spread[1]), to + Number(spread[1])];
      end += spread[0].length;
    } else if (upAndDown) {
      [from, to] = [from - Number(upAndDown[2]), to + Number(upAndDown[1])];
      end += upAndDown[0].length;
    } else if (downAndUp) {
      [from, to] = [from - Number(downAndUp[1]), to + Number(downAndUp[2])];
      end += downAndUp[0].length;
    } else if (i + 1 < points.length && AFTER_ZONE.join.test(text.slice(end, points[i + 1].at))) {
      const other = points[++i];
      windows.push([Math.min(from, other.from), Math.max(to, other.to)]);
      read.push([at, other.end]);
      continue;
    } else {
      const bare = AFTER_ZONE.bareEnd.exec(after);
      if (bare) {
        const other = point.base + offsetOf(bare[1], bare[2], bare[3], bare[4]);
        [from, to] = [Math.min(from, other), Math.max(to, other)];
        end += bare[0].length;
      }
    }
    for (const shift of point.shifts) windows.push([from + shift, to + shift]);
    read.push([at, end]);
  }
  for (const match of text.matchAll(TIME_OF_DAY)) read.push([match.index!, match.index! + match[0].length]);
  return { windows, read };
}

type CityTable = {
  keys: Map<string, string>; // plain name → the plain first name of its city
  countries: Map<string, Set<string>>; // city key → the countries a city of that name lies in
  regions: Map<string, Set<string>>; // city key → the region of the same name it lies in ("Vienna")
  capitalsOnly: Set<string>; // plain names that count only as written in capitals
  longest: number; // words in the longest name
};

let cityNames: CityTable | undefined;

function cityTable(): CityTable {
  if (cityNames) return cityNames;
  const keys = new Map<string, string>();
  const countries = new Map<string, Set<string>>();
  const regions = new Map<string, Set<string>>();
  const capitalsOnly = new Set<string>();
  const { subdivisionNames } = tables();
  let longest = 1;
  for (const line of CITIES.split("\n")) {
    const match = /^([A-Z]{2}): (.+)$/.exec(line.trim());
    if (!match) continue;
    const country = match[1];
    for (const item of match[2].split(";")) {
      const forms = item.split("=").filter((form) => foldPlace(form) !== "");
      const names = forms.map((form) => plain(foldPlace(form)));
      // A name already known (a city of that name in another country) keeps its key.
      const key = names.map((name) => keys.get(name)).find((known) => known !== undefined) ?? names[0];
      countries.set(key, new Set([...(countries.get(key) ?? []), country]));
      forms.forEach((form, i) => {
        keys.set(names[i], key);
        if (/^[A-Z]+$/.test(form.trim())) capitalsOnly.add(names[i]);
        longest = Math.max(longest, names[i].split(" ").length);
      });
    }
  }
  // A city that shares its name with a region of its country lies in it ("Vienna", "Hamburg").
  for (const [name, regionList] of subdivisionNames) {
    const key = keys.get(plain(name));
    if (key === undefined) continue;
    for (const region of regionList) {
      if (countries.get(key)!.has(region.country)) regions.set(key, new Set([...(regions.get(key) ?? []), region.key]));
    }
  }
  cityNames = { keys, countries, regions, capitalsOnly, longest };
  return cityNames;
}

// One name for every name of a city in the table above; other names unchanged.
function cityKey(folded: string): string {
  return cityTable().keys.get(plain(folded)) ?? plain(folded);
}

function isKnownCity(text: string): boolean {
  return cityTable().keys.has(plain(foldPlace(text)));
}

type Span = { from: number; to: number; key: string };

// Where the table's cities stand among the words, the longest name first, so "Frankfurt
// (Oder)" is not Frankfurt am Main and "New York" is not York.
function citySpans(words: readonly Word[]): Span[] {
  const { keys, capitalsOnly, longest } = cityTable();
  const spans: Span[] = [];
  for (let at = 0; at < words.length; ) {
    const phrases = phrasesAt(words, at, longest);
    let size = phrases.length;
    for (; size >= 1; size--) {
      const name = plain(phrases[size - 1]);
      if (keys.has(name) && (!capitalsOnly.has(name) || words.slice(at, at + size).every((word) => /^\p{Lu}+$/u.test(word.written)))) break;
    }
    if (size === 0) {
      at += 1;
      continue;
    }
    spans.push({ from: at, to: at + size, key: keys.get(plain(phrases[size - 1]))! });
    at += size;
  }
  return spans;
}

// Whether the words name the city (folded) as whole words: by one of its names in the table,
// or by its own name where no other city of the table stands ("Bernau bei Berlin" names
// Berlin; "New York" does not name York).
function namesCity(words: readonly Word[], spans: Span[], city: string): boolean {
  const key = cityKey(city);
  if (spans.some((span) => span.key === key)) return true;
  const wanted = plain(city).split(" ");
  for (let at = 0; at + wanted.length <= words.length; at++) {
    if (!wanted.every((part, k) => plain(words[at + k].folded) === part)) continue;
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
  // What its exclusions shut out: each item a name or code, with every meaning it may have.
  exclusions: Meaning[][];
  windows: [number, number][]; // spans of UTC offsets it names
  everywhere: boolean;
  unknownWords: string[];
  unread: string[];
  unresolved: boolean;
};

// The state or province that stands at the start of a part after a comma ("Austin, TX",
// "Toronto, Ontario (hybrid)"), its countries and how many characters name it. A code or
// name that is also a country's ("CA", "DE", "IN", "Georgia") counts only after a city, and
// then as either country, as the tool cannot tell which one is meant.
function subdivisionAt(
  part: string,
  afterCity: boolean,
): { regions: Region[]; countries: string[]; length: number } | undefined {
  const { subdivisionCodes, subdivisionNames, longestSubdivision, codes, names } = tables();
  const code = /^(\s*)([A-Z]{2,3})(?![\p{L}\p{N}])/u.exec(part);
  if (code && subdivisionCodes.has(code[2])) {
    const country = codes.get(code[2]);
    if (country && !afterCity) return undefined;
    const regions = subdivisionCodes.get(code[2])!;
    const countries = [...new Set([...countriesOf(regions), ...(country ? countriesOfCode(code[2], true) : [])])];
    return { regions, countries, length: code[0].length };
  }
  const words = part.match(/[\p{L}\p{N}]+/gu) ?? [];
  for (let size = Math.min(longestSubdivision, words.length); size >= 1; size--) {
    const folded = foldPlace(words.slice(0, size).join(" "));
    const regions = subdivisionNames.get(folded);
    if (!regions) continue;
    const entry = names.get(folded);
    const other = entry && "countries" in entry ? entry.countries : [];
    if (other.length > 0 && !afterCity) return undefined;
    // Up to the end of the last word of the name.
    let length = 0;
    for (const word of words.slice(0, size)) length = part.indexOf(word, length) + word.length;
    return { regions, countries: [...countriesOf(regions), ...other], length };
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

// What each exclusion shuts out, and whether its wording stands amid other words of its
// clause ("Residents of the US are ineligible to apply") rather than opening it ("No visa
// sponsorship, US only").
type Exclusion = { text: string; amid: boolean };

function splitExclusions(text: string): { kept: string; excluded: Exclusion[] } {
  let kept = text;
  const excluded: Exclusion[] = [];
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
    excluded.push({ text: kept.slice(start, at), amid: false });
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
    const clause = lastMark([",", ";", "(", ")", "|", "/"], match.index!) + 1;
    excluded.push({ text: kept.slice(from, end), amid: /[\p{L}\p{N}]/u.test(kept.slice(clause, match.index!)) });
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
// candidates only", "Remote, CET +/- 2 hours", "Eligible to work in the UK", "9 AM - 5 PM
// Eastern", "Pan India". A text with any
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
  "daylight", "am", "pm", "pan", "between",
]);

// Lower-case words that stand inside a place's name ("Frankfurt am Main", "Bernau bei Berlin",
// "Stratford-upon-Avon", "City of London", "Rio de Janeiro").

// Lower-case words that stand inside a place's name ("Frankfurt am Main", "Bernau bei Berlin",
// "Bernau b. Berlin", "Stratford-upon-Avon", "City of London", "Rio de Janeiro").
const NAME_PARTICLES = new Set([
  "am", "an", "der", "die", "das", "den", "dem", "des", "im", "ob", "vor", "bei", "b", "auf", "unter", "upon",
  "on", "of", "the", "de", "du", "la", "le", "les", "di", "del", "della", "da", "do", "dos", "y", "sur", "sous",
  "en", "aan", "op", "ter", "van", "von", "zu", "zum", "zur", "a", "d", "l", "s",
]);

// Particles that name the city a town lies near ("Bernau bei Berlin").
const NEAR = new Set(["bei", "b"]);

// Whether a word is a word of a place's name: written with a capital, or a particle inside one.
function isNameWord(word: Word, insideName: boolean): boolean {
  return word.capital || /\p{N}/u.test(word.written) || (insideName && NAME_PARTICLES.has(word.folded));
}

// Whether a word the place tables do not hold is read all the same: a requirement's word or a
// time zone's name. A number is read only inside a zone's wording or a time of day.
function isUnderstood(word: string): boolean {
  return UNDERSTOOD.has(word) || Object.hasOwn(ZONES, word.toUpperCase());
}

// The longest place text read, in characters once blanks are single: ten times the longest list
// of countries boards write. A longer one is not read, and keeps the posting.
const LONGEST_READ = 2000;

// A text as it is read: blanks of every kind (tabs, line breaks, no-break spaces), however many,
// are one blank, and marks that only shape the text (soft hyphens, zero-width spaces) go.
// Undefined for a text too long to read.
function tidied(text: string): string | undefined {
  const tidy = text.replace(/\p{Cf}+/gu, "").replace(/\s+/gu, " ").trim();
  return tidy.length > LONGEST_READ ? undefined : tidy;
}

export function readPlaces(text: string): Reading {
  const tidy = tidied(text);
  if (tidy === undefined) {
    const reading = copied(readWords(""));
    [reading.unread, reading.unresolved] = [["(too long to read)"], true];
    return reading;
  }
  const { kept, excluded } = splitExclusions(tidy);
  const reading = readNames(kept);
  reading.unresolved = reading.unread.length > 0;
  for (const exclusion of excluded) {
    const shut = shutOutBy(exclusion.text);
    if (shut.items.length === 0) {
      // What the wording shuts out names no place ("ineligible to apply"), so the clause it
      // stands in was not read whole; a clause it opens ("Outside IR35") says nothing of places.
      if (exclusion.amid) reading.unresolved = true;
      continue;
    }
    if (shut.unknownWords.some((word) => !EXCLUDED_ALONGSIDE.has(word))) reading.unresolved = true;
    reading.exclusions.push(...shut.items);
  }
  return reading;
}

// What an exclusion's words shut out: one item per name or code, with every meaning it may
// have. A country or region by name or code ("Germany", "DE", "EU") shuts out its countries; a
// state, province or territory by name, or by a US, Canadian or Australian code ("New Jersey",
// "NJ", "QC"), shuts out that state only ("US, except New Jersey"); a name or code with two
// meanings ("CA": Canada or California; "Georgia"; "WA": Washington or Western Australia)
// shuts out only what both shut out. The words it does not read come back too.
function shutOutBy(text: string): { items: Meaning[][]; unknownWords: string[] } {
  const { names, codes, longest, subdivisionNames, subdivisionCodes, longestSubdivision, bareCodes, secondMeanings } = tables();
  const words = wordsOf(text);
  const items: Meaning[][] = [];
  const unknownWords: string[] = [];
  for (let at = 0; at < words.length; ) {
    let step = 0;
    const capital = words[at].capital;
    const phrases = phrasesAt(words, at, Math.max(longest, longestSubdivision));
    for (let size = phrases.length; size >= 1 && step === 0; size--) {
      const phrase = phrases[size - 1];
      const entry = names.get(phrase);
      const countries = entry && "countries" in entry ? entry.countries : undefined;
      const states = capital ? subdivisionNames.get(phrase) : undefined;
      if (!countries && !states) continue;
      step = size;
      items.push([...(countries ? [{ countries: new Set(countries) }] : []), ...(states ?? []).map(regionMeaning)]);
    }
    if (step === 0) {
      const written = words[at].written;
      const meanings: Meaning[] = !words[at].code
        ? []
        : codes.has(written)
          ? [{ countries: new Set([codes.get(written)!]) }, ...(secondMeanings.get(written) ?? [])]
          : bareCodes.has(written)
            ? subdivisionCodes.get(written)!.map(regionMeaning)
            : [];
      if (meanings.length > 0) items.push(meanings);
      else unknownWords.push(words[at].folded);
      step = 1;
    }
    at += step;
  }
  return { items, unknownWords };
}

// The countries, time zones and open words of a text without exclusions, and the words it
// did not read. A state or province after a comma names its country. Parts written as names
// before a part that names a country or a state are a city there ("Austin, TX", "Lyon,
// France", "Munich, Bavaria, Germany", "New York, NY"); before a bare two-letter code the
// tables hold no state for, they stay unread, as the code may be any country's state ("Mumbai,
// MH").
function readNames(whole: string): Reading {
  const parts = whole.split(",");
  const named: string[] = [];
  const namesCountry = parts.map(() => false);
  const blank = parts.map((part) => !WORD_CHARACTER.test(part));
  for (let i = 1; i < parts.length; i++) {
    if (blank[i]) continue;
    const before = readWords(parts[i - 1]);
    const subdivision = subdivisionAt(parts[i], before.unknownWords.length > 0 || isKnownCity(parts[i - 1]));
    if (!subdivision) continue;
    named.push(...subdivision.countries);
    parts[i] = " ".repeat(subdivision.length) + parts[i].slice(subdivision.length);
    namesCountry[i] = true;
  }
  const reading = copied(readWords(parts.join(",")));
  for (const code of named) reading.countries.add(code);
  if (named.length > 0 && reading.everywhere) reading.everywhere = false;
  let cityFollows = false;
  // The countries read in the parts that are a city, and in the others.
  const inCities = new Set<string>();
  const elsewhere = new Set<string>(named);
  for (let i = parts.length - 1; i >= 0; i--) {
    if (blank[i]) {
      cityFollows = false;
      continue;
    }
    const part = readWords(parts[i]);
    const unread = part.unknownWords.filter((word) => !isUnderstood(word));
    const isName = wordsOf(parts[i]).every((word, at) => isNameWord(word, at > 0));
    const cityLikeRegion = isKnownCity(parts[i]) && !tables().names.has(foldPlace(parts[i]));
    if (cityFollows && isName && ((unread.length > 0 && part.countries.size === 0) || cityLikeRegion)) {
      part.countries.forEach((code) => inCities.add(code));
      continue;
    }
    part.countries.forEach((code) => elsewhere.add(code));
    reading.unread.push(...unread);
    const bareCode = /^\s*([A-Z]{2})(?![\p{L}\p{N}])/u.exec(parts[i]);
    cityFollows =
      namesCountry[i] ||
      (part.countries.size > 0 && unread.length === 0 && !(bareCode && !tables().names.has(foldPlace(bareCode[1]))));
  }
  // A city of the table named like a region ("Berlin, NH", "New York, NY") is the city there,
  // and names no country of its own.
  for (const code of inCities) if (!elsewhere.has(code)) reading.countries.delete(code);
  return reading;
}

// Read once per text, and shared: a reader that changes a reading changes a copy (`copied`).
const readWords = remembered((text: string): Readonly<Reading> => readWordsOf(text));
function copied(reading: Readonly<Reading>): Reading {
  return {
    ...reading,
    countries: new Set(reading.countries),
    exclusions: [...reading.exclusions],
    windows: [...reading.windows],
    unknownWords: [...reading.unknownWords],
    unread: [...reading.unread],
  };
}

function readWordsOf(text: string): Reading {
  const { names, codes, longest, subdivisionNames, longestSubdivision, subdivisionCodes, bareCodes, offsets } = tables();
  const ready = prepared(text);
  const words = wordsOf(text);
  const countries = new Set<string>();
  const unknownWords: string[] = [];
  let always = false;
  let unlessNamed = false;
  const zoneCodes = zoneCodeReadings(ready);
  const { windows, read } = timeWindows(ready, zoneCodes);
  // Whether a word lies in a zone's wording or a time of day (words are asked in order).
  read.sort((a, b) => a[0] - b[0]);
  let nextRead = 0;
  const inZoneWording = (word: Word) => {
    while (nextRead < read.length && read[nextRead][1] <= word.at) nextRead++;
    for (let k = nextRead; k < read.length && read[k][0] <= word.at; k++) {
      if (word.at + word.written.length <= read[k][1]) return true;
    }
    return false;
  };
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
    // The longest name of a country, region or state here. A state's name counts only written
    // with a capital, and one that is also a country's ("Georgia") may be either.
    const capital = words[at].capital;
    const phrases = phrasesAt(words, at, Math.max(longest, longestSubdivision));
    for (let size = phrases.length; size >= 1 && step === 0; size--) {
      const phrase = phrases[size - 1];
      const entry = names.get(phrase);
      const states = capital ? subdivisionNames.get(phrase) : undefined;
      if (!entry && !states) continue;
      step = size;
      if (entry && !("countries" in entry)) {
        if (entry.everywhere === "always") always = true;
        else unlessNamed = true;
      } else {
        step += found([...(entry?.countries ?? []), ...countriesOf(states ?? [])], at + size);
      }
    }
    if (step === 0) {
      // Codes count only as written in capitals, so the words "in", "us" or "it" are not
      // India, the United States or Italy; a zone's name read as the zone is no country.
      const written = words[at].written;
      const capitals = words[at].code;
      const code = capitals && codes.has(written);
      const states = capitals && bareCodes.has(written) ? countriesOf(subdivisionCodes.get(written)!) : undefined;
      if (zoneCodes.get(words[at].at) === "zone") step = 1;
      else if (code) step = 1 + found(countriesOfCode(written), at + 1);
      else if (states) step = 1 + found(states, at + 1);
      else {
        // A number is read only in a zone's wording or a time of day ("4 hours overlap with
        // CET" says more than which zone).
        if (!inZoneWording(words[at])) unknownWords.push(words[at].folded);
        step = 1;
      }
    }
    at += step;
  }
  return {
    countries,
    exclusions: [],
    windows,
    everywhere: always || (unlessNamed && countries.size === 0 && windows.length === 0),
    unknownWords,
    unread: [],
    unresolved: false,
  };
}

// The searched place as --location gives it: "City, Country" (as the app sends it), "City,
// State, Country" or "City, State" ("Portland, OR"), a country, region, state or province
// alone ("Germany", "Bavaria", "Texas"), or a bare city. The last comma-separated part that
// names countries, or a state or province, decides the countries; a part that is a state or
// province whole gives the region; the first part, when it names none or is a city of the
// table ("New York"), is the city. With a radius ("--radius 50"), the place takes in the
// towns around it.
// (`points`: where the place may lie, when its city is one of the table's.)
export type Place = {
  city?: string;
  countries?: Set<string>;
  regions?: Set<string>;
  points?: Point[];
  nearby: boolean;
  radiusKm: number;
  anywhere: boolean;
};

export function readPlace(text: string, radiusKm = 0): Place {
  const nearby = radiusKm > 0;
  const location = tidied(text);
  if (location === undefined) return { anywhere: true, nearby, radiusKm };
  const parts = location.split(",").map((part) => part.trim()).filter((part) => part !== "");
  if (parts.length === 0) return { anywhere: true, nearby, radiusKm };
  if (parts.length === 1 && foldPlace(parts[0]) === "remote") return { anywhere: true, nearby, radiusKm };
  let countries: Set<string> | undefined;
  const first = readPlaces(parts[0]);
  const isCity = first.countries.size === 0 || first.unknownWords.length > 0 || isKnownCity(parts[0]);
  for (let i = parts.length - 1; i >= 0 && !countries; i--) {
    const reading = readPlaces(parts[i]);
    const subdivision = i > 0 ? subdivisionAt(parts[i], isCity) : undefined;
    if (subdivision && subdivision.length >= parts[i].length) countries = new Set(subdivision.countries);
    else if (reading.countries.size > 0 && reading.unknownWords.length === 0) countries = reading.countries;
  }
  // A name alone that is a country and a state ("Georgia") may be either.
  const state = parts.length === 1 ? tables().subdivisionNames.get(foldPlace(parts[0])) : undefined;
  if (state && countries) countries = new Set([...countries, ...countriesOf(state)]);
  const regions = new Set<string>();
  for (let i = 0; i < parts.length; i++) {
    const subdivision = i > 0 || !isCity ? subdivisionAt(parts[i], isCity) : undefined;
    if (subdivision && subdivision.length >= parts[i].length) subdivision.regions.forEach((region) => regions.add(region.key));
  }
  const city = isCity ? foldPlace(parts[0]) : undefined;
  if (city !== undefined) cityTable().regions.get(cityKey(city))?.forEach((region) => regions.add(region));
  for (const region of regions) if (countries && !countries.has(region.slice(0, 2))) regions.delete(region);
  const points = city === undefined ? [] : pointsOf(cityKey(city)).filter((point) => !countries || countries.has(point.country));
  return {
    city,
    countries,
    regions: regions.size > 0 ? regions : undefined,
    points: points.length > 0 ? points : undefined,
    nearby,
    radiusKm,
    anywhere: false,
  };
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
  const shut = (code: string) => isShutOut(reading.exclusions, place, code);
  if (place.countries && place.countries.size > 0 && [...place.countries].every(shut)) return false;
  if (reading.everywhere || (reading.countries.size === 0 && reading.windows.length === 0)) return true;
  if (!place.countries) return true;
  const { offsets } = tables();
  for (const code of place.countries) {
    if (shut(code)) continue;
    if (reading.countries.has(code)) return true;
    const span = offsets.get(code);
    // A country without a known offset is given the benefit of the doubt; summer time may
    // put a country an hour later.
    if (reading.windows.length > 0 && !span) return true;
    if (span && reading.windows.some(([from, to]) => span[0] <= to && from <= span[1] + 1)) return true;
  }
  return false;
}

// Whether exclusions shut the place out where it lies in one of its countries: some item does,
// in every meaning it may have. A state shuts the place out only when the place is known to lie
// in that state.
function isShutOut(exclusions: Meaning[][], place: Place, country: string): boolean {
  const regions = [...(place.regions ?? [])].filter((key) => key.slice(0, 2) === country);
  return exclusions.some((item) =>
    item.every((meaning) =>
      meaning.countries.has(country) &&
      (meaning.region === undefined || (regions.length > 0 && regions.every((key) => key === meaning.region))),
    ),
  );
}

// Words an on-site location holds besides its places: what qualifies a city ("Hybrid in
// Berlin", "Greater Munich Area", "City of London", "Raum Stuttgart", "Pan India"), list words
// and "on site" in English and German.
const ON_SITE_WORDS = new Set([
  "hybrid", "in", "greater", "area", "metropolitan", "metro", "region", "city", "district", "of", "the", "raum",
  "grossraum", "umgebung", "nahe", "near", "and", "or", "und", "oder", "on", "site", "onsite", "vor", "ort",
  "office", "hq", "headquarters", "pan",
]);
// Of them, those that join places of a list ("Hamburg or Berlin").
const LIST_JOINS = new Set(["and", "or", "und", "oder"]);

// Words that are no city's name even written with a capital ("Home Office", "Deutschlandweit",
// "Multiple Locations"): a location with one says more than which city the work is in.
const NOT_CITIES = new Set([
  "home", "homeoffice", "mobile", "mobil", "nationwide", "countrywide", "deutschlandweit", "bundesweit",
  "europaweit", "weltweit", "uberall", "various", "verschiedene", "multiple", "mehrere", "several", "diverse",
  "flexible", "flexibel", "location", "locations", "standort", "standorte", "tbd", "tba", "all", "alle",
  "other", "andere", "weitere",
]);

// One place an on-site location names, as far as the tables tell where it lies: a city of the
// table (`city`), a state or province, a country, or a town the tables do not hold (none of
// them known), narrowed by what qualifies it ("Austin, TX", "Teltow, Brandenburg").
// (`narrowed`: a qualifier said which country it lies in.)
type Named = { city?: string; area?: boolean; countries?: Set<string>; regions?: Set<string>; narrowed?: boolean };

// Narrows a city or town to where a qualifier says it lies. A city of the table qualified by
// another country ("Paris, TX") is a namesake the table does not hold.
function narrow(named: Named, countries: string[], regions: Region[]) {
  named.narrowed = true;
  const within = named.countries ? countries.filter((code) => named.countries!.has(code)) : countries;
  if (within.length === 0) {
    named.city = undefined;
    named.countries = new Set(countries);
  } else {
    named.countries = new Set(within);
  }
  const inside = regions.filter((region) => named.countries!.has(region.country)).map((region) => region.key);
  if (inside.length > 0) named.regions = new Set(inside);
  else if (named.regions) named.regions = new Set([...named.regions].filter((key) => named.countries!.has(key.slice(0, 2))));
}

// Whether a named place is plainly not the searched place. Without a radius: in another
// country, in another state or province, or another city of the table than the place's. With
// one, plainly outside it (`isOutside`).
function isElsewhere(named: Named, place: Place): boolean {
  if (place.nearby) return isOutside(named, place);
  const meets = (ours: Set<string> | undefined, theirs: Set<string> | undefined) =>
    !ours || !theirs || theirs.size === 0 || [...theirs].some((one) => ours.has(one));
  if (!meets(place.countries, named.countries)) return true;
  if (!meets(place.regions, named.regions)) return true;
  return named.city !== undefined && place.city !== undefined;
}

// Whether a named place lies plainly outside the place's radius, which crosses borders: a city
// of the table every town of whose name (in the country a qualifier gives) lies farther from
// the place than the radius and a margin (a quarter of the radius and 25 km, for the size of
// cities and the roads between them); or, where the tools cannot say where the city or town
// lies, a country that is not the place's, does not border it and lies that far from it. A town
// the tables do not hold, a state or province, and the place's neighbours named alone are left
// to the commute rule of the scoring.
function isOutside(named: Named, place: Place): boolean {
  const reach = place.radiusKm * 1.25 + 25;
  if (named.city !== undefined && place.points) {
    const points = pointsOf(named.city).filter((point) => !named.narrowed || !named.countries || named.countries.has(point.country));
    if (points.length > 0) {
      return points.every((point) => place.points!.every((ours) => distanceKm(boxOf(point), boxOf(ours)) > reach));
    }
  }
  if (!place.countries || !named.countries || named.countries.size === 0) return false;
  const { borders } = geography();
  const ours = [...place.countries];
  return [...named.countries].every(
    (country) =>
      !place.countries!.has(country) &&
      !ours.some((one) => borders.get(one)?.has(country)) &&
      distanceFromPlaceKm(place, country) > reach,
  );
}

// The least distance from the place to a country's towns: from the place's city when the tools
// know where it lies, else from its country's towns. Zero when the tables do not say.
function distanceFromPlaceKm(place: Place, country: string): number {
  const { extents } = geography();
  const theirs = extents.get(country);
  const ours = place.points ? place.points.map(boxOf) : [...place.countries!].flatMap((one) => extents.get(one) ?? []);
  if (!theirs || ours.length === 0) return 0;
  return Math.min(...ours.flatMap((box) => theirs.map((other) => distanceKm(box, other))));
}

// A point on the map, in a country; a box of latitudes (south to north) and longitudes (west to
// east, across the 180th meridian when west is the greater).
export type Point = { country: string; latitude: number; longitude: number };
type Box = { south: number; north: number; west: number; east: number };
const boxOf = (point: Point): Box => ({
  south: point.latitude,
  north: point.latitude,
  west: point.longitude,
  east: point.longitude,
});

// The degrees of longitude between two spans of longitudes (0 when they meet).
function longitudeGap(a: Box, b: Box): number {
  const width = (box: Box) => (box.east - box.west + 360) % 360;
  const inside = (longitude: number, box: Box) => (longitude - box.west + 360) % 360 <= width(box);
  if (inside(a.west, b) || inside(b.west, a)) return 0;
  const apart = (from: number, to: number) => (to - from + 360) % 360;
  return Math.min(apart(a.east, b.west), apart(b.east, a.west));
}

// Never more than the distance on the ground between the nearest points of two boxes (two
// points at most): a degree of latitude is 111 km, one of longitude that times the cosine of
// the latitude nearest a pole where the boxes face each other.
function distanceKm(a: Box, b: Box): number {
  const north = Math.max(a.south, b.south);
  const south = Math.min(a.north, b.north);
  const latitudes = north - south;
  const facing = latitudes > 0 ? [south, north] : [north, south];
  const cosine = Math.cos((Math.max(...facing.map(Math.abs)) * Math.PI) / 180);
  const longitudes = longitudeGap(a, b) * cosine;
  return 111.19 * Math.hypot(Math.max(0, latitudes), longitudes);
}

type Geography = { borders: Map<string, Set<string>>; extents: Map<string, Box[]>; points: Map<string, Point[]> };
let geographyRead: Geography | undefined;

function geography(): Geography {
  if (geographyRead) return geographyRead;
  const borders = new Map<string, Set<string>>();
  const border = (one: string, other: string) => borders.set(one, new Set([...(borders.get(one) ?? []), other]));
  for (const item of BORDERS.split(/[;\n]/)) {
    const match = /^\s*([A-Z]{2}): ([A-Z ]+)$/.exec(item);
    if (!match) continue;
    for (const other of match[2].trim().split(" ")) [border(match[1], other), border(other, match[1])];
  }
  const extents = new Map<string, Box[]>();
  for (const item of EXTENTS.split(/[;\n]/)) {
    const match = /^\s*([A-Z]{2}) (\S+) (\S+) (\S+) (\S+)$/.exec(item);
    if (!match) continue;
    const [south, north, west, east] = match.slice(2).map(Number);
    extents.set(match[1], [...(extents.get(match[1]) ?? []), { south, north, west, east }]);
  }
  const points = new Map<string, Point[]>();
  for (const line of CITY_POINTS.split("\n")) {
    const colon = line.indexOf(":");
    if (colon < 0) continue;
    const key = cityKey(foldPlace(line.slice(0, colon)));
    for (const item of line.slice(colon + 1).split(",")) {
      const [country, latitude, longitude] = item.trim().split(" ");
      points.set(key, [...(points.get(key) ?? []), { country, latitude: Number(latitude), longitude: Number(longitude) }]);
    }
  }
  geographyRead = { borders, extents, points };
  return geographyRead;
}

// Where the towns of a city's names lie (the key of the city table).
const pointsOf = (key: string): Point[] => geography().points.get(key) ?? [];

// Whether an on-site posting's location ("10115 Berlin", "Hybrid in Berlin", "Hamburg or
// Berlin", "Frankfurt a. M.", "NYC", "Austin, TX", "Germany", "Bavaria", "NY/NJ") may be the
// searched place. Kept when it names the place's city as whole words, after postal codes and
// qualifiers, also with umlauts written out. Dropped only when it is read
// whole and every place it names is plainly elsewhere: in another country, or, when the
// place has no radius, in another state or a city of the table other than the place's. A
// town the tables do not hold, a word the tool does not read, and an area or a town in the
// place's own state keep it; one that opens the work to other places ("Berlin or remote") is
// read as a remote posting's.
export function isOnSiteIn(text: string, place: Place): boolean {
  if (place.anywhere) return true;
  const location = tidied(text);
  if (location === undefined) return true;
  const words = wordsOf(location);
  const spans = citySpans(words);
  const spanAt = new Map(spans.map((span) => [span.from, span]));
  if (place.city !== undefined && namesCity(words, spans, place.city)) return true;
  const { names, codes, longest, subdivisionCodes, subdivisionNames, longestSubdivision, bareCodes } = tables();
  const { countries: cityCountries, regions: cityRegions } = cityTable();
  const named: Named[] = [];
  let everywhere = false;
  let unread = false;
  // The place the last words named; the words that follow in its name ("Berlin-Kreuzberg",
  // "Bernau bei Berlin"), or after a comma or bracket ("Austin, TX"), may still qualify it.
  let current: Named | undefined;
  // The word before belongs to the current place's name; it was a particle, and one that
  // names a city the town lies near.
  let inName = false;
  let particle = false;
  let near = false;
  const read = (nameGoesOn: boolean) => {
    [inName, particle, near] = [nameGoesOn, false, false];
  };
  // The longest phrase of a table that starts at a word.
  const phraseAt = <T>(at: number, table: Map<string, T>, most: number): [number, T] | undefined => {
    const phrases = phrasesAt(words, at, most);
    for (let size = phrases.length; size >= 1; size--) {
      const found = table.get(phrases[size - 1]);
      if (found !== undefined) return [size, found];
    }
    return undefined;
  };
  const begin = (place: Named) => {
    named.push(place);
    current = place;
  };
  for (let at = 0; at < words.length; ) {
    const word = words[at];
    if (word.broken) read(false);
    if (word.broken && !word.qualifies) current = undefined;
    // The word may say where the place before lies: a city or town (by a state or country), or
    // a state (by its country: "Bavaria, Germany").
    const qualifying = current !== undefined && (word.qualifies || !word.broken);
    const ofCity = qualifying && !current!.area;
    const code = word.code ? word.written : undefined;
    const span = spanAt.get(at);
    const phrase = phraseAt(at, names, longest);
    const region = word.capital ? phraseAt(at, subdivisionNames, longestSubdivision) : undefined;
    const size = Math.max(span ? span.to - at : 0, phrase?.[0] ?? 0, region?.[0] ?? 0);
    const step = Math.max(size, 1);
    if (span && span.to - at === size) {
      const city: Named = {
        city: span.key,
        countries: new Set(cityCountries.get(span.key)),
        regions: cityRegions.has(span.key) ? new Set(cityRegions.get(span.key)) : undefined,
      };
      // "Bernau bei Berlin" lies near Berlin; "Neu-Ulm" and "San Salvador" are other towns.
      if (current && !current.area && current.city === undefined && inName && !word.broken) {
        if (near) Object.assign(current, city);
      } else {
        begin(city);
      }
      read(true);
    } else if (phrase && phrase[0] === size && !("countries" in phrase[1])) {
      everywhere = true;
      read(false);
    } else if (size > 0) {
      // A country or region, a state or province, or one name of both ("Georgia").
      const entry = phrase && phrase[0] === size ? phrase[1] : undefined;
      const regions = region && region[0] === size ? region[1] : [];
      const countries = [...(entry && "countries" in entry ? entry.countries : []), ...countriesOf(regions)];
      if (ofCity || (qualifying && regions.length === 0)) narrow(current!, countries, regions);
      else begin({ area: true, countries: new Set(countries), regions: regions.length ? new Set(regions.map((r) => r.key)) : undefined });
      read(true);
    } else if (code && ofCity && subdivisionCodes.has(code)) {
      // "Austin, TX", "Berlin, BE": a state the tables hold; a code that is also a country's
      // may be either.
      const regions = subdivisionCodes.get(code)!;
      narrow(current!, [...new Set([...countriesOf(regions), ...(codes.has(code) ? countriesOfCode(code, true) : [])])], regions);
    } else if (code && ofCity) {
      // "Pune, MH", "Paris, FR": may be a state of any country; it says no more.
    } else if (code && bareCodes.has(code)) {
      const regions = subdivisionCodes.get(code)!;
      begin({ area: true, countries: new Set(countriesOf(regions)), regions: new Set(regions.map((r) => r.key)) });
    } else if (code && codes.has(code)) {
      begin({ area: true, countries: new Set(countriesOfCode(code)) });
    } else if (/^\p{N}/u.test(word.written) || (/\p{N}/u.test(word.written) && word.written.length <= 4)) {
      // A postal code ("10115", "SW1A 1AA").
    } else if (ON_SITE_WORDS.has(word.folded)) {
      if (LIST_JOINS.has(word.folded)) current = undefined;
      read(false);
    } else if (inName && NAME_PARTICLES.has(word.folded)) {
      // Inside a name: "Bernau bei Berlin", "Santiago de Compostela".
      [particle, near] = [true, NEAR.has(word.folded)];
    } else if (!NOT_CITIES.has(word.folded) && isNameWord(word, false)) {
      if (current && inName && !word.broken) {
        // The rest of a name: a district after a city ("Berlin-Kreuzberg"), but after a
        // particle another town that bears the city's name ("Santiago de Compostela").
        if (particle && !current.area) [current.city, current.countries, current.regions] = [undefined, undefined, undefined];
        else if (current.area) begin({});
      } else {
        begin({});
      }
      read(true);
    } else {
      unread = true;
    }
    at += step;
  }
  if (everywhere) return isOpenTo(location, place);
  if (unread) return true;
  return named.length === 0 || !named.every((one) => isElsewhere(one, place));
}
