// The figures of what varnic's session says about the branches, as
// alternatives to the pies of the probabilities: one stochastic character
// map (each branch in segments coloured by the state along it) and the
// expected number of changes on each branch (each branch coloured on a
// sequential scale, with a colour bar). Both are drawn on the tree of the
// data file, in either layout, with the tips marked in their observed
// state.
#pragma once

#include <string>

#include "companions/common/changesfile.h"
#include "companions/common/datafile.h"
#include "companions/common/simmapfile.h"
#include "companions/plot/figure.h"

namespace companion {

// Which map of how many the file holds, for the title.
struct MapChoice {
  int which = 1;
  int count = 1;
};

// False, with a message, when the map is not of the data file's tree (other
// tips, another topology, other branch lengths that are not the data file's
// raised to one power, as varnic's 'scale' makes them), when its states
// are neither numbers nor labels of the trait in request.state_labels, when a
// tip's end is not in the tip's state, or (a message that begins with the
// option) when the size given leaves the tree no room.
bool DrawMapFigure(const DataFile& data, const SimmapTree& map, const MapChoice& choice,
                   const FigureRequest& request, std::string& svg, std::string& error,
                   FigureOutcome* outcome = nullptr);

// The kind of change shown: every kind summed (from < 0), or from -> to.
struct ChangeKind {
  int from = -1, to = -1;
};

// False, with a message naming the first row that does not match, when the
// changes were not written for the data file's branches; or when the kind
// or the size given does not fit.
bool DrawChangesFigure(const DataFile& data, const ChangesFile& changes, const ChangeKind& kind,
                       const FigureRequest& request, std::string& svg, std::string& error,
                       FigureOutcome* outcome = nullptr);

}  // namespace companion
