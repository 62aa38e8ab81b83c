// Where places lie, for a search with a radius: which countries border each other, where each
// country's towns are, and where the cities of the place reader's table are. Shared word for
// word by the seed portal tools, like places.ts, which reads these tables.
//
// Land borders, written once by hand, with the fixed links people commute over (the Øresund
// Bridge, the Channel Tunnel, the Johor-Singapore Causeway, the King Fahd Causeway); each
// pair is written at least once.
export const BORDERS = `
AD: ES FR; AE: OM SA; AF: CN IR PK TJ TM UZ; AL: GR ME MK XK; AM: AZ GE IR TR; AO: CD CG NA ZM
AR: BO BR CL PY UY; AT: CH CZ DE HU IT LI SI SK; AZ: AM GE IR RU TR; BA: HR ME RS; BD: IN MM
BE: DE FR LU NL; BF: BJ CI GH ML NE TG; BG: GR MK RO RS TR; BH: SA; BI: CD RW TZ; BJ: BF NE NG TG
BN: MY; BO: AR BR CL PE PY; BR: AR BO CO GF GY PE PY SR UY VE; BT: CN IN; BW: NA ZA ZM ZW
BY: LT LV PL RU UA; BZ: GT MX; CA: US; CD: AO BI CF CG RW SS TZ UG ZM; CF: CD CG CM SD SS TD
CG: AO CD CF CM GA; CH: AT DE FR IT LI; CI: BF GH GN LR ML; CL: AR BO PE; CM: CF CG GA GQ NG TD
CN: AF BT HK IN KG KP KZ LA MM MN MO NP PK RU TJ VN; CO: BR EC PA PE VE; CR: NI PA; CY: GB
CZ: AT DE PL SK; DE: AT BE CH CZ DK FR LU NL PL; DJ: ER ET SO; DK: SE; DO: HT
DZ: EH LY MA ML MR NE TN; EC: CO PE; EE: LV RU; EG: IL LY PS SD; EH: MA MR; ER: DJ ET SD
ES: AD FR GI MA PT; ET: DJ ER KE SD SO SS; FI: NO RU SE; FR: AD BE CH DE ES IT LU MC; GA: CG CM GQ
GB: FR IE; GE: AM AZ RU TR; GF: BR SR; GH: BF CI TG; GI: ES; GM: SN; GN: CI GW LR ML SL SN
GQ: CM GA; GR: AL BG MK TR; GT: BZ HN MX SV; GW: GN SN; GY: BR SR VE; HN: GT NI SV
HR: BA HU ME RS SI; HT: DO; HU: AT HR RO RS SI SK UA; ID: MY PG TL; IL: EG JO LB PS SY
IN: BD BT CN MM NP PK; IQ: IR JO KW SA SY TR; IR: AF AM AZ IQ PK TM TR; IT: AT CH FR SI SM VA
JO: IL IQ PS SA SY; KE: ET SO SS TZ UG; KG: CN KZ TJ UZ; KH: LA TH VN; KP: CN KR RU; KW: IQ SA
KZ: CN KG RU TM UZ; LA: CN KH MM TH VN; LB: IL SY; LI: AT CH; LR: CI GN SL; LS: ZA
LT: BY LV PL RU; LU: BE DE FR; LV: BY EE LT RU; LY: DZ EG NE SD TD TN; MA: DZ EH ES; MC: FR
MD: RO UA; ME: AL BA HR RS XK; MF: SX; MK: AL BG GR RS XK; ML: BF CI DZ GN MR NE SN
MM: BD CN IN LA TH; MN: CN RU; MR: DZ EH ML SN; MW: MZ TZ ZM; MX: BZ GT US; MY: BN ID SG TH
MZ: MW SZ TZ ZA ZM ZW; NA: AO BW ZA ZM; NE: BF BJ DZ LY ML NG TD; NG: BJ CM NE TD; NI: CR HN
NL: BE DE; NO: FI RU SE; NP: CN IN; OM: AE SA YE; PA: CO CR; PE: BO BR CL CO EC; PG: ID
PK: AF CN IN IR; PL: BY CZ DE LT RU SK UA; PS: EG IL JO; PT: ES; PY: AR BO BR; QA: SA
RO: BG HU MD RS UA; RS: BA BG HR HU ME MK RO XK; RU: AZ BY CN EE FI GE KP KZ LT LV MN NO PL UA
RW: BI CD TZ UG; SA: AE IQ JO KW OM QA YE; SD: CF EG ER ET LY SS TD; SE: FI NO; SI: AT HR HU IT
SK: AT CZ HU PL UA; SL: GN LR; SM: IT; SN: GM GN GW ML MR; SO: DJ ET KE; SR: BR GF GY
SS: CD CF ET KE SD UG; SV: GT HN; SY: IL IQ JO LB TR; SZ: MZ ZA; TD: CF CM LY NE NG SD
TG: BF BJ GH; TH: KH LA MM MY; TJ: AF CN KG UZ; TL: ID; TM: AF IR KZ UZ; TN: DZ LY
TR: AM AZ BG GE GR IQ IR SY; TZ: BI CD KE MW MZ RW UG ZM; UA: BY HU MD PL RO RU SK
UG: CD KE RW SS TZ; US: CA MX; UY: AR BR; UZ: AF KG KZ TJ TM; VA: IT; VE: BR CO GY; VN: CN KH LA
XK: AL ME MK RS; YE: OM SA; ZA: BW LS MZ NA SZ ZW; ZM: AO BW CD MW MZ NA TZ ZW; ZW: BW MZ ZA ZM
`;

