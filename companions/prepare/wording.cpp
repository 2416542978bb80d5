/*
 * Builds the wording shared by notes, errors and comment lines: quoting on one line, counted
 * nouns, lists capped at LIST_MAX and joined items.
 */
#include "companions/prepare/wording.h"

#include "companions/common/names.h"

namespace companion {
namespace preparing {

std::string quoted(const std::string& text) { return "'" + OneLine(text) + "'"; }

std::string plural(std::size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void add_capped(std::vector<std::string>& errors, const std::vector<std::string>& lines, const std::string& more) {
  for (std::size_t i = 0; i < lines.size() && i < LIST_MAX; i++) errors.push_back(lines[i]);
  // Pairs with add_line, whose lines past the cut are empty: 25 lines give 20 lines and "... and 5
  // more" followed by more.
  if (lines.size() > LIST_MAX) errors.push_back("... and " + std::to_string(lines.size() - LIST_MAX) + " more " + more);
}

std::string joined(const std::vector<std::string>& items, std::size_t most) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < most; i++) out += (i ? ", " : "") + items[i];
  if (items.size() > most) out += ", ...";
  return out;
}

std::string comment_line(const std::string& text) {
  std::string line = "# " + OneLine(text);
  // 196 bytes plus " ..." make exactly 200 before the newline.
  if (line.size() > 200) line = line.substr(0, 196) + " ...";
  return line + "\n";
}

}  // namespace preparing
}  // namespace companion
