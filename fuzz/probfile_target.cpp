// The reader of the state-probability file that varnic's testall writes,
// shared by the companion programs, and the figure that varnic-plot draws
// from what it reads. An input is one byte that chooses the data file the
// probabilities are drawn on, the approach and the trait, then the text of a
// probability file. The byte modulo 3 chooses the data file (the nodes n1,
// A, B, C and the root r, or n1, A, B, n2, C, D and r):
//   0  two traits of two states: A 0 1, B 1 -, C 1 0
//   1  one trait of three states: A 0, B 2, C 1
//   2  two traits of six states: A 0 1, B 5 4, C 3 -, D 2 0
// the byte divided by 3 is odd for the local approach, and the byte divided
// by 6 is odd to draw trait 1.
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "companions/common/datafile.h"
#include "companions/common/probfile.h"
#include "companions/common/tsv.h"
#include "companions/plot/figure.h"
#include "fuzz/companion_harness.h"
#include "fuzz/figure_check.h"

namespace {

using namespace companion;
using fuzz_companion::check_figure;
using fuzz_companion::fail;

const char* const DATA_FILES[] = {
    "3 2\n"
    "n1\tr\t0.5\n"
    "A\tn1\t1.0\t0\t1\n"
    "B\tn1\t1.0\t1\t-1\n"
    "C\tr\t1.5\t1\t0\n",
    "3 1\n"
    "n1\tr\t0.5\n"
    "A\tn1\t1.0\t0\n"
    "B\tn1\t1.0\t2\n"
    "C\tr\t1.5\t1\n",
    "4 2\n"
    "n1\tr\t0.5\n"
    "A\tn1\t1\t0\t1\n"
    "B\tn1\t1\t5\t4\n"
    "n2\tr\t0.25\n"
    "C\tn2\t0.75\t3\t-1\n"
    "D\tn2\t0.75\t2\t0\n",
};

bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// The first cell of every line of the text, the line end and a carriage
// return before it cut off.
std::vector<std::string> first_cells(const std::string& text) {
  std::vector<std::string> cells;
  for (const std::string& line : companion::TextLines(text)) cells.push_back(line.substr(0, line.find('\t')));
  return cells;
}

// What the reader promises of a file it returns: two to six states, one
// node or more, each row of one trait, its number the one its line begins
// with (the rows are the lines after the header), and every node's
// probability of every state, global and local, or global alone (and no
// local value) in a file without local columns; with two states, state 1's
// is 1 less state 0's. The file ends with its restrictions' heading.
void check_probs(const std::string& text, const ProbFile& probs) {
  if (probs.states < 2 || probs.states > MAX_PROB_STATES) fail("a number of states out of range");
  if (probs.nodes.empty() || probs.rows.empty()) fail("a file without nodes or rows");
  const std::vector<std::string> firsts = first_cells(text);
  const std::size_t nodes = probs.nodes.size(), n = static_cast<std::size_t>(probs.states);
  for (std::size_t r = 0; r < probs.rows.size(); r++) {
    const ProbRow& row = probs.rows[r];
    if (r + 1 >= firsts.size()) fail("more rows than lines");
    const std::string& cell = firsts[r + 1];
    char* end;
    errno = 0;
    const long written = std::strtol(cell.c_str(), &end, 10);
    if (row.trait < 0 || errno == ERANGE || written != row.trait) fail("a row read as the row of another trait");
    const std::size_t local_nodes = probs.has_local ? nodes : 0;
    if (row.global.size() != nodes || row.local.size() != local_nodes || row.global_states.size() != nodes ||
        row.local_states.size() != local_nodes)
      fail(probs.has_local ? "a row without a value for every node" : "local values in a file of global ones alone");
    for (std::size_t k = 0; k < nodes; k++) {
      if (row.global_states[k].size() != n || (k < local_nodes && row.local_states[k].size() != n))
        fail("a node without a value for every state");
      if (!same(row.global[k], row.global_states[k][0]) || (k < local_nodes && !same(row.local[k], row.local_states[k][0])))
        fail("state 0's probability kept twice, differently");
      if (n == 2 && (!same(row.global_states[k][1], 1 - row.global[k]) ||
                     (k < local_nodes && !same(row.local_states[k][1], 1 - row.local[k]))))
        fail("state 1's probability of two other than 1 less state 0's");
    }
  }
  for (const std::string& r : probs.restrictions)
    if (r.find(" = ") == std::string::npos) fail("a restriction without ' = '");
  bool heading = false;
  for (const std::string& cell : firsts) heading = heading || cell == "user_defined_restrictions";
  if (!heading) fail("a file without the heading of its restrictions read as whole");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 1) return 0;
  const int choice = bytes[0] % 3;
  FigureRequest request;
  request.local = bytes[0] / 3 % 2 == 1;
  request.trait = bytes[0] / 6 % 2;
  const std::string text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  return fuzz_companion::guarded([&] {
    // The fixed data files are read once.
    static DataFile read[3];
    static bool done[3] = {false, false, false};
    std::string error;
    if (!done[choice] && !ReadDataFile(DATA_FILES[choice], read[choice], error))
      fail("the fixed data file is refused: " + error);
    done[choice] = true;
    const DataFile& data = read[choice];
    ProbFile probs;
    if (!ReadProbFile(text, probs, error)) {
      fuzz_companion::check_message(error, "the probability reader's refusal");
      return;
    }
    check_probs(text, probs);
    std::string svg;
    if (!DrawFigure(data, probs, request, svg, error)) {
      fuzz_companion::check_message(error, "the figure's refusal");
      return;
    }
    check_figure(svg);
  });
}
