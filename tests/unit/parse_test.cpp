/*
 * Checks the control-file reader of the program from three sides. A table of single lines fixes
 * how Parse splits a line into a result code, a keyword index, up to two parameter indices, a
 * number and a leftover word. TruncFileName is checked on its own. A fixture writes control text
 * to a temporary file, runs ReadControl on it against fresh two-state settings and parameter
 * table, and compares what was printed to stdout with the settings and table that result. A death
 * test covers a control file that cannot be opened.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include "driver/control.h"
#include "model_size.h"
#include "records/params.h"
#include "records/parse.h"
#include "records/settings.h"

using namespace varnic;

namespace {

// One expected outcome of Parse: the fields follow Parse's out-arguments in order, with -1 where
// the table expects no keyword, parameter or number.
struct ParseCase {
  std::string line;
  int result, keyword, param1, param2;
  double value;
  std::string word;
};

// Found by gtest through argument-dependent lookup, so a failing case is named by its quoted line
// rather than by a dump of the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class ParseTable : public ::testing::TestWithParam<ParseCase> {
 protected:
  // Two states give the parameter names q01, q10 and scale that the table uses.
  const ModelShape shape_ = model_shape(2);
};

TEST_P(ParseTable, ClassifiesTokens) {
  const ParseCase& c = GetParam();
  // A modifiable copy, since c is const and Parse takes the line as it is given here.
  std::string line = c.line;
  // Left uninitialised: the expectations below hold only if Parse writes every one of them on
  // every line, empty lines included.
  int keyword, p1, p2;
  double value;
  std::string word;
  EXPECT_EQ(Parse(line, commands, shape_, keyword, p1, p2, value, word), c.result);
  EXPECT_EQ(keyword, c.keyword);
  EXPECT_EQ(p1, c.param1);
  EXPECT_EQ(p2, c.param2);
  EXPECT_DOUBLE_EQ(value, c.value);
  EXPECT_EQ(word, c.word);
}

// Keyword indices: datafile 0, outfile 1, scaling 2, restrict 3, rate 6,
// caution 10, threads 13. Parameters with two states: q01 0, q10 1, scale 2.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseTable,
    ::testing::Values(
        ParseCase{"", 0, -1, -1, -1, -1.0, ""},
        ParseCase{"   \t= =\n", 0, -1, -1, -1, -1.0, ""},
        ParseCase{"# only a comment", 0, -1, -1, -1, -1.0, ""},
        ParseCase{"rate=0.3", 3, 6, -1, -1, 0.3, ""},
        ParseCase{"rate = 0.3", 3, 6, -1, -1, 0.3, ""},
        ParseCase{"0.3 = rate", 3, 6, -1, -1, 0.3, ""},
        ParseCase{"Rate 0.3", 1, -1, -1, -1, 0.3, "Rate"},
        ParseCase{"rate 1e-5", 3, 6, -1, -1, 1e-5, ""},
        ParseCase{"rate 0.5x", 3, 6, -1, -1, 0.5, ""},
        ParseCase{"caution -1", 3, 10, -1, -1, -1.0, "-1"},
        ParseCase{"datafile ./data.txt", 3, 0, -1, -1, 0.0, ""},
        ParseCase{"datafile my data.txt", 3, 0, -1, -1, -1.0, "my"},
        ParseCase{"datafile data.txt # comment", 3, 0, -1, -1, -1.0, "data.txt"},
        ParseCase{"datafile q01", 3, 0, 0, -1, -1.0, ""},
        ParseCase{"q01 0.2", 2, -1, 0, -1, 0.2, ""},
        ParseCase{"q01 q10 0.2", 2, -1, 0, 1, 0.2, ""},
        ParseCase{"q01 0.2 extra", 2, -1, 0, -1, 0.2, "extra"},
        ParseCase{"0.2", 1, -1, -1, -1, 0.2, ""},
        ParseCase{"hello", 1, -1, -1, -1, -1.0, "hello"},
        ParseCase{"restrict scale = q01", 3, 3, 2, 0, -1.0, ""},
        ParseCase{"restrict q01 q10 scale 1 2 w1 w2", 3, 3, 0, 1, 1.0, "scale"},
        ParseCase{"scaling scaling 1", 3, 2, -1, -1, 1.0, "scaling"},
        ParseCase{"outfile +5", 3, 1, -1, -1, -1.0, "+5"},
        ParseCase{"threads 2", 3, 13, -1, -1, 2.0, ""}));

// A name is cut at its first blank or control character; the result is 1 while something is left
// and 0 when nothing is, as with a leading blank or an empty name. Bytes at or above 0x80 are
// kept.
TEST(TruncFileName, CutsAtBlanksAndControlCharacters) {
  struct Case {
    std::string in, out;
    int result;
  };
  for (const Case& c : {Case{"data.txt", "data.txt", 1}, Case{"a b", "a", 1},
                        Case{"a\tb", "a", 1}, Case{"x\x01y", "x", 1}, Case{" lead", "", 0},
                        Case{"", "", 0}, Case{"caf\xc3\xa9.txt", "caf\xc3\xa9.txt", 1}}) {
    std::string name = c.in;
    EXPECT_EQ(TruncFileName(name), c.result) << c.in;
    EXPECT_EQ(name, c.out) << c.in;
  }
}

class ReadControlTest : public ::testing::Test {
 protected:
  void SetUp() override { fresh(); }
  // A new run: the settings of a two-state model, every parameter free.
  void fresh() {
    // Called again inside the looped tests, so that each case starts from default settings and an
    // untouched table.
    settings_ = Settings();
    settings_.shape = model_shape(2);
    table_ = fresh_table(settings_.shape);
  }
  // Writes the control text to a file and reads it; returns what was printed.
  std::string read(const std::string& text) {
    // One file per process: ctest runs the tests of this fixture at once.
    path_ = ::testing::TempDir() + "control_test_" + std::to_string(getpid()) + ".ctl";
    // The temporary stream is flushed and closed at the end of this statement, before ReadControl
    // opens the same path.
    std::ofstream(path_) << text;
    ::testing::internal::CaptureStdout();
    // ReadControl's answer on whether the run can go on; the trait and sets test checks it.
    usable_ = ReadControl(path_, settings_, table_);
    // Ends the capture started above, so each call to read returns only what its own ReadControl
    // printed.
    return ::testing::internal::GetCapturedStdout();
  }
  void TearDown() override { std::remove(path_.c_str()); }
  std::string path_;
  Settings settings_;
  ParamTable table_;
  bool usable_ = true;
};

// A later "datafile" replaces the earlier name. Numbers given to whole-number settings are
// truncated: scaling 1.7 gives 1, number 12.9 gives 12 and caution 4.9 gives 4, which draws no
// warning because 4 is not above 4. Only q01 gets a start value, so q10's flag stays 0.
TEST_F(ReadControlTest, AppliesSettingsAndLaterLinesOverride) {
  std::string out = read(
      "datafile first.txt\n"
      "datafile data.txt\n"
      "outfile out.txt\n"
      "scaling 1.7\npartial 1\ninteractive 2\n"
      "step 0.1\nconverge 1e-5\nrate = 0.3\nnumber 12.9\ncaution 4.9\n"
      "q01 0.2\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(settings_.files.infile, "data.txt");
  EXPECT_EQ(settings_.files.inflag, 1);
  EXPECT_EQ(settings_.files.outfile, "out.txt");
  EXPECT_EQ(settings_.files.outflag, 1);
  EXPECT_EQ(settings_.shape.scaling, 1);
  EXPECT_EQ(settings_.search.partial, 1);
  EXPECT_EQ(settings_.interactive, Interactive::session_only);
  EXPECT_DOUBLE_EQ(settings_.stepsize, 0.1);
  EXPECT_DOUBLE_EQ(settings_.search.converge, 1e-5);
  EXPECT_DOUBLE_EQ(settings_.search.rate, 0.3);
  EXPECT_EQ(settings_.search.number, 12);
  EXPECT_EQ(settings_.search.caution, 4);
  EXPECT_EQ(table_.startflag[0], 1);
  EXPECT_DOUBLE_EQ(table_.startvec[0], 0.2);
  EXPECT_EQ(table_.startflag[1], 0);
}

TEST_F(ReadControlTest, RefusedLinesKeepEarlierValuesAndSayWhy) {
  std::string out = read(
      "caution 3\n"       // 1
      "caution -1\n"      // 2
      "scaling 2\n"       // 3
      "scaling\n"         // 4
      "number\n"          // 5
      "Rate 0.3\n"        // 6
      "q01 q10 0.2\n"     // 7
      "q01 0.2 extra\n"   // 8
      "hello\n"           // 9
      "0.2\n"             // 10
      "caution 5\n"       // 11
      "number 0\n"        // 12
      "interactive 3\n"   // 13
      "q10\n");           // 14
  const std::string p = path_;
  EXPECT_EQ(out, "Error in argument - line 2 in '" + p + "'\n"
                 "Error in argument - line 3 in '" + p + "'\n"
                 "Error in argument - line 4 in '" + p + "'\n"
                 "Error in argument - line 5 in '" + p + "'\n"
                 "Warning - Cannot understand line 6 in '" + p + "' - ignored\n"
                 "Error in argument - line 7 in '" + p + "'\n"
                 "Error in argument - line 8 in '" + p + "'\n"
                 "Warning - Cannot understand line 9 in '" + p + "' - ignored\n"
                 "Warning - Cannot understand line 10 in '" + p + "' - ignored\n"
                 "Warning - line 11 sets 'caution' to a value > 4\n"
                 "Error in argument - line 13 in '" + p + "'\n"
                 "Error in argument - line 14 in '" + p + "'\n");
  EXPECT_EQ(settings_.search.caution, 5);
  EXPECT_EQ(settings_.shape.scaling, 0);
  EXPECT_EQ(settings_.search.number, 0);
  EXPECT_EQ(settings_.interactive, Interactive::analysis_only);
  EXPECT_EQ(table_.startflag[0], 0);
  EXPECT_EQ(table_.startflag[1], 0);
}

// "./data.txt" is refused while "my data.txt" is cut to "my" and taken. A 52-character name is
// refused, and the 51-character name below is accepted.
TEST_F(ReadControlTest, FileNames) {
  std::string long_name(52, 'n');
  std::string out = read("datafile ./data.txt\n"
                         "outfile good.txt\n"
                         "outfile " + long_name + "\n"
                         "datafile my data.txt\n");
  EXPECT_EQ(out, "Error in filename - line 1 in '" + path_ + "'\n"
                 "Error in filename - line 3 in '" + path_ + "'\n");
  EXPECT_EQ(settings_.files.infile, "my");
  EXPECT_EQ(settings_.files.inflag, 1);
  // A faulty last "outfile" line leaves no name: the driver will prompt.
  EXPECT_EQ(settings_.files.outflag, 0);
  EXPECT_EQ(settings_.files.outfile, "");

  // A fresh start, so the earlier "datafile my" cannot hide whether the long name was taken.
  fresh();
  out = read("datafile " + std::string(51, 'd') + "\n");
  EXPECT_EQ(out, "");
  EXPECT_EQ(settings_.files.infile, std::string(51, 'd'));
}

TEST_F(ReadControlTest, LongLinesAreReadInPiecesOf255) {
  // 300 characters: a piece of 255 and one of 45 (with its line end), so the
  // next line is line 3.
  std::string text = "# " + std::string(253, 'c') + "rate 0.7" + std::string(36, ' ') + "\nhello\n";
  std::string out = read(text);
  EXPECT_DOUBLE_EQ(settings_.search.rate, 0.7);
  EXPECT_EQ(out, "Warning - Cannot understand line 3 in '" + path_ + "' - ignored\n");
}

TEST_F(ReadControlTest, RestrictLines) {
  std::string out = read("restrict q10 = 0\n"
                         "restrict = 0.5\n"
                         "restrict q01\n"
                         "restrict scale q01\n"
                         "restrict q01 -1\n");
  EXPECT_EQ(out, "Error in argument to 'restrict' - line 2 in '" + path_ + "'\n"
                 "Error in argument to 'restrict' - line 3 in '" + path_ + "'\n"
                 "Error in argument to 'restrict' - line 5 in '" + path_ + "'\n");
  EXPECT_EQ(table_.remap[0], 0);
  EXPECT_EQ(table_.remap[1], -1);
  EXPECT_EQ(table_.remap[2], 0);
  EXPECT_DOUBLE_EQ(table_.fixvec[0], 0.0);
  EXPECT_EQ(table_.nfix, 1);
  // Lines 1 and 4 changed the table; the refused lines did not.
  EXPECT_EQ(table_.revision, 2);
}

// The whole-number settings of the search: a value below the least each
// takes (1 for "starts" and "threads", 0 for "seed"), or none, is refused
// and the earlier line's value stays.
TEST_F(ReadControlTest, SearchSettingsTakeWholeNumbersFromTheirLeast) {
  struct Case {
    std::string line;
    int* setting;
    int expected;
    bool refused;
  };
  const Case cases[] = {
      {"threads 2", &settings_.threads, 2, false},  {"threads 2.9", &settings_.threads, 2, false},
      {"threads = 1", &settings_.threads, 1, false}, {"threads 0", &settings_.threads, 3, true},
      {"threads -1", &settings_.threads, 3, true},  {"threads", &settings_.threads, 3, true},
      {"starts 4", &settings_.search.starts, 4, false},    {"starts 0", &settings_.search.starts, 3, true},
      {"starts", &settings_.search.starts, 3, true},       {"seed 0", &settings_.seed, 0, false},
      {"seed -1", &settings_.seed, 3, true},        {"seed", &settings_.seed, 3, true},
      // Beyond the int range: refused, not taken as the largest int.
      {"seed 2147483647", &settings_.seed, 2147483647, false},
      {"seed 2147483648", &settings_.seed, 3, true},
      {"seed 99999999999", &settings_.seed, 3, true},
      {"seed 1e10", &settings_.seed, 3, true},
      {"threads 99999999999", &settings_.threads, 3, true},
      {"starts 1e12", &settings_.search.starts, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    fresh();
    // With no blank in the line, find returns npos and substr takes the whole line, as for
    // "threads" alone.
    const std::string keyword = c.line.substr(0, c.line.find(' '));
    const std::string out = read(keyword + " 3\n" + c.line + "\n");
    EXPECT_EQ(out, c.refused ? "Error in argument - line 2 in '" + path_ + "'\n" : "");
    EXPECT_EQ(*c.setting, c.expected);
  }
}

// A "trait" that names no column, or a second sets file, leaves the run
// nothing to go on with: every line is still read and said, and the
// reader, which never ends the run, says so to its caller. A whole number
// is a column, whatever its form.
TEST_F(ReadControlTest, ATraitThatIsNoColumnOrASecondSetsFileMakeTheRunUnusable) {
  // "trait 3" followed by "trait x" keeps trait 3 and its flag, yet the run is unusable. The same
  // sets file named twice is accepted.
  struct Case {
    std::string text;
    bool usable;
    int trait, traitflag;
    std::string setsfile;
  };
  const std::string no_column = "': 'trait' takes a trait column, a whole number from 0\n";
  const Case cases[] = {
      {"trait 2\n", true, 2, 1, ""},           {"trait 0\n", true, 0, 1, ""},
      {"trait 1.0\n", true, 1, 1, ""},         {"trait 2147483647\n", true, 2147483647, 1, ""},
      {"trait 1.5\n", false, 0, 0, ""},        {"trait -1\n", false, 0, 0, ""},
      {"trait 2147483648\n", false, 0, 0, ""}, {"trait\n", false, 0, 0, ""},
      {"trait 3\ntrait x\n", false, 3, 1, ""}, {"sets a.txt\nsets a.txt\n", true, 0, 0, "a.txt"},
      {"sets a.txt\nsets b.txt\n", false, 0, 0, "a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    fresh();
    // The trailing "seed 4" shows that the lines after a fatal one are still read and applied.
    const std::string out = read(c.text + "seed 4\n");
    EXPECT_EQ(usable_, c.usable);
    EXPECT_EQ(settings_.trait, c.trait);
    EXPECT_EQ(settings_.traitflag, c.traitflag);
    EXPECT_EQ(settings_.files.setsfile, c.setsfile);
    EXPECT_EQ(settings_.seed, 4);  // the lines after are read
    if (c.usable) {
      EXPECT_EQ(out, "");
    } else if (c.text[1] == 'r') {
      const int line = c.text.find('\n') + 1 == c.text.size() ? 1 : 2;
      EXPECT_EQ(out, "Error in argument - line " + std::to_string(line) + " in '" + path_ + no_column);
    } else {
      EXPECT_EQ(out, "Error - line 2 in '" + path_ + "' names a second sets file ('b.txt' after 'a.txt'); one sets"
                     " file holds the sets of every trait column\n");
    }
  }
}

// Two reads without fresh() in between: the second also prints nothing, and the defaults (number
// 100, rate 0.25, no data file) remain.
TEST_F(ReadControlTest, EmptyOrCommentOnlyFileChangesNothing) {
  EXPECT_EQ(read(""), "");
  EXPECT_EQ(read("# nothing\n\n   \n"), "");
  EXPECT_EQ(settings_.files.inflag, 0);
  EXPECT_EQ(settings_.search.number, 100);
  EXPECT_DOUBLE_EQ(settings_.search.rate, 0.25);
}

// EXPECT_EXIT runs ReadControl in a child process and matches the message against that child's
// stderr, so the message must go there before exit status 100.
TEST(ReadControlDeath, MissingFileEndsWithStatus100) {
  Settings settings;
  settings.shape = model_shape(2);
  ParamTable table = fresh_table(settings.shape);
  EXPECT_EXIT(ReadControl("/nonexistent/dir/x.ctl", settings, table), ::testing::ExitedWithCode(100),
              "Couldn't open file /nonexistent/dir/x.ctl for reading\n");
}

}  // namespace
