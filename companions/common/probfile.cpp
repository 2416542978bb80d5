#include "companions/common/probfile.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "companions/common/tsv.h"

namespace companion {

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool to_number(const std::string& cell, double& value) {
  if (cell.empty()) return false;
  char* end;
  errno = 0;
  value = std::strtod(cell.c_str(), &end);
  return *end == '\0';
}

// "NAME_glob_2" of block "glob": the node's name and the state. Two digits
// at most, which is more than any number of states needs.
bool state_column(const std::string& cell, const std::string& block, std::string& name, int& state) {
  const std::size_t under = cell.rfind('_');
  if (under == std::string::npos || under + 1 == cell.size() || cell.size() - under - 1 > 2) return false;
  for (std::size_t i = under + 1; i < cell.size(); i++)
    if (!std::isdigit(static_cast<unsigned char>(cell[i]))) return false;
  const std::string head = cell.substr(0, under);
  if (!ends_with(head, "_" + block)) return false;
  name = head.substr(0, head.size() - block.size() - 1);
  state = std::atoi(cell.c_str() + under + 1);
  return true;
}

// Whether the header is of the layout with a column per node and state.
bool per_state_header(const std::vector<std::string>& header) {
  std::string name;
  int state;
  return header.size() > 1 &&
         (state_column(header[1], "glob", name, state) || state_column(header[1], "loc", name, state));
}

bool two_state_header(const std::vector<std::string>& header, ProbFile& probs, std::string& error) {
  const std::size_t columns = header.size() - 1;
  // 'testall FILE global' writes the "_glob" columns alone.
  bool global_alone = columns > 0;
  for (std::size_t c = 1; c < header.size() && global_alone; c++) global_alone = ends_with(header[c], "_glob");
  if (global_alone) {
    probs.has_local = false;
    for (std::size_t c = 1; c < header.size(); c++) probs.nodes.push_back(header[c].substr(0, header[c].size() - 5));
    return true;
  }
  if (columns % 2 != 0) {
    error = "line 1 has an odd number of node columns; every node has a _glob and a _loc column";
    return false;
  }
  const std::size_t nodes = columns / 2;
  for (std::size_t k = 0; k < nodes; k++) {
    const std::string& glob = header[1 + k];
    const std::string& loc = header[1 + nodes + k];
    if (!ends_with(glob, "_glob") || !ends_with(loc, "_loc") ||
        glob.substr(0, glob.size() - 5) != loc.substr(0, loc.size() - 4)) {
      error = "line 1: column " + std::to_string(k + 2) + " ('" + glob + "') and column " +
              std::to_string(k + 2 + nodes) + " ('" + loc + "') should be NAME_glob and NAME_loc of one node";
      return false;
    }
    probs.nodes.push_back(glob.substr(0, glob.size() - 5));
  }
  return true;
}

// The columns of n states: NAME_glob_0 .. NAME_glob_<n-1> of every node,
// then NAME_loc_0 .. of every node in the same order. The number of states
// is the run of columns of the first node; every column is then compared
// with the one that belongs there, so that the message names the first
// column out of place.
bool per_state_columns(const std::vector<std::string>& header, ProbFile& probs, std::string& error) {
  const std::string order = ": the columns are NAME_glob_0 to NAME_glob_S of every node, then NAME_loc_0 to "
                            "NAME_loc_S of every node in the same order";
  const std::size_t columns = header.size() - 1;
  std::size_t globs = 0;
  std::string name, first;
  int state;
  while (globs < columns && state_column(header[1 + globs], "glob", name, state)) globs++;
  if (globs == 0) {
    error = "line 1: column 2 is '" + header[1] + "' where a NAME_glob_0 column belongs" + order;
    return false;
  }
  // 'testall FILE global' writes the NAME_glob_S columns alone.
  probs.has_local = globs < columns;
  if (probs.has_local && 2 * globs != columns) {
    error = "line 1: " + std::to_string(globs) + " NAME_glob_S columns but " + std::to_string(columns - globs) +
            " after them" + order;
    return false;
  }
  state_column(header[1], "glob", first, state);
  std::size_t n = 1;
  while (n < globs && state_column(header[1 + n], "glob", name, state) && name == first) n++;
  if (n < 3 || n > static_cast<std::size_t>(MAX_PROB_STATES)) {
    error = "line 1: node '" + first + "' has " + std::to_string(n) + " NAME_glob_S columns; a file of this layout "
            "has one per state, 3 to 6";
    return false;
  }
  if (globs % n != 0) {
    error = "line 1: " + std::to_string(globs) + " NAME_glob_S columns are not " + std::to_string(n) +
            " for every node";
    return false;
  }
  probs.states = static_cast<int>(n);
  for (std::size_t k = 0; k < globs / n; k++) {
    state_column(header[1 + k * n], "glob", name, state);
    probs.nodes.push_back(name);
  }
  for (std::size_t j = 0; j < columns; j++) {
    const std::size_t i = j % globs;
    const std::string wanted =
        probs.nodes[i / n] + (j < globs ? "_glob_" : "_loc_") + std::to_string(i % n);
    if (header[1 + j] != wanted) {
      error = "line 1: column " + std::to_string(j + 2) + " is '" + header[1 + j] + "' where '" + wanted +
              "' belongs" + order;
      return false;
    }
  }
  return true;
}

// The values of a row, in the header's order, into the row's vectors.
void fill_row(const ProbFile& probs, const std::vector<double>& values, ProbRow& row) {
  const std::size_t nodes = probs.nodes.size();
  const std::size_t n = static_cast<std::size_t>(probs.states);
  row.global_states.assign(nodes, std::vector<double>(n));
  row.local_states.assign(nodes, std::vector<double>(n));
  if (!probs.has_local) row.local_states.clear();
  for (std::size_t k = 0; k < nodes; k++) {
    if (probs.states == 2) {
      row.global.push_back(values[k]);
      row.global_states[k] = {values[k], 1 - values[k]};
      if (!probs.has_local) continue;
      row.local.push_back(values[nodes + k]);
      row.local_states[k] = {values[nodes + k], 1 - values[nodes + k]};
      continue;
    }
    for (std::size_t s = 0; s < n; s++) {
      row.global_states[k][s] = values[k * n + s];
      if (probs.has_local) row.local_states[k][s] = values[(nodes + k) * n + s];
    }
    row.global.push_back(row.global_states[k][0]);
    if (probs.has_local) row.local.push_back(row.local_states[k][0]);
  }
}

}  // namespace

