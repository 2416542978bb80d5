// The program's start-up and run: the prompts, the input files, the results
// file header, then the analysis and the session as the control file asks.
#pragma once

#include <cstdio>

#include "analysis/testall.h"
#include "records/tree.h"

namespace varnic {

// Runs the whole program. Returns 0 after answering --help or --version;
// every run proper ends the process itself. testall hands its node analyses
// to distribute when one is given, and runs them on threads otherwise.
int run(int argc, char** argv, const NodeDistributor& distribute = {});

// Reads the open data file from its start as the program does at start-up
// (the counts, the node lines, the species count) and links the tree for a
// model of num_states states; ends the run (status 1 or 100) where the file
// is refused. Closes the file. The tree's records and the trait table
// receive what was read; returns the number of lines with a full set of
// trait values.
//
// The run's settings say more: the trait column whose values the tree is
// checked against (`trait`, which must exist), whether tips may have no
// value or a set of states (`ambiguous`), and the sets file (`sets`), whose
// sets go into the trait table.
int load_data(std::FILE* file, Tree& tree, TraitTable& traits, int num_states);
int load_data(std::FILE* file, Tree& tree, TraitTable& traits, const Settings& settings);

}  // namespace varnic
