// Stochastic character maps: histories of the character on every branch
// drawn from their distribution given the data at given rates (Nielsen
// 2002; Huelsenbeck, Nielsen and Bollback 2003). The states of the nodes
// are drawn first, from the root down (each root state weighing 1, as the
// likelihood weighs them), then each branch's path between its end states
// by uniformisation (Hobolth and Stone 2009): a number of jumps of a
// Poisson process of the largest total rate, given both ends, their times
// uniform, their states a chain of I + Q/μ given its end.
//
// A branch on which the uniformisation would take more than SATURATED
// jumps (μ × length) is saturated: its chain forgets its start many times
// over, and its history holds of the order of μt changes (10^20 at the
// rates that near-identical tips fit to), which no map can list. Its ends
// are drawn as everywhere, and its history is its expected one between
// them: one segment for each state the chain spends time in, the start's
// first and the end's last (the start's time halved between both ends when
// they are one state), each of its expected time given both ends, and its
// changes counted at their expected numbers given both ends (by
// branch_expectations, exact at any rate).
#pragma once

#include <string>
#include <vector>

#include "model/changes.h"
#include "model/transition.h"
#include "optimise/random.h"
#include "records/settings.h"
#include "records/tree.h"

namespace varnic {

// One branch's history, from its ancestor's end: the states in turn and
// the time spent in each (adding up to the branch's length).
struct BranchMap {
  std::vector<int> state;
  std::vector<double> time;
  bool saturated = false;  // a saturated branch's expected history (see above) ...
  StateMatrix changes{};   // ... and its expected changes from i to j, given its ends
};

// The expected number of jumps beyond which a branch is saturated.
constexpr double SATURATED = 1000.0;

struct CharacterMap {
  std::vector<BranchMap> branch;  // by node record; the root's holds its state alone, no time
};

// What the maps of one tree and rates share: P(t) and the conditional
// likelihoods of every branch, computed once.
struct MapModel {
  bool usable = false;
  int n = 0;
  StateMatrix Q{};
  double mu = 0.0;                 // the uniformisation rate: the largest total rate out of a state
  std::vector<StateMatrix> P;      // by node record
  std::vector<StateVector> up;     // the data below each node given its state, scaled
  std::vector<double> length;      // by node record, as the model sees it
  // (I + Q/μ)^k for k = 0 .. the most jumps any branch that is not
  // saturated may take.
  std::vector<StateMatrix> power;
  // By node record: for a saturated branch, its expectations given each
  // pair of ends (index a·n + b; all 0 where no path joins a to b, which
  // P(t) never draws); empty for any other branch.
  std::vector<std::vector<BranchChanges>> expected;
  int saturated = 0;  // how many branches are saturated
};

// At the full parameter vector x, honouring fixed nodes and ambiguous tips;
// usable false where the data have no likelihood.
MapModel map_model(const Tree& tree, const ModelShape& shape, const double* x, TransitionWorkspace& w);

// One map, drawn with the generator given.
CharacterMap draw_map(const Tree& tree, const MapModel& model, RandomState& random);

// The map as the text of a tree in the form of SIMMAP 1.0 that phytools'
// read.simmap reads: Newick with each branch's length replaced by
// {state,time:state,time...}, the segments from the tip end of the branch
// to its ancestor's end; tips named, internal nodes not.
std::string simmap_text(const Tree& tree, const CharacterMap& map);

// The number of changes from i to j in the map, summed over the tree (a
// saturated branch's at their expected numbers).
StateMatrix map_changes(const CharacterMap& map, int n);

}  // namespace varnic
