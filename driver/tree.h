// The program's tree: the process-wide node records that the likelihood
// walks, read from the data file by the shared reader (records/), with
// varnic's own messages for what the reader finds wrong. ReadData reads the
// node lines, LinkTree links the records, ValidateTree checks them against
// the trait column in use, and UseTrait selects that column.
#pragma once

#include <cstdio>
#include <vector>

#include "records/tree.h"

namespace varnic {

// The tree of the data file. `tree`, `root` and `postorder` name its parts
// (postorder is built by LinkTree once the tree is sound).
extern Tree program_tree;
extern std::vector<Node>& tree;
extern Node*& root;
extern std::vector<Node*>& postorder;
extern int nnodes;

inline int node_index(const Node* n) { return static_cast<int>(n - tree.data()); }

// Prints each problem as varnic words it; a fatal one ends the run (status 1
// for scientific notation, 100 through abt for the others).
void ReportDataProblems(const DataProblems& problems);

// Reads the node lines from the file's current position; fills tree and
// nnodes and the trait table; returns the number of lines with a full set of
// values, or 0 when the file has errors (all reported). Ends the run on a
// fatal problem. The tree is left unlinked, with no fixed states.
int ReadData(std::FILE* file, int ntraits, TraitTable& traits);

int LinkTree();
int ValidateTree();

// Fills postorder from root's links; returns the number of records the walk
// reached (terminal nodes included).
int build_postorder();

// Makes the column the one in use, reports where it does not fit the tree,
// and marks the stored results of the last analysis as out of date.
int UseTrait(int column, const TraitTable& traits);

// Empties the tree (for the unit tests).
void reset_tree();

}  // namespace varnic
