// testall's probability file: the stored values of every trait, node and
// state, the probabilities they give, and the file's header, rows and
// trailer (analysis/probability_file.cpp).
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "records/params.h"
#include "records/settings.h"
#include "records/tree.h"

namespace varnic {

// Stored likelihood values `like`, by trait, node and state.
using LMat = std::vector<std::vector<std::array<double, MAX_STATES>>>;

LMat AllocLMat(int ntraits, int nnodes);
void FreeLmat(LMat& table);

// Probability of state 0 from the stored values a (state 0) and b (state 1).
double get_node_p0(double a, double b);

// Probability of state s from the stored values of every state (negative
// log-likelihoods with the node fixed to each state): L_s / sum_k L_k.
double node_state_probability(const std::array<double, MAX_STATES>& stored, int n, int s);

// Writes the rows of the probability file and its trailer; leaves the tree
// with the last trait column in use. Each row is numbered by columns (the
// data file's column of each of traits) when given. A trait marked in
// without_row (nothing could be estimated, or its model has no point) has
// no row. False when the stream could not be written.
bool testall_write(const LMat& global, const LMat& local, Tree& tree, const TraitTable& traits,
                   const ParamTable& table, const ModelShape& shape, std::FILE* stream,
                   const std::vector<int>* columns, const std::vector<bool>& without_row = {});

// The data file's number of trait t of the table testall works on, which
// holds the columns given (none: every column): what the output calls it.
int column_of(const std::vector<int>* columns, int t);

// "trait", then a column per node (two states) or per node and state
// (more), global before local: "A_glob" or "A_glob_0", "A_glob_1", ...
void write_probability_header(const Tree& tree, int num_states, bool with_local, std::FILE* file);

// Whether the file can be written where it goes: tried at once, before the
// long work, and nothing left behind.
bool can_write(const std::string& filename);

}  // namespace varnic
