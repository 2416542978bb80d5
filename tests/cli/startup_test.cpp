// Start-up as a user meets it: the prompts, the control file named on the
// command line or typed, the data file, the results-file header, and every
// way the run can end early.
#include <gtest/gtest.h>

#include "expected.h"
#include "harness.h"

namespace {

using cli::Outcome;
using cli::Scratch;

// Exact first output of every run that gets past the options; several failures print nothing else
// on standard output.
const char* const BANNER = "* varnic : v0.8, 8 August 2003 *\nEnter number of states\n";

// Smallest valid data file: the header gives 2 species and 1 trait, then two tips under one node
// anc, each with a branch length and a state. It reads as 3 nodes, 2 of them terminal.
const char* const TWO_TIPS =
    "2 1\n"
    "A  anc  0.5  0\n"
    "B  anc  0.7  1\n";

using cli::StartsWith;

// The test writes no restriction itself, so the q10 line in the results file comes from five.ctl.
// The results header starts with a rule of 63 dashes.
TEST(Startup, TypicalBatchRunWritesTheHeaderAndRestrictions) {
  Scratch s;
  s.copy_from_source("examples/five.txt", "five.txt");
  s.copy_from_source("examples/five.ctl", "five.ctl");
  // The control file is named as an argument, so the number of states is the only typed answer.
  Outcome r = s.run({"five.ctl"}, "2\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(StartsWith(r.out, std::string(BANNER) +
                                    "File read in OK\n"
                                    "No. nodes = 9 (5 terminal with data)\n"
                                    "No. traits = 1 (using trait 0 by default)\n"
                                    "datafile : five.txt\n\n"));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(StartsWith(s.read("five.results"), std::string(63, '-') +
                                                     "\ndatafile : five.txt\n\n"
                                                     "\nParameter restrictions :\n"
                                                     "  q10 = 0.000000\n"));
}

// Text already in the results file is kept, and each run appends one header block. Two runs give
// exactly two rule-and-datafile blocks after the earlier text.
TEST(Startup, ResultsFileIsAppendedToByEveryRun) {
  Scratch s;
  s.write("d.txt", TWO_TIPS);
  s.write("c.ctl", "datafile d.txt\noutfile r.txt\n");
  s.write("r.txt", "earlier results\n");
  ASSERT_EQ(s.run({"c.ctl"}, "2\n").status, 0);
  ASSERT_EQ(s.run({"c.ctl"}, "2\n").status, 0);
  const std::string results = s.read("r.txt");
  EXPECT_TRUE(StartsWith(results, "earlier results\n" + std::string(63, '-') + "\n"));
  // A control file with no restrict lines yields the line "No parameter restrictions" in place of
  // the list.
  EXPECT_EQ(cli::count_of(results, std::string(63, '-') + "\ndatafile : d.txt\n\n\nNo parameter restrictions\n"), 2);
}

// Answers that read as zero are asked for again, with no second prompt printed. Here that means
// "abc", "0", a blank line, "-0.5" and "0.9". Any other value outside 2 to 6 ends the run. So
// "-0.5\n0.9\n7\n" fails only at 7, while "2.9" and "  +2" are accepted.
TEST(Startup, NumberOfStatesPrompt) {
  struct Case {
    std::string typed;
    int status;
    std::string after_banner;  // what follows the banner on standard output
  };
  // Printed on standard output, not standard error, and the run ends with status 1.
  const std::string range = "error: number of states must be between 2 and 6 inclusive\n";
  const Case cases[] = {
      {"abc\n0\n\n2\n", 0, "File read in OK\n"},
      {"2.9\n", 0, "File read in OK\n"},
      {"  +2\n", 0, "File read in OK\n"},
      {"7\n", 1, range},
      {"1\n", 1, range},
      {"-3\n", 1, range},
      {"1e10\n", 1, range},
      {"-0.5\n0.9\n7\n", 1, range},
  };
  for (const Case& c : cases) {
    Scratch s;
    s.write("d.txt", TWO_TIPS);
    s.write("c.ctl", "datafile d.txt\noutfile r.txt\n");
    Outcome r = s.run({"c.ctl"}, c.typed);
    EXPECT_EQ(r.status, c.status) << c.typed;
    EXPECT_TRUE(StartsWith(r.out, BANNER + c.after_banner)) << c.typed;
    // A rejected answer ends the run before the data is read: output is the banner plus the
    // message, and no results file is made.
    if (c.status != 0) {
      EXPECT_EQ(r.out, BANNER + c.after_banner) << c.typed;
      EXPECT_FALSE(s.exists("r.txt"));
    }
  }
}