// Boxes that hold every town of 500 people or more of each country (latitude south and north,
// longitude west and east, in degrees; a box whose west is greater than its east crosses the
// 180th meridian), taken from GeoNames' cities500 (geonames.org, CC BY 4.0), as the app's city
// table holds them: the towns grouped where they lie within 300 km of each other, each group's
// box widened by a tenth of a degree. Nothing of a country lies far outside its boxes.
export const EXTENTS = `
AD 42.3 42.7 1.3 1.9; AE 23 25.9 52.6 56.5; AF 30 38.6 60.9 72.5; AG 16.9 17.8 -62 -61.6
AI 18 18.4 -63.3 -62.9; AL 39.5 42.6 19.3 21.1; AM 38.8 41.4 43.6 46.7; AO -15.3 -5.4 12 22.4
AO -17.2 -16.9 15.6 15.9; AQ -78 -77.7 166.5 166.8; AR -55 -21.8 -73 -53.5
AS -14.5 -14 -170.9 -169.4; AS -11.2 -10.9 -171.2 -170.9; AT 46.3 49.1 9.4 17.3
AU -43.5 -10.4 133.5 153.8; AU -35.2 -11.6 113.4 137; AU -26.4 -19.5 130.8 135.7
AU -26.3 -26 126.4 126.7; AW 12.3 12.7 -70.2 -69.8; AX 59.8 60.6 19.5 21.2; AZ 38.3 41.9 44.7 51
BA 42.6 45.4 15.6 19.5; BB 12.9 13.5 -59.8 -59.3; BD 20.7 26.5 88 92.4; BE 49.4 51.6 2.4 6.5
BF 9.7 15.1 -5.3 1.9; BG 41.2 44.3 22.4 28.7; BH 25.9 26.4 50.4 50.8; BI -4.3 -2.4 29 30.7
BJ 6.1 12 1.1 3.5; BL 17.7 18 -63 -62.7; BM 32.1 32.5 -64.9 -64.5; BN 4.4 5.2 114.1 115.2
BO -22.9 -9.6 -69.3 -57.6; BQ 17.3 17.8 -63.4 -62.8; BQ 12 12.4 -68.5 -68.1
BR -33.8 0.2 -73 -34.7; BR -4 -3.7 -32.6 -32.3; BR 2.7 3 -60.8 -60.5; BS 20.8 27 -79.4 -72.8
BT 26.6 28.2 88.9 92.2; BW -27 -17.7 19.9 28.9; BY 51.6 56.2 23.2 32.7; BZ 15.9 18.5 -89.3 -87.8
CA 41.9 64.3 -132.2 -52.6; CA 58.7 61.2 -129.1 -122.6; CA 58.6 63 -94.3 -91.9
CA 63.6 66.3 -68.7 -65.5; CA 65 66.4 -128.8 -123.3; CA 67.3 69.6 -135.2 -132.9
CA 72.5 73.2 -85.3 -77.8; CA 63.4 64.2 -139.6 -135.7; CA 62.1 64.4 -76.7 -75.5
CA 60.6 60.9 -137.7 -134.9; CA 69.2 69.5 -81.9 -81.6; CA 55.1 55.4 -77.9 -77.6
CA 69 69.3 -105.2 -104.9; CA 70.3 70.6 -68.7 -68.4; CA 68.5 68.8 -96 -95.7
CA 67.7 68 -115.2 -114.9; CC -12.3 -12 96.7 97; CD -11.9 4.4 12.2 30.4; CF 3.4 10.4 15 26.6
CG -4.9 1.8 11.7 18.2; CH 45.7 47.9 5.8 10.6; CI 4.3 10.6 -8.6 -2.7; CK -21.4 -21.1 -159.9 -159.6
CL -47.4 -18 -74 -68.1; CL -55.1 -51.6 -72.7 -67.5; CL -27.3 -27 -109.6 -109.3
CM 2.2 12.7 8.7 15.4; CN 16.7 53.5 74.9 134.4; CO -0.3 11.9 -78.9 -66.9; CO -4.4 -2.7 -70.5 -69.6
CO 12.4 13.5 -81.9 -81.2; CR 8.4 11.2 -86 -82.5; CU 19.8 23.3 -84.4 -74; CV 14.7 17.4 -25.2 -22.8
CW 12 12.5 -69.3 -68.7; CX -10.6 -10.3 105.5 105.8; CY 34.5 35.7 32.2 34.5; CZ 48.5 51.2 12 19
DE 47.3 55.2 5.8 15.1; DJ 11 12.6 41.7 43.4; DK 54.4 57.9 8 15.3; DM 15.1 15.7 -61.6 -61.1
DO 17.7 20 -72 -68.3; DZ 26.6 37.1 -2.9 8.6; DZ 24.4 26.6 8.3 9.6; DZ 27.5 27.8 -8.3 -8
DZ 19.4 19.7 5.6 5.9; DZ 22.6 22.9 5.4 5.7; EC -4.5 1.5 -81.1 -76.7; EC -1.1 -0.6 -91.1 -89.5
EE 57.6 59.7 22.1 28.3; EG 22.2 31.8 25 35; EH 26 27.6 -14.6 -12.8; EH 23.5 23.8 -16.1 -15.8
ER 12.9 15.9 36.5 42.9; ES 35.1 43.9 -9.4 4.4; ES 27.5 29.4 -18.2 -13.3; ET 3.9 14.4 34.4 42.9
ET 6 7 45.1 46.2; FI 59.7 70.1 21 31.1; FJ -18.3 -16.3 177.3 179.5; FJ -18.4 -18.1 -179 -178.7
FJ -12.6 -12.4 176.9 177.2; FK -51.8 -51.5 -58 -57.7; FM 3.7 9.1 142.9 155.1; FM 5.1 7.1 157 163.2
FM 8 9.9 137.3 140.7; FM 0.9 1.2 154.7 155; FO 61.3 62.5 -7.5 -6.2; FR 41.2 51.2 -5.2 9.7
GA -3.6 2.2 8.6 14.4; GB 49.8 60.5 -7.8 1.9; GB 34.5 34.8 32.8 33.1; GD 11.9 12.6 -61.9 -61.3
GE 41.1 43.5 39.9 46.4; GF 3 5.8 -54.5 -51.7; GG 49.3 49.9 -2.8 -2.1; GH 4.7 11.2 -2.9 1.3
GI 36 36.3 -5.5 -5.2; GL 60 72.9 -56.3 -45.1; GL 77.3 77.6 -69.4 -69.1; GL 65.5 65.8 -37.8 -37.5
GM 13.1 13.9 -16.9 -13.7; GN 7.4 12.7 -14.5 -8.4; GP 15.7 16.6 -61.9 -60.9; GQ 0.9 3.9 8.4 11.5
GQ -1.6 -1.3 5.5 5.8; GR 34.7 41.9 19.3 29.7; GS -54.4 -54.1 -36.7 -36.4; GT 13.8 17.2 -92.3 -88.4
GU 13.1 13.7 144.5 145; GW 11.1 12.8 -16.3 -13.8; GY 3.2 8.3 -59.9 -57; HK 22.1 22.6 113.7 114.4
HN 13 16.6 -89.4 -83.1; HR 42.4 46.7 13.4 19.5; HT 17.9 20.1 -74.6 -71.6; HU 45.6 48.6 16.1 22.8
ID -11.1 6 95 141.1; IE 51.4 55.4 -10.4 -5.9; IL 29.4 33.4 34.2 36; IM 53.9 54.5 -4.9 -4.2
IN 7.9 35.1 68.7 97; IN 11.5 11.8 92.6 92.9; IQ 29.8 37.4 40.1 48.6; IR 25.1 39.8 44.2 62.1
IS 63.3 66.3 -24.1 -13.5; IT 35.4 47.2 6.5 18.6; JE 49 49.4 -2.3 -1.9; JM 17.6 18.6 -78.5 -76.1
JO 29.3 33.5 34.8 38.9; JP 24.2 45.6 122.9 145.7; JP 26.9 27.2 142.1 142.4; KE -4.8 4.4 33.8 41.1
KE 3.8 4.1 41.7 42; KG 39.4 43.1 69.2 78.7; KH 10.3 14.4 102.2 107.6; KI -2.8 3.5 172.8 177
KI 1.8 4.1 -159.5 -157.2; KM -12.5 -11.2 43.1 44.7; KN 17 17.6 -63 -62.4; KP 37.8 43.1 124.2 130.6
KR 33.1 38.5 126 129.7; KW 28.5 29.6 47.5 48.4; KY 19.1 19.8 -81.5 -80; KZ 40.5 55.1 46.7 85.9
LA 14 21.8 100.3 107.4; LB 33 34.7 35 36.5; LC 13.6 14.2 -61.2 -60.7; LI 46.9 47.4 9.4 9.7
LK 5.8 10 79.6 82; LR 4.2 8.6 -11.5 -7.6; LS -30.6 -28.6 27.1 29.2; LT 53.9 56.5 20.8 26.6
LU 49.3 50.3 5.6 6.7; LV 55.6 58 20.9 28.3; LY 24.8 33.1 9.4 25.2; LY 24 24.4 23.1 23.4
LY 24.8 25.1 10 10.3; MA 25 36 -13.1 -1.1; MA 22.4 22.8 -15.8 -14.2; MC 43.6 43.9 7.3 7.6
MD 45.3 48.6 26.9 30.1; ME 41.8 43.5 18.4 20.3; MF 17.9 18.3 -63.2 -62.9; MG -25.5 -12.2 43.5 50.4
MH 4.4 11.4 165.6 171.9; MH 11.2 11.5 162.2 162.5; MK 40.7 42.4 20.4 23.1; ML 10.4 20.4 -11.6 3.3
ML 22.5 22.8 -4.1 -3.8; MM 9.8 25.5 92.7 100.1; MN 42.7 51.7 89 118.7; MO 22.1 22.4 113.4 113.7
MP 14.8 15.4 145.5 145.9; MQ 14.3 15 -61.3 -60.7; MR 15 22.9 -16.1 -7.1; MR 20.8 21.1 -17.2 -16.9
MS 16.6 16.9 -62.4 -62; MT 35.7 36.2 14.1 14.7; MU -20.7 -19.8 57.2 57.9; MU -19.8 -19.5 63.3 63.6
MU -16.8 -16.5 59.5 59.8; MU -10.5 -10.2 56.5 56.8; MV -0.7 7 72.7 73.7; MW -17.1 -9.6 32.7 35.8
MX 14.4 32.9 -117.3 -86.6; MY 1.1 7 110.2 118.8; MY 1.3 6.6 99.5 104.3; MZ -16.4 -11.2 33.4 40.9
MZ -26.1 -23.7 31.8 35.5; MZ -20 -17.7 33.3 37; NA -28.7 -17.2 13.7 24.4; NC -22.8 -19.6 163.5 168
NE 11.7 18.9 0.6 13.3; NE 18.5 18.8 12.8 13.1; NF -29.2 -28.9 167.8 168.1; NG 4.2 13.9 2.6 14.6
NI 10.8 14.9 -87.6 -82.9; NL 50.6 53.6 3.2 7.3; NO 57.9 71.2 4.6 31.3; NP 26.3 30.2 80 88.2
NR -0.7 -0.4 166.8 167.1; NU -19.2 -18.9 -170.1 -169.8; NZ -46.7 -34.8 167.5 178.5
NZ -44.1 -43.8 -176.7 -176.4; OM 19.8 26.3 55.4 59.7; OM 16.9 18 52.5 54.2; PA 7.1 9.8 -83.1 -77.3
PE -18.2 -0.2 -81.5 -68.9; PF -18 -16.3 -151.9 -149; PF -23.5 -22.3 -151.5 -149.3
PF -10 -8.8 -140.2 -138.9; PF -23.3 -23 -135.1 -134.8; PF -18.6 -18.3 -136.6 -136.3
PG -10.8 -2.4 141.1 155.8; PG -2.2 -1.9 147.1 147.4; PH 4.5 20.9 116.9 126.7; PK 24 36.5 61.6 76.5
PL 49.1 55 14.1 24.2; PM 46.6 47.2 -56.5 -56; PN -25.2 -24.9 -130.3 -130; PR 17.8 18.7 -67.4 -65.2
PS 31.1 32.7 34.1 35.7; PT 36.9 42.2 -9.6 -6.1; PT 36.8 39.6 -31.3 -25; PT 32.5 33.2 -17.4 -16.2
PW 2.9 8.2 131 134.9; PY -27.5 -19.8 -60.9 -54.2; QA 24.6 26.3 50.6 51.8; RE -21.5 -20.7 55.1 55.9
RO 43.5 48.4 20.2 29.8; RS 42.1 46.2 18.8 22.9; RU 41.1 69.9 27.5 159.4; RU 50.5 62.6 156 166.4
RU 67.4 71.8 128.7 148; RU 65.6 70.2 83 88.5; RU 67.9 69.9 161.2 170.4; RU 64.3 66.3 -173.4 -169.7
RU 65.6 67.6 150.7 153.9; RU 62.9 64.9 177.4 179.5; RU 43.6 45.4 145.7 148
RU 65.8 68.7 111.3 112.6; RU 54.2 55.3 19.8 22.7; RU 64.1 64.4 100.1 100.4
RU 66.6 66.9 123.2 123.5; RU 59.2 59.5 143.1 143.4; RU 66.2 66.5 -179.3 -179
RU 73.4 73.7 80.4 80.7; RU 61.1 61.4 107.9 108.2; RU 71.8 72.1 113.9 114.2
RU 71.8 72.1 102.3 102.6; RU 55 55.3 165.8 166.1; RU 69.2 69.5 178.3 178.6; RW -2.7 -1.3 28.8 30.7
SA 16.4 31.8 35.5 50.4; SA 20.3 20.6 45.4 45.7; SA 22.4 22.7 53.9 54.2; SB -10.6 -8 159.4 162.1
SB -8.3 -6.6 156.2 157; SB -10.9 -10.6 165.6 165.9; SC -4.9 -4.2 55.3 56; SD 10.4 19.8 22.3 36.5
SD 18.3 21.2 36.2 37.9; SE 55.2 68 11 24.3; SG 1.1 1.6 103.6 104.1; SH -16.1 -15.8 -5.9 -5.5
SH -37.2 -36.9 -12.5 -12.2; SH -8.1 -7.8 -14.6 -14.3; SI 45.3 47 13.4 16.6; SJ 78.1 78.4 15.5 15.8
SJ 70.8 71.1 -8.9 -8.6; SK 47.6 49.6 16.8 22.3; SL 7.1 10.1 -13.4 -10.2; SM 43.8 44.1 12.3 12.6
SN 12.3 16.7 -17.6 -12; SO -1.4 12.1 41.7 51.2; SR 3.5 6.1 -57.1 -53.9; SS 3.7 10 24.3 33.7
ST 0 1.8 6.5 7.6; SV 13 14.5 -90.2 -87.7; SX 17.9 18.2 -63.3 -62.9; SY 32.2 37.3 35.6 42.3
SZ -27.5 -25.7 30.9 32.1; TC 21.3 21.6 -71.7 -71; TD 8.1 18.1 14 23; TD 21.2 22 16.9 17.6
TF -49.5 -49.2 70.1 70.4; TG 6 11 0.1 1.7; TH 5.6 20.6 97.8 105.6; TJ 36.6 41.1 67.5 74.1
TK -9.5 -8.4 -172.7 -171.1; TL -9.5 -8.3 124.2 127.1; TM 35.1 42.5 52.8 66.2
TN 32.2 37.4 7.7 11.4; TO -21.5 -18.5 -175.5 -173.8; TO -16.1 -15.8 -173.9 -173.6
TR 35.8 42.2 25.8 44.8; TT 10 11.3 -61.8 -60.6; TV -8.7 -6 176.2 179.4; TW 21.9 26.3 118.2 122
TZ -11.5 -1 29.5 40.5; UA 44.2 52.3 22.1 40.3; UG -1.4 3.8 29.5 35.1; US 24.4 49.2 -124.8 -66.8
US 57.5 68.5 -171.9 -142.8; US 55 59.7 -139.9 -131.4; US 18.9 22.4 -159.9 -154.8
US 53.7 55.5 -166.7 -160.4; US 70.5 71.4 -160.2 -156.6; US 70.1 70.4 -148.5 -148.2
UY -35.1 -30.1 -58.6 -53.2; UZ 37.1 43.9 58.7 73.1; VA 41.8 42.1 12.3 12.6; VC 12.7 13.4 -61.4 -61
VE 1.8 12.1 -72.7 -60.8; VG 18.3 18.6 -64.8 -64.5; VI 17.6 18.5 -65.1 -64.6
VN 8.5 23.4 102.3 109.5; VN 16.5 17 112.2 112.9; VU -19.7 -13.7 166.9 169.4
WF -14.5 -13.1 -178.3 -176; WS -14.2 -13.3 -172.8 -171.3; XK 41.9 43.3 20.1 21.7
YE 12.6 17.9 42.5 53.2; YE 12 12.8 52.1 54.2; YT -13.1 -12.5 44.9 45.4; ZA -34.8 -22.2 16.7 32.6
ZM -18 -8.3 22.5 33.3; ZW -22.4 -15.9 25.7 33
`;

