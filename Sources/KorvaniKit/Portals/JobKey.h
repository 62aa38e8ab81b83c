#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The identity key of a posting: a slug of the company, "_", a slug of the title.
// The same posting found again through any search or portal gives the same key, so the
// key is what makes a posting unique in the store. Where a slug loses information
// (non-Latin names, over-long texts, empty texts) a job number from the URL or a short
// SHA-1 prefix keeps different postings apart.
namespace korvani::JobKey {

// Most characters of the company / title slug kept before a hash is added.
inline constexpr std::size_t companyMax = 40;
inline constexpr std::size_t titleMax = 60;
// Hexadecimal digits of a hash suffix.
inline constexpr std::size_t hashLength = 6;

// The key of a posting; absent values are passed as empty texts.
std::string make(std::string_view company, std::string_view title, std::string_view url);

// Whether `make` spells out symbols of this title ("C++" as "c-plus-plus", "C#" as
// "c-sharp", ".NET" as "dot-net"). Keys made before it did so dropped them: a stored posting
// with such a title may be stored under that older key.
bool spellsSymbols(std::string_view title);

// Lower-case ASCII slug: accents folded away, letters without an ASCII form dropped,
// runs of anything else turned into one "-", never a "-" at either end.
std::string slugify(std::string_view text);

// Whether the text holds letters outside the Latin blocks, which the slug drops without a trace.
bool lostLetters(std::string_view text);

// The first `hashLength` lower-case hex digits of the SHA-1 digest of the UTF-8 bytes.
std::string sha1Prefix(std::string_view text);

// The slug cut to `limit` characters with "-" and a hash of the whole slug appended
// when it was longer; unchanged otherwise.
std::string cap(std::string_view slug, std::size_t limit);

// The first run of at least six number characters in the text.
std::optional<std::string> jobID(std::string_view text);

// Whether the text has the shape of a key: two non-empty parts around one "_", each made of
// lower-case letters, numbers and "-", each starting with a letter or a number.
bool isCanonical(std::string_view key);

}  // namespace korvani::JobKey
