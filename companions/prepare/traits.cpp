/*
 * Matches the trait table's rows to the tree's tips and turns each chosen column into numbered
 * states. match_rows fills row_of for every node: first by exact name, then, for what is left, by
 * names that are equal once underscores become blanks and that pair one to one. build_traits then
 * reads only tips that have a row. For each column it splits cells into sets joined by '&' or '+',
 * collects the distinct labels, numbers them with number_states, and refuses columns with fewer
 * than 2 or more than MAX_STATES states. set_mask and one_state need t.state to be filled, so they
 * are used only after numbering. Problems go to errors in capped lists by kind, and advice goes to
 * notes.
 */
#include "companions/prepare/traits.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <unordered_set>

#include "companions/common/names.h"
#include "companions/prepare/wording.h"

namespace companion {
namespace preparing {

namespace {

// The tip names with blanks and underscores alike, for tables that write
// "Homo sapiens" where the tree has Homo_sapiens or the other way round.
std::string loose_key(const std::string& name) {
  std::string key(name);
  // Only underscores change, so 'Homo_sapiens' and 'Homo sapiens' share the key 'Homo sapiens';
  // every other character, case included, must still match.
  std::replace(key.begin(), key.end(), '_', ' ');
  return key;
}

// The value of a label that is an integer as people and spreadsheets write
// one: a sign, up to 18 digits, and a fraction of zeros ("1", "01", "+1" and
// "1.0" are all 1).
bool integer_value(const std::string& s, long long& value) {
  std::size_t i = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  const std::size_t first_digit = i;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') i++;
  // A label with no digits, such as '+' or '.5', is refused; the cap of 18 digits keeps the value
  // within the range of long long for strtoll.
  if (i == first_digit || i - first_digit > 18) return false;
  if (i < s.size() && s[i] == '.')
    for (i++; i < s.size() && s[i] == '0';) i++;
  if (i != s.size()) return false;
  // strtoll reads the sign and stops at the point, so '+01.00' gives 1.
  value = std::strtoll(s.c_str(), nullptr, 10);
  return true;
}

// The states of a column from its distinct labels, into t.labels and
// t.state (whose keys are the labels as written). When every label is an
// integer the states go by value (2 before 10), and an integer written in
// several ways ("1", "01", "+1", "1.0") is one state, labelled by the plain
// integer; `merged` then says which labels became one. Otherwise the
// labels go by their bytes, each a state.
void number_states(const std::vector<std::string>& labels, Trait& t, std::string& merged) {
  std::vector<long long> values(labels.size());
  bool integers = true;
  // The loop stops at the first label that is not an integer, which leaves later values unset;
  // they are read only when every label passed.
  for (std::size_t i = 0; i < labels.size() && integers; i++) integers = integer_value(labels[i], values[i]);
  if (!integers) {
    t.labels = labels;
    // Sorting by bytes puts '10' before '2'; each state number is the label's position in this
    // sorted list.
    std::sort(t.labels.begin(), t.labels.end());
    for (std::size_t s = 0; s < t.labels.size(); s++) t.state[t.labels[s]] = static_cast<int>(s);
    return;
  }
  // std::map orders by value, so labels '10', '2' and '1' become states 0 for 1, 1 for 2 and 2 for
  // 10.
  std::map<long long, std::vector<std::string>> written;
  for (std::size_t i = 0; i < labels.size(); i++) written[values[i]].push_back(labels[i]);
  for (auto& [value, ways] : written) {
    const int s = static_cast<int>(t.labels.size());
    // A value written one way keeps its spelling as its label ('01' stays '01'). A value written
    // several ways, such as '1' and '1.0', is labelled '1', and each spelling maps to the same
    // state in t.state.
    t.labels.push_back(ways.size() == 1 ? ways[0] : std::to_string(value));
    for (const std::string& way : ways) t.state[way] = s;
    if (ways.size() == 1) continue;
    std::sort(ways.begin(), ways.end());
    std::vector<std::string> shown;
    for (const std::string& way : ways) shown.push_back(quoted(way));
    merged += (merged.empty() ? "" : "; ") + joined(shown, 5) + " as " + std::to_string(value);
  }
}

}  // namespace

std::string column_title(const Table& table, std::size_t c) {
  // Columns are counted from 1 in messages, so header index 0 is column 1.
  if (table.header[c].empty()) return "column " + std::to_string(c + 1) + " (no name)";
  return "column " + quoted(table.header[c]);
}

void match_rows(const Work& w, const std::vector<int>& order, const Table& table, std::vector<int>& row_of,
                std::vector<std::string>& errors, std::vector<std::string>& notes) {
  // Every node starts at -1, meaning no row; only tips that match get a row index.
  row_of.assign(w.nodes.size(), -1);
  std::unordered_map<std::string, int> tip_by_name;
  tip_by_name.reserve(order.size());
  // emplace keeps the first of several tips with one label, so a later tip of the same label is
  // never matched here.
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
      // Nameless and repeated rows are marked used, so they are neither offered to the loose pass
      // nor reported again as rows without a tip.
      row_used[r] = true;
      continue;
    }
    // The first row of a name wins; each later one is reported with both line numbers.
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
      // A key that two tips share is set to -1 so that neither is matched loosely, and rows are
      // treated the same way below; only a key unique on both sides pairs, as tip 'A_b' with row
      // 'A b'.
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

bool split_set(const std::string& cell, std::vector<std::string>& parts) {
  parts.clear();
  const bool signed_number = cell.size() > 1 && cell[0] == '+' && cell[1] >= '0' && cell[1] <= '9';
  // A leading '+' before a digit is a sign, not a joint, so '+1' is one value while '1+2' and
  // 'a&b' are sets; a cell with no joint returns false and leaves parts empty.
  if (cell.find_first_of("&+", signed_number ? 1 : 0) == std::string::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t joint = cell.find_first_of("&+", start == 0 && signed_number ? 1 : start);
    const std::string part = TrimCell(cell.substr(start, joint == std::string::npos ? std::string::npos : joint - start));
    // Repeated parts are kept once, so 'a&a' gives the single part 'a', and callers treat it as
    // one value because parts has one entry.
    if (std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(part);
    if (joint == std::string::npos) return true;
    start = joint + 1;
  }
}

unsigned set_mask(const Trait& t, const std::vector<std::string>& parts) {
  unsigned mask = 0;
  // Each part sets the bit of its state, so states 0 and 2 give mask 5. t.state.at throws for a
  // label that was never numbered, so parts must come from cells of this same column.
  for (const std::string& part : parts) mask |= 1u << t.state.at(part);
  return mask;
}

// Clearing the lowest set bit leaves zero only for a single bit or for 0: one_state(4) is true and
// one_state(5) is false.
bool one_state(unsigned mask) { return (mask & (mask - 1)) == 0; }

namespace {

// The trait columns to write: every one, or those --columns names. A name
// that two columns of the header share would leave the states file, the
// figure and --columns to guess which is meant, so a column to write must
// have a name of its own; and --columns names each column once.
std::vector<std::size_t> choose_columns(const Table& table, const std::vector<std::string>& wanted,
                                        std::vector<std::string>& errors) {
  std::vector<std::size_t> columns;
  if (wanted.empty()) {
    // Column 0 holds the tip names, so trait columns start at index 1.
    for (std::size_t c = 1; c < table.header.size(); c++) columns.push_back(c);
  } else {
    std::vector<std::string> names;
    for (std::size_t c = 1; c < table.header.size(); c++) names.push_back(quoted(table.header[c]));
    for (std::size_t i = 0; i < wanted.size(); i++) {
      const std::string& name = wanted[i];
      // A name already given earlier in wanted is reported at each repeat and is not added again.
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
    // Each shared name is reported once, however many chosen columns carry it; places counts every
    // header column of that name, the name column included.
    if (name.empty() || places.size() < 2 || !said.insert(name).second) continue;
    const std::string last = places.back();
    places.pop_back();
    errors.push_back("the header row names " + std::to_string(places.size() + 1) + " columns " + quoted(name) +
                     " (columns " + joined(places, LIST_MAX) + " and " + last +
                     "): give each column a name of its own");
  }
  return columns;
}

}  // namespace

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
      // A plain cell becomes a list of one part, so values and sets pass the same checks.
      if (!split_set(cell, parts)) parts = {cell};
      bool usable = true;
      // A set with a missing part, such as 'a&?' or 'a&', is refused, and the whole column is
      // skipped once its errors are listed.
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

}  // namespace preparing
}  // namespace companion
