// The state probabilities as a table for R and spreadsheets: one row per
// internal node, state and trait, with the state's label and the number R's
// ape gives the node when it reads the Newick tree the data came from.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "companions/common/datafile.h"
#include "companions/common/probfile.h"
#include "companions/plot/states.h"

namespace companion {

// The number ape's read.tree gives every node of the data file that the
// Newick text has too: tips 1 to n in the order the text names them,
// internal nodes n + 1 (the root) on in the order their '(' opens, each
// matched to the data file's node of the same tips. -1 for a node that
// varnic-prepare added to split a polytomy, which ape does not have. Tips
// are matched by name: the data file's, the tree's that `tree_names` gives
// (data-file name -> tree name, from the names file), or the tree's with
// blanks for underscores. False, with a message, when the tree is not the
// one the data file was made from.
bool ApeNumbers(const DataFile& data, const std::string& newick_text,
                const std::unordered_map<std::string, std::string>& tree_names, std::vector<int>& number,
                std::string& error);

// Whether the probability file holds a prediction for tip k in the row's
// trait (testall with 'ambiguous 1' predicts tips without one value; with
// two states a prediction of exactly 0 looks like none).
bool PredictedTip(const DataFile& data, const ProbFile& probs, const ProbRow& row, std::size_t k);

// The table, tab-separated with a header: trait, trait_name, node,
// ape_node, state, label, global, local, and tip (TRUE or FALSE) when any
// tip's state was predicted. Rows go trait by trait (the probability
// file's rows), node by node in the data file's order (the internal nodes
// and the predicted tips), state by state; NA where the trait's name, a label, an ape
// number or the local value (a file of 'testall FILE global') is not known.
// `traits` may be empty (no states file) and `ape` too (no tree).
std::string NodeTable(const DataFile& data, const ProbFile& probs, const std::vector<TraitStates>& traits,
                      const std::vector<int>& ape);

}  // namespace companion
