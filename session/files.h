// What the session says about the files its commands write: the run's own
// files and testall's checkpoints are no command's output, testall's
// checkpoint is locked for one run at a time, and a file that cannot be
// written is said with its reason.
#pragma once

#include <cstdio>
#include <string>

#include "analysis/checkpoint.h"
#include "records/output_file.h"
#include "records/settings.h"
#include "session/session.h"

namespace varnic {

// "data file", "sets file", ... for a message.
const char* run_file_name(RunFile file);

// Whether the results file takes what is written to it; says so when it
// does not (a full disk, a quota). Once a write failed the file lacks some
// of the session's output, which the end of the run says again.
bool results_writable(const std::string& outfile, std::FILE* results);

// The checkpoint of testall of `filename` opened and locked for this run;
// false, said, when another run holds it or it can be no checkpoint.
bool lock_for_testall(const std::string& filename, CheckpointFile& file);

// Whether a command may write over `file`: none of the run's own files
// (links included), no testall checkpoint, no directory. Says why not.
bool may_write_over(const RunFiles& files, const std::string& file);

// Whether a command that writes FILE at the last analysis's estimates may:
// a file name, the estimates of the model as it stands, and a file that is
// none of the run's own, no testall checkpoint and no directory. Says why
// not.
bool may_write_at_estimates(const ProgramState& state, const std::string& file, const char* command);

// A command's output opened beside FILE; says so when it cannot be.
bool open_for_writing(const std::string& path, OutputFile& file);

// A command's output renamed into place; says so when what it wrote did not
// all reach the disk, and then an older file of that name is as it was.
bool closed_whole(OutputFile& file);

}  // namespace varnic
