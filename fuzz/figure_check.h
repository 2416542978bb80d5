// What every figure the fuzz targets draw must be, whatever the input.
#pragma once

#include <string>

namespace fuzz_companion {

// Well-formed XML whose every attribute (coordinates, sizes, the shares of
// the pies or of the branches) holds numbers, never NaN or infinity; a
// finding otherwise. The names of the targets' fixed data files hold
// neither word.
void check_figure(const std::string& svg);

}  // namespace fuzz_companion