// Restrictions are listed by parameter name, not in control-file order: q02 comes before q21. A
// tie prints as "a = b " with a trailing space, and a fixed value prints with six decimals.
TEST(Startup, ThreeAndFourStatesNameTheirParameters) {
  Scratch s;
  s.copy_from_source("examples/three.txt", "three.txt");
  // A restrict line may give a value or another parameter's name.
  s.write("c.ctl", "datafile three.txt\noutfile r.txt\nrestrict q21 0.5\nrestrict q02 q12\n");
  Outcome r = s.run({"c.ctl"}, "3\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(s.read("r.txt").find("\nParameter restrictions :\n  q02 = q12 \n  q21 = 0.500000\n"),
            std::string::npos)
      << s.read("r.txt");

  Scratch s4;
  // Tip states 3 and 0, so the four-state answer is valid for this file.
  s4.write("d.txt", "2 1\nA r 1 3\nB r 1 0\n");
  // The form "restrict q01 = q02" with an equals sign is read the same as the form without it. The
  // scale parameter can be fixed only because scaling is on.
  s4.write("c.ctl",
           "datafile d.txt\noutfile r.txt\nscaling 1\n"
           "restrict q01 = q02\nrestrict q03 q10\nrestrict q12 q13\nrestrict q20 q21\n"
           "restrict q23 q30\nrestrict q31 q32\nrestrict scale = 1\n");
  r = s4.run({"c.ctl"}, "4\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(s4.read("r.txt").find("\nParameter restrictions :\n  q01 = q02 \n  q03 = q10 \n"
                                  "  q12 = q13 \n  q20 = q21 \n  q23 = q30 \n  q31 = q32 \n"
                                  "  scale = 1.000000\n"),
            std::string::npos)
      << s4.read("r.txt");
}

// A control file holding only a comment names no data or results file, so both are prompted for.
// The results prompt comes only after the data file has been read.
TEST(Startup, FileNamePrompts) {
  Scratch s;
  s.write("d.txt", TWO_TIPS);
  s.write("c.ctl", "# nothing but a comment\n");
  // No argument: every name is typed. A blank line is skipped without a new
  // prompt.
  Outcome r = s.run({}, "2\nc.ctl\n\nd.txt\nr.txt\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(StartsWith(r.out, std::string(BANNER) +
                                    "Enter name of control file\n"
                                    "Enter name of data file\n"
                                    "File read in OK\n"
                                    "No. nodes = 3 (2 terminal with data)\n"
                                    "No. traits = 1 (using trait 0 by default)\n"
                                    "Enter name of results file\n"
                                    "datafile : d.txt\n\n"));
  EXPECT_TRUE(s.exists("r.txt"));
}

TEST(Startup, OverlongTypedNameEndsTheRun) {
  Scratch s;
  s.write("d.txt", TWO_TIPS);
  s.write("c.ctl", "datafile d.txt\n");
  // 253 characters and the line end fit; one more does not.
  Outcome ok = s.run({"c.ctl"}, "2\n" + std::string(253, 'r') + "\n");
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_TRUE(s.exists(std::string(253, 'r')));
  Outcome r = s.run({"c.ctl"}, "2\n" + std::string(254, 'r') + "\n");
  EXPECT_EQ(r.status, 1);
  // The message is the last 20 characters of standard output, and the exit status is 1.
  EXPECT_EQ(r.out.substr(r.out.size() - 20), "input line too long\n");
}

// Each case runs out of typed input at a different prompt. The message goes to standard error,
// with status 1. For empty.ctl the blank line is skipped, so input ends at the data-file prompt.
TEST(Startup, EndOfInputAtAPromptSaysWhichAnswerWasMissing) {
  struct Case {
    std::vector<std::string> args;
    std::string typed;
    std::string missing;
  };
  const Case cases[] = {
      {{"c.ctl"}, "", "number of states"},
      {{"c.ctl"}, "abc\n0\n", "number of states"},
      {{}, "2\n", "control file name"},
      {{"empty.ctl"}, "2\n\n", "data file name"},
      {{"c.ctl"}, "2\n", "results file name"},
  };
  for (const Case& c : cases) {
    Scratch s;
    s.write("d.txt", TWO_TIPS);
    s.write("c.ctl", "datafile d.txt\n");
    s.write("empty.ctl", "");
    Outcome r = s.run(c.args, c.typed);
    EXPECT_EQ(r.status, 1) << c.missing;
    EXPECT_EQ(r.err, "varnic: standard input ended before the " + c.missing + " was given\n");
  }
}

