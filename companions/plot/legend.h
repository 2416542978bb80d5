// The figure's header and legend (companions/plot/legend.cpp).
#pragma once

#include <cstddef>
#include <string>

#include "companions/plot/layout.h"

namespace companion::drawing {

// The legend's word for a state: its label from the states file, else its number.
std::string state_key(const FigureRequest& request, std::size_t s);
Header header_of(const Drawn& d, const HeaderText& text, const FigureRequest& request);
std::string header_svg(const Header& h);

}  // namespace companion::drawing
