// The sets file: which states a terminal node may be in, for the tips whose
// value in a trait column is not one state (a species seen in two states, a
// value known only to be one of a few). Read by varnic with "ambiguous 1"
// and "sets FILE", written by varnic-prepare. One line per tip and column:
//
//   # name   trait   states
//   Homo     0       0&2
//   'sp one' 1       1&2&3
//
// the name as the data file writes it (quoted when it holds blanks), the
// trait column (0, 1, ...), and the states joined by '&' ('+' is taken too).
// The data file holds no value (a negative one) for that tip and column.
// '#' begins a comment; blank lines are skipped; a byte-order mark at the
// start is skipped. Nothing here prints.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "records/tree.h"

namespace varnic {

struct StateSet {
  std::string name;
  int trait = 0;
  unsigned mask = 0;  // bit s for state s
  int line = 0;       // 1-based, for messages
};

struct SetsProblem {
  enum Kind {
    unreadable_line,  // no name, trait column and states
    bad_state,        // a state that is no whole number from 0 to 5
    no_such_node,
    not_terminal,
    no_such_trait,
    has_value,        // the data file has a value for the tip in that column
    beyond_states,    // a state beyond the number of states of the run
    repeated,         // a second line for the same tip and column
  } kind;
  int line = 0;
  std::string name;
  int trait = -1;
};

// Reads every line of the file; problems of a line's form are appended, and
// such lines left out.
std::vector<StateSet> read_state_sets(std::FILE* file, std::vector<SetsProblem>& problems);

// Writes each set into the trait table as its set_value, after checking it
// against the linked tree and the number of states: appends a problem for
// each line that does not fit, and then changes nothing. True when every
// line was written.
bool apply_state_sets(const std::vector<StateSet>& sets, const Tree& tree, TraitTable& traits, int num_states,
                      std::vector<SetsProblem>& problems);

// The states of a mask as the file writes them: "0&2".
std::string states_text(unsigned mask);

// One line of the sets file, as read_state_sets reads it back: the name (in
// single quotes when it holds a blank or a comma), a tab, the trait column, a
// tab and the states: "Homo\t0\t0&2\n". Everything that writes a sets file
// writes its lines with this, so that the reader and the writer cannot drift
// apart.
std::string state_set_line(const std::string& name, int trait, unsigned mask);

}  // namespace varnic
