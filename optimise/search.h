// The maximum-likelihood search: 50 random starting points, then repeated
// runs of the principal-axis minimiser until the gain from one run to the
// next falls below a threshold that tightens in stages.
#pragma once

namespace varnic {

// Objective value of a point outside the model (a negative free variable).
constexpr double OUTSIDE = 10000.0;

// Fills xvec from the free variables in values and the fixed values of the
// parameter table and returns the negative log-likelihood, or OUTSIDE when a
// free variable is negative or not a number. n is the minimiser's count of
// variables and is not needed.
double Remap_Like12(double* values, int n = 0);

// Searches the free variables; leaves the best point in p (room for at least
// 31 entries) and returns its value. Needs at least one free variable. With
// "starts" at 1 this is Single_Search, printing its runs; above 1 it is
// Max_Like12_starts.
double Max_Like12(double* p);

// The single search: the best of 50 random draws, then minimiser runs from
// it until their gains fall below the last threshold; one "%d %f" line per
// run when print_runs is set.
double Single_Search(double* p, bool print_runs);

// The search for the global maximum from "starts" starting points: the
// single search (quietly), the equal-rates estimate and random points spread
// over the rates the tree can tell apart (and a grid of "scale" while it is
// free), each refined by a bounded quasi-Newton minimiser in log-rates and a
// boundary step that sets each rate to exactly 0 where that is no worse.
// One line per start on standard output. Leaves the best point in p and
// returns its value; on a model without a single point it can evaluate, it
// returns what the single search returned.
double Max_Like12_starts(double* p);

// Objective evaluations since the process started (for the benchmarks).
extern long long objective_evaluations;

}  // namespace varnic
