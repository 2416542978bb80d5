/*
 * Parses a figure's SVG text with the test XML parser and aborts on malformed text or on any
 * attribute value that contains "nan" or "inf" in any letter case.
 */
#include "fuzz/figure_check.h"

#include <cctype>

#include "fuzz/companion_harness.h"
#include "tests/companions/xml.h"

namespace fuzz_companion {

namespace {

// Lowercases a copy so "NaN" or "INF" match, and searches for a substring, so "Infinity" matches
// too. The unsigned cast keeps tolower defined for bytes above 127.
bool holds_word(const std::string& text, const char* word) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(word) != std::string::npos;
}

}  // namespace

void check_figure(const std::string& svg) {
  companions_test::XmlDocument doc;
  std::string error;
  if (!companions_test::ParseXml(svg, doc, error)) fail("a figure that is not well-formed XML: " + error);
  for (const auto& element : doc.elements)
    for (const auto& attribute : element.attributes)
      if (holds_word(attribute.second, "nan") || holds_word(attribute.second, "inf"))
        fail("a figure with '" + attribute.second + "' in the attribute " + attribute.first + " of <" + element.name +
             ">");
}

}  // namespace fuzz_companion
