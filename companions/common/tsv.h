// The pieces of the tab-separated files the companions read: a text cut
// into lines, a line into cells.
#pragma once

#include <string>
#include <vector>

namespace companion {

// The lines of text, each without its line end and a carriage return
// before it; no line after a final line end.
std::vector<std::string> TextLines(const std::string& text);

// The cells of a line between its tabs (one cell for a line without one).
std::vector<std::string> SplitTabs(const std::string& line);

}  // namespace companion
