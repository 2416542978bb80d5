/*
 * Splits text into lines, then a line into tab-separated cells, keeping empty lines and empty
 * cells so that positions stay as written.
 */
#include "companions/common/tsv.h"

namespace companion {

std::vector<std::string> TextLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // Dropping the carriage return makes files with CRLF line ends read the same as LF ones.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    // Consecutive line ends still give an empty line: "a\n\nb" gives "a", "", "b".
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> cells;
  std::size_t start = 0;
  for (;;) {
    const std::size_t at = line.find('\t', start);
    // Adjacent tabs give an empty cell: "a\t\tb" gives "a", "", "b".
    cells.push_back(line.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return cells;
    start = at + 1;
  }
}

}  // namespace companion
