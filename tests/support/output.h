// Reading what varnic prints and writes: the report of an analysis (its
// likelihood and parameter lines, the search's progress lines) and
// testall's probability file.
#pragma once

#include <cmath>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace test_support {

// Everything standard output shows after the header of the run, from the
// first "Analysis" on; empty when there is none.
inline std::string after_header(const std::string& out) {
  const std::size_t at = out.find("\n\nAnalysis\n");
  return at == std::string::npos ? "" : out.substr(at + 2);
}

// The first likelihood line's value; NaN when there is none.
inline double likelihood_in(const std::string& text) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("\nLikelihood = ([-0-9.e+]+)\n"))) return NAN;
  return std::stod(m[1]);
}

// The value of the first line "<name> = <value>" (a parameter, or a line of
// the fit summary such as "AIC" or "Free parameters"); NaN when there is
// none.
inline double parameter_in(const std::string& text, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(text, m, std::regex("(^|\n)" + name + " = ([-0-9.e+]+)\n"))) return NAN;
  return std::stod(m[2]);
}

// A free parameter's line of the fit summary: its estimate and the ends of
// its 95% interval (an unbounded end as infinity).
struct IntervalLine {
  double estimate = NAN, lower = NAN, upper = NAN;
};

// The interval lines of the fit summary by their names ("q01", or
// "q01 = q10" for a tied group).
inline std::map<std::string, IntervalLine> intervals_in(const std::string& text) {
  std::map<std::string, IntervalLine> found;
  const std::regex line("\n([a-z0-9 =]+?) = ([-0-9.e+]+) \\(95% interval ([-0-9.e+]+|inf) to ([-0-9.e+]+|inf)\\)(?=\n)");
  const auto end = [](const std::string& value) { return value == "inf" ? INFINITY : std::stod(value); };
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it)
    found[(*it)[1]] = IntervalLine{std::stod((*it)[2]), end((*it)[3]), end((*it)[4])};
  return found;
}

// The parameter lines after the last likelihood line, by name, as printed.
inline std::map<std::string, std::string> parameters_in(const std::string& text) {
  std::map<std::string, std::string> values;
  const std::size_t from = text.rfind("\nLikelihood = ");
  if (from == std::string::npos) return values;
  const std::string tail = text.substr(from);
  const std::regex line("\n(q[0-9][0-9]|scale) = ([-0-9.]+)(?=\n)");
  for (auto it = std::sregex_iterator(tail.begin(), tail.end(), line); it != std::sregex_iterator(); ++it)
    values[(*it)[1]] = (*it)[2];
  return values;
}

// The rates of every report, in order: the n·(n-1) lines after each
// likelihood line's blank line, as far as they are rate lines.
inline std::vector<std::vector<double>> reported_rates(const std::string& out, int n) {
  std::vector<std::vector<double>> reports;
  std::size_t at = 0;
  while ((at = out.find("\nLikelihood = ", at)) != std::string::npos) {
    std::vector<double> rates;
    std::size_t line = out.find('\n', at + 1) + 1;
    for (int k = 0; k < n * (n - 1); k++) {
      line = out.find('\n', line) + 1;  // the blank line, then one line per rate
      std::smatch m;
      const std::string text = out.substr(line, out.find('\n', line) - line);
      if (!std::regex_match(text, m, std::regex("q[0-9][0-9] = ([0-9.]+)"))) break;
      rates.push_back(std::stod(m[1]));
    }
    reports.push_back(rates);
    at++;
  }
  return reports;
}

// The number of the search's progress lines ("<run> <value>").
inline int progress_lines(const std::string& text) {
  std::regex line("(^|\n)[0-9]+ [-0-9.]+(?=\n)");
  return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), line),
                                        std::sregex_iterator()));
}

// The probability file's header line for nodes of these names and n states
// (three or more: two states have one column a node), without its line
// end: per node and state the global approach's column, then the local
// one's.
inline std::string probability_header(const std::vector<std::string>& names, int n) {
  std::string header = "trait";
  for (const char* block : {"_glob_", "_loc_"})
    for (const std::string& name : names)
      for (int s = 0; s < n; s++) header += "\t" + name + block + std::to_string(s);
  return header;
}

// The probability file's rows after the header, up to the blank line before
// the restrictions, each split at its tabs (the trait first).
inline std::vector<std::vector<std::string>> probability_rows(const std::string& file) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(file);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line) && !line.empty()) {
    std::vector<std::string> cells;
    std::istringstream split(line);
    for (std::string cell; std::getline(split, cell, '\t');) cells.push_back(cell);
    rows.push_back(cells);
  }
  return rows;
}

}  // namespace test_support
