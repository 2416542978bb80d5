/*
 * Reads a tab-separated table of expected changes. Leading '#' lines are scanned for a trait
 * number, and the first other line must equal the header built for some state count from 2 to
 * MAX_PROB_STATES. Each later non-blank line becomes a ChangesRow whose cell count and numbers are
 * checked against that state count. The last row must be named "total"; it is moved out of the
 * rows into the total, so only branches remain. ChangeColumn then finds N_ij inside a row's
 * changes.
 */
#include "companions/common/changesfile.h"

#include <cmath>
#include <cstdlib>

#include "companions/common/names.h"
#include "companions/common/probfile.h"
#include "companions/common/tsv.h"

namespace companion {

namespace {

// The trait the comment names at its end ("..., trait 3"); -1 otherwise.
int trait_of(const std::string& comment) {
  // rfind takes the last "trait ", so the number at the end wins: "# ..., trait 3" gives digits
  // "3" and the result 3, while any text after the digits, such as a period, gives -1.
  const std::size_t at = comment.rfind("trait ");
  if (at == std::string::npos) return -1;
  const std::string digits = comment.substr(at + 6);
  // At most six digits keeps atoi within the range of an int.
  if (digits.empty() || digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::atoi(digits.c_str());
}

// The header of n states, as varnic writes it.
std::vector<std::string> header_of(int n) {
  std::vector<std::string> header = {"node", "length"};
  // The diagonal is skipped and changes go row by row: for 3 states the header is node, length,
  // N_01, N_02, N_10, N_12, N_20, N_21, T_0, T_1, T_2.
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++)
      if (i != j) header.push_back("N_" + std::to_string(i) + std::to_string(j));
  for (int i = 0; i < n; i++) header.push_back("T_" + std::to_string(i));
  return header;
}

bool read_header(const std::string& line, int& states, std::string& error) {
  const std::vector<std::string> cells = SplitTabs(line);
  // Each state count is tried in turn, so the header alone decides how many states the rows must
  // hold.
  for (int n = 2; n <= MAX_PROB_STATES; n++)
    if (cells == header_of(n)) {
      states = n;
      return true;
    }
  error = "is not the header of a file of expected changes (node, length, N_01, ..., T_0, ... of 2 to 6 states)";
  return false;
}

bool number(const std::string& cell, bool at_least_0, double& value) {
  if (cell.empty()) return false;
  char* end;
  value = std::strtod(cell.c_str(), &end);
  // strtod must consume the whole cell, and infinities and NaN are refused.
  return *end == '\0' && std::isfinite(value) && (!at_least_0 || value >= 0);
}

bool read_row(const std::string& line, int states, ChangesRow& row, std::string& error) {
  const std::vector<std::string> cells = SplitTabs(line);
  // For 3 states this is 6 change columns, so a row needs 6 + 3 times + node and length = 11
  // cells.
  const std::size_t kinds = static_cast<std::size_t>(states * (states - 1));
  if (cells.size() != 2 + kinds + static_cast<std::size_t>(states)) {
    error = "has " + std::to_string(cells.size()) + " cells, but the header " +
            std::to_string(2 + kinds + static_cast<std::size_t>(states));
    return false;
  }
  row.node = cells[0];
  // The branch length may be negative; only the change and time cells must be 0 or more.
  if (!number(cells[1], false, row.length)) {
    error = "the length '" + OneLine(cells[1]) + "' is not a number";
    return false;
  }
  for (std::size_t c = 2; c < cells.size(); c++) {
    double value;
    if (!number(cells[c], true, value)) {
      error = "'" + OneLine(cells[c]) + "' in column " + std::to_string(c + 1) + " is not a number of 0 or more";
      return false;
    }
    (c < 2 + kinds ? row.changes : row.time).push_back(value);
  }
  return true;
}

}  // namespace

std::size_t ChangeColumn(int states, int from, int to) {
  // Skipping the diagonal shifts every target above from down by one: with 3 states, N_21 gives
  // 2*2 + 1 = 5, its index among N_01, N_02, N_10, N_12, N_20, N_21.
  return static_cast<std::size_t>(from * (states - 1) + (to < from ? to : to - 1));
}

bool ReadChangesFile(const std::string& text, ChangesFile& changes, std::string& error) {
  changes = ChangesFile();
  const std::vector<std::string> lines = TextLines(text);
  std::size_t k = 0;
  for (; k < lines.size() && !lines[k].empty() && lines[k][0] == '#'; k++)
    if (changes.trait < 0) changes.trait = trait_of(lines[k]);
  // k is the header's index here, so this names the header line, or the line past the end when
  // there is none.
  const std::string where = "line " + std::to_string(k + 1) + " ";
  if (k == lines.size() || !read_header(lines[k], changes.states, error)) {
    if (k == lines.size()) error = "has no header: this is no file of expected changes";
    error = where + error;
    return false;
  }
  for (k++; k < lines.size(); k++) {
    // Blank lines are skipped but still counted, so row.line stays the line number in the text.
    if (lines[k].empty()) continue;
    ChangesRow row;
    row.line = static_cast<int>(k + 1);
    if (!read_row(lines[k], changes.states, row, error)) {
      error = "line " + std::to_string(k + 1) + ": " + error;
      return false;
    }
    changes.rows.push_back(row);
  }
  // The last row is the total, so that a node may be named "total" too.
  if (changes.rows.empty() || changes.rows.back().node != "total") {
    error = "the row 'total' that ends the file is missing: the file is cut short";
    return false;
  }
  changes.total = changes.rows.back();
  changes.rows.pop_back();
  return true;
}

}  // namespace companion
