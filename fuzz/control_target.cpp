// The control-file reader with its tokenizer. An input is one byte for the
// number of states followed by the text of a control file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/control.h"
#include "records/settings.h"
#include "fuzz/harness.h"
#include "records/params.h"

namespace {

// The control file lives in memory; its name is the descriptor's path, so
// ReadControl opens it just as it opens a file on disk.
int control_fd = -1;
// Descriptor and path are made once and reused for every input; the path stays empty until the
// first write_control call.
std::string control_path;

// Truncating to zero before writing keeps a shorter input from inheriting the tail of a longer
// earlier one. pwrite at explicit offsets needs no seek, and the loop resumes after a partial
// write; a return of zero aborts instead of looping forever.
void write_control(const char* text, std::size_t size) {
  if (control_fd < 0) {
    control_fd = memfd_create("control", 0);
    if (control_fd < 0) fuzz::fail("memfd_create failed");
    control_path = "/proc/self/fd/" + std::to_string(control_fd);
  }
  if (ftruncate(control_fd, 0) != 0) fuzz::fail("ftruncate failed");
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(control_fd, text + done, size - done, static_cast<off_t>(done));
    if (n <= 0) fuzz::fail("pwrite failed");
    done += static_cast<std::size_t>(n);
  }
}

// Checked only when the flag is set: the name must hold 1 to WORD_MAX bytes, none of them a space
// or control byte; bytes of 128 and above pass because of the unsigned cast.
void check_file_name(int flag, const std::string& name) {
  if (!flag) return;
  if (name.empty() || name.size() > varnic::WORD_MAX)
    fuzz::fail("a usable file name that is empty or too long");
  for (char c : name)
    if (static_cast<unsigned char>(c) <= 32) fuzz::fail("a file name with a blank or control character");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the number of states, so an empty input has nothing to read.
  if (size < 1) return 0;
  fuzz::setup();
  fuzz::fresh_model(fuzz::states_from(data[0]));
  write_control(reinterpret_cast<const char*>(data) + 1, size - 1);
  // Any end of the run becomes a RunEnded throw through the hook, and the file could be opened, so
  // every such end is a finding.
  try {
    varnic::ReadControl(control_path, fuzz::program().settings, fuzz::program().params);
  } catch (const fuzz::RunEnded&) {
    fuzz::fail("the control file ended the run although it could be opened");
  }
  using namespace varnic;
  const Settings& s = fuzz::program().settings;
  const SearchSettings& search = s.search;
  if (s.shape.scaling != 0 && s.shape.scaling != 1) fuzz::fail("scaling out of range");
  if (search.partial != 0 && search.partial != 1) fuzz::fail("partial out of range");
  if (static_cast<int>(s.interactive) < 0 || static_cast<int>(s.interactive) > 2) fuzz::fail("interactive out of range");
  if (search.number < 0 || search.caution < 0) fuzz::fail("a negative count");
  if (search.starts < 1 || s.seed < 0) fuzz::fail("starts below 1 or a negative seed");
  // Written as !(x >= 0) so that NaN, for which every comparison is false, fails as well as
  // negatives.
  if (!(s.stepsize >= 0) || !(search.converge >= 0) || !(search.rate >= 0))
    fuzz::fail("a negative or undefined setting");
  check_file_name(s.files.inflag, s.files.infile);
  check_file_name(s.files.outflag, s.files.outfile);
  if (s.threads < 0) fuzz::fail("a negative number of threads");
  const ParamTable& table = fuzz::program().params;
  // Only start values whose flag is set are checked.
  for (int k = 0; k < s.shape.num_params; k++)
    if (table.startflag[k] && !(table.startvec[k] >= 0)) fuzz::fail("a negative or undefined start value");
  fuzz::check_param_table();
  if (!fuzz::program_errors().empty()) fuzz::fail("a message on standard error");
  if (fuzz::impossible_state_reported()) fuzz::fail("a guard against an impossible state spoke");
  return 0;
}