// One early exit: the files it starts from and the exact status and messages it must give.
struct FatalCase {
  std::string name;
  std::string data;     // data file content ("" for no file)
  std::string control;  // control file content
  int status;
  std::string err;          // exact standard error
  std::string out_ends;     // the end of standard output
};

// Used by googletest to print a parameter in failure messages, so only the case name appears.
void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class FatalExit : public ::testing::TestWithParam<FatalCase> {};

// Every case types 2 and uses c.ctl. An empty data string leaves d.txt unwritten, which is the
// case of a missing data file.
TEST_P(FatalExit, EndsWithItsMessageAndStatus) {
  const FatalCase& c = GetParam();
  Scratch s;
  if (!c.data.empty()) s.write("d.txt", c.data);
  s.write("c.ctl", c.control);
  Outcome r = s.run({"c.ctl"}, "2\n");
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  EXPECT_EQ(r.err, c.err);
  // Guards the suffix check below: with a shorter output, the size subtraction would wrap around
  // and substr would throw.
  ASSERT_GE(r.out.size(), c.out_ends.size()) << r.out;
  EXPECT_EQ(r.out.substr(r.out.size() - c.out_ends.size()), c.out_ends) << r.out;
  // No early exit, whichever stage it fails at, leaves a results file behind.
  EXPECT_FALSE(s.exists("r.txt"));
}

const std::string CTL = "datafile d.txt\noutfile r.txt\n";

// Two kinds of exit appear here. Status 100 prints its message on standard error, and standard
// output ends at the banner. Status 1 leaves standard error empty and prints its messages on
// standard output. The failure to open the results file happens after the data is read, so its
// output ends at the traits line. In LineTooLong, 7 characters plus 2552 spaces fail; the accepted
// case below has two spaces fewer.
INSTANTIATE_TEST_SUITE_P(
    Cases, FatalExit,
    ::testing::Values(
        FatalCase{"MissingDataFile", "", CTL, 100, "Couldn't open file d.txt for reading\n\n", BANNER},
        FatalCase{"NoCounts", "A anc 0.5 0\n", CTL, 100,
                  "data file must begin with number of species and number of traits\n", BANNER},
        FatalCase{"NoTraits", "2 0\nA r 1\nB r 1\n", CTL, 100,
                  "data file must specify at least one trait\n", BANNER},
        FatalCase{"WrongSpeciesCount", "3 1\nA r 1 0\nB r 1 1\n", CTL, 100,
                  "incorrect number of species in data file\n", BANNER},
        FatalCase{"NoCompleteLine", "0 1\nx r 1\ny r 1\n", CTL, 1, "", BANNER},
        FatalCase{"SyntaxError", "2 1\nA r 1 0\nB r 0\nC r\n", CTL, 1, "",
                  "Syntax Error - C r\n"},
        FatalCase{"ScientificNotation", "2 1\nA r 1.5e-3 0\nB r 1 1\n", CTL, 1, "",
                  "Error in number: 1\n"
                  "Scientific notation not allowed. Please rewrite using a plain decimal number.\n"},
        FatalCase{"TrailingWordWithE", "2 1\nA r 0.5 0 end\nB r 1 1\n", CTL, 1, "",
                  "Error in number: 0\n"
                  "Scientific notation not allowed. Please rewrite using a plain decimal number.\n"},
        FatalCase{"Colon", "2 1\nA r 0.5 : 0\nB r 1 1\n", CTL, 100,
                  "colons not implemented for data file\n", BANNER},
        FatalCase{"LineTooLong", "2 1\nA r 1 0" + std::string(2552, ' ') + "\nB r 1 1\n", CTL, 100,
                  "line too long in data file\n", BANNER},
        FatalCase{"NegativeBranchLengths", "3 1\nA r -0.5 0\nB r 1 1\nC s -.25 1 # x\ns r 1\n", CTL, 1, "",
                  "Error - Node A has a negative branch length (-0.5)\n"
                  "Error - Node C has a negative branch length (-.25)\n"},
        FatalCase{"ThirdDescendant", "3 1\nA r 1 0\nB r 1 1\nC r 1 0\n", CTL, 1, "",
                  "Error with node C - Only binary trees allowed\n"},
        FatalCase{"InvalidState", "2 1\nA r 1 0\nB r 1 2\n", CTL, 1, "",
                  "Error - Terminal Node B has invalid data\n"},
        FatalCase{"ResultsFileCannotBeOpened", TWO_TIPS, "datafile d.txt\noutfile no/r.txt\n", 100,
                  "Couldn't open file no/r.txt for writing\n\n",
                  "No. traits = 1 (using trait 0 by default)\n"}),
    [](const ::testing::TestParamInfo<FatalCase>& info) { return info.param.name; });

