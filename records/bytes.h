// Plain values to bytes and back, in this machine's representation: every
// process of a run is the same program on the same kind of machine. A double
// keeps every bit, so that a value read back is the value written.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

namespace varnic {

struct ByteWriter {
  std::string bytes;
  template <typename T>
  void put(const T& value) {
    static_assert(std::is_trivially_copyable<T>::value, "plain values only");
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  void put_text(const std::string& text) {
    put(static_cast<std::uint64_t>(text.size()));
    bytes += text;
  }
  template <typename T>
  void put_all(const std::vector<T>& values) {
    put(static_cast<std::uint64_t>(values.size()));
    for (const T& v : values) put(v);
  }
};

// Reads what a ByteWriter wrote, in the same order. Reading past the end
// gives zero values and clears ok, which the caller checks once at the end.
struct ByteReader {
  const std::string& bytes;
  std::size_t at = 0;
  bool ok = true;

  bool has(std::size_t size) {
    if (ok && bytes.size() >= at && bytes.size() - at >= size) return true;
    ok = false;
    return false;
  }
  template <typename T>
  T get() {
    static_assert(std::is_trivially_copyable<T>::value, "plain values only");
    T value{};
    if (!has(sizeof value)) return value;
    std::memcpy(&value, bytes.data() + at, sizeof value);
    at += sizeof value;
    return value;
  }
  std::string get_text() {
    const auto size = get<std::uint64_t>();
    if (!has(size)) return std::string();
    std::string text = bytes.substr(at, size);
    at += size;
    return text;
  }
  template <typename T>
  void get_all(std::vector<T>& values) {
    const auto size = get<std::uint64_t>();
    // Checked by division: a damaged count times the size could wrap.
    if (size > 0 && (!has(0) || size > (bytes.size() - at) / sizeof(T))) {
      ok = false;
      return;
    }
    values.resize(size);
    for (T& v : values) v = get<T>();
  }
};

}  // namespace varnic
