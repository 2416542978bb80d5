// What the parts of varnic-prepare share: the limits of what it writes, and
// how its messages quote, count, join and cut lists.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace companion {
namespace preparing {

// Lists longer than this are cut, so that a wholly wrong input gives a
// readable refusal rather than one line per tip.
inline constexpr std::size_t LIST_MAX = 20;
inline constexpr int MAX_STATES = 6;  // of a trait column; varnic's own limit
inline constexpr std::size_t CONTROL_NAME_MAX = 51;
inline const char* const RESULTS_EXTENSION = ".results";
// The least number of starting points the control file asks varnic's
// adaptive search for: the value varnic's README recommends.
inline constexpr int SEARCH_STARTS = 5;

// Text in single quotes, on one line.
std::string quoted(const std::string& text);

// "1 tip", "2 tips".
std::string plural(std::size_t n, const std::string& one, const std::string& many);

// Adds the lines of a list to errors, cut after LIST_MAX.
void add_capped(std::vector<std::string>& errors, const std::vector<std::string>& lines, const std::string& more);

// The items joined by ", ", cut after `most` with ", ...".
std::string joined(const std::vector<std::string>& items, std::size_t most);

// A comment line of the files written ("# " and the text on one line, cut
// to 200 characters).
std::string comment_line(const std::string& text);

// Adds a line to a list that add_capped will cut: the lines past the cut
// are only counted, so their text, which says where in the file each one
// is (a walk from the file's start), is never made.
template <typename Make>
void add_line(std::vector<std::string>& lines, Make make) {
  lines.push_back(lines.size() < LIST_MAX ? make() : std::string());
}

}  // namespace preparing
}  // namespace companion