// The control file is opened only after the states answer, so the banner is printed before the
// status-100 failure.
TEST(Startup, MissingControlFile) {
  Scratch s;
  Outcome r = s.run({"nope.ctl"}, "2\n");
  EXPECT_EQ(r.status, 100);
  EXPECT_EQ(r.err, "Couldn't open file nope.ctl for reading\n\n");
  EXPECT_EQ(r.out, BANNER);
}

// Both options are answered and the run ends with status 0 before the banner is printed.
TEST(Startup, HelpAndVersionAnswerBeforeAnyPrompt) {
  Scratch s;
  const Outcome version = s.run({"--version"}, "");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "varnic v0.8, 8 August 2003\n");
  EXPECT_EQ(version.err, "");

  // Typed answers are left unread: the program asks nothing.
  const Outcome help = s.run({"--help"}, "2\nfive.ctl\n");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  EXPECT_TRUE(StartsWith(help.out, "Usage: varnic [--states N] [CONTROL-FILE]\n       varnic --help | --version\n"))
      << help.out;
  for (const char* part : {"asks for\nthe number of states", "README.md", "share/doc/varnic/README.md",
                           "printf '2\\n' | varnic analysis.ctl", "varnic-prepare and varnic-plot",
                           "--states N   answer the prompt for the number of states with N (2 to 6)"})
    EXPECT_NE(help.out.find(part), std::string::npos) << part;
  EXPECT_EQ(help.out.find("Enter number of states"), std::string::npos);
  // Help text ends with the same version line that --version prints: 27 characters with its line
  // end.
  EXPECT_EQ(help.out.substr(help.out.size() - 27), "varnic v0.8, 8 August 2003\n");
}

// Only the exact spellings --help and --version are options. Near misses are taken as control-file
// names and fail to open with status 100.
TEST(Startup, AnyOtherArgumentStillNamesTheControlFile) {
  for (const char* argument : {"-h", "--helpx", "-v", "help"}) {
    Scratch s;
    const Outcome r = s.run({argument}, "2\n");
    EXPECT_EQ(r.status, 100) << argument;
    EXPECT_EQ(r.out, BANNER) << argument;
    EXPECT_EQ(r.err, "Couldn't open file " + std::string(argument) + " for reading\n\n");
  }
}

