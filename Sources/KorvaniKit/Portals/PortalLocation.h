#pragma once

#include <string>

#include "KorvaniKit/Places/Gazetteer.h"
#include "KorvaniKit/Portals/SearchPlace.h"

namespace korvani {

// The text a portal tool gets as --location for a search place. Tools keep a remote posting
// only when its required countries or regions hold the place's country, so the place must
// say its country: "Berlin, Germany".
namespace PortalLocation {

// Whether a place name needs the city table to name its country: a name that ends in a
// country already carries it (the place picker saves "Munich, Bavaria, Germany"), and
// "Remote" is no place at all. A bare city, or one with a region or a code after it
// ("Portland, OR", "Munich, Bavaria", "Berlin, DE"), needs it.
bool needsCountry(const SearchPlace& place);

// The place's name, followed by ", " and its country when the table knows the city: the city
// at the place's coordinates, or without coordinates the city the name clearly means
// (Gazetteer::meant; the region or code after a comma narrows it). A name that is itself a
// country, one that ends in its city's country, one the table does not know, one that cities
// of several countries share with none of them clearly the one meant ("Valencia"), and one
// typed alone that may as well name a region, a county or a country elsewhere ("England",
// "Texas", "Kent") go unchanged, and the tool reads the name as it can or treats the country
// as unknown: it never gets a country the user did not choose.
std::string argument(const SearchPlace& place, const Gazetteer* cities);

}  // namespace PortalLocation
}  // namespace korvani
