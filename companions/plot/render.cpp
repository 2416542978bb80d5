/*
 * Turns an SVG into a PNG or PDF by piping it to the rsvg-convert program, and can stamp a
 * resolution into the resulting PNG. FormatOf picks the format from the file's extension.
 * RendererInstalled looks for the program along PATH. Render forks the program and feeds it the
 * SVG on its standard input. SetPngResolution then rewrites the PNG with a pHYs chunk built by
 * png_crc and big_endian.
 */
#include "companions/plot/render.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <vector>

#include "companions/common/cli.h"

namespace companion {

namespace {

const char* const RENDERER = "rsvg-convert";

// Writes all of text to the descriptor; false on a broken pipe or another error.
bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes written also counts as failure, so the loop cannot spin without progress.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The CRC of PNG chunks (ISO 3309, as zlib's crc32).
std::uint32_t png_crc(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc ^ 0xFFFFFFFFu;
}

std::string big_endian(std::uint32_t v) {
  // The most significant byte comes first, as PNG stores its integers: 9 becomes the bytes 00 00
  // 00 09.
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

}  // namespace

bool SetPngResolution(const std::string& path, double dots_per_inch, std::string& error) {
  std::string png;
  if (!ReadFile(path, png, error)) return false;
  // 33 bytes: the 8-byte signature, then the IHDR chunk's length, type, 13 data bytes and CRC. The
  // pHYs chunk goes right after it, ahead of the image data as PNG requires.
  const std::size_t after_header = 8 + 4 + 4 + 13 + 4;
  if (png.size() < after_header || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0) {
    error = "'" + path + "' is not the PNG the renderer should have made";
    return false;
  }
  // Dots per metre, rounded: 96 dpi gives 3779.53, plus 0.5, stored as 3780. The trailing unit
  // byte 1 says metres.
  const std::uint32_t per_metre = static_cast<std::uint32_t>(dots_per_inch / 0.0254 + 0.5);
  const std::string body = "pHYs" + big_endian(per_metre) + big_endian(per_metre) + std::string(1, '\1');
  // The length counts only the 9 data bytes, which are two 4-byte values and the unit. The CRC
  // covers the type and the data.
  const std::string chunk = big_endian(9) + body + big_endian(png_crc(body));
  png.insert(after_header, chunk);
  return WriteFile(path, png, error);
}

Format FormatOf(const std::string& path) {
  const std::size_t dot = path.rfind('.');
  const std::size_t slash = path.rfind('/');
  // A dot before the last slash belongs to a directory, so 'run.v2/out' has no extension. The test
  // ignores case, so 'tree.PNG' is png.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Format::unknown;
  std::string ext = path.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "svg") return Format::svg;
  if (ext == "png") return Format::png;
  if (ext == "pdf") return Format::pdf;
  return Format::unknown;
}

bool RendererInstalled() {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty entry in PATH stands for the current directory.
    if (dir.empty()) dir = ".";
    if (::access((dir + "/" + RENDERER).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) return false;
    start = colon + 1;
  }
}

bool Render(const std::string& svg, Format format, const std::string& path, std::string& error) {
  const std::string type = format == Format::pdf ? "pdf" : "png";
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) {
    error = std::string("cannot start ") + RENDERER + ": " + std::strerror(errno);
    return false;
  }
  // Flushing before fork stops buffered output from being written twice, once by each process.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    error = std::string("cannot start ") + RENDERER + ": " + std::strerror(errno);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return false;
  }
  if (child == 0) {
    ::dup2(pipe_fds[0], 0);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    std::vector<char*> argv = {const_cast<char*>(RENDERER), const_cast<char*>("-f"), const_cast<char*>(type.c_str()),
                               const_cast<char*>("-o"), const_cast<char*>(path.c_str()), nullptr};
    ::execvp(RENDERER, argv.data());
    // Reaching here means exec failed. _exit with 127 skips the copied stdio buffers and exit
    // handlers.
    std::fprintf(stderr, "varnic-plot: cannot run %s: %s\n", RENDERER, std::strerror(errno));
    ::_exit(127);
  }
  ::close(pipe_fds[0]);
  // A renderer that stops reading must give an error here, not end this program.
  void (*previous)(int) = std::signal(SIGPIPE, SIG_IGN);
  // Closing the write end after this gives the renderer the end of its input. The read end was
  // closed first, so a renderer that exits early makes the write fail instead of block.
  const bool written = write_all(pipe_fds[1], svg);
  ::close(pipe_fds[1]);
  std::signal(SIGPIPE, previous);
  int status = 0;
  // The wait is retried when a signal interrupts it, so status always comes from the child.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (written && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  // A failed or partial output file is removed, so no broken image is left behind.
  std::remove(path.c_str());
  error = std::string(RENDERER) + " could not make '" + path + "' (" +
          (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                             : "ended by signal " + std::to_string(WTERMSIG(status))) +
          ")";
  return false;
}

}  // namespace companion
