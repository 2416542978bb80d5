// testall's checkpoint: a file beside the probability file to which every
// committed piece of the procedure is appended as it is committed (the
// unrestricted analysis of a trait, then each node job), with what it wrote
// to the screen and the results file. A run that ends early leaves it
// behind; the next testall of the same file, on the same inputs, replays it
// and goes on where it stopped, so that its output is that of a run that was
// never interrupted. A complete run removes it.
//
// The file: the line "varnic testall checkpoint 1", then records, each its
// length and an FNV-1a checksum (8 bytes each) and its bytes: first what the
// run started from (its identity), then trait and job records in commit
// order. A record cut short or damaged, and everything after it, is dropped
// and done again.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "optimise/random.h"
#include "records/params.h"
#include "records/settings.h"
#include "records/tree.h"

namespace varnic {

// The checkpoint that belongs to a probability file.
std::string checkpoint_path(const std::string& probability_file);

// What a testall started from. Two runs with the same identity, apart from
// the results file's offsets, compute the same thing.
struct CheckpointIdentity {
  std::string build;         // the program's build (build_identity()): another build's search may end elsewhere
  std::string settings;      // the settings that shape the analyses: not the files, threads or seed
  std::string data;          // the tree and every trait column
  std::string restrictions;  // the parameter table
  RandomState random;        // the generator as testall found it
  std::int64_t results_start = -1;  // the results file's size when the run opened it (-1: unknown)
  std::int64_t testall_start = -1;  // and when testall began
};

CheckpointIdentity checkpoint_identity(const Settings& settings, const Tree& tree, const TraitTable& traits,
                                       const ParamTable& table, const RandomState& random);

// A trait's unrestricted analysis: its estimates (every rate, then scale),
// the generator after it, and what it wrote.
struct TraitRecord {
  int trait = 0;
  std::vector<double> estimates;
  RandomState random;
  std::string out, results;
};

// A node job of a trait (its index in the trait's job order), its two
// likelihood values and what it wrote.
struct JobRecord {
  int trait = 0, job = 0, node = 0, state = 0;
  double global = 0.0, local = 0.0;
  std::string out, results;
};

struct Checkpoint {
  CheckpointIdentity identity;
  std::vector<TraitRecord> traits;  // trait 0, 1, ... in order
  std::vector<JobRecord> jobs;      // in commit order
  std::int64_t whole_size = 0;      // bytes up to the end of the last whole record
  bool cut = false;                 // bytes after it were dropped
};

enum class CheckpointLoad { absent, loaded, damaged };

// Reads the checkpoint at path: absent when there is none or it is empty (a
// run ended before it wrote anything), damaged when it is not a regular
// file, not a checkpoint, or its identity cannot be read.
CheckpointLoad read_checkpoint(const std::string& path, Checkpoint& checkpoint);

// Whether the file at path is a checkpoint of testall, of any layout: an
// interrupted run's work, which no output may overwrite.
bool holds_checkpoint(const std::string& path);

// Why a checkpoint cannot be resumed by a testall that starts from `now`.
enum class CheckpointMismatch {
  none,
  build,  // made by another build of the program
  settings,
  data,
  restrictions,
  random_numbers,  // the generator is elsewhere: another seed, or other analyses before testall
  damaged,         // its records do not follow the jobs of this tree
};

// Compares everything but the generator first, so that the answer names the
// input that differs.
CheckpointMismatch checkpoint_mismatch(const Checkpoint& saved, const CheckpointIdentity& now, const Tree& tree,
                                       const TraitTable& traits, const ModelShape& shape);

// A resumed run shows the interrupted run's reports again. When the results
// file (open for appending at `results`, named path) holds after them
// nothing but this run's own repeat of what came before testall (the run
// began at results_start), it is cut back to where the interrupted testall
// began, so that it reads as one uninterrupted run's. Any other content is
// left alone.
// not_held: the file is shorter than where the interrupted testall began
// (a new or emptied file), so it holds none of its reports to set straight.
enum class ResultsRewind { rewound, not_held, other_output };
ResultsRewind rewind_results(std::FILE* results, const std::string& path, std::int64_t results_start,
                             const Checkpoint& checkpoint);

// The file being appended to. Appends are whole writes of the descriptor, so
// that a run killed at any moment leaves every record before the one under
// way intact; the data reach the disk at least every few seconds. While it
// is open this process holds its lock.
struct CheckpointFile {
  int fd = -1;
  bool failed = false;   // a write failed: the run goes on without a checkpoint
  bool created = false;  // the file was absent, and this run made it
  int error = 0;         // why it could not be opened or locked
  std::chrono::steady_clock::time_point synced;
};

enum class CheckpointOpen {
  locked,
  busy,         // another process holds the lock: a run of the same testall is under way
  directory,    // the path is a folder
  not_regular,  // a FIFO, a device, ...: no file a checkpoint can be
  unlocked,     // open, but the file system takes no locks (error says why)
  cannot_open,  // error says why
};

// Opens the checkpoint at path, made empty when absent, and takes its lock
// without waiting. The system lets go of the lock when the process ends,
// however it ends, so that a killed run can be resumed at once.
CheckpointOpen lock_checkpoint(const std::string& path, CheckpointFile& file);
// Lets go of a checkpoint that was not used, removing it when this run made
// it and wrote nothing to it.
void release_checkpoint(const std::string& path, CheckpointFile& file);
// Removes the checkpoint (its work is complete), then lets go of its lock.
void remove_checkpoint(const std::string& path, CheckpointFile& file);

// A new checkpoint at path with its identity record, in the file locked
// (opened and locked here when it is not open); false when it cannot be
// written, and then it is left empty.
bool start_checkpoint(const std::string& path, const CheckpointIdentity& identity, CheckpointFile& file);
// The checkpoint at path, cut to its whole records, to go on appending to.
bool continue_checkpoint(const std::string& path, std::int64_t whole_size, CheckpointFile& file);
bool append_trait(CheckpointFile& file, const TraitRecord& record);
bool append_job(CheckpointFile& file, const JobRecord& record);
void close_checkpoint(CheckpointFile& file);

}  // namespace varnic
