// The circular layout (companions/plot/circular.cpp).
#pragma once

#include <string>
#include <vector>

#include "companions/plot/layout.h"

namespace companion::drawing {

// Tips around a circle, the root at its centre, distance from the root as
// the radius; names outside the circle, turned along their radius.
// Everything placed, or `refused` saying why the size given leaves the
// tree no room.
Scene circular(const DataFile& data, const Drawn& d, const FigureRequest& request, const Header& header,
               std::vector<std::string>& notes);

}  // namespace companion::drawing
