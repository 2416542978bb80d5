// The control file that varnic-prepare writes for varnic: the run's files,
// and the settings with a comment each.
#pragma once

#include <cstddef>
#include <string>

#include "companions/prepare/prepare.h"

namespace companion {
namespace preparing {

// The control file of the analysis of trait column `first` (whose header
// is `header`; with `trait`, when it is one of several files) for `answer`
// states.
std::string control_text(const PrepareRequest& request, std::size_t first, const std::string& header, int answer,
                         const std::string& outfile, bool gaps, const std::string& sets_file, bool of_one_column);

}  // namespace preparing
}  // namespace companion
