#include "platform/alert.h"

namespace platform {
namespace {

constexpr char kEllipsis[] = "\xE2\x80\xA6";

bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The byte length of the UTF-8 character that starts at text[at].
size_t CharacterLength(const std::string& text, size_t at) {
  size_t end = at + 1;
  while (end < text.size() && IsContinuationByte(text[end])) ++end;
  return end - at;
}

// Appends the word to lines, starting a new line where it would not fit, and breaking the word
// itself between characters when it alone is wider than the width.
void PlaceWord(const std::string& word, double width,
               const std::function<double(const std::string&)>& measure,
               std::vector<std::string>* lines, bool* line_open) {
  std::string& current = lines->back();
  if (*line_open) {
    std::string joined = current + " " + word;
    if (measure(joined) <= width) {
      current = joined;
      return;
    }
    lines->emplace_back();
  }
  *line_open = true;
  std::string rest = word;
  while (!rest.empty() && measure(rest) > width) {
    // The longest head of the word that fits, at least one character.
    size_t cut = CharacterLength(rest, 0);
    while (cut < rest.size()) {
      size_t next = cut + CharacterLength(rest, cut);
      if (measure(rest.substr(0, next)) > width) break;
      cut = next;
    }
    lines->back() = rest.substr(0, cut);
    lines->emplace_back();
    rest = rest.substr(cut);
  }
  lines->back() = rest;
}

}  // namespace

std::vector<std::string> WrapText(const std::string& text, double width,
                                  const std::function<double(const std::string&)>& measure,
                                  size_t max_lines) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string paragraph = text.substr(start, end - start);
    lines.emplace_back();
    bool line_open = false;
    size_t at = 0;
    while (at < paragraph.size()) {
      size_t space = paragraph.find(' ', at);
      if (space == std::string::npos) space = paragraph.size();
      if (space > at)
        PlaceWord(paragraph.substr(at, space - at), width, measure, &lines, &line_open);
      at = space + 1;
    }
    start = end + 1;
  }
  while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  if (max_lines == 0) return {};
  if (lines.size() > max_lines) {
    lines.resize(max_lines);
    std::string& last = lines.back();
    while (!last.empty() && measure(last + kEllipsis) > width) {
      size_t cut = last.size() - 1;
      while (cut > 0 && IsContinuationByte(last[cut])) --cut;
      last.erase(cut);
    }
    last += kEllipsis;
  }
  return lines;
}

}  // namespace platform
