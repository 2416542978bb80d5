// The search from several starting points ("starts" in the control file),
// under the single search of analysis/search.h.
//
// One chain of minimiser runs from the best of 50 random draws can end at a
// local maximum, and it never reaches a rate of exactly 0: the likelihood
// surfaces of these models have several maxima (with "scale" free most of
// all), and their maxima often lie on the boundary. So each start here is
// refined to a tight local maximum by the bounded quasi-Newton minimiser, in
// log-rates (the surface is far better shaped there, and a rate stays
// positive), and then a boundary step tries every rate at exactly 0 and
// keeps the zero when the likelihood is no worse, refining the others again.
//
// The starts: the single search itself (so that the best point is never
// worse than what the single search finds), joined, for an analysis that
// knows a point near its maximum, by that point and its ray (with two
// states and "scale" as it stands, in the single search's place: see
// warm_alone_suffices); the estimate of the model
// with all rates equal; and random points, log-uniform over the rates the tree's
// branch lengths can tell apart, with "scale" (while it is free) taken in
// turn from a grid. The minimiser follows the likelihood's own gradient
// (one pass up the tree and one down, a few evaluations' cost for every
// rate at once) where difference quotients would cost an evaluation or two
// per rate. A start whose point the model cannot evaluate ends at its first
// evaluation, and a model where no point of the equal-rates grid can be
// evaluated is reported at once.
#pragma once

#include <cstdio>

#include "analysis/search.h"
#include "records/tree.h"

namespace varnic {

// Sum of the branch lengths as the likelihood sees them with exponent s
// (while scaled), and the number of branches; 1 for a tree without a
// usable length, so that it can divide.
double tree_length(const Tree& tree, bool scaled, double s, int& branches);

// The search for the global maximum from "starts" starting points: the
// single search (quietly), with the warm point when the analysis has one;
// the equal-rates estimate; and random points spread over the
// rates the tree can tell apart (and a grid of "scale" while it is free),
// each refined by a bounded quasi-Newton minimiser in log-rates, on the
// likelihood's own gradient, and a boundary step that sets each rate to
// exactly 0 where that is no worse. With adaptive starts, more random points
// follow the least number until a second start ends at the best value (or a
// cap is reached; the analysis's known fit at the best value counts as a
// start); the workspace counts the starts and those at the best.
// One line per start on out. Leaves the
// best point in p and returns its value; where no start reaches a point of
// the model, it returns what the single search returned.
double Max_Like12_starts(Analysis& a, double* p, std::FILE* out);

// Refines the point p of value `value` as each start of Max_Like12_starts
// is refined, and keeps the result when it is better; returns the value of
// p. For the single search's point where the likelihood exceeds 1: its
// maximum then lies on the rates' bounds, toward which the principal-axis
// minimiser crawls.
double refine_point(Analysis& a, double* p, double value);

}  // namespace varnic
