// Reads back the PNG a figure was rendered to (with libpng), so that tests
// can look at the colours a person would see.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace companions_test {

struct Rgb {
  int r = 0, g = 0, b = 0;
};

struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<unsigned char> rgba;  // row by row, four bytes a pixel
  Rgb at(std::uint32_t x, std::uint32_t y) const;
};

// False, with the reason, when the bytes are no PNG libpng can read.
bool ReadPng(const std::string& bytes, Picture& picture, std::string& error);

// "#rrggbb" or "#rgb" as a colour.
Rgb HexColour(const std::string& hex);

// The largest difference of the three channels.
int ColourDistance(Rgb a, Rgb b);

// The resolution a PNG records in its pHYs chunk, in pixels per metre; 0
// when it has none.
std::uint32_t PngPixelsPerMetre(const std::string& bytes);

}  // namespace companions_test