// Seven characters, 2550 spaces and the line end make 2558.
TEST(Startup, ALineOf2558CharactersIsAccepted) {
  Scratch s;
  s.write("d.txt", "2 1\nA r 1 0" + std::string(2550, ' ') + "\nB r 1 1\n");
  s.write("c.ctl", CTL);
  Outcome r = s.run({"c.ctl"}, "2\n");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Only reading errors appear, and each bad line is reported. The first one-word line becomes the
// root, and the second is reported. The run then ends before linking, so the unknown parent s of C
// is never reported.
TEST(Startup, DataFileErrorsAreAllReported) {
  Scratch s;
  s.write("d.txt",
          "3 1\n"
          "A r 1 0\n"
          "lonely\n"
          "B r x\n"
          "second\n"
          "C s 1 1\n"
          "'a name that is far too long to be stored whole' r 1 1\n");
  s.write("c.ctl", CTL);
  Outcome r = s.run({"c.ctl"}, "2\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, std::string(BANNER) +
                       "Syntax Error - B r x\n"
                       "Error - More than one 'root' - second\n"
                       "Error - Name too long (39 characters at most) - 'a name that is far too "
                       "long to be stored whole' r 1 1\n");
}

// Root r gets a third child x, which is reported as the binary-tree error. C and D, whose parent s
// is missing, each count as an extra root. E's state -1 counts as no data.
TEST(Startup, TreeErrorsAreAllReported) {
  Scratch s;
  s.write("d.txt",
          "5 1\n"
          "A r 1 0\n"
          "B r 1 1\n"
          "C s 1 0\n"
          "D s 1 1\n"
          "E x 1 -1\n"
          "x r 1\n");
  s.write("c.ctl", CTL);
  Outcome r = s.run({"c.ctl"}, "2\n");
  EXPECT_EQ(r.status, 1);
  // Linking reports in record order, then the checks of every record.
  EXPECT_EQ(r.out, std::string(BANNER) +
                       "Error - Node s referenced by Node C not found\n"
                       "Error - Node s referenced by Node D not found\n"
                       "Error with node x - Only binary trees allowed\n"
                       "Error - Only one root allowed - Node r and C found\n"
                       "Error - Only one root allowed - Node r and D found\n"
                       "Error - Terminal Node E has no data\n"
                       "Error - Node x has only one descendant\n");
}

// Carriage returns, commas as separators and single- or double-quoted names holding spaces are all
// accepted. The result is five nodes: two quoted tips, x, C and root r.
TEST(Startup, NamesQuotedCommaSeparatedAndWithCarriageReturns) {
  Scratch s;
  s.write("d.txt", "3 1\r\n'sp one',x,0.5,0\r\n\"sp two\" x 0.5 1\r\nx,r 0.2\r\nC,r 1 1\r\n");
  s.write("c.ctl", CTL);
  Outcome r = s.run({"c.ctl"}, "2\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("No. nodes = 5 (3 terminal with data)\n"), std::string::npos);
}

// Multi-byte UTF-8 characters in a species name and in the control and results file names are
// handled as ordinary names.
TEST(Startup, Utf8NamesAreOneName) {
  Scratch s;
  s.write("d.txt", "2 1\nHyl\xc3\xa6na anc 0.5 0\nB anc 0.7 1\n");
  s.write("r\xc3\xa9sultats.ctl", "datafile d.txt\noutfile r\xc3\xa9sultats.txt\n");
  Outcome r = s.run({"r\xc3\xa9sultats.ctl"}, "2\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(s.exists("r\xc3\xa9sultats.txt"));
}

// A results file naming the data file, the control file, or the data file by its full path is
// refused with status 100. Neither input is touched.
TEST(Startup, ResultsFileMustNotBeAnInput) {
  Scratch s;
  for (const std::string& target : {std::string("d.txt"), std::string("c.ctl"), s.path("d.txt")}) {
    s.write("d.txt", TWO_TIPS);
    const std::string control = "datafile d.txt\noutfile " + target + "\n";
    s.write("c.ctl", control);
    Outcome r = s.run({"c.ctl"}, "2\n");
    EXPECT_EQ(r.status, 100) << target;
    EXPECT_NE(r.err.find("choose another name"), std::string::npos) << r.err;
    EXPECT_EQ(s.read("d.txt"), TWO_TIPS);
    EXPECT_EQ(s.read("c.ctl"), control);
  }
}

// Faulty control lines are reported with their line numbers and skipped, the run still ends with
// status 0, and all these messages appear before the data is read.
TEST(Startup, ControlFileMessagesAppearBeforeTheData) {
  Scratch s;
  s.write("d.txt", TWO_TIPS);
  s.write("c.ctl", "datafile d.txt\noutfile r.txt\nRate 0.3\nscaling 2\ncaution 5\nrestrict q01 -1\n");
  Outcome r = s.run({"c.ctl"}, "2\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(StartsWith(r.out, std::string(BANNER) +
                                    "Warning - Cannot understand line 3 in 'c.ctl' - ignored\n"
                                    "Error in argument - line 4 in 'c.ctl'\n"
                                    "Warning - line 5 sets 'caution' to a value > 4\n"
                                    "Error in argument to 'restrict' - line 6 in 'c.ctl'\n"
                                    "File read in OK\n"));
}

// The faulty second datafile line leaves the data file unnamed, even though the first line was
// valid, so the program prompts and uses the typed d.txt.
TEST(Startup, FaultyLastDatafileLineMakesTheDriverAsk) {
  Scratch s;
  s.write("d.txt", TWO_TIPS);
  s.write("c.ctl", "datafile d.txt\ndatafile ./d.txt\noutfile r.txt\n");
  Outcome r = s.run({"c.ctl"}, "2\nd.txt\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(StartsWith(r.out, std::string(BANNER) +
                                    "Error in filename - line 2 in 'c.ctl'\n"
                                    "Enter name of data file\n"
                                    "File read in OK\n"));
}

}  // namespace
