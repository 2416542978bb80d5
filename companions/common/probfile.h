// Reading the state-probability file that varnic's 'testall' command
// writes, in either of its two layouts.
//
// Two states: a header "trait", "NAME_glob" for every node, "NAME_loc" for
// every node; one row per trait (its number, the global values, the local
// values: the probability of state 0 at internal nodes, 1 or 0 at terminal
// nodes by their state).
//
// Three to six states (n): a header "trait", then for every node and, within
// a node, every state s = 0 .. n-1 "NAME_glob_s", then the same with
// "NAME_loc_s"; one row per trait (its number, then every node's probability
// of every state in the header's order: at internal nodes they sum to 1, at
// terminal nodes the observed state has 1 and the others 0).
//
// 'testall FILE global' writes either layout without the "_loc" columns:
// the global values alone.
//
// Both end with an empty line, then "user_defined_restrictions" and the
// restrictions in force ("param<TAB>equals" and one line each, or "none").
// A file whose first node column ends in "_glob_" and a number is read as
// the second layout, any other as the first.
#pragma once

#include <string>
#include <vector>

namespace companion {

// The most states the program and this file handle.
constexpr int MAX_PROB_STATES = 6;

struct ProbRow {
  int trait = 0;
  std::vector<double> global;  // probability of state 0, one per node, in the file's node order
  std::vector<double> local;   // empty when the file has the global values alone
  // Every state's probability, [node][state]; with two states {p, 1 - p}
  // from the state-0 value above.
  std::vector<std::vector<double>> global_states;
  std::vector<std::vector<double>> local_states;
};

struct ProbFile {
  std::vector<std::string> nodes;  // node names, from the "_glob" columns
  int states = 2;                  // 2 for the two-state layout, else 3 to 6
  bool has_local = true;           // false for the file of 'testall FILE global'
  std::vector<ProbRow> rows;
  std::vector<std::string> restrictions;  // "q10 = 0", ...; empty when none
};

// False, with a message naming the line, when the text is not such a file,
// or one cut short (it ends before the line "user_defined_restrictions").
bool ReadProbFile(const std::string& text, ProbFile& probs, std::string& error);

}  // namespace companion
