#include "records/datafile.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "records/lineio.h"

namespace varnic {

namespace {

// Bytes 0..32 (blanks, control characters) separate names. Bytes of 128 and
// more are letters of UTF-8 names, so they belong to the name.
bool is_blank(char c) { return static_cast<unsigned char>(c) <= 32; }

bool is_number_char(char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-'; }

void cut_at_first_of(std::string& line, const char* stops) {
  std::size_t at = line.find_first_of(stops);
  if (at != std::string::npos) line.erase(at);
}

// A trait value truncated toward zero. Values beyond the int range stay out
// of range (invalid above, missing below) instead of overflowing.
int trait_value(double v) {
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

// The branch length as the line writes it: the first run of digits, '.'
// and '-' after the names.
std::string length_text(const char* rest) {
  const char* start = rest;
  while (*start && !is_number_char(*start)) start++;
  const char* end = start;
  while (is_number_char(*end)) end++;
  return std::string(start, end);
}

DataProblem line_problem(DataFault fault, long offset, const std::string& line) {
  DataProblem p(fault);
  p.offset = offset;
  p.text = line;
  return p;
}

// Where a file's lines begin, counted from a known start: the file's own
// offsets are only wanted for messages, so they cost no call per line.
struct LineCursor {
  long next;
  long start = -1;
  void advance(const std::string& piece) {
    start = next;
    next += static_cast<long>(piece.size());
  }
};

// First pass: checks every line and counts the node lines; reports every
// faulty line. Returns the number of node lines, or -1 when the file has
// problems; full_lines receives the number of lines with a full set of
// values.
int check_lines(std::FILE* file, long offset, int ntraits, std::vector<double>& values, int& full_lines,
                DataProblems& problems) {
  std::string line, name, ancestor, shown;
  LineCursor at{offset};
  int node_lines = 0;
  bool single_name_seen = false, errors = false;
  while (read_piece(file, line, DATA_LINE_MAX + 1)) {
    at.advance(line);
    if (line.size() > static_cast<std::size_t>(DATA_LINE_MAX)) {
      problems.push_back(line_problem(DataFault::LineTooLong, at.start, std::string()));
      return -1;
    }
    cut_at_first_of(line, "#\n");
    line.resize(std::strlen(line.c_str()));  // a NUL byte ends the line too
    if (line.size() <= 1) continue;
    const char* after_name = GetName(line.c_str(), &name);
    if (!after_name) continue;
    const char* rest = GetName(after_name, &ancestor);
    if (!rest) {
      if (single_name_seen) {
        problems.push_back(line_problem(DataFault::SecondSingleName, at.start, line));
        errors = true;
      }
      single_name_seen = true;
      continue;
    }
    if (name.size() > MAX_NAME || ancestor.size() > MAX_NAME) {
      problems.push_back(line_problem(DataFault::NameTooLong, at.start, line));
      errors = true;
      continue;
    }
    if (ExponentLetters(rest, &shown)) {
      problems.push_back(line_problem(DataFault::ScientificNotation, at.start, shown));
      return -1;
    }
    int position = 0;
    char first_skipped;
    if (GetNum(rest, values.data(), &position, 1, &first_skipped) != 1) {
      problems.push_back(line_problem(DataFault::NoBranchLength, at.start, line));
      errors = true;
      continue;
    }
    // A branch below 0 has no transition probabilities: every number an
    // analysis gave from it would be meaningless.
    if (values[0] < 0.0) {
      DataProblem p = line_problem(DataFault::NegativeLength, at.start, length_text(rest));
      p.name = name;
      problems.push_back(p);
      errors = true;
      continue;
    }
    const int count = GetNum(rest, values.data(), &position, ntraits, &first_skipped);
    if (count != ntraits && count != 0) {
      DataProblem p = line_problem(DataFault::SomeTraitValues, at.start, line);
      p.count = count;
      problems.push_back(p);
      errors = true;
      continue;
    }
    if (count == ntraits) full_lines++;
    node_lines++;
  }
  return errors ? -1 : node_lines;
}

// Second pass: stores the node lines into records 0 .. node_lines-1 and
// their values into the trait table. Returns the number of lines with full
// data, or -1 after a fatal problem.
int store_lines(std::FILE* file, long offset, int ntraits, std::vector<double>& values, DataRecord& record) {
  std::string line;
  LineCursor at{offset};
  int k = 0, full = 0;
  const int nnodes = static_cast<int>(record.nodes.size());
  const int node_lines = nnodes - 1;
  while (read_piece(file, line, DATA_LINE_MAX + 1)) {
    at.advance(line);
    cut_at_first_of(line, "#\n\r");
    line.resize(std::strlen(line.c_str()));
    if (k < nnodes) record.nodes[k].length = 0.0;
    if (line.size() <= 1) continue;
    // Only a line with two names is a node line: a line of blanks or a
    // single name after the last node line must not count as one more.
    const char* after_name = GetName(line.c_str(), nullptr);
    if (!after_name || !GetName(after_name, nullptr)) continue;
    // The file changed between the passes: more node lines than counted.
    if (k >= node_lines) {
      record.problems.push_back(line_problem(DataFault::Unrepeatable, at.start, std::string()));
      return -1;
    }
    Node& node = record.nodes[k];
    after_name = GetName(line.c_str(), &node.name);
    const char* rest = GetName(after_name, &node.ancestor);
    record.line_start[k] = at.start;
    int position = 0;
    char first_skipped;
    GetNum(rest, &node.length, &position, 1, &first_skipped);
    int count = GetNum(rest, values.data(), &position, ntraits, &first_skipped);
    if (count == ntraits && first_skipped == ':') {
      record.problems.push_back(line_problem(DataFault::Colon, at.start, line));
      return -1;
    }
    if (count == ntraits) {
      for (int t = 0; t < ntraits; t++) record.traits[k][t] = trait_value(values[t]);
      record.carries_values[k] = 1;
      full++;
    }
    k++;
  }
  for (; k < nnodes; k++) {
    record.nodes[k].name = ROOT_PLACEHOLDER;
    record.nodes[k].ancestor.clear();
    record.nodes[k].length = 0.0;
  }
  return full;
}

}  // namespace

const char* GetName(const char* text, std::string* dest) {
  const char* p = text;
  while (*p && is_blank(*p)) p++;
  if (!*p) return nullptr;
  const char* start;
  const char* end;
  if (*p == '"' || *p == '\'') {
    start = ++p;
    while (*p && *p != '"' && *p != '\'') p++;
    end = p;
  } else {
    start = p;
    while (*p && !is_blank(*p) && *p != ',') p++;
    end = p;
  }
  while (*p && (is_blank(*p) || *p == '"' || *p == '\'' || *p == ',')) p++;
  if (dest) dest->assign(start, end);
  return p;
}

bool ExponentLetters(const char* text, std::string* shown) {
  if (!std::strpbrk(text, "eEdD")) return false;
  if (shown) shown->assign(text, std::strspn(text, "0123456789eEdD-+"));
  return true;
}

int GetNum(const char* text, double* values, int* position, int max, char* first_skipped) {
  *first_skipped = '9';
  int count = 0;
  while (count < max && text[*position]) {
    while (text[*position] && !is_number_char(text[*position])) {
      if (text[*position] != ' ' && *first_skipped == '9') *first_skipped = text[*position];
      ++*position;
    }
    if (!text[*position]) break;
    // Only the run of digits, '.' and '-' is the number. atof on the rest of
    // the text would also read "-nan", "-inf" or "0x1p9" (the letters e and d
    // are refused before, these are not): no plain decimals, and a NaN has
    // no trait value to become.
    const int start = *position;
    while (is_number_char(text[*position])) ++*position;
    values[count] = std::atof(std::string(text + start, text + *position).c_str());
    count++;
  }
  return count;
}

bool ReadCounts(std::FILE* file, int& species, int& ntraits, DataProblems& problems) {
  const int read = std::fscanf(file, "%d %d", &species, &ntraits);
  if (read != 2) {
    problems.push_back(DataProblem(read == 1 ? DataFault::NoTraitCount : DataFault::NoCounts));
    return false;
  }
  if (ntraits < 1) {
    problems.push_back(DataProblem(DataFault::NoTrait));
    return false;
  }
  return true;
}

int ReadNodeLines(std::FILE* file, int ntraits, DataRecord& record) {
  fpos_t start;
  if (std::fgetpos(file, &start) != 0) {
    record.problems.push_back(DataProblem(DataFault::Unrepeatable));
    return 0;
  }
  const long offset = std::ftell(file);
  // A line holds fewer numbers than characters, so no read fills more of
  // the scratch array than this.
  std::vector<double> values(std::min(ntraits, DATA_LINE_MAX));

  int full_lines = 0;
  const int node_lines = check_lines(file, offset, ntraits, values, full_lines, record.problems);
  // Without a line of complete data the result is 0 whatever the second pass
  // stores, so the records and the trait table (a row of ntraits per record)
  // are not allocated: a trait count that no line can match costs no memory.
  if (node_lines < 0 || full_lines == 0) return 0;

  const int nnodes = node_lines + 1;
  record.nodes.assign(nnodes, Node{});
  record.traits.assign(nnodes, std::vector<int>(ntraits, -1));
  record.line_start.assign(nnodes, -1);
  record.carries_values.assign(nnodes, 0);

  int full = -1;
  if (std::fsetpos(file, &start) != 0)
    record.problems.push_back(DataProblem(DataFault::Unrepeatable));
  else
    full = store_lines(file, offset, ntraits, values, record);
  if (full < 0) {
    record.nodes.clear();
    record.traits.clear();
    record.line_start.clear();
    record.carries_values.clear();
    return 0;
  }
  for (std::size_t k = 0; k < record.nodes.size(); k++) record.nodes[k].state = record.traits[k][0];
  return full;
}

}  // namespace varnic
