#include "KorvaniKit/Foundation/Sentences.h"

namespace korvani::sentences {

std::string ended(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  std::string out(text);
  if (out.empty()) return out;
  const char last = out.back();
  if (last == '.' || last == '?' || last == '!' || out.ends_with("\u2026")) return out;
  out += '.';
  return out;
}

std::string joined(std::string_view first, std::string_view next) {
  std::string out = ended(first);
  if (out.empty()) return std::string(next);
  out += ' ';
  out += next;
  return out;
}

}  // namespace korvani::sentences
