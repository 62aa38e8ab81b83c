#pragma once

#include <string>

#include "KorvaniKit/Places/Gazetteer.h"
#include "KorvaniKit/Portals/SearchPlace.h"

namespace korvani {

// The text a portal tool gets as --location for a search place. Tools keep a remote posting
// only when its required countries or regions hold the place's country, so the place must
// say its country: "Berlin, Germany".
namespace PortalLocation {

// Whether a bare place name needs the city table to name its country: a name with a comma
// already carries it (the place picker saves "Munich, Bavaria, Germany"), and "Remote" is
// no place at all.
bool needsCountry(const SearchPlace& place);

// The place's name, followed by ", " and its country when the name is a bare city name the
// table knows: the city at the place's coordinates, or without coordinates the biggest city
// of exactly that name. A name that is itself a country, or that the table does not know,
// goes unchanged, and the tool treats its country as unknown.
std::string argument(const SearchPlace& place, const Gazetteer* cities);

}  // namespace PortalLocation
}  // namespace korvani
