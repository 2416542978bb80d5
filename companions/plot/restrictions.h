// The restrictions of a model in words, for a subtitle of one line: a model
// of six states with equal rates has 29 restrictions, whose list would make
// the figure several times as wide as its tree.
#pragma once

#include <string>
#include <vector>

namespace companion {

// "equal rates" when every rate is tied into one; "symmetric" when each
// rate is tied to its reverse and nothing else; otherwise the groups of
// tied rates and the fixed ones ("q01 = q10; q12 fixed at 0"). The
// restrictions are as the probability file gives them ("q01 = q10",
// "q12 = 0"); `states` is the number of states of the model.
std::string RestrictionsInWords(const std::vector<std::string>& restrictions, int states);

}  // namespace companion
