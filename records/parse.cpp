/*
 * Tokenizes one control-file or session line. Parse cuts the line at '#' and at any NUL byte, then
 * splits it on blanks, tabs, line breaks, form feeds and '='. Each token fills the first empty
 * slot it fits, trying keyword, then the two parameter names, then a number. A token that fits
 * none of these becomes the leftover word. TruncFileName keeps a name only up to its first byte at
 * or below a space.
 */
#include "records/parse.h"

#include <cstdlib>
#include <cstring>

#include "records/settings.h"

namespace varnic {

namespace {

const char* const SEPARATORS = "\f\n\r\t\v =";

bool is_separator(char c) { return c != '\0' && std::strchr(SEPARATORS, c) != nullptr; }

int find_keyword(const char* const* keywords, const std::string& token) {
  for (int i = 0; keywords[i]; i++)
    if (token == keywords[i]) return i;
  return -1;
}

}  // namespace

int Parse(std::string& line, const char* const* keywords, const ModelShape& shape, int& keyword, int& param1, int& param2,
          double& value, std::string& word) {
  keyword = param1 = param2 = -1;
  value = -1.0;
  word.clear();
  std::size_t hash = line.find('#');
  if (hash != std::string::npos) line.erase(hash);
  // Text after a NUL byte is not part of the line.
  line.resize(std::strlen(line.c_str()));

  std::size_t pos = 0;
  auto skip_separators = [&] {
    while (pos < line.size() && is_separator(line[pos])) pos++;
  };
  skip_separators();
  if (pos >= line.size()) return 0;

  while (pos < line.size()) {
    std::size_t end = pos;
    while (end < line.size() && !is_separator(line[end])) end++;
    const std::string token = line.substr(pos, end - pos);
    pos = end;
    skip_separators();

    bool taken = false;
    // One token can fill more than one slot, for example a keyword that is also a parameter name.
    // Once a slot is full, later tokens of that kind fall through to the word, and only when the
    // word is still empty.
    if (keyword < 0) {
      int k = find_keyword(keywords, token);
      if (k >= 0) {
        keyword = k;
        taken = true;
      }
    }
    if (param1 < 0 || param2 < 0) {
      int p = param_index(shape, token);
      if (p >= 0) {
        (param1 < 0 ? param1 : param2) = p;
        taken = true;
      }
    }
    // Only a token that begins with a digit or '.' counts as a number, so "-1" never sets value
    // and comes back as the word instead.
    if (value < 0 && ((token[0] >= '0' && token[0] <= '9') || token[0] == '.')) {
      value = std::atof(token.c_str());
      taken = true;
    }
    if (!taken && word.empty()) word = token;
  }
  if (keyword >= 0) return 3;
  return param1 >= 0 ? 2 : 1;
}

int TruncFileName(std::string& name) {
  std::size_t cut = 0;
  while (cut < name.size() && static_cast<unsigned char>(name[cut]) > 32) cut++;
  name.erase(cut);
  return name.empty() ? 0 : 1;
}


}  // namespace varnic
