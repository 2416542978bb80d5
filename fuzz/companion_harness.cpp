#include "fuzz/companion_harness.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

#include "companions/common/datafile.h"
#include "companions/common/names.h"
#include "companions/plot/states.h"
#include "companions/prepare/table.h"

namespace fuzz_companion {

using namespace companion;

void fail(const std::string& what) {
  std::fprintf(stderr, "varnic fuzz: broken promise: %s\n", what.c_str());
  std::abort();
}

void check_message(const std::string& message, const char* what) {
  if (message.empty()) fail(std::string(what) + ": an empty message");
  if (message.find('\n') != std::string::npos) fail(std::string(what) + ": a message of more than one line");
}

std::string newick_label(const std::string& label) {
  std::string out = "'";
  for (char c : label) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string csv_cell(const std::string& cell) {
  std::string out = "\"";
  for (char c : cell) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

namespace {

// What a label becomes in the states file, as varnic-plot reads it back.
std::string as_read_back(const std::string& text) { return Trim(OneLine(text)); }

// The value of a label written as an integer: a sign, digits and a
// fraction of zeros ("01", "+1" and "1.0" are 1).
bool integer_label(const std::string& label, long long& value) {
  std::size_t i = !label.empty() && (label[0] == '+' || label[0] == '-') ? 1 : 0;
  const std::size_t digits = i;
  while (i < label.size() && std::isdigit(static_cast<unsigned char>(label[i]))) i++;
  if (i == digits || i - digits > 18) return false;
  if (i < label.size() && label[i] == '.')
    for (i++; i < label.size() && label[i] == '0';) i++;
  if (i != label.size()) return false;
  value = std::strtoll(label.c_str(), nullptr, 10);
  return true;
}

// Whether two labels are one state: in a column whose states are all
// integers, one integer however written; else the same text.
bool same_state(const std::string& a, const std::string& b, bool integers) {
  long long x = 0, y = 0;
  if (integers) return integer_label(a, x) && integer_label(b, y) && x == y;
  return a == b;
}

// The one label of a cell: the cell itself, or the label of a set whose
// every member is one state ("a+a" is a, "1+01" is 1 among integers);
// empty for a set of two or more states ("a&b"), which is written as no
// value, its states to the sets file. A '+' before a digit at the start is
// a sign.
std::string one_label(const std::string& cell, bool integers) {
  const bool sign = cell.size() > 1 && cell[0] == '+' && std::isdigit(static_cast<unsigned char>(cell[1]));
  if (cell.find_first_of("&+", sign ? 1 : 0) == std::string::npos) return cell;
  std::string label;
  std::size_t start = 0;
  for (;;) {
    const std::size_t joint = cell.find_first_of("&+", start == 0 && sign ? 1 : start);
    const std::string part = TrimCell(cell.substr(start, joint == std::string::npos ? std::string::npos : joint - start));
    if (start > 0 && !same_state(part, label, integers)) return "";
    label = part;
    if (joint == std::string::npos) return label;
    start = joint + 1;
  }
}

// The branch lengths of a tree as the data file keeps them: every branch but
// those on the way down from the root through nodes with one child, which
// the conversion drops.
double kept_length(const NewickTree& tree) {
  std::unordered_set<int> rootward{tree.root};
  for (int n = tree.root; tree.nodes[n].children.size() == 1;) {
    n = tree.nodes[n].children[0];
    rootward.insert(n);
  }
  double total = 0;
  for (std::size_t k = 0; k < tree.nodes.size(); k++)
    if (!rootward.count(static_cast<int>(k))) total += std::strtod(tree.nodes[k].length.c_str(), nullptr);
  return total;
}

struct Row {
  std::string name;
  const std::vector<std::string>* cells;
};

void check_success(const PrepareRequest& request, const PrepareResult& result) {
  for (const std::string& note : result.notes) check_message(note, "a note of the conversion");

  // What was asked for, read again by the readers the conversion uses.
  NewickTree tree;
  Table table;
  std::string error;
  if (!ReadNewick(request.tree_text, tree, error)) fail("a conversion of a tree that the reader refuses");
  if (!ReadTable(request.table_text, table, error)) fail("a conversion of a table that the reader refuses");
  std::vector<std::size_t> columns;
  if (request.columns.empty()) {
    for (std::size_t c = 1; c < table.header.size(); c++) columns.push_back(c);
  } else {
    for (const std::string& name : request.columns)
      for (std::size_t c = 1; c < table.header.size(); c++)
        if (table.header[c] == name) {
          columns.push_back(c);
          break;
        }
  }
  int tree_tips = 0;
  for (const NewickNode& n : tree.nodes) tree_tips += n.children.empty();

  // The data file, as varnic reads it with the control file written: tips
  // without a value (or with a set) only where that says "ambiguous 1"
  // (every control file of a run per column does).
  const bool ambiguous = result.control.find("\nambiguous 1\n") != std::string::npos || !result.runs.empty();
  DataFile data;
  if (!ReadDataFile(result.data, data, error, ambiguous))
    fail("varnic's reader refuses the data file written: " + error);
  if (data.species != result.tips || result.tips != tree_tips) fail("a data file with another number of tips");
  if (data.traits != result.traits || result.traits != static_cast<int>(columns.size()))
    fail("a data file with another number of trait columns");
  int tips = 0;
  std::unordered_set<std::string> names;
  double total = 0;
  for (std::size_t k = 0; k < data.nodes.size(); k++) {
    const DataNode& node = data.nodes[k];
    if ((node.child1 < 0) != (node.child2 < 0)) fail("a node of the data file with one descendant");
    tips += node.child1 < 0;
    if (!ValidName(node.name)) fail("a name in the data file that is not a valid name: '" + node.name + "'");
    if (!names.insert(node.name).second) fail("a name twice in the data file: '" + node.name + "'");
    if (static_cast<int>(k) == data.root) continue;
    if (!(node.length >= 0) || !std::isfinite(node.length)) fail("a negative or undefined branch length written");
    total += node.length;
  }
  if (tips != result.tips || static_cast<int>(data.nodes.size()) != 2 * tips - 1 ||
      static_cast<int>(data.nodes.size()) != result.tips + result.internal)
    fail("the data file is not a binary tree of the tips");
  const double expected = kept_length(tree);
  if (!(std::fabs(total - expected) <= 1e-9 * std::fabs(expected) + 1e-12))
    fail("the branch lengths written do not add up to the tree's");

  // The states file, as varnic-plot reads it and judges it for this data file.
  std::vector<TraitStates> traits;
  if (!ReadStates(result.states, traits, error)) fail("varnic-plot's reader refuses the states file written: " + error);
  if (!CheckStates(data, result.data, traits, error))
    fail("varnic-plot refuses the states file written for the data file written: " + error);
  std::vector<std::vector<std::string>> labels(columns.size());
  std::vector<bool> integers(columns.size(), true);  // every state of the column an integer
  for (std::size_t j = 0; j < columns.size(); j++) {
    std::string name;
    if (!ReadStatesFile(result.states, static_cast<int>(j), name, labels[j], error))
      fail("the states file written has no states for a trait column written: " + error);
    if (name != as_read_back(table.header[columns[j]])) fail("the states file names a trait column otherwise");
    long long value = 0;
    for (const std::string& label : labels[j]) integers[j] = integers[j] && integer_label(label, value);
    for (std::size_t c = 0; c < table.header.size(); c++)
      if (c != columns[j] && !table.header[c].empty() && table.header[c] == table.header[columns[j]])
        fail("a trait column written whose name another column of the table has too");
  }

  // Each tip by its name in the tree: renamed ones through the names file.
  std::unordered_map<std::string, std::string> shown;
  if (!result.names.empty() && !ReadNamesFile(result.names, shown, error))
    fail("varnic-plot's reader refuses the names file written: " + error);
  std::unordered_map<std::string, Row> rows;  // by the tip name as the names file writes it
  std::unordered_set<std::string> twice;
  for (const auto& cells : table.rows) {
    if (!rows.emplace(OneLine(cells[0]), Row{cells[0], &cells}).second) twice.insert(OneLine(cells[0]));
  }
  for (const DataNode& node : data.nodes) {
    if (node.child1 >= 0) continue;
    auto renamed = shown.find(node.name);
    const std::string tree_name = renamed == shown.end() ? node.name : renamed->second;
    if (twice.count(tree_name)) continue;  // two rows that the names file cannot tell apart
    auto found = rows.find(tree_name);
    if (found == rows.end()) {
      // Blanks and underscores may pair a tip with its row.
      std::string key = tree_name;
      for (char& c : key)
        if (c == '_') c = ' ';
      for (auto it = rows.begin(); it != rows.end() && found == rows.end(); ++it) {
        std::string other = it->first;
        for (char& c : other)
          if (c == '_') c = ' ';
        if (other == key) found = it;
      }
    }
    if (found == rows.end())
      fail("tip '" + node.name + "' of the data file is neither a tip of the tree nor renamed in the names file");
    for (std::size_t j = 0; j < columns.size(); j++) {
      const std::string& cell = (*found->second.cells)[columns[j]];
      const int value = node.values[j];
      if (IsMissing(cell)) {
        if (value >= 0) fail("a missing value written as a state");
        continue;
      }
      const std::string label = one_label(cell, integers[j]);
      if (label.empty()) {
        if (value >= 0) fail("a set of states written as one state");
        continue;
      }
      if (value < 0 || static_cast<std::size_t>(value) >= labels[j].size() ||
          !same_state(labels[j][static_cast<std::size_t>(value)], as_read_back(label), integers[j]))
        fail("tip '" + node.name + "' has a state whose label in the states file is not its cell's");
    }
  }
}

}  // namespace

void convert(const PrepareRequest& request) {
  PrepareResult result;
  std::vector<std::string> errors;
  if (!Prepare(request, result, errors)) {
    if (errors.empty()) fail("a refused conversion without a reason");
    for (const std::string& e : errors) check_message(e, "a reason of a refused conversion");
    if (!result.data.empty()) fail("a refused conversion with a data file");
    return;
  }
  if (!errors.empty()) fail("a conversion with reasons to refuse it");
  check_success(request, result);
}

}  // namespace fuzz_companion
