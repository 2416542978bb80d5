// The comment line in which varnic-prepare names the trait columns of the
// data file it writes ("# trait columns: 0 activity, 1 habitat (states in
// P.states.tsv)"). varnic skips it as a comment; varnic-plot reads it back to
// tell whether a states file belongs to the data file.
#pragma once

#include <string>
#include <vector>

namespace companion {

// "trait columns: 0 NAME0, 1 NAME1, ..." for the names in column order.
std::string TraitColumnsText(const std::vector<std::string>& names);

// The list of the data file's trait-columns comment as written (after "# ",
// before " (states in"), and whether its end was cut off because the line
// was too long; a cut list may run on into " (states in" and the file name
// after it. False when the data file has no such comment.
bool FindTraitColumns(const std::string& data_text, std::string& listed, bool& cut);

// Whether a list that FindTraitColumns found is that of the names, in
// column order: all of it, or as much as a cut line kept.
bool ListsTraitColumns(const std::string& listed, bool cut, const std::vector<std::string>& names);

}  // namespace companion
