/*
 * Reads the sets file and applies it to the tree's trait table. read_state_sets turns each
 * non-blank line, with its comment removed, into a name, a trait column and a state mask. Lines of
 * bad form are logged and skipped. apply_state_sets checks every set against the linked tree and
 * the trait table, and writes them only when none fails. states_text and state_set_line produce
 * masks and lines in the form read back here.
 */
#include "records/state_sets.h"

#include <map>
#include <utility>

#include "records/datafile.h"
#include "records/lineio.h"

namespace varnic {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A whole number of at most 9 digits at p; advances p.
bool read_count(const char*& p, int& value) {
  const char* start = p;
  value = 0;
  while (is_digit(*p) && p - start < 9) value = value * 10 + (*p++ - '0');
  return p > start && !is_digit(*p);
}

// "0&2" or "0+2": states below MAX_STATES, into a mask.
bool read_states(const char* p, unsigned& mask, bool& bad_state) {
  mask = 0;
  bad_state = false;
  for (;;) {
    int s = 0;
    if (!read_count(p, s)) return false;
    // A state of MAX_STATES or more is flagged, but reading continues, so the line is reported as
    // bad_state rather than unreadable. The shift never goes past bit 5.
    if (s >= MAX_STATES) bad_state = true;
    else mask |= 1u << s;
    if (*p != '&' && *p != '+') break;
    p++;
  }
  while (*p == ' ' || *p == '\t' || *p == '\r') p++;
  return *p == '\0';
}

}  // namespace

std::vector<StateSet> read_state_sets(std::FILE* file, std::vector<SetsProblem>& problems) {
  std::vector<StateSet> sets;
  std::string line;
  int number = 0;
  for (;;) {
    line.clear();
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') line += static_cast<char>(c);
    // A last line without a newline is still read.
    if (c == EOF && line.empty()) break;
    number++;
    // A byte-order mark, as some editors write, is no part of the first name.
    if (number == 1 && line.compare(0, 3, "\xef\xbb\xbf") == 0) line.erase(0, 3);
    const std::size_t hash = line.find('#');
    if (hash != std::string::npos) line.erase(hash);
    const char* p = line.c_str();
    while (*p == ' ' || *p == '\t' || *p == '\r') p++;
    if (!*p) continue;
    StateSet set;
    set.line = number;
    const char* rest = GetName(p, &set.name);
    bool bad_state = false;
    // The trait must follow the name, and a blank or tab must follow the trait. A missing column,
    // "0x", or nothing after the column makes the line unreadable.
    if (!rest || set.name.empty() || !read_count(rest, set.trait) || (*rest != ' ' && *rest != '\t')) {
      problems.push_back({SetsProblem::unreadable_line, number, set.name, -1});
      continue;
    }
    while (*rest == ' ' || *rest == '\t') rest++;
    if (!read_states(rest, set.mask, bad_state) || bad_state) {
      problems.push_back({bad_state ? SetsProblem::bad_state : SetsProblem::unreadable_line, number, set.name,
                          set.trait});
      continue;
    }
    sets.push_back(std::move(set));
  }
  return sets;
}

bool apply_state_sets(const std::vector<StateSet>& sets, const Tree& tree, TraitTable& traits, int num_states,
                      std::vector<SetsProblem>& problems) {
  const std::size_t before = problems.size();
  std::map<std::string, int> index;
  // Filling from the end backwards makes the lowest index win for a repeated name.
  for (int k = tree.size() - 1; k >= 0; k--) index[tree.nodes[k].name] = k;  // the first of a name
  std::map<std::pair<int, int>, int> seen;
  // These are the bits of the run's states only. With 3 states the mask is 0b111, so a set holding
  // state 3 is beyond_states.
  const unsigned all = (1u << num_states) - 1u;
  for (const StateSet& set : sets) {
    const auto problem = [&](SetsProblem::Kind kind) { problems.push_back({kind, set.line, set.name, set.trait}); };
    const auto at = index.find(set.name);
    if (at == index.end()) {
      problem(SetsProblem::no_such_node);
      continue;
    }
    const int k = at->second;
    // The checks run in this order, and only the first failing one is reported for each line.
    if (tree.nodes[k].child1) {
      problem(SetsProblem::not_terminal);
    } else if (set.trait >= trait_count(traits)) {
      problem(SetsProblem::no_such_trait);
    } else if (traits[k][set.trait] >= 0) {
      problem(SetsProblem::has_value);
    } else if ((set.mask & ~all) != 0) {
      problem(SetsProblem::beyond_states);
    } else if (!seen.emplace(std::make_pair(k, set.trait), set.line).second) {
      problem(SetsProblem::repeated);
    }
  }
  // Nothing is written unless every line passed, so a failed call leaves traits unchanged.
  if (problems.size() > before) return false;
  for (const StateSet& set : sets) traits[index[set.name]][set.trait] = set_value(set.mask);
  return true;
}

std::string states_text(unsigned mask) {
  std::string text;
  for (int s = 0; s < MAX_STATES; s++)
    if ((mask >> s) & 1u) text += (text.empty() ? "" : "&") + std::to_string(s);
  return text;
}

std::string state_set_line(const std::string& name, int trait, unsigned mask) {
  // A name holding a blank, tab or comma is written in single quotes. Any other name is written
  // bare.
  const bool quote = name.find_first_of(" \t,") != std::string::npos;
  const std::string shown = quote ? "'" + name + "'" : name;
  return shown + "\t" + std::to_string(trait) + "\t" + states_text(mask) + "\n";
}

}  // namespace varnic
