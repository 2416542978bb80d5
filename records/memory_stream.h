// A text stream in memory: what an analysis writes before it is its turn to
// be shown, or before it is kept somewhere other than the screen.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "records/fatal.h"

namespace varnic {

struct MemoryStream {
  char* data = nullptr;
  std::size_t size = 0;
  std::FILE* file = nullptr;
  MemoryStream() : file(open_memstream(&data, &size)) {
    if (!file) abt(MMsg);
  }
  ~MemoryStream() {
    if (file) std::fclose(file);
    std::free(data);
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;
  // Everything written so far; the stream is closed.
  std::string text() {
    std::fclose(file);
    file = nullptr;
    return std::string(data, size);
  }
};

}  // namespace varnic
