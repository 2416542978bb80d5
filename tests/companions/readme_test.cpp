// The commands of the README's walk from a Newick tree and a spreadsheet to
// a figure and a table, run as they are written there; the README's other
// commands and the documents it points to.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "harness.h"

namespace companions_test {
namespace {

const char* const SECTION = "## From a Newick tree and a table to a figure and a table\n";

std::string section_commands() {
  const std::string readme = source_file("README.md");
  const std::size_t start = readme.find(SECTION);
  if (start == std::string::npos) return "";
  const std::size_t block = readme.find("```sh\n", start);
  const std::size_t next_section = readme.find("\n## ", start + 1);
  if (block == std::string::npos || block > next_section) return "";
  const std::size_t body = block + 6;
  return readme.substr(body, readme.find("```", body) - body);
}

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

std::string section_text() {
  const std::string readme = source_file("README.md");
  const std::size_t start = readme.find(SECTION);
  return start == std::string::npos ? "" : readme.substr(start, readme.find("\n## ", start + 1) - start);
}

// Width and height from a PNG's header; false when it is no PNG.
bool png_size(const std::string& png, unsigned& width, unsigned& height) {
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
  auto be32 = [&](std::size_t at) {
    unsigned v = 0;
    for (std::size_t i = 0; i < 4; i++) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  width = be32(16);
  height = be32(20);
  return true;
}

TEST(Readme, WalkFromNewickToFigureWorksAsWritten) {
  const std::string commands = section_commands();
  ASSERT_FALSE(commands.empty()) << "no sh block in the README section";
  for (const char* program : {"varnic-prepare", "testall primates.probs.tsv\\n' | ../build/varnic primates.ctl",
                              "varnic-plot"})
    EXPECT_NE(commands.find(program), std::string::npos) << program;

  // It works in a folder that git ignores, so the repository stays clean.
  const std::string mkdir = "mkdir -p ";
  ASSERT_EQ(commands.compare(0, mkdir.size(), mkdir), 0) << commands;
  const std::string folder = commands.substr(mkdir.size(), commands.find(' ', mkdir.size()) - mkdir.size());
  EXPECT_NE(("\n" + source_file(".gitignore")).find("\n/" + folder + "/\n"), std::string::npos) << folder;

  // The commands run from the top of a repository: build/ holds the
  // programs, examples/ the inputs.
  Scratch s;
  ASSERT_EQ(symlink(folder_of(VARNIC_PREPARE_BINARY).c_str(), s.path("build").c_str()), 0);
  ASSERT_EQ(symlink((std::string(VARNIC_SOURCE_DIR) + "/examples").c_str(), s.path("examples").c_str()), 0);
  const Outcome r = s.run("bash", {"-e", "-c", commands});
  ASSERT_EQ(r.status, 0) << "commands:\n" << commands << "\nout:\n" << r.out << "\nerr:\n" << r.err;
  for (const char* file : {"primates.txt", "primates.ctl", "primates.states.tsv", "primates.names.tsv",
                           "primates.results", "primates.probs.tsv", "activity.png", "habitat.png",
                           "primates.nodes.tsv"})
    EXPECT_TRUE(s.exists(folder + "/" + file)) << file;
  EXPECT_NE(r.out.find("State 0 probabilities written to 'primates.probs.tsv'"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("wrote activity.png: trait 0, global approach, rectangular layout"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("wrote habitat.png: trait 1, global approach, circular layout"), std::string::npos) << r.out;

  // The words say which trait each figure shows, as the commands draw it.
  const std::string text = section_text();
  for (const char* shown : {"trait 0, activity", "trait 1, habitat"}) {
    EXPECT_NE(text.find(shown), std::string::npos) << shown;
    const std::string number = std::string(shown).substr(6, 1), name = std::string(shown).substr(9);
    EXPECT_NE(commands.find("--trait " + number), std::string::npos) << shown;
    EXPECT_NE(s.read(folder + "/primates.states.tsv").find(number + "\t" + name + "\t"), std::string::npos) << shown;
  }

  // The table those commands write begins as the README shows it, with
  // ape's numbers; the README reads it in R as it is.
  const std::string readme = source_file("README.md");
  const std::string table = s.read(folder + "/primates.nodes.tsv");
  const std::string header = table.substr(0, table.find('\n') + 1);
  EXPECT_EQ(header, "trait\ttrait_name\tnode\tape_node\tstate\tlabel\tglobal\tlocal\n");
  EXPECT_NE(readme.find("```\n" + header), std::string::npos) << "the README shows another header";
  EXPECT_NE(table.find("\tactivity\tHaplorhini\t13\t0\tdiurnal\t"), std::string::npos) << table;
  EXPECT_NE(r.out.find("wrote primates.nodes.tsv: 2 traits, one row per internal node and state, with R's ape "
                       "numbers"),
            std::string::npos)
      << r.out;
  EXPECT_NE(text.find("nodes <- read.delim(\"primates.nodes.tsv\")\n"), std::string::npos);
  // The README's line for the probability file reads the rows before the
  // empty line: match() of the first empty line (counted from 1) less the
  // header and the empty line itself, which are the trait rows.
  const std::string line = "p <- read.delim(f, nrows = match(\"\", readLines(f)) - 2)";
  EXPECT_NE(readme.find(line), std::string::npos) << line;
  const std::string probs = s.read(folder + "/primates.probs.tsv");
  const std::size_t empty = ("\n" + probs).find("\n\n");
  ASSERT_NE(empty, std::string::npos);
  const long first_empty = 1 + std::count(probs.begin(), probs.begin() + static_cast<long>(empty), '\n');
  EXPECT_EQ(first_empty - 2, 2) << "two trait rows";

  // The README shows the figures these commands make, at their size.
  for (const char* figure : {"activity.png", "habitat.png"}) {
    EXPECT_NE(text.find(std::string("](docs/") + figure + ")"), std::string::npos) << figure;
    unsigned made_w = 0, made_h = 0, shown_w = 0, shown_h = 0;
    ASSERT_TRUE(png_size(s.read(folder + "/" + figure), made_w, made_h)) << figure;
    ASSERT_TRUE(png_size(source_file(std::string("docs/") + figure), shown_w, shown_h)) << figure;
    EXPECT_EQ(made_w, shown_w) << figure;
    EXPECT_EQ(made_h, shown_h) << figure;
  }
}

// The section's second block: a session that writes maps and the expected
// changes, and a figure of each.
std::string branch_figure_commands() {
  const std::string text = section_text();
  const std::size_t first = text.find("```sh\n");
  const std::size_t second = first == std::string::npos ? first : text.find("```sh\n", text.find("```", first + 6) + 3);
  if (second == std::string::npos) return "";
  return text.substr(second + 6, text.find("```", second + 6) - second - 6);
}

TEST(Readme, MapAndChangesFiguresWorkAsWritten) {
  const std::string commands = branch_figure_commands();
  for (const char* words : {"simmap 100 primates.maps.txt", "changes primates.changes.tsv", "--simmap primates.maps.txt",
                            "--changes primates.changes.tsv"})
    EXPECT_NE(commands.find(words), std::string::npos) << words << "\n" << commands;
  // They run where the walkthrough's first commands prepared the files.
  const std::string walk = section_commands();
  const std::size_t prepare = walk.find("../build/varnic-prepare");
  ASSERT_NE(prepare, std::string::npos);
  const std::string prepared = walk.substr(0, walk.find('\n', prepare) + 1);
  Scratch s;
  ASSERT_EQ(symlink(folder_of(VARNIC_PREPARE_BINARY).c_str(), s.path("build").c_str()), 0);
  ASSERT_EQ(symlink((std::string(VARNIC_SOURCE_DIR) + "/examples").c_str(), s.path("examples").c_str()), 0);
  const Outcome r = s.run("bash", {"-e", "-c", prepared + commands});
  ASSERT_EQ(r.status, 0) << "commands:\n" << prepared + commands << "\nout:\n" << r.out << "\nerr:\n" << r.err;
  EXPECT_NE(r.out.find("wrote map.png: trait 0, map 1 of 100, rectangular layout"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("wrote changes.png: trait 0, expected changes (all kinds), rectangular layout"),
            std::string::npos)
      << r.out;
  // docs/figures.md shows both, at the size these commands make them.
  const std::string figures = source_file("docs/figures.md");
  for (const char* figure : {"map.png", "changes.png"}) {
    EXPECT_NE(figures.find(std::string("](") + figure + ")"), std::string::npos) << figure;
    unsigned made_w = 0, made_h = 0, shown_w = 0, shown_h = 0;
    ASSERT_TRUE(png_size(s.read(std::string("walkthrough/") + figure), made_w, made_h)) << figure;
    ASSERT_TRUE(png_size(source_file(std::string("docs/") + figure), shown_w, shown_h)) << figure;
    EXPECT_EQ(made_w, shown_w) << figure;
    EXPECT_EQ(made_h, shown_h) << figure;
  }
}

TEST(Readme, KeepsItsTwoCommandsAtTheTopAndItsDocumentsAtHand) {
  const std::string readme = source_file("README.md");
  // Install, build and run an example; build and run every test, the
  // command CI runs.
  const std::string install = "## Set up and run (fresh Debian machine, as root)\n\n```sh\nbash scripts/setup.sh && "
                              "cmake -S . -B build && cmake --build build -j && (cd examples && printf '2\\n' | "
                              "../build/varnic five.ctl)\n```\n";
  EXPECT_NE(readme.find(install), std::string::npos);
  EXPECT_NE(readme.find("## Test\n\n```sh\nbash scripts/test.sh\n```\n"), std::string::npos);
  EXPECT_NE(source_file(".ci/run").find("\nbash scripts/test.sh\n"), std::string::npos);
  // The user's path comes before the program's details, and those before
  // the developer's.
  const std::size_t walk = readme.find(SECTION), running = readme.find("\n## Running the program\n"),
                    reading = readme.find("\n## How to read the results\n"), test = readme.find("\n## Test\n");
  ASSERT_NE(walk, std::string::npos);
  ASSERT_NE(running, std::string::npos);
  ASSERT_NE(reading, std::string::npos);
  ASSERT_NE(test, std::string::npos);
  EXPECT_LT(walk, running);
  EXPECT_LT(running, reading);
  EXPECT_LT(reading, test);
  // Global and local traced to their sources, and ace's default explained.
  for (const char* words : {"marginal reconstruction", "Pagel (1999)", "Systematic Biology 48: 612–622", "0.707",
                            "0.740", "### How to cite", "### The control file", "### The interactive session"})
    EXPECT_NE(readme.find(words), std::string::npos) << words;

  // Every document the README points to is there, points back, and holds
  // what moved to it.
  const struct {
    const char* path;
    const char* holds;
  } documents[] = {
      {"docs/developing.md", "## Layout\n"},
      {"docs/developing.md", "ThreadSanitizer"},
      {"docs/bad-input.md", "## The data file\n"},
      {"docs/numerics.md", "P(t) = exp(Q·t)"},
      {"docs/speed.md", "BM_EvaluationVsBareLoop"},
      {"docs/mpi.md", "## The MPI work distributor\n"},
      {"docs/figures.md", "before-circular-150.png"},
  };
  for (const auto& document : documents) {
    EXPECT_NE(readme.find(std::string("](") + document.path + ")"), std::string::npos) << document.path;
    const std::string text = source_file(document.path);
    EXPECT_NE(text.find(document.holds), std::string::npos) << document.path << ": " << document.holds;
    EXPECT_NE(text.find("](../README.md)"), std::string::npos) << document.path;
  }
}

}  // namespace
}  // namespace companions_test
