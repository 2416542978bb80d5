/*
 * Turns the outcomes of checkpoint locking, output opening and renaming, and run-file lookup into
 * a yes or no for the session, printing the reason on standard output when the answer is no. A
 * command that writes at the estimates calls may_write_at_estimates, then open_for_writing, then
 * closed_whole. An unlockable checkpoint only warns on standard error, because the run goes on.
 */
#include "session/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "records/parse.h"

namespace varnic {

// RunFile::none has no name of its own and falls out of the switch to the generic wording.
const char* run_file_name(RunFile file) {
  switch (file) {
    case RunFile::results: return "results file";
    case RunFile::data: return "data file";
    case RunFile::control: return "control file";
    case RunFile::sets: return "sets file";
    case RunFile::none: break;
  }
  return "file of another run";
}

bool results_writable(const std::string& outfile, std::FILE* results) {
  // The error indicator is read before the flush, so a failed earlier write still counts when the
  // flush succeeds. errno is cleared so that a stale value is not given as the reason.
  const bool earlier = std::ferror(results) != 0;
  errno = 0;
  if (std::fflush(results) == 0 && !earlier) return true;
  // When only an earlier write failed, errno is still 0 and the message names that write instead.
  std::printf("\n*** Error : cannot write the results file '%s' (%s)\n", outfile.c_str(),
              errno ? std::strerror(errno) : "an earlier write to it failed");
  return false;
}

bool lock_for_testall(const std::string& filename, CheckpointFile& file) {
  const std::string path = checkpoint_path(filename);
  const char* why = nullptr;
  // locked and cannot_open let the run go on; unlocked goes on with a warning; busy refuses;
  // directory and not_regular choose the reason for the message below.
  switch (lock_checkpoint(path, file)) {
    case CheckpointOpen::locked:
    case CheckpointOpen::cannot_open:  // said when the run starts to write it
      return true;
    case CheckpointOpen::unlocked:
      std::fprintf(stderr,
                   "testall: cannot lock the checkpoint '%s' (%s); a second run of this 'testall' at the same"
                   " time would not be stopped\n",
                   path.c_str(), std::strerror(file.error));
      return true;
    case CheckpointOpen::busy:
      std::printf("\n*** Error : another run of 'testall %s' is under way (its checkpoint '%s' is locked);"
                  " nothing was computed\n",
                  filename.c_str(), path.c_str());
      return false;
    case CheckpointOpen::directory: why = "is a directory"; break;
    case CheckpointOpen::not_regular: why = "is not a regular file"; break;
  }
  std::printf("\n*** Error : '%s', where 'testall %s' keeps its checkpoint, %s;"
              " choose another name for the probabilities\n",
              path.c_str(), filename.c_str(), why);
  return false;
}

bool may_write_over(const RunFiles& files, const std::string& file) {
  if (run_file(files, file) != RunFile::none) {
    std::printf("\n*** Error : '%s' is one of the run's files; choose another name\n", file.c_str());
    return false;
  }
  if (holds_checkpoint(file)) {
    std::printf("\n*** Error : '%s' is the checkpoint of an interrupted 'testall'; choose another name\n",
                file.c_str());
    return false;
  }
  struct stat info {};
  // A failed stat, as for a file not yet there, lets the name through; only an existing directory
  // is refused.
  if (stat(file.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    std::printf("\n*** Error : '%s' is a directory; name a file\n", file.c_str());
    return false;
  }
  return true;
}

bool open_for_writing(const std::string& path, OutputFile& file) {
  if (open_output(path, file)) return true;
  std::printf("\n*** Error : cannot write '%s' (%s)\n", file.path.c_str(), std::strerror(file.error));
  return false;
}

bool closed_whole(OutputFile& file) {
  if (commit_output(file)) return true;
  std::printf("\n*** Error : cannot write '%s' (%s)\n", file.path.c_str(), std::strerror(file.error));
  return false;
}

bool may_write_at_estimates(const ProgramState& state, const std::string& file, const char* command) {
  // may_write_over comes last, so a name is checked against the run's files only once there are
  // estimates for the model as it stands.
  if (file.empty()) {
    std::printf("\n*** Error :  '%s' requires a filename parameter\n", command);
    return false;
  }
  if (file.size() > WORD_MAX) {
    // %.20s shows only the first 20 characters of the name.
    std::printf("\n*** Error : '%.20s...' is too long (%zu characters at most)\n", file.c_str(), WORD_MAX);
    return false;
  }
  if (!data_inform_rates(state.tree, state.settings.shape.num_states)) {
    std::printf("\n*** Error : trait %d: no tip has a value or a set that rules out a state, so there are no"
                " estimates\n",
                state.tree.trait);
    return false;
  }
  if (!tested(state)) {
    std::printf("\n*** Error : '%s' uses the estimates of the last analysis, and the model has changed since:"
                " run 'test' first\n",
                command);
    return false;
  }
  return may_write_over(state.settings.files, file);
}

}  // namespace varnic
