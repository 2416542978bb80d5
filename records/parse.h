// The line tokenizer that the control file and the interactive session
// share: keywords, parameter names, a number and a word.
#pragma once

#include <cstddef>
#include <string>

#include "records/settings.h"

namespace varnic {

// Longest file name the control file (and the session's word slot) accepts.
constexpr std::size_t WORD_MAX = 51;

// Splits line into tokens (cutting it at '#') and classifies them against the
// null-terminated keyword list and the shape's parameter names. Returns 0 for an
// empty line, 1 with neither keyword nor parameter, 2 with a parameter but no
// keyword, 3 with a keyword. The word is never cut short: callers check its
// length against the slot they copy it into.
int Parse(std::string& line, const char* const* keywords, const ModelShape& shape, int& keyword, int& param1, int& param2,
          double& value, std::string& word);

// Cuts name at its first blank or control character; 1 if something is left.
int TruncFileName(std::string& name);

}  // namespace varnic
