// The control file: the file names, the run settings, start values and
// restrictions, one keyword per line.
#pragma once

#include <string>

#include "records/params.h"
#include "records/parse.h"
#include "records/settings.h"

namespace varnic {

// Control-file lines are read this many characters at a time.
constexpr std::size_t CONTROL_PIECE = 255;

// Keywords of the control file, in index order, closed by a null entry.
extern const char* const commands[];

// Reads the control file at path and applies every line: settings go to the
// settings, restrictions and start values to the table. False when a line
// leaves the run nothing it could go on with (a "trait" that names no
// column, a second sets file), each said; the caller ends the run.
bool ReadControl(const std::string& path, Settings& settings, ParamTable& table);

}  // namespace varnic
