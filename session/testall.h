// Node state probabilities: for every trait column, the probability of the
// states at every internal node under the global and the local approach,
// written to a tab-separated file: of state 0 for a two-state character, of
// every state, one column each, for three to six states.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/settings.h"
#include "driver/tree.h"

namespace varnic {

// Stored likelihood values `like`, by trait, node and state.
using LMat = std::vector<std::vector<std::array<double, MAX_STATES>>>;

LMat AllocLMat();
void FreeLmat(LMat& table);

// Probability of state 0 from the stored values a (state 0) and b (state 1).
double get_node_p0(double a, double b);

// Probability of state s from the stored values of every state (negative
// log-likelihoods with the node fixed to each state): L_s / sum_k L_k.
double node_state_probability(const std::array<double, MAX_STATES>& stored, int n, int s);

void testall_write(const LMat& global, const LMat& local, const TraitTable& traits, std::FILE* stream);

void Testall(std::FILE* results, const TraitTable& traits, const std::string& filename);

// Checks, before anything is touched, that testall can run with the file
// named: every trait column fits the tree, and the file is none of the
// program's own inputs or its results file. Prints the reason and returns
// false when it cannot.
bool testall_can_run(const TraitTable& traits, const std::string& filename);

}  // namespace varnic
