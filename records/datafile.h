// The data file's reader, the one that varnic, the companion programs and
// the fuzz targets share: the counts on the first line, then the node lines
// in two passes (the first checks and counts them, the second stores them),
// so that a file that no line can complete costs no memory. It only reads:
// every problem comes back as a DataProblem for the caller to word, and what
// must follow a read (the tree's links, the fixed states, the stored
// results) is the caller's.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "records/tree.h"

namespace varnic {

// Reads one name from text into dest (when given); returns the position after
// the name and the separators that follow it, or null when there is no name.
const char* GetName(const char* text, std::string* dest);

// Reads up to max plain decimal numbers from text starting at *position;
// returns how many. *first_skipped receives the first non-blank character
// skipped on the way, or '9'. A text with an exponent letter is the
// reader's to refuse (ExponentLetters) before it asks for numbers.
int GetNum(const char* text, double* values, int* position, int max, char* first_skipped);

// Whether text holds one of the letters of scientific notation (e, E, d,
// D); if so, shown receives the text up to its first character that is
// neither a digit nor one of "eEdD-+".
bool ExponentLetters(const char* text, std::string* shown);

// What ReadNodeLines stores: the node lines in file order, then the root
// record, whose name is a placeholder until the records are linked.
struct DataRecord {
  std::vector<Node> nodes;
  TraitTable traits;               // row k: record k's values; -1 throughout without values
  std::vector<long> line_start;    // where record k's line begins in the file; -1 for the root record
  std::vector<char> carries_values;  // 1 for the lines with a full set of trait values
  DataProblems problems;           // in the order found
};

// Reads "%d %d", the numbers of species and traits, from the file's start.
// Returns false, with the problem appended, when the first line does not
// give both or the trait count is below 1.
bool ReadCounts(std::FILE* file, int& species, int& ntraits, DataProblems& problems);

// Reads the node lines from the file's current position into the record,
// reusing the storage it brings; every record's `state` is its value in
// trait column 0. Returns the number of lines with a full set of values, or
// 0 when the file has problems (all appended, the last one fatal when the
// reading stopped early) or no line has a full set. A file refused before
// the second pass leaves the nodes and the trait table as they were (so a
// file that no line can complete costs no memory); one refused in it leaves
// them empty.
int ReadNodeLines(std::FILE* file, int ntraits, DataRecord& record);

}  // namespace varnic