// Where the cities of the place reader's table lie, by the first name it gives them, taken from
// GeoNames (the app's city table): the city itself first, then the towns of 10,000 people or
// more that bear one of its names, which a posting may mean as well (latitude and longitude in
// degrees, two decimals).
export const CITY_POINTS = `
Berlin: DE 52.52 13.41, SV 13.5 -88.53
Hamburg: DE 53.55 9.99
Munich: DE 48.14 11.58
Cologne: DE 50.93 6.95
Stuttgart: DE 48.78 9.18
Düsseldorf: DE 51.22 6.78
Leipzig: DE 51.34 12.37
Dortmund: DE 51.51 7.47
Essen: DE 51.46 7.01, BE 51.47 4.47
Frankfurt am Main: DE 50.12 8.68
Frankfurt (Oder): DE 52.35 14.55
Bremen: DE 53.08 8.81
Dresden: DE 51.05 13.74
Hanover: DE 52.37 9.73, US 39.19 -76.72, US 39.8 -76.98, US 42.11 -70.81, US 40.8 -74.37
Nuremberg: DE 49.45 11.08
Duisburg: DE 51.43 6.77
Bochum: DE 51.48 7.22, ZA -23.29 29.14
Wuppertal: DE 51.26 7.15
Bielefeld: DE 52.03 8.53
Bonn: DE 50.73 7.1
Münster: DE 51.96 7.63, DE 52.99 10.09, DE 49.92 8.87, US 41.56 -87.51
Mannheim: DE 49.49 8.47
Karlsruhe: DE 49.01 8.4
Augsburg: DE 48.37 10.9
Wiesbaden: DE 50.08 8.25
Mönchengladbach: DE 51.19 6.44
Gelsenkirchen: DE 51.51 7.1
Aachen: DE 50.78 6.08
Brunswick: DE 52.27 10.53, AU -37.77 144.97, US 31.15 -81.49, US 43.91 -69.97, US 41.24 -81.84
Kiel: DE 54.32 10.13
Chemnitz: DE 50.84 12.93
Halle (Saale): DE 51.48 11.98
Magdeburg: DE 52.13 11.63
Freiburg im Breisgau: DE 48 7.85
Krefeld: DE 51.34 6.55
Mainz: DE 49.98 8.28
Lübeck: DE 53.87 10.69
Erfurt: DE 50.98 11.03
Oberhausen: DE 51.48 6.86
Rostock: DE 54.09 12.14
Kassel: DE 51.32 9.5
Potsdam: DE 52.4 13.07
Saarbrücken: DE 49.23 7.01
Heidelberg: DE 49.41 8.69, ZA -26.5 28.36
Darmstadt: DE 49.87 8.65
Regensburg: DE 49.02 12.1
Würzburg: DE 49.79 9.95
Ingolstadt: DE 48.77 11.42
Ulm: DE 48.4 9.99
Wolfsburg: DE 52.42 10.78
Göttingen: DE 51.53 9.93
Jena: DE 50.93 11.59
Ludwigshafen am Rhein: DE 49.48 8.45
Heilbronn: DE 49.14 9.22
Offenbach am Main: DE 50.1 8.77
Oldenburg: DE 53.14 8.21
Osnabrück: DE 52.27 8.05
Paderborn: DE 51.72 8.75
Leverkusen: DE 51.03 6.98
Erlangen: DE 49.59 11.01
Koblenz: DE 50.35 7.58
Trier: DE 49.76 6.64
Vienna: AT 48.21 16.37, US 38.9 -77.27, US 39.33 -81.55
Graz: AT 47.07 15.45
Linz: AT 48.31 14.29
Salzburg: AT 47.8 13.04
Innsbruck: AT 47.26 11.39
Klagenfurt am Wörthersee: AT 46.62 14.31
Villach: AT 46.61 13.86
Sankt Pölten: AT 48.2 15.63
Zurich: CH 47.37 8.55
Geneva: CH 46.2 6.15, US 41.89 -88.31, US 42.87 -76.98
Basel: CH 47.56 7.57
Lausanne: CH 46.52 6.63
Bern: CH 46.95 7.45
Winterthur: CH 47.51 8.72
Lucerne: CH 47.05 8.31
St. Gallen: CH 47.42 9.37
Lugano: CH 46.01 8.96
Zug: CH 47.17 8.52
Amsterdam: NL 52.37 4.89, US 42.94 -74.19
Rotterdam: NL 51.92 4.48, US 42.79 -73.97
The Hague: NL 52.08 4.3
Utrecht: NL 52.09 5.12
Eindhoven: NL 51.44 5.48
Groningen: NL 53.22 6.57
Tilburg: NL 51.56 5.09
Almere: NL 52.37 5.21
Breda: NL 51.59 4.78
Nijmegen: NL 51.84 5.85
Leiden: NL 52.16 4.49
Delft: NL 52.01 4.36
Haarlem: NL 52.38 4.64
Arnhem: NL 51.98 5.91
Maastricht: NL 50.85 5.69
Enschede: NL 52.22 6.9
Brussels: BE 50.85 4.35
Antwerp: BE 51.22 4.4
Ghent: BE 51.05 3.72
Charleroi: BE 50.41 4.44
Liège: BE 50.63 5.57
Bruges: BE 51.21 3.22, FR 44.88 -0.61
Leuven: BE 50.88 4.7
Namur: BE 50.47 4.87
Mechelen: BE 51.03 4.48
Waterloo: BE 50.71 4.4, CA 43.47 -80.52, SL 8.34 -13.07, US 38.34 -90.15, US 42.49 -92.34
Waterloo: GB 53.47 -3.03
Luxembourg: LU 49.61 6.13
Paris: FR 48.85 2.35, CA 43.2 -80.38, US 36.3 -88.33, US 33.66 -95.56
Marseille: FR 43.3 5.38
Lyon: FR 45.75 4.85, US 41.81 -87.82
Toulouse: FR 43.6 1.44
Nice: FR 43.7 7.27
Nantes: FR 47.22 -1.55
Strasbourg: FR 48.58 7.75
Montpellier: FR 43.61 3.88
Bordeaux: FR 44.84 -0.58
Lille: FR 50.63 3.06, BE 51.24 4.82
Rennes: FR 48.11 -1.67
Reims: FR 49.27 4.03
Grenoble: FR 45.18 5.71
Toulon: FR 43.12 5.93
Dijon: FR 47.32 5.02
Angers: FR 47.47 -0.55
Nîmes: FR 43.84 4.36
Clermont-Ferrand: FR 45.78 3.09
Aix-en-Provence: FR 43.53 5.45
Le Mans: FR 48 0.2
Brest: FR 48.39 -4.49, BY 52.1 23.69
Tours: FR 47.39 0.7
Amiens: FR 49.9 2.3
Limoges: FR 45.83 1.25
Metz: FR 49.12 6.17
Nancy: FR 48.68 6.18
Rouen: FR 49.44 1.1
Caen: FR 49.19 -0.36
Orléans: FR 47.9 1.9, BR -28.36 -49.29
London: GB 51.51 -0.13, CA 42.98 -81.23, US 39.89 -83.45
Birmingham: GB 52.48 -1.9, US 33.52 -86.8, US 42.55 -83.21
Manchester: GB 53.48 -2.24, US 38.6 -90.51, US 35.48 -86.09, US 41.78 -72.52, US 43 -71.45
Glasgow: GB 55.87 -4.26, US 39.6 -75.75, US 37 -85.91
Edinburgh: GB 55.95 -3.2
Liverpool: GB 53.41 -2.98, AU -33.92 150.93
Leeds: GB 53.8 -1.55, US 33.55 -86.54
Sheffield: GB 53.38 -1.47
Bristol: GB 51.46 -2.6, US 36.6 -82.19, US 41.68 -71.27, US 41.67 -72.95
Newcastle upon Tyne: GB 54.97 -1.61, AU -32.93 151.78, US 47.54 -122.16, ZA -27.76 29.93
Nottingham: GB 52.95 -1.15
Leicester: GB 52.64 -1.13, US 42.25 -71.91
Cardiff: GB 51.48 -3.18
Belfast: GB 54.6 -5.93, ZA -25.69 30.04
Southampton: GB 50.9 -1.4
Brighton: GB 50.83 -0.14, AU -37.91 145, US 43.15 -77.55, US 39.99 -104.82
Cambridge: GB 52.2 0.12, CA 43.36 -80.31, NZ -37.88 175.44, US 38.56 -76.08, US 42.38 -71.11
Cambridge: US 40.03 -81.59
Oxford: GB 51.75 -1.26, US 33.61 -85.83, US 34.37 -89.52, US 39.51 -84.75, US 41.43 -73.12
Reading: GB 51.46 -0.97, US 39.22 -84.44, US 42.53 -71.1, US 40.34 -75.93
Coventry: GB 52.41 -1.51, US 41.7 -71.68
Aberdeen: GB 57.14 -2.1, HK 22.25 114.15, US 39.51 -76.16, US 45.46 -98.49, US 46.98 -123.82
York: GB 53.96 -1.08, US 39.96 -76.73
Milton Keynes: GB 52.04 -0.76
Norwich: GB 52.63 1.3, US 41.52 -72.08
Exeter: GB 50.72 -3.53, US 36.3 -119.14
Plymouth: GB 50.37 -4.14, US 41.67 -73.05, US 41.34 -86.31, US 45.01 -93.46
Portsmouth: GB 50.8 -1.09, US 38.73 -83, US 36.84 -76.3, US 43.08 -70.76, US 41.6 -71.25
Swansea: GB 51.62 -3.94, US 38.53 -89.99, US 41.75 -71.19
Dundee: GB 56.47 -2.97, ZA -28.17 30.23
Derby: GB 52.92 -1.48, US 37.55 -97.27, US 41.32 -73.09
Bradford: GB 53.79 -1.75
Hull: GB 53.74 -0.34, US 42.3 -70.91
Perth: GB 56.4 -3.43, AU -31.95 115.86
Durham: GB 54.78 -1.58, US 35.99 -78.9, US 43.13 -70.93
Richmond: GB 51.46 -0.31, AU -37.82 145, CA 49.17 -123.14, NZ -41.33 173.18, US 39.83 -84.89
Richmond: US 37.75 -84.29, US 29.58 -95.76, US 37.55 -77.46, US 37.94 -122.35, ZA -29.87 30.27
Lancaster: GB 54.05 -2.8, US 39.71 -82.6, US 32.59 -96.76, US 42.9 -78.67, US 40.04 -76.31
Lancaster: US 34.7 -118.14
Worcester: GB 52.19 -2.22, US 42.26 -71.8, ZA -33.65 19.45
Windsor: GB 51.48 -0.6, CA 42.3 -83.02, US 41.85 -72.64, US 38.55 -122.82, US 40.48 -104.9
Dublin: IE 53.33 -6.25, US 32.54 -82.9, US 40.1 -83.11, US 37.7 -121.94
Cork: IE 51.9 -8.47
Galway: IE 53.27 -9.05
Limerick: IE 52.66 -8.62, US 40.23 -75.52
Madrid: ES 40.42 -3.7, CO 4.73 -74.26
Barcelona: ES 41.39 2.16, VE 10.14 -64.69
Valencia: ES 39.47 -0.38, CO 8.26 -76.15, US 34.44 -118.61, VE 10.16 -68.01
Seville: ES 37.38 -5.97, CO 4.26 -75.93
Zaragoza: ES 41.66 -0.88, CO 7.49 -74.87, GT 14.65 -90.89, MX 19.77 -97.56, MX 28.49 -100.92
Zaragoza: SV 13.59 -89.29
Málaga: ES 36.72 -4.42, CO 6.7 -72.73
Bilbao: ES 43.26 -2.93
Palma: ES 39.57 2.65
Las Palmas: ES 28.1 -15.41, MX 22.94 -109.94
Alicante: ES 38.35 -0.48
Córdoba: ES 37.89 -4.77, AR -31.41 -64.18, MX 18.88 -96.93
Valladolid: ES 41.66 -4.72, MX 20.69 -88.2
Vigo: ES 42.23 -8.72
Murcia: ES 37.99 -1.13, PH 10.61 123.04
Granada: ES 37.19 -3.61, CO 3.55 -73.71, NI 11.93 -85.96
A Coruña: ES 43.37 -8.4
San Sebastián: ES 43.31 -1.97, GT 14.56 -91.65, PR 18.34 -66.99
Santander: ES 43.46 -3.8
Pamplona: ES 42.82 -1.64, CO 7.38 -72.65, PH 9.47 123.12
Toledo: ES 39.86 -4.02, BR -24.71 -53.74, PH 10.38 123.64, US 41.66 -83.56
León: ES 42.6 -5.57, NI 12.44 -86.88, MX 21.13 -101.67
Mérida: ES 38.92 -6.34, MX 20.98 -89.62, VE 8.59 -71.16
Guadalajara: ES 40.63 -3.16, MX 20.67 -103.39
Lisbon: PT 38.72 -9.13
Porto: PT 41.15 -8.61
Braga: PT 41.55 -8.42
Coimbra: PT 40.21 -8.42
Faro: PT 37.02 -7.93
Aveiro: PT 40.64 -8.65
Rome: IT 41.89 12.51, US 34.26 -85.16, US 43.21 -75.46, US 26.41 -99.02
Milan: IT 45.46 9.19
Naples: IT 40.85 14.27, US 26.14 -81.8
Turin: IT 45.07 7.69
Palermo: IT 38.12 13.36
Genoa: IT 44.4 8.94
Bologna: IT 44.49 11.34
Florence: IT 43.78 11.25, US 34.8 -87.68, US 39 -84.63, US 34.2 -79.76, US 33.03 -111.39
Bari: IT 41.12 16.87, IN 26.65 77.62
Catania: IT 37.49 15.07
Venice: IT 45.44 12.33, US 27.1 -82.45, US 33.99 -118.46
Verona: IT 45.43 10.98, US 40.83 -74.24, US 42.99 -89.53
Padua: IT 45.41 11.89, CO 5.13 -75.14
Trieste: IT 45.65 13.78
Brescia: IT 45.54 10.21
Parma: IT 44.8 10.33, US 41.4 -81.72
Modena: IT 44.65 10.93
Bergamo: IT 45.7 9.67
Pisa: IT 43.71 10.4
Trento: IT 46.07 11.12, PH 8.05 126.06
Bolzano: IT 46.49 11.34
Warsaw: PL 52.23 21.01, US 41.24 -85.85
Krakow: PL 50.06 19.94
Wrocław: PL 51.1 17.03
Łódź: PL 51.77 19.47
Poznań: PL 52.41 16.93
Gdańsk: PL 54.35 18.65
Szczecin: PL 53.43 14.55
Katowice: PL 50.26 19.03
Lublin: PL 51.25 22.57
Gdynia: PL 54.52 18.53
Bydgoszcz: PL 53.12 18.01
Prague: CZ 50.09 14.42
Brno: CZ 49.2 16.61
Ostrava: CZ 49.83 18.28
Plzeň: CZ 49.75 13.38
Copenhagen: DK 55.68 12.57
Aarhus: DK 56.16 10.21
Odense: DK 55.4 10.39
Aalborg: DK 57.05 9.92
Stockholm: SE 59.33 18.07
Gothenburg: SE 57.71 11.97
Malmö: SE 55.61 13
Uppsala: SE 59.86 17.64
Linköping: SE 58.41 15.62
Oslo: NO 59.91 10.75
Bergen: NO 60.39 5.32, DE 52.81 9.96, NL 52.67 4.7
Trondheim: NO 63.43 10.4
Stavanger: NO 58.97 5.73
Helsinki: FI 60.17 24.94
Espoo: FI 60.21 24.65
Tampere: FI 61.5 23.79
Oulu: FI 65.01 25.47
Reykjavík: IS 64.14 -21.9
Tallinn: EE 59.44 24.75
Tartu: EE 58.38 26.73
Riga: LV 56.95 24.11
Vilnius: LT 54.69 25.28
Kaunas: LT 54.9 23.91
Budapest: HU 47.5 19.04
Debrecen: HU 47.53 21.62
Bucharest: RO 44.43 26.11
Cluj-Napoca: RO 46.77 23.6
Iași: RO 47.17 27.6
Timișoara: RO 45.75 21.23
Sofia: BG 42.7 23.32
Plovdiv: BG 42.15 24.75
Athens: GR 37.98 23.73, US 33.96 -83.38, US 39.33 -82.1, US 35.44 -84.59, US 32.2 -95.86
Athens: US 34.8 -86.97
Thessaloniki: GR 40.64 22.93
Belgrade: RS 44.8 20.47
Novi Sad: RS 45.25 19.84
Zagreb: HR 45.81 15.98
Split: HR 43.51 16.44
Ljubljana: SI 46.05 14.51
Bratislava: SK 48.15 17.11
Košice: SK 48.71 21.26
Kyiv: UA 50.45 30.52
Lviv: UA 49.84 24.02
Kharkiv: UA 49.98 36.25
Odesa: UA 46.49 30.74, US 31.85 -102.37
Dnipro: UA 48.47 35.04
Moscow: RU 55.75 37.62, US 46.73 -117
Saint Petersburg: RU 59.94 30.31, US 27.77 -82.68
Minsk: BY 53.9 27.57
Valletta: MT 35.9 14.51
Nicosia: CY 35.18 33.36, IT 37.75 14.39
Limassol: CY 34.68 33.04
Istanbul: TR 41.01 28.95
Ankara: TR 39.92 32.85
Izmir: TR 38.41 27.14
Tel Aviv: IL 32.08 34.78
Jerusalem: IL 31.77 35.22
Haifa: IL 32.82 34.99
Dubai: AE 25.08 55.31
Abu Dhabi: AE 24.45 54.4
Riyadh: SA 24.69 46.72
Jeddah: SA 21.49 39.19
Doha: QA 25.29 51.53
Cairo: EG 30.06 31.25
Alexandria: EG 31.2 29.92, RO 43.98 25.33, US 31.31 -92.45, US 38.8 -77.05, US 45.89 -95.38
Johannesburg: ZA -26.2 28.04
Cape Town: ZA -33.93 18.42
Pretoria: ZA -25.74 28.19
Durban: ZA -29.86 31.03
Lagos: NG 6.45 3.39, PT 37.1 -8.67
Abuja: NG 9.06 7.5
Nairobi: KE -1.28 36.82
Casablanca: MA 33.59 -7.61
Rabat: MA 34.01 -6.83, MT 35.88 14.4
Accra: GH 5.56 -0.2
New York: US 40.71 -74.01, US 39.18 -96.57, US 39.23 -76.6, US 41.44 -81.74
Los Angeles: US 34.05 -118.24, CL -37.47 -72.35
San Francisco: US 37.77 -122.42, AR -31.43 -62.08, CR 9.99 -84.13, PH 15.36 120.84, PH 8.54 125.95
San Francisco: SV 13.7 -88.1
Chicago: US 41.85 -87.65
Houston: US 29.76 -95.36
Phoenix: US 33.45 -112.07
Philadelphia: US 39.95 -75.16
San Antonio: US 29.42 -98.49, CL -33.59 -71.61, CR 9.98 -84.19, PE -17.22 -70.93, PH 15.31 120.86
San Antonio: PH 14.95 120.09, PY -25.42 -57.55, VE 10.12 -63.73
San Diego: US 32.72 -117.16, CO 10.34 -73.18, CR 9.9 -84
Dallas: US 32.78 -96.81, US 33.92 -84.84, US 44.92 -123.32
San Jose: US 37.34 -121.89, CR 10.95 -85.14, CR 9.93 -84.08, PH 13.35 123.55, PH 12.35 121.07
Austin: US 30.27 -97.74, US 43.67 -92.97
Jacksonville: US 30.33 -81.66, US 33.81 -85.76, US 34.87 -92.11, US 39.73 -90.23, US 34.75 -77.43
Jacksonville: US 31.96 -95.27
Fort Worth: US 32.73 -97.32
Columbus: US 39.96 -83, US 32.46 -84.99, US 39.2 -85.92, US 33.5 -88.43, US 41.43 -97.37
Charlotte: US 35.23 -80.84
Indianapolis: US 39.77 -86.16
Seattle: US 47.61 -122.33
Denver: US 39.74 -104.98
Boston: US 42.36 -71.06, GB 52.98 -0.03
Nashville: US 36.17 -86.78
Detroit: US 42.33 -83.05
Portland: US 45.52 -122.68, GB 50.57 -2.44, US 36.58 -86.52, US 27.88 -97.32, US 43.66 -70.26
Las Vegas: US 36.17 -115.14, US 35.59 -105.22, VE 9.54 -68.63
Memphis: US 35.15 -90.05
Louisville: US 38.25 -85.76, US 39.98 -105.13
Baltimore: US 39.29 -76.61
Milwaukee: US 43.04 -87.91
Albuquerque: US 35.08 -106.65
Tucson: US 32.22 -110.93
Sacramento: US 38.58 -121.49, BR -19.87 -47.44
Atlanta: US 33.75 -84.39
Kansas City: US 39.1 -94.58
Miami: US 25.77 -80.19, US 36.87 -94.88
Raleigh: US 35.77 -78.64
Omaha: US 41.26 -95.94
Minneapolis: US 44.98 -93.26
Tampa: US 27.95 -82.46
New Orleans: US 29.95 -90.08
Cleveland: US 41.5 -81.7, AU -27.53 153.27, US 33.74 -90.72, US 35.16 -84.88
Pittsburgh: US 40.44 -80
Cincinnati: US 39.13 -84.51
St. Louis: US 38.63 -90.2, FR 47.59 7.56, RE -21.29 55.41, SN 16.02 -16.49
Orlando: US 28.54 -81.38
Salt Lake City: US 40.76 -111.89
Oklahoma City: US 35.47 -97.52
Oakland: US 37.8 -122.27, US 41.01 -74.26
Palo Alto: US 37.44 -122.14
Mountain View: US 37.39 -122.08
Sunnyvale: US 37.37 -122.04
Menlo Park: US 37.45 -122.18
Redmond: US 47.67 -122.12, US 44.27 -121.17
Irvine: US 33.67 -117.82, GB 55.62 -4.66
Boulder: US 40.01 -105.27
Ann Arbor: US 42.28 -83.74
Arlington: US 32.74 -97.11, US 35.3 -89.66, US 38.88 -77.1, US 42.42 -71.16, US 48.2 -122.13
Hartford: US 41.76 -72.69, US 43.32 -88.38
Jersey City: US 40.73 -74.08
Newark: US 40.74 -74.17, US 39.68 -75.75, US 40.06 -82.4, US 37.53 -122.04
Stamford: US 41.05 -73.54, GB 52.65 -0.48
Vancouver: US 45.64 -122.66, CA 49.25 -123.12
Toronto: CA 43.7 -79.42
Montreal: CA 45.51 -73.59
Calgary: CA 51.05 -114.09
Edmonton: CA 53.55 -113.47, AU -17.02 145.74, GB 51.63 -0.06
Ottawa: CA 45.41 -75.7, US 38.62 -95.27, US 41.35 -88.84
Winnipeg: CA 49.88 -97.15
Quebec City: CA 46.81 -71.21
Hamilton: CA 43.25 -79.85, GB 55.77 -4.03, NZ -37.78 175.28, US 39.4 -84.56
Kitchener: CA 43.43 -80.51
Halifax: CA 44.64 -63.58, GB 53.72 -1.85
Kingston: CA 44.23 -76.48, AU -42.98 147.3, AU -27.67 153.12, JM 18 -76.79, US 41.99 -70.72
Kingston: US 41.93 -74, US 41.26 -75.9
Mississauga: CA 43.58 -79.66
Burnaby: CA 49.27 -122.95
Sydney: AU -33.87 151.21, CA 46.14 -60.18
Melbourne: AU -37.81 144.96, US 28.08 -80.61
Brisbane: AU -27.47 153.03
Adelaide: AU -34.93 138.6, ZA -32.71 26.3
Canberra: AU -35.28 149.13
Gold Coast: AU -28 153.43
Newcastle: AU -32.93 151.78, US 47.54 -122.16, ZA -27.76 29.93
Hobart: AU -42.88 147.33, US 41.53 -87.26
Darwin: AU -12.46 130.84
Auckland: NZ -36.85 174.76
Wellington: NZ -41.29 174.78, GB 52.7 -2.52, IN 11.37 76.78, US 26.66 -80.24, ZA -33.64 19.01
Christchurch: NZ -43.53 172.63, GB 50.74 -1.78
Mumbai: IN 19.07 72.88
Delhi: IN 28.65 77.23, US 37.43 -120.78
Bengaluru: IN 12.97 77.59
Hyderabad: IN 17.38 78.46, PK 25.39 68.37
Chennai: IN 13.09 80.28
Kolkata: IN 22.56 88.36
Pune: IN 18.52 73.86
Ahmedabad: IN 23.03 72.59
Gurugram: IN 28.46 77.03
Noida: IN 28.58 77.33
Jaipur: IN 26.92 75.79
Kochi: IN 9.94 76.26, JP 33.55 133.53
Chandigarh: IN 30.74 76.79
Coimbatore: IN 11.01 76.97
Indore: IN 22.72 75.83
Thiruvananthapuram: IN 8.49 76.95
Lucknow: IN 26.84 80.92
Nagpur: IN 21.15 79.08
Mysuru: IN 12.3 76.64
Visakhapatnam: IN 17.68 83.2
Bhubaneswar: IN 20.27 85.83
Vadodara: IN 22.3 73.21
Karachi: PK 24.86 67.01
Lahore: PK 31.56 74.35
Islamabad: PK 33.72 73.04
Tokyo: JP 35.69 139.69
Osaka: JP 34.69 135.5
Kyoto: JP 35.02 135.75
Yokohama: JP 35.43 139.65
Seoul: KR 37.57 126.98
Busan: KR 35.1 129.03
Beijing: CN 39.91 116.4
Shanghai: CN 31.22 121.46
Shenzhen: CN 22.55 114.07
Guangzhou: CN 23.12 113.25
Hangzhou: CN 30.29 120.16
Hong Kong: HK 22.28 114.17
Taipei: TW 25.05 121.53
Singapore: SG 1.29 103.85
Kuala Lumpur: MY 3.14 101.69
Penang: MY 5.41 100.34
Bangkok: TH 13.75 100.5
Ho Chi Minh City: VN 10.82 106.63
Hanoi: VN 21.02 105.84
Manila: PH 14.6 120.98
Cebu: PH 10.32 123.89
Jakarta: ID -6.21 106.85
Bandung: ID -6.92 107.61
São Paulo: BR -23.55 -46.64
Rio de Janeiro: BR -22.91 -43.18
Brasília: BR -15.78 -47.93
Belo Horizonte: BR -19.92 -43.94
Curitiba: BR -25.43 -49.27
Porto Alegre: BR -30.03 -51.23
Recife: BR -8.05 -34.88
Florianópolis: BR -27.6 -48.55
Salvador: BR -12.98 -38.49
Fortaleza: BR -3.72 -38.54
Campinas: BR -22.91 -47.06, BR -27.59 -48.61
Buenos Aires: AR -34.61 -58.38, CR 9.17 -83.33
Rosario: AR -32.95 -60.64, UY -34.32 -57.35
Mendoza: AR -32.89 -68.83
Santiago: CL -33.46 -70.65, BR -29.19 -54.87, MX 25.43 -100.15, PE -14.18 -75.71, PE -13.53 -71.98
Santiago: PH 16.69 121.55
Valparaíso: CL -33.04 -71.63, BR -21.23 -50.87, MX 22.77 -103.57, US 41.47 -87.06
Bogotá: CO 4.61 -74.08
Medellín: CO 6.25 -75.56, PH 11.13 123.96
Cali: CO 3.44 -76.52
Barranquilla: CO 10.97 -74.78
Lima: PE -12.04 -77.03, PY -23.88 -56.48, US 40.74 -84.11
Montevideo: UY -34.9 -56.19
Caracas: VE 10.49 -66.88
San José: CR 9.93 -84.08, CR 10.95 -85.14, PH 13.35 123.55, PH 12.35 121.07, US 37.34 -121.89
Mexico City: MX 19.43 -99.13
Monterrey: MX 25.68 -100.32, CO 4.88 -72.9
Puebla: MX 19.04 -98.2, MX 32.57 -115.35
Tijuana: MX 32.5 -117
Querétaro: MX 15.84 -92.76
`;
