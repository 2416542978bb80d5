// 'changes' and 'simmap' at huge rates × branch lengths, as near-identical
// tips fit them: a six-tip tree (one branch of length 0, one of 1e-9)
// with both rates fixed from 1e3 to 1e20. The times of every branch add up
// to its length, no value is not a number, the maps end, every tip of
// every map is in its observed state and every tip's branch is filled by
// its segments, and the saturated branches are said.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using cli::Outcome;
using cli::Scratch;

const char* const SIX_TIPS =
    "6 1\n"
    "A    n1   0.5   0\n"
    "B    n1   0.5   1\n"
    "C    n2   1.0   1\n"
    "n1   n2   0.3\n"
    "D    n3   0.8   1\n"
    "n2   n4   0.4\n"
    "n3   n4   0.6\n"
    "E    n3   0.000000001  0\n"
    "F    root 0.2   0\n"
    "n4   root 0.0\n";

const std::map<std::string, std::pair<double, int>> TIPS = {
    {"A", {0.5, 0}}, {"B", {0.5, 1}}, {"C", {1.0, 1}}, {"D", {0.8, 1}}, {"E", {1e-9, 0}}, {"F", {0.2, 0}}};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  return fields;
}

// Every row of the changes table: its times add up to its length, and
// nothing is "nan" or "inf".
void check_changes(const std::string& table, const std::string& what) {
  const std::vector<std::string> lines = lines_of(table);
  ASSERT_EQ(lines.size(), 13u) << what << "\n" << table;  // comment, header, ten branches, total
  EXPECT_EQ(lines[1], "node\tlength\tN_01\tN_10\tT_0\tT_1") << what;
  for (std::size_t k = 2; k < lines.size(); k++) {
    const std::vector<std::string> f = fields_of(lines[k]);
    ASSERT_EQ(f.size(), 6u) << what << ": " << lines[k];
    for (std::size_t c = 1; c < f.size(); c++) {
      char* end = nullptr;
      const double v = std::strtod(f[c].c_str(), &end);
      EXPECT_TRUE(*end == '\0' && std::isfinite(v) && v >= 0.0) << what << ": " << lines[k];
    }
    const double length = std::atof(f[1].c_str()), time = std::atof(f[4].c_str()) + std::atof(f[5].c_str());
    // %g writes six digits: each time to 5e-6 of itself.
    EXPECT_NEAR(time, length, 1e-5 * length) << what << ": " << lines[k];
  }
}

// Every map: each tip's branch begins (in the text, from its tip end) in
// the tip's state and its segments add up to its length.
void check_maps(const std::string& text, int count, const std::string& what) {
  const std::vector<std::string> maps = lines_of(text);
  ASSERT_EQ(maps.size(), static_cast<std::size_t>(count)) << what;
  for (const std::string& map : maps) {
    ASSERT_EQ(map.back(), ';') << what;
    for (const auto& [name, tip] : TIPS) {
      const std::size_t at = map.find(name + ":{");
      ASSERT_NE(at, std::string::npos) << what << ": " << name;
      const std::size_t end = map.find('}', at);
      std::istringstream segments(map.substr(at + name.size() + 2, end - at - name.size() - 2));
      double sum = 0.0;
      bool first = true;
      for (std::string segment; std::getline(segments, segment, ':');) {
        const std::size_t comma = segment.find(',');
        ASSERT_NE(comma, std::string::npos) << what << ": " << name;
        if (first) {
          EXPECT_EQ(std::atoi(segment.c_str()), tip.second) << what << ": tip " << name << " in " << map.substr(at, end - at + 1);
        }
        first = false;
        sum += std::atof(segment.c_str() + comma + 1);
      }
      EXPECT_NEAR(sum, tip.first, 1e-9 * tip.first) << what << ": " << name;
    }
  }
}

TEST(Saturation, ChangesAndMapsStayExactAtHugeRates) {
  const char* const rates[] = {"1e3", "1e5", "1e7", "1e9", "1e12", "1e15", "1e17", "1e20"};
  for (const char* rate : rates)
    for (const char* other : {"= ", "= 2*"}) {
      // q10 = q01 (R periodic: every jump a change) or twice it.
      const std::string q10 = std::string(other) == "= " ? rate : std::to_string(2 * std::atof(rate));
      const std::string what = std::string("q01 = ") + rate + ", q10 = " + q10;
      Scratch s;
      s.write("d.txt", SIX_TIPS);
      s.write("c.ctl", "datafile d.txt\noutfile r.txt\ninteractive 1\nseed 7\nrestrict q01 = " + std::string(rate) +
                           "\nrestrict q10 = " + q10 + "\n");
      const Outcome r = s.run({"c.ctl"}, "2\nchanges e.tsv\nsimmap 4 m.txt\nquit\ny\n");
      ASSERT_EQ(r.status, 0) << what << "\n" << r.err;
      check_changes(s.read("e.tsv"), what);
      check_maps(s.read("m.txt"), 4, what);
      EXPECT_NE(r.out.find("4 stochastic maps of trait 0 written to 'm.txt'\n"), std::string::npos) << what;
      EXPECT_EQ(r.out.find("nan"), std::string::npos) << what;
      // Rate × length above 1000 (the second rate with C, 1.0, at 1e3): all
      // but the branch of length 0 and, up to 1e9, E's.
      const double q = std::atof(rate);
      int saturated = 0;
      for (const double length : {0.5, 0.5, 1.0, 0.3, 0.8, 0.4, 0.6, 1e-9, 0.2, 0.0})
        saturated += std::max(q, std::atof(q10.c_str())) * length > 1000.0;
      const std::string said = "  " + std::to_string(saturated) +
                               " saturated branches (over 1000 expected jumps): each drawn as its expected time in "
                               "each state between its ends, its changes counted at their expected numbers\n";
      if (saturated > 0) {
        EXPECT_NE(r.out.find(said), std::string::npos) << what << "\n" << r.out;
      } else {
        EXPECT_EQ(r.out.find("saturated"), std::string::npos) << what;
      }
    }
}

}  // namespace