bool ReadProbFile(const std::string& text, ProbFile& probs, std::string& error) {
  probs = ProbFile();
  const std::vector<std::string> lines = TextLines(text);
  if (lines.empty() || lines[0].compare(0, 6, "trait\t") != 0) {
    error = "line 1 is not the header of a state-probability file (it begins with 'trait' and a tab)";
    return false;
  }
  const std::vector<std::string> header = SplitTabs(lines[0]);
  if (per_state_header(header) ? !per_state_columns(header, probs, error) : !two_state_header(header, probs, error))
    return false;

  std::size_t i = 1;
  for (; i < lines.size() && !lines[i].empty(); i++) {
    const std::vector<std::string> cells = SplitTabs(lines[i]);
    const std::string where = "line " + std::to_string(i + 1) + ": ";
    if (cells.size() != header.size()) {
      error = where + std::to_string(cells.size()) + " cells, but the header has " + std::to_string(header.size());
      return false;
    }
    ProbRow row;
    char* end;
    errno = 0;
    const long trait = std::strtol(cells[0].c_str(), &end, 10);
    // A number beyond an int would be kept as some other trait's.
    if (cells[0].empty() || *end != '\0' || trait < 0 || errno == ERANGE || trait > INT_MAX) {
      error = where + "'" + cells[0] + "' is not a trait number";
      return false;
    }
    row.trait = static_cast<int>(trait);
    std::vector<double> values;
    for (std::size_t c = 1; c < cells.size(); c++) {
      double v;
      if (!to_number(cells[c], v)) {
        error = where + "the value '" + cells[c] + "' of column '" + header[c] + "' is not a number";
        return false;
      }
      values.push_back(v);
    }
    fill_row(probs, values, row);
    probs.rows.push_back(std::move(row));
  }
  if (probs.rows.empty()) {
    error = "the file has no trait rows";
    return false;
  }
  // The trailer: an empty line, the heading, then the restrictions ("none",
  // or "param<TAB>equals" and a line each). testall writes it last, so a
  // file without it was cut short (a run stopped, a disk full, a copy of a
  // file still being written), and rows it lacks would be missed unsaid.
  const std::size_t rows_end = i;
  for (i++; i < lines.size() && lines[i] != "user_defined_restrictions"; i++) {
  }
  if (i + 1 >= lines.size() || (lines[i + 1] != "none" && lines[i + 1] != "param\tequals")) {
    error = rows_end >= lines.size()
                ? "the file is cut short after the trait row on line " + std::to_string(rows_end) +
                      ": testall ends it with an empty line, 'user_defined_restrictions' and the restrictions in force"
                : "the file is cut short: it lacks the 'user_defined_restrictions' and the restrictions in force "
                  "that testall writes after the trait rows";
    return false;
  }
  for (i++; i < lines.size(); i++) {
    if (lines[i].empty() || lines[i] == "none" || lines[i] == "param\tequals") continue;
    const std::vector<std::string> cells = SplitTabs(lines[i]);
    if (cells.size() == 2) probs.restrictions.push_back(cells[0] + " = " + cells[1]);
  }
  return true;
}

}  // namespace companion
