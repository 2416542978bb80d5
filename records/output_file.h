// Output files that appear whole or not at all: written under a temporary
// name beside the file and renamed over it once complete, so that a write
// that fails (a full disk, a quota, a size limit) or a run that is killed
// leaves any older file of that name as it was and no partial file behind.
#pragma once

#include <cstdio>
#include <string>

namespace varnic {

struct OutputFile {
  std::string path;       // the name asked for
  std::string target;     // what is replaced: the file a symbolic link names, or path
  std::string temporary;  // the file being written; empty when written in place
  std::FILE* stream = nullptr;
  int error = 0;  // errno of the first failure
};

// Opens path for writing. A directory is refused (EISDIR). A device or a
// FIFO is written in place, as there is no file to replace; anything else
// goes to a new file beside the target, with the old file's permissions (or
// those the umask gives). False, with error set, when it cannot be opened.
bool open_output(const std::string& path, OutputFile& out);

// Flushes the output to the disk and renames it into place; false, with
// error set, when any step failed, and then nothing is left behind.
bool commit_output(OutputFile& out);

// Closes the output and removes what was written of it.
void discard_output(OutputFile& out);

}  // namespace varnic
