/*
 * Turns rendered PNG bytes into pixels and colours that tests can compare. ReadPng decodes through
 * libpng's simplified API into a packed RGBA buffer, and Picture::at indexes that buffer.
 * HexColour and ColourDistance give an expected colour and a tolerance measure. PngPixelsPerMetre
 * walks the raw chunk list without libpng.
 */
#include "png.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>

namespace companions_test {

Rgb Picture::at(std::uint32_t x, std::uint32_t y) const {
  // Four bytes a pixel with rows packed: width 10, x 3 and y 2 give (20 + 3) * 4 = 92, the red
  // byte.
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
  return {rgba[i], rgba[i + 1], rgba[i + 2]};
}

bool ReadPng(const std::string& bytes, Picture& picture, std::string& error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    error = std::string("not a PNG: ") + image.message;
    return false;
  }
  // The format is set before PNG_IMAGE_SIZE is taken, so the buffer is sized for four bytes a
  // pixel.
  image.format = PNG_FORMAT_RGBA;
  picture.width = image.width;
  picture.height = image.height;
  picture.rgba.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr)) {
    error = std::string("unreadable PNG: ") + image.message;
    png_image_free(&image);
    return false;
  }
  return true;
}

Rgb HexColour(const std::string& hex) {
  std::string six = hex.substr(1);
  // '#abc' becomes 'aabbcc'.
  if (six.size() == 3) six = {six[0], six[0], six[1], six[1], six[2], six[2]};
  const long v = std::strtol(six.c_str(), nullptr, 16);
  return {static_cast<int>((v >> 16) & 255), static_cast<int>((v >> 8) & 255), static_cast<int>(v & 255)};
}

int ColourDistance(Rgb a, Rgb b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

std::uint32_t PngPixelsPerMetre(const std::string& bytes) {
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; i++) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  // Skips the 8-byte signature. Each chunk holds a 4-byte length, a 4-byte type, its data and a
  // 4-byte CRC, hence 12 plus length.
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const std::uint32_t length = be32(at);
    if (bytes.compare(at + 4, 4, "pHYs") == 0 && length == 9 && at + 17 <= bytes.size()) return be32(at + 8);
    at += 12 + static_cast<std::size_t>(length);
  }
  return 0;
}

}  // namespace companions_test
