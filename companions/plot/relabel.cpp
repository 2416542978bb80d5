/*
 * Rewrites a simmap text so that each segment's state number becomes that state's label. Every
 * other character is copied as it is.
 */
#include "companions/plot/relabel.h"

#include <cctype>

#include "companions/common/names.h"

namespace companion {

namespace {

bool fits_a_map(const std::string& label) {
  if (label.empty()) return false;
  for (char c : label)
    if (std::string(",:{}()[];'\"").find(c) != std::string::npos || std::isspace(static_cast<unsigned char>(c)))
      return false;
  return true;
}

}  // namespace

bool LabelMaps(const std::string& maps, const std::vector<std::string>& labels, std::string& out,
               std::string& error) {
  out.clear();
  out.reserve(maps.size() * 2);
  bool inside = false;
  for (std::size_t i = 0; i < maps.size(); i++) {
    const char c = maps[i];
    out += c;
    if (c == '{') inside = true;
    if (c == '}') inside = false;
    // A state follows only the opening brace or a colon inside braces, which comes after a
    // segment's length. Colons outside braces come before branch lengths and pass through
    // unchanged.
    if (!inside || (c != '{' && c != ':')) continue;
    // A segment's state: from here to its comma.
    const std::size_t comma = maps.find(',', i + 1);
    const std::string state = maps.substr(i + 1, comma == std::string::npos ? 0 : comma - i - 1);
    std::size_t s = 0;
    // Only one or two digits are read as a state number; anything else is reported as having no
    // label.
    bool number = !state.empty() && state.size() < 3;
    for (char d : state) number = number && std::isdigit(static_cast<unsigned char>(d));
    if (number) s = static_cast<std::size_t>(std::stoi(state));
    if (!number || s >= labels.size() || labels[s].empty()) {
      error = "the map's state '" + OneLine(state) + "' has no label in the states file";
      return false;
    }
    if (!fits_a_map(labels[s])) {
      error = "the label '" + OneLine(labels[s]) + "' of state " + state +
              " cannot stand in a map: a blank, comma, colon, brace, parenthesis, bracket, semicolon or quote "
              "would end the state early; give it a label without them in the states file";
      return false;
    }
    out += labels[s];
    // This skips the digits that were replaced by the label. With labels a and b, {0,0.5:1,0.2}
    // becomes {a,0.5:b,0.2}.
    i += state.size();
  }
  return true;
}

}  // namespace companion
