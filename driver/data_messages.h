// The program's reading of the data file's tree: the shared reader
// (records/) with varnic's own messages for what it finds wrong. ReadData
// reads the node lines, LinkTree links the records, ValidateTree checks them
// against the trait column in use, and UseTrait selects that column.
#pragma once

#include <cstdio>

#include "records/tree.h"

namespace varnic {

// Prints each problem as varnic words it; a fatal one ends the run (status 1
// for scientific notation, 100 through abt for the others).
void ReportDataProblems(const DataProblems& problems);

// Reads the node lines from the file's current position into the tree's
// records and the trait table; returns the number of lines with a full set
// of values, or 0 when the file has errors (all reported). Ends the run on a
// fatal problem. The tree is left unlinked, with no fixed states.
int ReadData(std::FILE* file, int ntraits, Tree& tree, TraitTable& traits);

// Both check terminal states against the number of states of the model;
// with ambiguous, a tip may also have no value or a set of states.
int LinkTree(Tree& tree, int num_states, bool ambiguous = false);
int ValidateTree(const Tree& tree, int num_states, bool ambiguous = false);

// Makes the column the one in use and reports where it does not fit the
// tree; the tree's revision tells stored results that they are out of date.
int UseTrait(Tree& tree, int column, const TraitTable& traits, int num_states, bool ambiguous = false);

}  // namespace varnic
