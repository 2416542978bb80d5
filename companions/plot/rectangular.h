// The rectangular layout (companions/plot/rectangular.cpp).
#pragma once

#include <string>
#include <vector>

#include "companions/plot/layout.h"

namespace companion::drawing {

// Tips one row apart, x by distance from the root, names to the right.
// Everything placed, or `refused` saying why the size given leaves the
// tree no room.
Scene rectangular(const DataFile& data, const Drawn& d, const FigureRequest& request, const Header& header,
                  std::vector<std::string>& notes);

}  // namespace companion::drawing
