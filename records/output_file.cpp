#include "records/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace varnic {

namespace {

// The file a name stands for once symbolic links are followed, so that a
// link keeps pointing where it did; the name itself when it is no link or
// a link to nothing (which the new file then replaces).
std::string replaced_file(const std::string& path) {
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return path;
  char resolved[PATH_MAX];
  if (!realpath(path.c_str(), resolved)) return path;
  return resolved;
}

mode_t new_file_mode() {
  const mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}

bool fail(OutputFile& out, int error) {
  if (out.error == 0) out.error = error != 0 ? error : EIO;
  return false;
}

}  // namespace

bool open_output(const std::string& path, OutputFile& out) {
  out = OutputFile{};
  out.path = path;
  struct stat info {};
  const bool exists = stat(path.c_str(), &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) return fail(out, EISDIR);
  if (exists && !S_ISREG(info.st_mode)) {
    out.stream = std::fopen(path.c_str(), "w");
    return out.stream ? true : fail(out, errno);
  }
  // A file the user may not write stays so, though the folder would let
  // the new one take its name.
  if (exists && access(path.c_str(), W_OK) != 0) return fail(out, errno);
  out.target = replaced_file(path);
  std::string name = out.target + ".XXXXXX";
  const int fd = mkstemp(&name[0]);
  if (fd < 0) return fail(out, errno);
  out.temporary = name;
  const mode_t mode = exists ? static_cast<mode_t>(info.st_mode & 07777) : new_file_mode();
  if (fchmod(fd, mode) != 0 || !(out.stream = fdopen(fd, "w"))) {
    const int error = errno;
    close(fd);
    unlink(name.c_str());
    out.temporary.clear();
    return fail(out, error);
  }
  return true;
}

bool commit_output(OutputFile& out) {
  if (!out.stream) return fail(out, EBADF);
  errno = 0;
  if (std::fflush(out.stream) != 0 || std::ferror(out.stream)) fail(out, errno ? errno : EIO);
  // On the disk before the name points to it: a crash then leaves the old
  // file or the new one, never an empty one.
  if (out.error == 0 && !out.temporary.empty() && fsync(fileno(out.stream)) != 0) fail(out, errno);
  if (std::fclose(out.stream) != 0) fail(out, errno);
  out.stream = nullptr;
  if (out.error == 0 && !out.temporary.empty() && std::rename(out.temporary.c_str(), out.target.c_str()) != 0)
    fail(out, errno);
  if (out.error != 0 && !out.temporary.empty()) unlink(out.temporary.c_str());
  out.temporary.clear();
  return out.error == 0;
}

void discard_output(OutputFile& out) {
  if (out.stream) std::fclose(out.stream);
  out.stream = nullptr;
  if (!out.temporary.empty()) unlink(out.temporary.c_str());
  out.temporary.clear();
}

}  // namespace varnic
