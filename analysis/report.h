// One analysis of the current model and its report: the search (when a
// parameter is free), the root-state probabilities, the likelihood and the
// parameter values, written to out (standard output in the program) and
// appended to the results file.
#pragma once

#include <array>
#include <cstdio>
#include <string>

#include "analysis/search.h"
#include "records/settings.h"
#include "records/tree.h"

namespace varnic {

// Writes the same text to out (standard output in the program) and to the
// results stream, out first: the report's lines that both receive.
template <typename... Args>
void write_both(std::FILE* out, std::FILE* results, const char* format, Args... args) {
  std::fprintf(out, format, args...);
  std::fprintf(results, format, args...);
}

// What an analysis found, kept by the session for "status" and by testall.
struct AnalysisResult {
  double like = 0.0;                            // negative log-likelihood
  std::array<double, MAX_PARAMS + 1> xdc{};     // parameter values
  std::array<double, MAX_STATES> rootprobd{};   // root-state probabilities
};

AnalysisResult Test(Analysis& a, std::FILE* out, std::FILE* results);

// The states of the model that no tip of the tree in use shows (by its value
// or its set of states), as a mask; a model with such a state invents it.
unsigned states_without_tips(const Tree& tree, int num_states);

// "state 2", "state 2 or 3", "state 2, 3 or 4": the states of a mask.
std::string states_named(unsigned mask);

// After an analysis's report: a warning when a state of the model has no tip.
void warn_states_without_tips(const Tree& tree, int num_states, std::FILE* out, std::FILE* results);

// The table of per-node partial log-likelihoods at the point p; always 0.0.
double Partial12(Analysis& a, std::FILE* out, std::FILE* results, const double* p);

}  // namespace varnic
