#include "companions/prepare/prepare.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "companions/common/names.h"
#include "companions/common/traitcolumns.h"
#include "companions/prepare/decimal.h"
#include "companions/prepare/newick.h"
#include "companions/prepare/table.h"
#include "records/state_sets.h"

namespace companion {

namespace {

// Lists longer than this are cut, so that a wholly wrong input gives a
// readable refusal rather than one line per tip.
constexpr std::size_t LIST_MAX = 20;
constexpr int MAX_STATES = 6;
constexpr std::size_t CONTROL_NAME_MAX = 51;
const char* const RESULTS_EXTENSION = ".results";
// The least number of starting points the control file asks varnic's
// adaptive search for: the value varnic's README recommends.
constexpr int SEARCH_STARTS = 5;

std::string quoted(const std::string& text) { return "'" + OneLine(text) + "'"; }

std::string plural(std::size_t n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Adds the lines of a list to errors, cut after LIST_MAX.
void add_capped(std::vector<std::string>& errors, const std::vector<std::string>& lines, const std::string& more) {
  for (std::size_t i = 0; i < lines.size() && i < LIST_MAX; i++) errors.push_back(lines[i]);
  if (lines.size() > LIST_MAX) errors.push_back("... and " + std::to_string(lines.size() - LIST_MAX) + " more " + more);
}

// Adds a line to a list that add_capped will cut: the lines past the cut
// are only counted, so their text, which says where in the file each one
// is (a walk from the file's start), is never made.
template <typename Make>
void add_line(std::vector<std::string>& lines, Make make) {
  lines.push_back(lines.size() < LIST_MAX ? make() : std::string());
}

std::string joined(const std::vector<std::string>& items, std::size_t most) {
  std::string out;
  for (std::size_t i = 0; i < items.size() && i < most; i++) out += (i ? ", " : "") + items[i];
  if (items.size() > most) out += ", ...";
  return out;
}

// The working tree: the Newick nodes, re-linked as unary nodes go and
// polytomies are split, with each branch length as an exact decimal.
struct Work {
  std::vector<NewickNode> nodes;
  std::vector<Decimal> length;
  int root = -1;
};

std::vector<int> preorder(const Work& w) {
  std::vector<int> order;
  order.reserve(w.nodes.size());
  std::vector<int> stack{w.root};
  while (!stack.empty()) {
    const int n = stack.back();
    stack.pop_back();
    order.push_back(n);
    const auto& kids = w.nodes[n].children;
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return order;
}

bool is_tip(const Work& w, int n) { return w.nodes[n].children.empty(); }

// First and last tip of every node's clade, for naming unlabelled nodes.
struct Clades {
  std::vector<int> first_tip, last_tip;
};

Clades clades_of(const Work& w, const std::vector<int>& order) {
  Clades c{std::vector<int>(w.nodes.size(), -1), std::vector<int>(w.nodes.size(), -1)};
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const int n = *it;
    const auto& kids = w.nodes[n].children;
    c.first_tip[n] = kids.empty() ? n : c.first_tip[kids.front()];
    c.last_tip[n] = kids.empty() ? n : c.last_tip[kids.back()];
  }
  return c;
}

// How a node is named in messages: a tip by its label, an internal node by
// its label or by the first and last tip of its clade, each with its place
// in the tree file.
std::string describe(const Work& w, const std::string& text, const Clades& clades, int n) {
  const NewickNode& node = w.nodes[n];
  const std::string where = " (" + WhereInText(text, node.offset) + ")";
  if (node.children.empty()) return "tip " + quoted(node.label) + where;
  if (!node.label.empty()) return "internal node " + quoted(node.label) + where;
  if (static_cast<std::size_t>(n) >= clades.first_tip.size()) return "a node added to split a polytomy" + where;
  return "the internal node joining tips " + quoted(w.nodes[clades.first_tip[n]].label) + " to " +
         quoted(w.nodes[clades.last_tip[n]].label) + where;
}

// Tips: each with a name, each name once.
void check_tips(const Work& w, const std::vector<int>& order, const std::string& text,
                std::vector<std::string>& errors) {
  std::vector<std::string> nameless, twice;
  std::unordered_map<std::string, int> seen;
  seen.reserve(order.size());
  for (int n : order) {
    if (!is_tip(w, n)) continue;
    const NewickNode& node = w.nodes[n];
    if (node.label.empty()) {
      add_line(nameless, [&] { return "a tip without a name at " + WhereInText(text, node.offset); });
      continue;
    }
    auto found = seen.emplace(node.label, n);
    if (!found.second)
      add_line(twice, [&] {
        return "tip " + quoted(node.label) + " appears twice in the tree (" +
               WhereInText(text, w.nodes[found.first->second].offset) + " and " + WhereInText(text, node.offset) + ")";
      });
  }
  add_capped(errors, nameless, "tips without a name");
  add_capped(errors, twice, "tips that appear twice");
}

// Every branch needs a length of zero or more. The root has no branch, nor
// have the nodes below a root with one child, which become the root in turn.
void check_lengths(Work& w, const std::vector<int>& order, const std::string& text, const Clades& clades,
                   std::vector<std::string>& errors) {
  std::vector<std::string> missing, negative;
  w.length.assign(w.nodes.size(), Decimal());
  std::unordered_set<int> rootward{w.root};
  for (int n = w.root; w.nodes[n].children.size() == 1;) {
    n = w.nodes[n].children[0];
    rootward.insert(n);
  }
  for (int n : order) {
    if (rootward.count(n)) continue;
    const NewickNode& node = w.nodes[n];
    if (node.length.empty()) {
      add_line(missing, [&] { return "the branch above " + describe(w, text, clades, n) + " has no length"; });
      continue;
    }
    ParseDecimal(node.length, w.length[n]);  // checked by the reader
    if (w.length[n].negative)
      add_line(negative, [&] {
        return "the branch above " + describe(w, text, clades, n) + " has a negative length (" + node.length + ")";
      });
  }
  add_capped(errors, missing, "branches without a length");
  add_capped(errors, negative, "branches with a negative length");
}

// A node with one child is dropped, its branch added to the child's; a root
// with one child gives way to the child.
void drop_single_children(Work& w, const std::vector<int>& order, std::vector<std::string>& notes) {
  int dropped = 0;
  bool new_root = false;
  for (int n : order) {
    NewickNode& node = w.nodes[n];
    if (node.children.size() != 1) continue;
    const int child = node.children[0];
    dropped++;
    node.children.clear();
    if (n == w.root) {
      w.root = child;
      w.nodes[child].parent = -1;
      new_root = true;
      continue;
    }
    w.length[child] = AddDecimals(w.length[child], w.length[n]);
    w.nodes[child].parent = node.parent;
    for (int& sibling : w.nodes[node.parent].children)
      if (sibling == n) sibling = child;
  }
  if (dropped)
    notes.push_back("removed " + plural(static_cast<std::size_t>(dropped), "node", "nodes") +
                    " with a single child, adding each one's branch to its child's" +
                    (new_root ? " (the root had one child, which became the root)" : ""));
}

// A node with k > 2 children keeps its first child and hands the others to
// a new node on a zero-length branch, until every node has two.
void resolve_polytomies(Work& w, std::vector<std::string>& notes) {
  int resolved = 0, added = 0, root_children = 0;
  const std::size_t original = w.nodes.size();
  for (std::size_t start = 0; start < original; start++) {
    const int n = static_cast<int>(start);
    if (w.nodes[n].children.size() <= 2) continue;
    if (n == w.root) root_children = static_cast<int>(w.nodes[n].children.size());
    else resolved++;
    // The new nodes form a ladder down one side: n keeps the first child and
    // a new node, which keeps the second and another new node, and so on.
    // Each child is moved once, so a star of any size costs its size.
    const std::vector<int> kids = std::move(w.nodes[n].children);
    int holder = n;
    for (std::size_t i = 0; i + 2 < kids.size(); i++) {
      NewickNode extra;
      extra.parent = holder;
      extra.offset = w.nodes[n].offset;
      const int id = static_cast<int>(w.nodes.size());
      w.nodes.push_back(std::move(extra));
      w.length.push_back(Decimal());
      w.nodes[holder].children = {kids[i], id};
      w.nodes[kids[i]].parent = holder;
      holder = id;
      added++;
    }
    w.nodes[holder].children = {kids[kids.size() - 2], kids.back()};
    w.nodes[kids[kids.size() - 2]].parent = holder;
    w.nodes[kids.back()].parent = holder;
  }
  if (resolved)
    notes.push_back("resolved " + plural(static_cast<std::size_t>(resolved), "polytomy", "polytomies") +
                    " into binary splits with zero-length branches");
  if (root_children)
    notes.push_back("the root has " + std::to_string(root_children) +
                    " children (the tree may be unrooted); it was resolved the same way: its first child "
                    "stays below the root, the others join below new nodes on zero-length branches");
  if (added) notes.push_back("added " + plural(static_cast<std::size_t>(added), "node", "nodes") + " on zero-length branches");
}

// The tip names with blanks and underscores alike, for tables that write
// "Homo sapiens" where the tree has Homo_sapiens or the other way round.
std::string loose_key(const std::string& name) {
  std::string key(name);
  std::replace(key.begin(), key.end(), '_', ' ');
  return key;
}

std::string column_title(const Table& table, std::size_t c) {
  if (table.header[c].empty()) return "column " + std::to_string(c + 1) + " (no name)";
  return "column " + quoted(table.header[c]);
}

// Row of the table for every tip (index into table.rows).
void match_rows(const Work& w, const std::vector<int>& order, const Table& table, std::vector<int>& row_of,
                std::vector<std::string>& errors, std::vector<std::string>& notes) {
  row_of.assign(w.nodes.size(), -1);
  std::unordered_map<std::string, int> tip_by_name;
  tip_by_name.reserve(order.size());
  for (int n : order)
    if (is_tip(w, n)) tip_by_name.emplace(w.nodes[n].label, n);

  std::vector<std::string> nameless, twice;
  std::unordered_map<std::string, std::size_t> row_by_name;
  row_by_name.reserve(table.rows.size());
  std::vector<bool> row_used(table.rows.size(), false);
  for (std::size_t r = 0; r < table.rows.size(); r++) {
    const std::string& name = table.rows[r][0];
    const std::string line = std::to_string(table.lines[r]);
    if (name.empty()) {
      nameless.push_back("the row on line " + line + " of the table has no tip name in its first column");
      row_used[r] = true;
      continue;
    }
    auto found = row_by_name.emplace(name, r);
    if (!found.second) {
      twice.push_back("tip " + quoted(name) + " has two rows in the table (lines " +
                      std::to_string(table.lines[found.first->second]) + " and " + line + ")");
      row_used[r] = true;
      continue;
    }
    auto tip = tip_by_name.find(name);
    if (tip != tip_by_name.end()) {
      row_of[tip->second] = static_cast<int>(r);
      row_used[r] = true;
    }
  }
  add_capped(errors, nameless, "rows without a name");
  add_capped(errors, twice, "names with two rows");

  // Second chance for the rest, when blanks and underscores pair them one to one.
  std::unordered_map<std::string, int> loose_tips, loose_rows;
  for (int n : order)
    if (is_tip(w, n) && row_of[n] < 0) {
      auto k = loose_tips.emplace(loose_key(w.nodes[n].label), n);
      if (!k.second) k.first->second = -1;
    }
  for (std::size_t r = 0; r < table.rows.size(); r++)
    if (!row_used[r]) {
      auto k = loose_rows.emplace(loose_key(table.rows[r][0]), static_cast<int>(r));
      if (!k.second) k.first->second = -1;
    }
  int loose = 0;
  for (const auto& entry : loose_tips) {
    auto row = loose_rows.find(entry.first);
    if (entry.second < 0 || row == loose_rows.end() || row->second < 0) continue;
    row_of[entry.second] = row->second;
    row_used[static_cast<std::size_t>(row->second)] = true;
    loose++;
  }
  if (loose)
    notes.push_back("matched " + plural(static_cast<std::size_t>(loose), "tip", "tips") +
                    " to rows whose names differ only in blanks and underscores");

  std::vector<std::string> no_row, no_tip;
  for (int n : order)
    if (is_tip(w, n) && row_of[n] < 0 && !w.nodes[n].label.empty())
      no_row.push_back("tip " + quoted(w.nodes[n].label) + " of the tree has no row in the table");
  for (std::size_t r = 0; r < table.rows.size(); r++)
    if (!row_used[r])
      no_tip.push_back("row " + quoted(table.rows[r][0]) + " (line " + std::to_string(table.lines[r]) +
                       " of the table) names no tip of the tree");
  add_capped(errors, no_row, "tips without a row");
  add_capped(errors, no_tip, "rows without a tip");
}

// The value of a label that is an integer as people and spreadsheets write
// one: a sign, up to 18 digits, and a fraction of zeros ("1", "01", "+1" and
// "1.0" are all 1).
bool integer_value(const std::string& s, long long& value) {
  std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  const std::size_t first_digit = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
  if (i == first_digit || i - first_digit > 18) return false;
  if (i < s.size() && s[i] == '.')
    for (i++; i < s.size() && s[i] == '0';) i++;
  if (i != s.size()) return false;
  value = std::strtoll(s.c_str(), nullptr, 10);
  return true;
}

// A support value: a number, or several joined by '/' as programs write
// two supports at once ("95/100", "0.98/87").
bool is_support(const std::string& s) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = s.find('/', start);
    Decimal d;
    if (!ParseDecimal(s.substr(start, slash == std::string::npos ? std::string::npos : slash - start), d)) return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

struct Trait {
  std::size_t column;
  std::string title;
  std::vector<std::string> labels;  // index = state
  std::unordered_map<std::string, int> state;
  std::vector<std::string> missing;  // tips without a value, quoted, for notes
  std::vector<std::string> sets;     // tips with a set of states, quoted
  bool gaps() const { return !missing.empty() || !sets.empty(); }
};

// The labels of a cell that gives a set of possible states ("a&b", "0+2",
// "fruit & leaves"), trimmed, each once. False when the cell is one label
// (a leading '+' belongs to a number such as "+1"; before anything else, as
// in "+b", it joins nothing to "b" and makes a set the caller refuses). A
// set whose labels are all one label is that label: the caller sees one part.
bool split_set(const std::string& cell, std::vector<std::string>& parts) {
  parts.clear();
  const bool signed_number = cell.size() > 1 && cell[0] == '+' && cell[1] >= '0' && cell[1] <= '9';
  if (cell.find_first_of("&+", signed_number ? 1 : 0) == std::string::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t joint = cell.find_first_of("&+", start == 0 && signed_number ? 1 : start);
    const std::string part = TrimCell(cell.substr(start, joint == std::string::npos ? std::string::npos : joint - start));
    if (std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(part);
    if (joint == std::string::npos) return true;
    start = joint + 1;
  }
}

// The states of a set's labels as a mask, by the column's coding.
unsigned set_mask(const Trait& t, const std::vector<std::string>& parts) {
  unsigned mask = 0;
  for (const std::string& part : parts) mask |= 1u << t.state.at(part);
  return mask;
}

bool one_state(unsigned mask) { return (mask & (mask - 1)) == 0; }

// The states of a column from its distinct labels, into t.labels and
// t.state (whose keys are the labels as written). When every label is an
// integer the states go by value (2 before 10), and an integer written in
// several ways ("1", "01", "+1", "1.0") is one state, labelled by the plain
// integer; `merged` then says which labels became one. Otherwise the
// labels go by their bytes, each a state.
void number_states(const std::vector<std::string>& labels, Trait& t, std::string& merged) {
  std::vector<long long> values(labels.size());
  bool integers = true;
  for (std::size_t i = 0; i < labels.size() && integers; i++) integers = integer_value(labels[i], values[i]);
  if (!integers) {
    t.labels = labels;
    std::sort(t.labels.begin(), t.labels.end());
    for (std::size_t s = 0; s < t.labels.size(); s++) t.state[t.labels[s]] = static_cast<int>(s);
    return;
  }
  std::map<long long, std::vector<std::string>> written;
  for (std::size_t i = 0; i < labels.size(); i++) written[values[i]].push_back(labels[i]);
  for (auto& [value, ways] : written) {
    const int s = static_cast<int>(t.labels.size());
    t.labels.push_back(ways.size() == 1 ? ways[0] : std::to_string(value));
    for (const std::string& way : ways) t.state[way] = s;
    if (ways.size() == 1) continue;
    std::sort(ways.begin(), ways.end());
    std::vector<std::string> shown;
    for (const std::string& way : ways) shown.push_back(quoted(way));
    merged += (merged.empty() ? "" : "; ") + joined(shown, 5) + " as " + std::to_string(value);
  }
}

// The trait columns to write: every one, or those --columns names. A name
// that two columns of the header share would leave the states file, the
// figure and --columns to guess which is meant, so a column to write must
// have a name of its own; and --columns names each column once.
std::vector<std::size_t> choose_columns(const Table& table, const std::vector<std::string>& wanted,
                                        std::vector<std::string>& errors) {
  std::vector<std::size_t> columns;
  if (wanted.empty()) {
    for (std::size_t c = 1; c < table.header.size(); c++) columns.push_back(c);
  } else {
    std::vector<std::string> names;
    for (std::size_t c = 1; c < table.header.size(); c++) names.push_back(quoted(table.header[c]));
    for (std::size_t i = 0; i < wanted.size(); i++) {
      const std::string& name = wanted[i];
      if (std::find(wanted.begin(), wanted.begin() + static_cast<std::ptrdiff_t>(i), name) !=
          wanted.begin() + static_cast<std::ptrdiff_t>(i)) {
        errors.push_back("--columns names column " + quoted(name) + " twice; name each column once");
        continue;
      }
      std::size_t c = 1;
      while (c < table.header.size() && table.header[c] != name) c++;
      if (c == table.header.size())
        errors.push_back("the table has no trait column " + quoted(name) + " (its trait columns: " +
                         joined(names, 30) + ")");
      else
        columns.push_back(c);
    }
  }
  std::unordered_set<std::string> said;
  for (std::size_t c : columns) {
    const std::string& name = table.header[c];
    std::vector<std::string> places;
    for (std::size_t other = 0; other < table.header.size(); other++)
      if (table.header[other] == name) places.push_back(std::to_string(other + 1));
    if (name.empty() || places.size() < 2 || !said.insert(name).second) continue;
    const std::string last = places.back();
    places.pop_back();
    errors.push_back("the header row names " + std::to_string(places.size() + 1) + " columns " + quoted(name) +
                     " (columns " + joined(places, LIST_MAX) + " and " + last +
                     "): give each column a name of its own");
  }
  return columns;
}

void build_traits(const Work& w, const std::vector<int>& order, const Table& table, const std::vector<int>& row_of,
                  const std::vector<std::string>& wanted, std::vector<Trait>& traits,
                  std::vector<std::string>& errors, std::vector<std::string>& notes) {
  const std::vector<std::size_t> columns = choose_columns(table, wanted, errors);
  for (std::size_t c : columns) {
    Trait t;
    t.column = c;
    t.title = column_title(table, c);
    std::vector<std::string> seen, bad_sets;
    std::unordered_set<std::string> distinct;
    std::vector<std::string> parts;
    std::vector<std::pair<int, std::vector<std::string>>> set_cells;  // tip, labels
    bool other_missing = false;  // a missing value written as other than "", "?", "NA", "-"
    for (int n : order) {
      if (!is_tip(w, n) || row_of[n] < 0) continue;
      const std::string& cell = table.rows[static_cast<std::size_t>(row_of[n])][c];
      if (IsMissing(cell)) {
        t.missing.push_back(quoted(w.nodes[n].label));
        other_missing = other_missing || !(cell.empty() || cell == "?" || cell == "NA" || cell == "-");
        continue;
      }
      if (!split_set(cell, parts)) parts = {cell};
      bool usable = true;
      for (const std::string& part : parts) usable = usable && !IsMissing(part);
      if (!usable) {
        bad_sets.push_back(t.title + ", tip " + quoted(w.nodes[n].label) + ": " + quoted(cell) +
                           " is no set of states: write the states joined by '&' or '+', as in 'a&b'");
        continue;
      }
      if (parts.size() > 1) set_cells.emplace_back(n, parts);
      for (const std::string& part : parts)
        if (distinct.insert(part).second) seen.push_back(part);
    }
    add_capped(errors, bad_sets, "cells that are no set of states");
    if (!bad_sets.empty()) continue;
    std::string merged;
    number_states(seen, t, merged);
    std::vector<std::string> shown;
    for (const auto& l : t.labels) shown.push_back(quoted(l));
    if (t.labels.empty()) {
      errors.push_back(t.title + " has no values: every cell is empty, '?', 'NA' or '-'" +
                       (other_missing ? ", or another spelling of a missing value ('na', 'N/A', '#N/A', 'NaN', in "
                                        "any case)"
                                      : ""));
      continue;
    }
    if (t.labels.size() == 1) {
      errors.push_back(t.title + " has one state only (" + shown[0] + "): a trait needs 2 to 6 states");
      continue;
    }
    if (t.labels.size() > static_cast<std::size_t>(MAX_STATES)) {
      errors.push_back(t.title + " has " + std::to_string(t.labels.size()) + " states (" + joined(shown, 8) +
                       "): varnic handles 2 to 6 (--columns can leave the column out)");
      continue;
    }
    // A set of one integer written two ways ("1+01") is that state.
    for (const auto& [n, labels] : set_cells)
      if (!one_state(set_mask(t, labels))) t.sets.push_back(quoted(w.nodes[n].label));
    if (!merged.empty())
      notes.push_back(t.title + ": every label is an integer, and one integer is one state however it is written: " +
                      merged);
    // The control file takes such tips as what they are ('ambiguous 1'),
    // which changes the model's data: the user should know which tips.
    if (!t.missing.empty())
      notes.push_back(t.title + ": " + plural(t.missing.size(), "tip has", "tips have") + " no value (" +
                      joined(t.missing, 5) + "), written as missing: with 'ambiguous 1' varnic lets " +
                      (t.missing.size() == 1 ? "it" : "each") + " be in any state, and testall predicts its state");
    if (!t.sets.empty())
      notes.push_back(t.title + ": " + plural(t.sets.size(), "tip has", "tips have") + " a set of states (" +
                      joined(t.sets, 5) + "), written to the sets file: with 'ambiguous 1' varnic lets " +
                      (t.sets.size() == 1 ? "it" : "each") + " be in any state of its set");
    traits.push_back(std::move(t));
  }
}

// A name varnic accepts, made from any label: each character it refuses
// becomes '_' (one per UTF-8 character), then the name is cut to 39.
std::string valid_form(const std::string& label) {
  std::string out;
  for (char c : label) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (IsNameChar(c)) out += c;
    else if (u < 0x80 || u >= 0xC0) out += '_';  // continuation bytes add nothing
  }
  // A label of continuation bytes alone is no character, but needs a name.
  if (out.empty()) out = "_";
  if (out.size() > NAME_MAX_CHARS) out.resize(NAME_MAX_CHARS);
  return out;
}

std::string unique_form(const std::string& base, const std::unordered_set<std::string>& taken) {
  if (!taken.count(base)) return base;
  for (int k = 2;; k++) {
    const std::string suffix = "_" + std::to_string(k);
    const std::string name = base.substr(0, NAME_MAX_CHARS - suffix.size()) + suffix;
    if (!taken.count(name)) return name;
  }
}

// The name of every node in the data file, and the renamed tips in tree order.
std::vector<std::string> name_nodes(const Work& w, const std::vector<int>& order,
                                    std::vector<std::pair<std::string, std::string>>& renamed,
                                    std::vector<std::string>& notes) {
  std::vector<std::string> name(w.nodes.size());
  std::unordered_set<std::string> taken;
  taken.reserve(order.size());
  for (int n : order)
    if (is_tip(w, n) && ValidName(w.nodes[n].label)) {
      name[n] = w.nodes[n].label;
      taken.insert(name[n]);
    }
  for (int n : order)
    if (is_tip(w, n) && name[n].empty()) {
      name[n] = unique_form(valid_form(w.nodes[n].label), taken);
      taken.insert(name[n]);
      renamed.emplace_back(w.nodes[n].label, name[n]);
    }
  int supports = 0, unusable = 0;
  for (int n : order) {
    if (is_tip(w, n)) continue;
    const std::string& label = w.nodes[n].label;
    if (label.empty()) continue;
    if (is_support(label)) supports++;
    else if (!ValidName(label) || taken.count(label)) unusable++;
    else {
      name[n] = label;
      taken.insert(label);
    }
  }
  int next = 1;
  for (int n : order) {
    if (is_tip(w, n) || !name[n].empty()) continue;
    while (taken.count("n" + std::to_string(next))) next++;
    name[n] = "n" + std::to_string(next++);
    taken.insert(name[n]);
  }
  if (supports)
    notes.push_back(plural(static_cast<std::size_t>(supports), "internal label is a number", "internal labels are numbers") +
                    " (support values such as 95 or 95/100?), not used as node names");
  if (unusable)
    notes.push_back(plural(static_cast<std::size_t>(unusable), "internal label was", "internal labels were") +
                    " not valid or not unique as a node name and replaced by n1, n2, ...");
  return name;
}

std::string comment_line(const std::string& text) {
  std::string line = "# " + OneLine(text);
  if (line.size() > 200) line = line.substr(0, 196) + " ...";
  return line + "\n";
}

}  // namespace

bool UsableBaseName(const std::string& base, std::string& why) {
  if (base.empty()) {
    why = "the output prefix has no file name";
    return false;
  }
  if ((base[0] >= '0' && base[0] <= '9') || base[0] == '.') {
    why = "the file name " + quoted(base) + " begins with a digit or '.', which varnic's control file refuses";
    return false;
  }
  for (char c : base)
    if (static_cast<unsigned char>(c) <= 32 || c == '=' || c == '#') {
      why = "the file name " + quoted(base) + " holds a blank, '=' or '#', which varnic's control file refuses";
      return false;
    }
  if (base.size() + std::string(RESULTS_EXTENSION).size() > CONTROL_NAME_MAX) {
    why = "the file name " + quoted(base) + " is too long: varnic's control file takes names of at most " +
          std::to_string(CONTROL_NAME_MAX) + " characters, so it may have at most " +
          std::to_string(CONTROL_NAME_MAX - std::string(RESULTS_EXTENSION).size());
    return false;
  }
  return true;
}

bool Prepare(const PrepareRequest& request, PrepareResult& result, std::vector<std::string>& errors) {
  result = PrepareResult();
  errors.clear();
  std::string why;
  if (!UsableBaseName(request.base, why)) {
    errors.push_back(why);
    return false;
  }

  NewickTree parsed;
  std::string problem;
  if (!ReadNewick(request.tree_text, parsed, problem)) {
    errors.push_back(request.tree_file + ": " + problem);
    return false;
  }
  Work w;
  w.nodes = std::move(parsed.nodes);
  w.root = parsed.root;
  // Nodes with one child do not count: "((A:1):1);" is one tip too.
  int lowest_root = w.root;
  while (w.nodes[lowest_root].children.size() == 1) lowest_root = w.nodes[lowest_root].children[0];
  if (is_tip(w, lowest_root)) {
    errors.push_back(request.tree_file + ": the tree has a single tip");
    return false;
  }

  std::vector<int> order = preorder(w);
  std::vector<std::string> tree_errors;
  check_tips(w, order, request.tree_text, tree_errors);
  const Clades clades = clades_of(w, order);
  check_lengths(w, order, request.tree_text, clades, tree_errors);
  for (const auto& e : tree_errors) errors.push_back(request.tree_file + ": " + e);

  Table table;
  if (!ReadTable(request.table_text, table, problem)) {
    errors.push_back(request.table_file + ": " + problem);
    return false;
  }
  if (!errors.empty()) return false;

  std::vector<std::string> notes;
  std::vector<int> row_of;
  std::vector<std::string> table_errors;
  std::vector<Trait> traits;
  // Columns are judged on the tips that have rows, so that one refusal
  // names the unmatched names and the unusable columns together.
  match_rows(w, order, table, row_of, table_errors, notes);
  build_traits(w, order, table, row_of, request.columns, traits, table_errors, notes);
  for (const auto& e : table_errors) errors.push_back(request.table_file + ": " + e);
  if (!errors.empty()) return false;

  drop_single_children(w, order, notes);
  resolve_polytomies(w, notes);
  order = preorder(w);

  std::vector<std::pair<std::string, std::string>> renamed;
  const std::vector<std::string> name = name_nodes(w, order, renamed, notes);

  // The data file: nodes in preorder, the root left to be defined by no line.
  int tips = 0;
  for (int n : order) tips += is_tip(w, n);
  std::string data = std::to_string(tips) + " " + std::to_string(traits.size()) + "\n";
  data += comment_line("written by varnic-prepare from " + request.tree_file + " and " + request.table_file);
  std::vector<std::string> trait_names;
  for (const Trait& t : traits) trait_names.push_back(table.header[t.column]);
  data += comment_line(TraitColumnsText(trait_names) + " (states in " + request.base + ".states.tsv)");
  bool any_sets = false;
  for (const Trait& t : traits) any_sets = any_sets || !t.sets.empty();
  data += comment_line(any_sets ? "name, ancestor, branch length, then for tips one state per trait (-1: missing, or "
                                  "a set of states listed in the sets file)"
                                : "name, ancestor, branch length, then for tips one state per trait (-1: missing)");
  std::vector<std::string> sets_of(traits.size());
  std::vector<std::string> too_long;
  std::string line;
  for (int n : order) {
    if (n == w.root) continue;
    std::string length;
    if (!PlainDecimal(w.length[n], length)) {
      errors.push_back(request.tree_file + ": the branch above " + describe(w, request.tree_text, clades, n) +
                       " is too long to write (" +
                       w.nodes[n].length + ")");
      continue;
    }
    line = name[n] + "\t" + name[w.nodes[n].parent] + "\t" + length;
    if (is_tip(w, n)) {
      const auto& row = table.rows[static_cast<std::size_t>(row_of[n])];
      for (const Trait& t : traits) {
        const std::string& cell = row[t.column];
        std::vector<std::string> parts;
        if (IsMissing(cell)) {
          line += "\t-1";
        } else if (split_set(cell, parts) && parts.size() > 1 && !one_state(set_mask(t, parts))) {
          // The data file holds no value for the tip, so that varnic
          // without 'ambiguous 1' refuses it rather than take one state.
          line += "\t-1";
          sets_of[static_cast<std::size_t>(&t - traits.data())] +=
              varnic::state_set_line(name[n], static_cast<int>(&t - traits.data()), set_mask(t, parts));
        } else {
          line += "\t" + std::to_string(t.state.at(parts.empty() ? cell : parts[0]));
        }
      }
    }
    line += "\n";
    if (line.size() > DATA_LINE_MAX)
      too_long.push_back("the line of " + quoted(name[n]) + " in the data file would hold " +
                         std::to_string(line.size()) + " characters, more than the " +
                         std::to_string(DATA_LINE_MAX) + " varnic reads; choose fewer trait columns with --columns");
    data += line;
  }
  add_capped(errors, too_long, "lines too long");
  if (!errors.empty()) return false;

  int most = 0, fewest = MAX_STATES;
  for (const Trait& t : traits) {
    most = std::max(most, static_cast<int>(t.labels.size()));
    fewest = std::min(fewest, static_cast<int>(t.labels.size()));
  }
  const bool one_control = most == fewest;
  if (!one_control) {
    // The longest name the column runs write must still fit a control file.
    const std::string longest = request.base + ".trait" + std::to_string(traits.size() - 1) + ".sets.txt";
    if (longest.size() > CONTROL_NAME_MAX) {
      errors.push_back("the trait columns differ in their number of states, so each gets a control file of its own "
                       "and files such as " + quoted(longest) + ", longer than the " +
                       std::to_string(CONTROL_NAME_MAX) + " characters a control file takes; choose a shorter --out");
      return false;
    }
  }

  std::string states = "column\ttrait\tstate\tlabel\n";
  for (std::size_t t = 0; t < traits.size(); t++)
    for (std::size_t s = 0; s < traits[t].labels.size(); s++)
      states += std::to_string(t) + "\t" + OneLine(table.header[traits[t].column]) + "\t" + std::to_string(s) + "\t" +
                OneLine(traits[t].labels[s]) + "\n";

  std::string names;
  if (!renamed.empty()) {
    names = "tree_name\tdata_name\n";
    for (const auto& r : renamed) names += OneLine(r.first) + "\t" + r.second + "\n";
    notes.push_back("renamed " + plural(renamed.size(), "tip", "tips") + " to names varnic accepts (listed in " +
                    request.base + ".names.tsv)");
  }

  const std::string sets_header =
      comment_line("sets of states written by varnic-prepare from " + request.table_file) +
      "# Tips that may be in any of several states: name, trait column, states joined\n"
      "# by '&' (numbered as in " + request.base + ".states.tsv). The data file holds -1\n"
      "# for them; varnic reads this file with 'ambiguous 1' and 'sets' in the control file.\n";
  std::string all_sets;
  for (const std::string& lines : sets_of) all_sets += lines;

  // The control file of the analysis of trait column `first` (with
  // `trait`, when it is one of several files) for `answer` states.
  const auto control_text = [&](std::size_t first, int answer, const std::string& outfile, bool gaps,
                                const std::string& sets_file, bool of_one_column) {
    const std::string column = OneLine(table.header[traits[first].column]);
    std::string control;
    control += comment_line("varnic control file written by varnic-prepare from " + request.tree_file + " and " +
                            request.table_file);
    if (!of_one_column) {
      control += "# Answer " + std::to_string(answer) + " at the number-of-states prompt";
      control += answer == 2 ? ".\n" : " (the most states of any trait column; testall needs 2).\n";
      control += "# The analysis uses trait column 0 (" + column + ").\n";
    } else {
      control += "# Answer " + std::to_string(answer) + " at the number-of-states prompt (varnic --states " +
                 std::to_string(answer) + " " + request.base + ".trait" + std::to_string(first) + ".ctl):\n";
      control += "# trait column " + std::to_string(first) + " (" + column + ") has " + std::to_string(answer) +
                 " states, and the columns of " + request.base + ".txt differ in their\n"
                 "# number of states, so each has a control file of its own.\n";
    }
    control += "datafile " + request.base + ".txt\n";
    control += "outfile  " + outfile + "\n";
    if (of_one_column) control += "trait " + std::to_string(first) + "\n";
    if (gaps) {
      control += sets_file.empty()
                     ? "# Some tips have no value in " + std::string(of_one_column ? "this column" : "the trait columns") +
                           ": 'ambiguous 1' lets such a\n# tip be in any state, and testall predicts its state. "
                           "Without it varnic\n# stops at the first such tip (\"has no data\").\n"
                     : "# Some tips have no value, or a set of possible states (listed in\n# " + sets_file +
                           "): 'ambiguous 1' lets a tip without a value be in any\n# state and one with a set in any "
                           "state of its set, and testall predicts\n# their states. Without it varnic stops at the "
                           "first such tip (\"has no data\").\n";
      control += "ambiguous 1\n";
      if (!sets_file.empty()) control += "sets " + sets_file + "\n";
    }
    control += "# The search looks for the maximum of the likelihood from at least " + std::to_string(SEARCH_STARTS) +
               " starting\n# points, and from more ('adaptive') until a second one ends at the best value.\n"
               "# 'starts " + std::to_string(SEARCH_STARTS) + "' stops at " + std::to_string(SEARCH_STARTS) +
               "; 'starts 1' makes a single search, which is quicker\n# but can end at a lesser maximum, or short of"
               " rates that are best at 0.\n";
    control += "starts " + std::to_string(SEARCH_STARTS) + " adaptive\n";
    control += "# After each analysis: the log-likelihood, the number of free parameters, AIC,\n"
               "# AICc and BIC, a 95% profile-likelihood interval for every free rate, and the\n"
               "# seed that repeats the run. Each interval costs a few dozen searches; 'summary 0'\n"
               "# leaves the block out. The session's 'compare' sets the models fitted side by side.\n";
    control += "summary 1\n";
    control += "# The prior on the root's states: 'flat' weighs every state 1 (as ape's ace does);\n"
               "# 'equal' (1/n each), 'stationary' (the rate matrix's stationary distribution),\n"
               "# 'fitzjohn' (weights from the data at the root) and 'given p0 p1 ...' are the others.\n";
    control += "root flat\n";
    if (!of_one_column) {
      control += "# After the analysis the session reads commands from standard input, such as\n";
      control += "# 'testall " + request.base + ".probs.tsv' (the state probabilities of every trait\n";
      control += "# column at every node) and 'quit'; the end of the input ends it too.\n";
    } else {
      control += "# After the analysis the session reads commands from standard input, such as\n"
                 "# 'test', 'compare' and 'quit'; the end of the input ends it too. 'testall'\n"
                 "# analyses every trait column of the data file with one number of states: for\n"
                 "# the figure of this column, prepare it alone (varnic-prepare --columns).\n";
    }
    control += "interactive 1\n";
    return control;
  };

  bool any_gaps = false;
  for (const Trait& t : traits) any_gaps = any_gaps || t.gaps();
  std::string control, sets;
  std::vector<ColumnRun> runs;
  if (one_control) {
    const std::string sets_file = all_sets.empty() ? "" : request.base + ".sets.txt";
    control = control_text(0, most, request.base + RESULTS_EXTENSION, any_gaps, sets_file, false);
    if (!all_sets.empty()) sets = sets_header + all_sets;
  } else {
    for (std::size_t t = 0; t < traits.size(); t++) {
      ColumnRun run;
      run.trait = static_cast<int>(t);
      run.states = static_cast<int>(traits[t].labels.size());
      run.name = table.header[traits[t].column];
      const std::string stem = request.base + ".trait" + std::to_string(t);
      run.control_file = stem + ".ctl";
      if (!sets_of[t].empty()) {
        run.sets_file = stem + ".sets.txt";
        run.sets = sets_header + sets_of[t];
      }
      run.control = control_text(t, run.states, stem + RESULTS_EXTENSION, traits[t].gaps(), run.sets_file, true);
      runs.push_back(std::move(run));
    }
  }

  result.data = std::move(data);
  result.control = std::move(control);
  result.sets = std::move(sets);
  result.runs = std::move(runs);
  result.states = std::move(states);
  result.names = std::move(names);
  result.notes = std::move(notes);
  result.tips = tips;
  result.internal = static_cast<int>(order.size()) - tips;
  result.traits = static_cast<int>(traits.size());
  result.most_states = most;
  return true;
}

}  // namespace companion
