// The maps of varnic's 'simmap' with state labels in place of state
// numbers, for phytools' read.simmap(FILE, format = "phylip"), whose maps
// then carry the states' names.
#pragma once

#include <string>
#include <vector>

namespace companion {

// Every state of every segment ("{0,0.5:1,0.2}") replaced by labels[state].
// False, with a message, for a state without a label, or a label that the
// map's text cannot hold (a comma, colon, brace, parenthesis, bracket,
// semicolon, quote or blank would end the state or the branch early).
bool LabelMaps(const std::string& maps, const std::vector<std::string>& labels, std::string& out,
               std::string& error);

}  // namespace companion
