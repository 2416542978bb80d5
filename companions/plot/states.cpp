/*
 * Reads the states file into one TraitStates per trait column, in order of first appearance, and
 * reads the names file into a map. CheckStates then compares the parsed states with a parsed data
 * file and its text. Its checks run in order: the range of each column, the names in the data
 * file's comment, then the state of each tip. The later checks index tip values by column, so they
 * rely on the range check passing first. Every failure fills error with a sentence and returns
 * false.
 */
#include "companions/plot/states.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "companions/common/names.h"
#include "companions/common/traitcolumns.h"
#include "companions/common/tsv.h"

namespace companion {

namespace {

// States are read as 0 to MAX_STATES - 1; the message at the range check spells out this range.
constexpr int MAX_STATES = 6;
const char* const NOT_THIS = ": it was not written for this data file";

// A cell that is a whole number, all of it, within an int: read as some
// other number, a line would give the states of another trait column.
bool whole_number(const std::string& cell, int& value) {
  char* end;
  // Reset so that ERANGE reports only this strtol call.
  errno = 0;
  const long number = std::strtol(cell.c_str(), &end, 10);
  // strtol skips leading blanks, but any trailing text is refused, so "3 " and "3x" fail while
  // "07" gives 7.
  if (cell.empty() || *end != '\0' || errno == ERANGE || number < INT_MIN || number > INT_MAX) return false;
  value = static_cast<int>(number);
  return true;
}

std::string range_of(const std::vector<std::string>& labels) {
  // One label gives "state 0"; three give "states 0 to 2".
  return labels.size() == 1 ? "state 0" : "states 0 to " + std::to_string(labels.size() - 1);
}

// The names the data file's comment gives against those of the states file.
bool check_names(const std::string& data_text, const std::vector<TraitStates>& traits, std::string& error) {
  std::string listed;
  bool cut = false;
  if (!FindTraitColumns(data_text, listed, cut)) return true;  // written by hand: nothing to compare
  std::vector<std::string> names;
  for (const TraitStates& t : traits) {
    // Names are placed by column number, and columns without states keep an empty name.
    if (names.size() <= static_cast<std::size_t>(t.column)) names.resize(static_cast<std::size_t>(t.column) + 1);
    names[static_cast<std::size_t>(t.column)] = t.name;
  }
  if (ListsTraitColumns(listed, cut, names)) return true;
  // The names after "trait columns: ", of which the data file may list none.
  auto after_head = [](const std::string& text) { return text.substr(std::min(text.size(), text.find(':') + 2)); };
  error = "it names the trait columns '" + after_head(TraitColumnsText(names)) + "', but the data file '" +
          after_head(listed) + (cut ? " ..." : "") + "'" + NOT_THIS;
  return false;
}

// Every state of a tip has a label, and every label is some tip's state.
bool check_numbers(const DataFile& data, const TraitStates& t, std::string& error) {
  const std::string trait = "trait " + std::to_string(t.column) + " (" + t.name + ")";
  std::vector<bool> used(t.labels.size(), false);
  // A state may be seen only within a set of states, which the data file
  // writes as no value: with such a tip no label can be said unused.
  bool without_value = false;
  for (const DataNode& node : data.nodes) {
    // Only tips with values are checked: internal nodes have child1 >= 0.
    if (node.child1 >= 0 || node.values.empty()) continue;
    const int state = node.values[static_cast<std::size_t>(t.column)];
    if (state < 0) {
      without_value = true;
      continue;
    }
    // An empty label is a state that the states file skipped, left empty when the labels were
    // resized.
    if (static_cast<std::size_t>(state) >= t.labels.size() || t.labels[static_cast<std::size_t>(state)].empty()) {
      error = "it gives " + range_of(t.labels) + " for " + trait + ", but tip '" + OneLine(node.name) +
              "' has state " + std::to_string(state) + NOT_THIS;
      return false;
    }
    used[static_cast<std::size_t>(state)] = true;
  }
  // The loop does not run at all once any tip had no value.
  for (std::size_t s = 0; s < used.size() && !without_value; s++)
    if (!used[s]) {
      error = "it gives state " + std::to_string(s) + " ('" + t.labels[s] + "') for " + trait +
              ", but no tip of the data file has that state" + NOT_THIS;
      return false;
    }
  return true;
}

}  // namespace

bool ReadStates(const std::string& text, std::vector<TraitStates>& traits, std::string& error) {
  traits.clear();
  int line_number = 0;
  for (const std::string& line : TextLines(text)) {
    line_number++;
    if (line_number == 1) {
      // Only the start of the header is checked; later empty lines are skipped.
      if (line.compare(0, 7, "column\t") != 0) {
        error = "line 1 is not the header of a states file (column, trait, state, label)";
        return false;
      }
      continue;
    }
    if (line.empty()) continue;
    const std::vector<std::string> cells = SplitTrimmed(line, '\t');
    if (cells.size() != 4) {
      error = "line " + std::to_string(line_number) + " does not have 4 cells";
      return false;
    }
    int column, state;
    if (!whole_number(cells[0], column) || !whole_number(cells[2], state)) {
      error = "line " + std::to_string(line_number) + " gives trait column '" + OneLine(cells[0]) + "' and state '" +
              OneLine(cells[2]) + "', which are not both whole numbers";
      return false;
    }
    // Only the lower bound of the column is checked here; CheckStates compares it with the data
    // file's trait columns.
    if (column < 0 || state < 0 || state >= MAX_STATES) {
      error = "line " + std::to_string(line_number) + " gives trait column " + cells[0] + " and state " + cells[2] +
              " (states are 0 to 5)";
      return false;
    }
    // The trait name is taken from the first line of a column; the names on its later lines are
    // not compared.
    auto trait = std::find_if(traits.begin(), traits.end(), [&](const TraitStates& t) { return t.column == column; });
    if (trait == traits.end()) {
      traits.push_back(TraitStates());
      trait = traits.end() - 1;
      trait->column = column;
      trait->name = cells[1];
    }
    std::vector<std::string>& labels = trait->labels;
    // A state given twice keeps its last label.
    if (labels.size() <= static_cast<std::size_t>(state)) labels.resize(static_cast<std::size_t>(state) + 1);
    labels[static_cast<std::size_t>(state)] = cells[3];
  }
  return true;
}

bool ReadStatesFile(const std::string& text, int trait, std::string& trait_name, std::vector<std::string>& labels,
                    std::string& error) {
  trait_name.clear();
  labels.clear();
  std::vector<TraitStates> traits;
  if (!ReadStates(text, traits, error)) return false;
  // The first entry for the column is used.
  for (const TraitStates& t : traits)
    if (t.column == trait) {
      trait_name = t.name;
      labels = t.labels;
      return true;
    }
  error = "it has no states for trait " + std::to_string(trait);
  return false;
}

bool CheckStates(const DataFile& data, const std::string& data_text, const std::vector<TraitStates>& traits,
                 std::string& error) {
  for (const TraitStates& t : traits)
    if (t.column >= data.traits) {
      error = "it gives states for trait column " + std::to_string(t.column) + ", but the data file has " +
              std::to_string(data.traits) + " trait column" + (data.traits == 1 ? "" : "s") + NOT_THIS;
      return false;
    }
  if (!check_names(data_text, traits, error)) return false;
  for (const TraitStates& t : traits)
    if (!check_numbers(data, t, error)) return false;
  return true;
}

bool ReadNamesFile(const std::string& text, std::unordered_map<std::string, std::string>& shown,
                   std::string& error) {
  shown.clear();
  int line_number = 0;
  for (const std::string& line : TextLines(text)) {
    line_number++;
    // The header line is skipped unread.
    if (line_number == 1 || line.empty()) continue;
    const std::size_t tab = line.find('\t');
    if (tab == std::string::npos) {
      error = "line " + std::to_string(line_number) + " has no tab between the tree name and the data-file name";
      return false;
    }
    // Only the first tab splits the line; a data-file name that appears again keeps its last tree
    // name.
    shown[line.substr(tab + 1)] = line.substr(0, tab);
  }
  return true;
}

}  // namespace companion
