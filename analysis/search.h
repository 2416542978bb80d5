// The maximum-likelihood search: 50 random starting points, then repeated
// runs of the principal-axis minimiser until the gain from one run to the
// next falls below a threshold that tightens in stages. It ties the
// parameter table to the likelihood: the minimiser's free variables fill
// the full parameter vector through the table.
#pragma once

#include <array>
#include <cstdio>

#include "model/gradient.h"
#include "model/likelihood.h"
#include "optimise/praxis.h"
#include "optimise/random.h"
#include "records/params.h"
#include "records/settings.h"
#include "records/tree.h"

namespace varnic {

// Objective value of a point outside the model (a negative free variable).
constexpr double OUTSIDE = 10000.0;

// Everything an analysis writes besides its tree's L: the likelihood's
// workspace, the full parameter vector, the minimiser and the generator
// whose positions carry from one analysis to the next. One per analysis in
// progress; the program keeps one for the analyses of the session.
struct AnalysisWorkspace {
  LikelihoodWorkspace likelihood;
  GradientWorkspace gradient;
  std::array<double, MAX_PARAMS + 1> xvec{};  // the full parameter vector last evaluated
  // The value of a point outside the model during the current search (see
  // draw_starting_point).
  double outside_value = OUTSIDE;
  long long evaluations = 0;  // objective evaluations (for the benchmarks)
  long long gradients = 0;    // gradient evaluations (for the benchmarks)
  // The last search from several starting points: how many starts it ran,
  // and how many of them ended at its best value (same_maximum).
  int starts_run = 0;
  int starts_at_best = 0;
  bool known_at_best = false;  // the analysis's known fit is at the best value too
  Praxis praxis;
  RandomState random;
};

// The best fit an earlier analysis of the same model found: its negative
// log-likelihood (at or above PENALTY: none) and every parameter's value.
struct KnownFit {
  double like = PENALTY;
  std::array<double, MAX_PARAMS + 1> xdc{};
};

// One analysis: the tree it evaluates (its records receive the L), the
// parameter table it reads, its workspace, the shape of the model and how to
// search it.
struct Analysis {
  Tree& tree;
  const ParamTable& params;
  AnalysisWorkspace& work;
  const ModelShape& shape;
  const SearchSettings& search;
  // A point of the free variables where one is known to lie near the
  // maximum (the trait's estimates, for an analysis with one node fixed):
  // the search from several starting points refines it beside the single
  // search's maximum.
  const double* warm = nullptr;
  // The best fit of the same model found before in the session: the
  // analysis reports it in place of a search that ends lower (one model,
  // one set of estimates), and says which of the two it reports.
  const KnownFit* known = nullptr;
};

// Fills the full parameter vector from the free variables in values and the
// fixed values of the parameter table and returns the negative
// log-likelihood, or the outside value when a free variable is negative or
// not a number.
double Remap_Like12(Analysis& a, double* values);

// Remap_Like12 with its gradient over the free variables: free_gradient[v]
// = ∂value/∂values[v] for each of them, NaN where the value is no
// likelihood (outside the model, or no likelihood at the point).
double Remap_Like12_gradient(Analysis& a, const double* values, double* free_gradient);

// Whether two negative log-likelihoods are one maximum: they agree to the
// report's last digit, or, for values in the hundreds of thousands, to the
// rounding of sums that large.
bool same_maximum(double a, double b);

// Searches the free variables; leaves the best point in p (room for at least
// MAX_PARAMS entries) and returns its value. Needs at least one free
// variable. With "starts" at 1 this is Single_Search, printing its runs on out; above 1,
// or with adaptive starts, it is Max_Like12_starts.
double Max_Like12(Analysis& a, double* p, std::FILE* out);

// The single search: the best of 50 random draws, then minimiser runs from
// it until their gains fall below the last threshold; one "%d %f" line per
// run on out when print_runs is set.
double Single_Search(Analysis& a, double* p, bool print_runs, std::FILE* out);

// Whether some tip (the root apart) of the trait in use has a value or a
// set that rules out a state of num_states: without one, every root state
// accounts for the data alike at any rates, which nothing can be estimated
// from.
bool tips_inform(const Tree& tree, int num_states);

// tips_inform, or a node below the root fixed to a state.
bool data_inform_rates(const Tree& tree, int num_states);

}  // namespace varnic
