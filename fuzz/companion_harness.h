// What the four fuzz targets of the companion programs' readers share. The
// companions report every problem of their input by return value and never
// end the process on their own, so a reader that returns is checked for the
// promises it makes, and anything else (an exception, a crash, a sanitizer
// report) is a finding. A broken promise aborts, which libFuzzer reports.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "companions/common/newick.h"
#include "companions/prepare/prepare.h"

namespace fuzz_companion {

// Reports a broken promise with the given text and aborts.
[[noreturn]] void fail(const std::string& what);

// Runs one input's checks and turns an exception that would escape the
// companion program (neither main catches any) into a finding.
template <typename Body>
int guarded(Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    fail(std::string("an exception escaped the companion's code: ") + e.what());
  } catch (...) {
    fail("an exception escaped the companion's code");
  }
  return 0;
}

// A message the programs print after a file's name or as a line of a list:
// not empty, and on one line.
void check_message(const std::string& message, const char* what);

// The label quoted for a Newick text, so that the tree reader gives it back
// as it is.
std::string newick_label(const std::string& label);

// The cell quoted for a CSV table, so that the table reader gives it back
// as it is but for blanks at either end, which it trims.
std::string csv_cell(const std::string& cell);

// The conversion of varnic-prepare, checked. A refusal says why, one line
// for each problem. A conversion that succeeds wrote files that varnic and
// varnic-plot take as they are and that say what the tree and the table
// said: the data file, read by varnic's own reader, is a rooted binary tree
// with as many tips as the tree, of distinct valid names, whose branch
// lengths are not negative and add up to the tree's; every tip's state in
// every trait column written is the number of its cell's label in the states
// file (or missing), and varnic-plot accepts that states file for that data
// file; every renamed tip is in the names file.
void convert(const companion::PrepareRequest& request);

}  // namespace fuzz_companion
