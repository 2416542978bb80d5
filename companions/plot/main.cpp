// varnic-plot: the probabilities of the ancestral states that varnic's
// 'testall' command computed, drawn on the tree as an SVG, PNG or PDF figure.

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "companions/common/changesfile.h"
#include "companions/common/cli.h"
#include "companions/common/datafile.h"
#include "companions/common/names.h"
#include "companions/common/probfile.h"
#include "companions/common/simmapfile.h"
#include "companions/plot/figure.h"
#include "companions/plot/maps.h"
#include "companions/plot/node_table.h"
#include "companions/plot/relabel.h"
#include "companions/plot/render.h"
#include "companions/plot/states.h"
#include "records/state_sets.h"

namespace {

// Printed to standard output when ParseOptions reports a help request, and main then returns 0
// before any other check. The ranges it gives for --scale (0.1 to 50) and --dpi (24 to 2400), and
// its six colours at most, are the ones main enforces with read_number and the colour count check,
// so a change on either side needs the other.
const char* const HELP =
    "Usage: varnic-plot --data DATAFILE --probs PROBFILE --out FIGURE.svg|.png|.pdf\n"
    "                   [--trait N] [--approach global|local] [--colours C0,C1,...]\n"
    "                   [--states STATES.tsv] [--names NAMES.tsv]\n"
    "                   [--layout rectangular|circular] [--width PX] [--height PX]\n"
    "                   [--scale F | --dpi N] [--pie PX]\n"
    "                   [--title TEXT] [--no-subtitle] [--no-note] [--units TEXT]\n"
    "                   [--italic | --no-italic] [--underscores] [--node-names]\n"
    "                   [--table TABLE.tsv [--tree TREE]] [--sets SETS.txt]\n"
    "       varnic-plot --data DATAFILE --simmap MAPS.txt [--map K] --out FIGURE\n"
    "       varnic-plot --data DATAFILE --changes CHANGES [--kind I,J] --out FIGURE\n"
    "                   with the options above but --approach, --pie, --table,\n"
    "                   --tree and --sets, which belong to the pies\n"
    "\n"
    "Draws the tree of varnic's data file, branch lengths to scale, with a pie at\n"
    "every internal node showing the probability of every state (2 to 6) that\n"
    "varnic's 'testall' command wrote, each tip marked in the colour of its\n"
    "observed state, a legend, a scale bar and a title. Nodes joined by branches\n"
    "of length 0 (a polytomy that varnic-prepare resolved) are drawn as one node\n"
    "with the probabilities of the node nearest the root; the legend says so.\n"
    "\n"
    "--data DATAFILE     the data file varnic analysed\n"
    "--probs PROBFILE    the state-probability file 'testall PROBFILE' wrote for it\n"
    "                    (or 'testall PROBFILE global': the global approach alone)\n"
    "--simmap MAPS       instead of --probs: one stochastic character map of the\n"
    "                    file that varnic's session command 'simmap N MAPS' wrote\n"
    "                    (or phytools' write.simmap), every branch in segments\n"
    "                    coloured by the state along it; the map must be of the\n"
    "                    data file's tree (tips, topology, branch lengths, or\n"
    "                    those lengths raised to the power 'scale' estimated, when\n"
    "                    the tree is drawn with the map's lengths)\n"
    "--map K             the map of MAPS to draw, counted from 1; default 1\n"
    "--labelled FILE     with --simmap and --states: writes MAPS again to FILE with\n"
    "                    the states' labels for their numbers, for phytools'\n"
    "                    read.simmap(FILE, format = \"phylip\"); --out may be left out\n"
    "--changes FILE      instead of --probs: every branch coloured by its expected\n"
    "                    number of changes, from the file that varnic's session\n"
    "                    command 'changes FILE' wrote, with a colour bar (viridis,\n"
    "                    read alike by readers with colour-blindness); the trait is\n"
    "                    the file's unless --trait gives it\n"
    "--kind I,J          with --changes: the changes from state I to state J alone\n"
    "                    (numbers, or labels of --states); default: all kinds\n"
    "--out FIGURE        the figure to write: .svg, or .png or .pdf made from the\n"
    "                    SVG by rsvg-convert (Debian package librsvg2-bin)\n"
    "--trait N           the trait column (and row of PROBFILE) to draw; default 0\n"
    "--approach A        'global' (default): rates estimated once with no node fixed;\n"
    "                    'local': rates estimated again for every node and state\n"
    "--colours C0,C1,... colours of state 0, state 1, ..., as #rgb, #rrggbb or CSS\n"
    "                    names, at least one per state of PROBFILE, six at most;\n"
    "                    default #E69F00,#0072B2,#009E73,#CC79A7,#882255,#CC3311\n"
    "                    (orange, blue, green, pink, wine, red: told apart by\n"
    "                    readers with red-green colour-blindness)\n"
    "--states FILE       the states file of varnic-prepare (PREFIX.states.tsv): the\n"
    "                    title then names the trait and the legend the states; a\n"
    "                    states file written for other data is refused\n"
    "--sets FILE         the sets file of varnic-prepare (PREFIX.sets.txt): a tip with\n"
    "                    a set of states and no prediction is drawn as a pie of its\n"
    "                    states in equal shares, inside a dashed ring\n"
    "--names FILE        the names file of varnic-prepare (PREFIX.names.tsv): renamed\n"
    "                    tips are then labelled with their names in the tree file\n"
    "--layout L          'rectangular' (a phylogram, tips one below the other) or\n"
    "                    'circular' (a fan, tips around a circle, the root at its\n"
    "                    centre); default rectangular up to 100 tips, circular above\n"
    "--width PX, --height PX\n"
    "                    size of the figure in pixels (96 to the inch); by default\n"
    "                    it is chosen from the tree\n"
    "--scale F           the whole figure F times as large as drawn: text, pies and\n"
    "                    lines grow with it (a PNG of F times the pixels each way,\n"
    "                    a PDF of F times the page); 0.1 to 50, default 1\n"
    "--dpi N             for a PNG to print: N pixels per inch of the figure's size\n"
    "                    (--scale N/96), written into the PNG so that a word\n"
    "                    processor places it at that size; 24 to 2400\n"
    "--pie PX            radius of the pies in pixels, as drawn before --scale; by\n"
    "                    default chosen from the tree: as large as the nodes' spacing\n"
    "                    allows, at least 4 px in a circular figure (whose circle is\n"
    "                    made large enough) and 2 px in a rectangular one; a radius\n"
    "                    given is kept even where pies then overlap\n"
    "--title TEXT        the title (default: the trait and the approach); --title ''\n"
    "                    leaves the title out\n"
    "--no-subtitle       leaves out the line under the title (what pies and tips\n"
    "                    show, and the restrictions)\n"
    "--no-note           leaves out the legend's note on resolved polytomies\n"
    "--units TEXT        the unit of branch lengths, shown after the scale bar's\n"
    "                    length (default: '(branch length)')\n"
    "--italic, --no-italic  tip names in italics (the default, as species names\n"
    "                    are printed) or upright\n"
    "--underscores       names printed with their underscores; by default an\n"
    "                    underscore is printed as a blank, as R's ape prints the\n"
    "                    names of a tree from write.tree (Homo_sapiens: Homo sapiens)\n"
    "--node-names        the name of every internal node beside its pie (as in the\n"
    "                    data file: n1, n2, ... where the tree had no label)\n"
    "--table FILE        also writes the probabilities as a table that R's\n"
    "                    read.delim and spreadsheets read as it is: one row per trait,\n"
    "                    internal node and state, with the columns trait, trait_name,\n"
    "                    node, ape_node, state, label, global and local (NA where not\n"
    "                    known); with --table, --out may be left out\n"
    "--tree TREE         the Newick tree varnic-prepare read: the table's ape_node\n"
    "                    is then the number R's ape gives the node (read.tree: tips\n"
    "                    1 to n in the tree's order, the root n + 1, the other\n"
    "                    internal nodes on in the order they open); NA for a node\n"
    "                    added to split a polytomy\n"
    "\n"
    "A tip without a value, or with a set of states, is drawn inside a dashed ring:\n"
    "as a pie of its predicted probabilities when PROBFILE holds them (testall with\n"
    "'ambiguous 1' in the control file predicts such tips), else hollow, or as its\n"
    "set (--sets). With two states a prediction of exactly 0 for state 0 in both\n"
    "approaches cannot be told from none, and is drawn hollow.\n"
    "\n"
    "Tip names are at least 7 pt at the figure's size, or dropped with a note that\n"
    "says what size keeps them; a title or note too wide for a --width given breaks\n"
    "into lines, and a size that leaves the tree no room is refused. The legend\n"
    "names the states by the labels of --states (else state 0, state 1, ...).\n"
    "An SVG opens in a web browser as it is.\n"
    "\n"
    "Exit status: 0 when the figure was written, 1 when the input was refused (the\n"
    "message says why: for example a probability or states file written for another\n"
    "data file, or a trait row that does not exist) or a file could not be read or\n"
    "written.\n";

// Whether two paths name one file (false when either does not exist).
bool same_file(const std::string& a, const std::string& b) {
  // Equal spellings count as one file even when neither exists yet, so --table t.tsv --out t.tsv
  // is refused before anything is written; the stat comparison below only catches different
  // spellings of an existing file.
  if (a == b) return true;
  struct stat x, y;
  // Device and inode numbers together identify a file, so "./a.tsv" and "a.tsv", a hard link, or a
  // symbolic link (stat follows it) to the same file all compare equal; if either stat fails the
  // answer is false.
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

// Every refusal in main goes through here: the message goes to standard error after the program's
// name, and the returned 1 becomes the exit status, as the help text promises.
int refuse(const std::string& message) {
  std::fprintf(stderr, "varnic-plot: %s\n", message.c_str());
  return 1;
}

// A size in px: a plain positive number, not absurdly large.
bool read_size(const std::string& text, double& px) {
  // An empty text leaves px as FigureRequest set it and succeeds, so a size not given keeps its
  // default.
  if (text.empty()) return true;
  char* end;
  // strtod must consume the whole text: "800" and "8e2" pass, "800px" fails. px is written before
  // the range check, and main refuses when false comes back.
  px = std::strtod(text.c_str(), &end);
  // A NaN from "nan" fails both comparisons and is refused; the limits 50 and 100000 are the ones
  // main's error messages quote.
  return *end == '\0' && px >= 50 && px <= 100000;
}

// A number within a range; an empty text leaves it as it is.
bool read_number(const std::string& text, double low, double high, double& value) {
  if (text.empty()) return true;
  char* end;
  const double v = std::strtod(text.c_str(), &end);
  // The negated form refuses NaN as well as numbers out of range, and value is written only after
  // both checks, so on refusal it keeps its previous value. Example: --scale 0.05 against low 0.1
  // returns false.
  if (*end != '\0' || !(v >= low && v <= high)) return false;
  value = v;
  return true;
}

// The sets file of varnic-prepare, by varnic's own reader: the sets of the
// trait drawn, checked as varnic checks them against the data file (each a
// tip without a value, once per trait column) and against the states of the
// probability file (`probs`, read from probs_path).
bool read_sets(const std::string& path, const companion::DataFile& data, const companion::ProbFile& probs,
               const std::string& probs_path, companion::FigureRequest& request, std::string& error) {
  // The file is closed right after read_state_sets and before any check, so none of the error
  // returns below leaves it open.
  std::FILE* file = std::fopen(path.c_str(), "r");
  if (!file) {
    error = "cannot read '" + path + "'";
    return false;
  }
  std::vector<varnic::SetsProblem> problems;
  const std::vector<varnic::StateSet> sets = varnic::read_state_sets(file, problems);
  std::fclose(file);
  // Only the first problem is reported, by its line and kind; every kind other than bad_state gets
  // the message for a malformed line.
  if (!problems.empty()) {
    error = path + ": line " + std::to_string(problems[0].line) + ": " +
            (problems[0].kind == varnic::SetsProblem::bad_state
                 ? "a state that is no whole number from 0 to 5"
                 : "not a line of a sets file (a name, a trait column and states joined by '&')");
    return false;
  }
  // A node without a first child is a tip; tips are indexed by name so each set finds its tip in
  // one lookup, and with duplicate names emplace keeps the first.
  std::unordered_map<std::string, const companion::DataNode*> tips;
  for (const companion::DataNode& node : data.nodes)
    if (node.child1 < 0) tips.emplace(node.name, &node);
  std::map<std::pair<std::string, int>, int> first_line;
  // One bit per state of the probability file: with 3 states this is 0b111 = 7. probs has always
  // been read here, since main refuses --sets with --simmap or --changes and needs --probs
  // otherwise.
  const unsigned all = (1u << probs.states) - 1u;
  for (const varnic::StateSet& set : sets) {
    const std::string where = path + ": line " + std::to_string(set.line) + ": ";
    const auto tip = tips.find(set.name);
    // The order of the tests matters: the trait column is checked against data.traits before it
    // indexes the tip's values, and a value of 0 or more means the tip is observed, which a set
    // may not be given for.
    if (tip == tips.end() || set.trait >= data.traits || tip->second->values[static_cast<std::size_t>(set.trait)] >= 0) {
      error = where + (tip == tips.end() ? "'" + companion::OneLine(set.name) + "' is no tip of the data file"
                       : set.trait >= data.traits ? "the data file has no trait column " + std::to_string(set.trait)
                                                  : "tip '" + set.name + "' has a value in trait column " +
                                                        std::to_string(set.trait) + " of the data file") +
              ": the sets file was not written for this data file";
      return false;
    }
    // Any bit above the states is refused: with 3 states a set holding state 4 has mask bit 16,
    // and 16 & ~7 is not 0.
    if ((set.mask & ~all) != 0) {
      error = where + "the set " + varnic::states_text(set.mask) + " of '" + companion::OneLine(set.name) +
              "' holds a state beyond the " + std::to_string(probs.states) + " states (0 " +
              (probs.states == 2 ? "and" : "to") + " " + std::to_string(probs.states - 1) + ") of " + probs_path +
              ": the sets file was not written for this analysis";
      return false;
    }
    // Keyed by tip and trait column, so one tip may have a set in each column; when the pair is
    // already there, emplace fails and its iterator gives the line of the first set for the
    // message.
    const auto first = first_line.emplace(std::make_pair(set.name, set.trait), set.line);
    if (!first.second) {
      error = where + "gives '" + companion::OneLine(set.name) + "' a second set in trait column " +
              std::to_string(set.trait) + " (the first is on line " + std::to_string(first.first->second) +
              "), which varnic refuses";
      return false;
    }
    // Every set is checked above whatever its column, but only those of the trait drawn reach the
    // figure; this needs request.trait already parsed, which main does before calling here.
    if (set.trait == request.trait) request.sets[set.name] = set.mask;
  }
  return true;
}

// Which file the figure draws: the probabilities' pies, or what is on the
// branches (a map, or the expected changes).
struct Input {
  // References to main's option strings: an Input must not outlive them, as in main, where it is
  // built from locals of the same scope.
  const std::string& probs;
  const std::string& simmap;
  const std::string& changes;

  // Each non-empty path adds 1 through bool-to-int conversion, so a count above 1 means two of the
  // three figures were asked for.
  int count() const { return !probs.empty() + !simmap.empty() + !changes.empty(); }
  bool branches() const { return !simmap.empty() || !changes.empty(); }
  // Gives "--changes" whenever no map file is given, so it names the right option only when
  // branches() holds, which is where main and branch_figure_usage call it.
  std::string option() const { return simmap.empty() ? "--changes" : "--simmap"; }
};

// The options of the pies and of their table mean nothing for a map or the
// expected changes.
std::string branch_figure_usage(const Input& input, bool approach, const std::string& pie, const std::string& table,
                                const std::string& tree, const std::string& sets) {
  // approach is whether --approach was given, not its value, so even --approach global is refused
  // for a map or the expected changes.
  const std::pair<bool, const char*> pies_only[] = {{approach, "--approach"},
                                                    {!pie.empty(), "--pie"},
                                                    {!table.empty(), "--table"},
                                                    {!tree.empty(), "--tree"},
                                                    {!sets.empty(), "--sets"}};
  // The options are tried in this order and only the first given is named: --pie 5 --sets s.txt
  // reports --pie.
  for (const auto& [given, option] : pies_only)
    if (given)
      return std::string(option) + " belongs to the pies of --probs; a figure of " + input.option() +
             " has no pies (--help explains which options go with which)";
  return "";
}

// The maps with the states' labels, for read.simmap.
bool write_labelled(const std::string& maps_path, const companion::FigureRequest& request, const std::string& path,
                    std::string& error) {
  std::string text, labelled;
  // Checked before the maps are read, so a clash leaves nothing written; the comma expression sets
  // the error and returns false in one statement.
  if (same_file(path, maps_path))
    return (error = "--labelled '" + path + "' would overwrite the maps; choose another name"), false;
  if (!companion::ReadFile(maps_path, text, error)) return false;
  // Errors from ReadFile and WriteFile pass as they come; only a labelling error gets the maps'
  // path in front.
  if (!companion::LabelMaps(text, request.state_labels, labelled, error)) {
    error = maps_path + ": " + error;
    return false;
  }
  if (!companion::WriteFile(path, labelled, error)) return false;
  std::printf("wrote %s: the maps of %s with the labels of trait %d\n", path.c_str(), maps_path.c_str(), request.trait);
  return true;
}

// A whole number from 1 on.
bool read_count(const std::string& text, int& value) {
  char* end;
  // strtol accepts leading blanks and a sign, so " 3" and "+3" read as 3; the trailing check
  // refuses "3rd" and the range refuses 0 and negatives. The empty test comes after parsing but
  // still refuses "".
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < 1 || v > 100000000) return false;
  value = static_cast<int>(v);
  return true;
}

// The expected changes, and the trait they were written for: the one drawn
// unless --trait gives it, when the two must agree.
bool read_changes(const std::string& path, bool trait_given, companion::ChangesFile& changes,
                  companion::FigureRequest& request, std::string& error) {
  std::string text;
  if (!companion::ReadFile(path, text, error)) return false;
  if (!companion::ReadChangesFile(text, changes, error)) {
    error = path + ": " + error;
    return false;
  }
  // A negative trait in the file leaves request.trait as it is, and so does agreement with it.
  // Otherwise, for example with no --trait, request.trait is the parsed default 0 and a file
  // holding trait 2 makes the figure draw trait 2.
  if (changes.trait < 0 || changes.trait == request.trait) return true;
  if (!trait_given) {
    // main calls this before reading the states file, so the trait name and labels are then taken
    // for the file's trait.
    request.trait = changes.trait;
    return true;
  }
  error = "--trait " + std::to_string(request.trait) + ", but " + path + " holds the changes of trait " +
          std::to_string(changes.trait) + " (leave out --trait, or give --trait " + std::to_string(changes.trait) + ")";
  return false;
}

// A state of --kind I,J: a state's number, as varnic numbers them, or else
// its label in the states file.
bool kind_state(const std::string& word, const std::vector<std::string>& labels, int& state) {
  char* end;
  const long v = std::strtol(word.c_str(), &end, 10);
  // A number is tried first, so a word that parses as a number below MAX_PROB_STATES is a state
  // number even if some state's label reads the same; only other words are looked up among the
  // labels.
  if (!word.empty() && *end == '\0' && v >= 0 && v < companion::MAX_PROB_STATES) {
    state = static_cast<int>(v);
    return true;
  }
  const auto label = std::find(labels.begin(), labels.end(), word);
  // When no label matches, state is set to the number of labels and the function returns false;
  // read_kind then refuses the whole --kind.
  state = static_cast<int>(label - labels.begin());
  return label != labels.end();
}

bool read_kind(const std::string& text, const std::vector<std::string>& labels, companion::ChangeKind& kind,
               std::string& error) {
  // An empty --kind leaves kind as ChangeKind built it; main reads a from below 0 as all kinds.
  if (text.empty()) return true;
  const std::vector<std::string> pair = companion::SplitTrimmed(text, ',');
  // Exactly two comma-separated words, each a state, and two different states: "0,0", "0" and
  // "0,1,2" all get the same refusal.
  if (pair.size() != 2 || !kind_state(pair[0], labels, kind.from) || !kind_state(pair[1], labels, kind.to) ||
      kind.from == kind.to) {
    error = "--kind needs two different states, I,J (numbers, or labels of the states file), for the changes from I "
            "to J; not '" + text + "'";
    return false;
  }
  return true;
}

// Map `which` of the file, drawn; `shown` says which for the closing line.
bool draw_map(const std::string& path, int which, const companion::DataFile& data,
              const companion::FigureRequest& request, std::string& svg, companion::FigureOutcome& outcome,
              std::string& shown, std::string& error) {
  std::string text;
  std::vector<companion::MapPlace> places;
  companion::SimmapTree map;
  if (!companion::ReadFile(path, text, error)) return false;
  if (!companion::FindSimmaps(text, places, error)) {
    error = path + ": " + error;
    return false;
  }
  const int count = static_cast<int>(places.size());
  // which is at least 1 from read_count, so after this test places[which - 1] is in range; a file
  // with 2 maps and --map 3 is refused here.
  if (which > count) {
    error = "--map " + std::to_string(which) + ": " + path + " holds " + std::to_string(count) + " map" +
            (count == 1 ? "" : "s") + " (--map 1 to " + std::to_string(count) + ")";
    return false;
  }
  if (!companion::ReadSimmap(text, places[static_cast<std::size_t>(which - 1)], map, error)) {
    error = path + ": map " + std::to_string(which) + ": " + error;
    return false;
  }
  // The pair {which, count} lets the figure say which map of how many it shows.
  if (!companion::DrawMapFigure(data, map, {which, count}, request, svg, error, &outcome)) {
    // An error starting with "--" is about an option and is reported as it is; any other is about
    // the map and gets the file and map number in front. The same test follows the other drawing
    // calls in main.
    if (error.compare(0, 2, "--") != 0) error = path + ": map " + std::to_string(which) + ": " + error;
    return false;
  }
  // Replaces main's default approach wording in the closing summary line.
  shown = "map " + std::to_string(which) + " of " + std::to_string(count);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // The defaults here, trait "0" and approach "global", are the ones the help text names; layout,
  // width, height, scale and pie left empty keep FigureRequest's values.
  std::string data_path, probs_path, out_path, trait = "0", approach = "global", colours, states_path, names_path;
  std::string layout, width, height, scale, dpi, pie, table_path, tree_path, sets_path;
  std::string simmap_path, map_number, changes_path, kind_text, labelled_path;
  bool italic = false, upright = false, title_given = false, no_subtitle = false, no_note = false;
  bool trait_given = false, approach_given = false;
  companion::FigureRequest request;
  std::string error;
  // Each entry binds an option to the string it fills and, where present, to a flag telling
  // whether it was given; entries with nullptr take no value and only set the flag. --colors fills
  // the same string as --colours.
  switch (companion::ParseOptions(argc, argv,
                                  {{"--data", &data_path},
                                   {"--probs", &probs_path},
                                   {"--out", &out_path},
                                   {"--simmap", &simmap_path},
                                   {"--labelled", &labelled_path},
                                   {"--map", &map_number},
                                   {"--changes", &changes_path},
                                   {"--kind", &kind_text},
                                   {"--trait", &trait, &trait_given},
                                   {"--approach", &approach, &approach_given},
                                   {"--colours", &colours},
                                   {"--colors", &colours},
                                   {"--states", &states_path},
                                   {"--names", &names_path},
                                   {"--layout", &layout},
                                   {"--width", &width},
                                   {"--height", &height},
                                   {"--title", &request.title, &title_given},
                                   {"--no-subtitle", nullptr, &no_subtitle},
                                   {"--no-note", nullptr, &no_note},
                                   {"--scale", &scale},
                                   {"--dpi", &dpi},
                                   {"--pie", &pie},
                                   {"--units", &request.units},
                                   {"--italic", nullptr, &italic},
                                   {"--no-italic", nullptr, &upright},
                                   {"--underscores", nullptr, &request.underscores},
                                   {"--node-names", nullptr, &request.node_names},
                                   {"--table", &table_path},
                                   {"--tree", &tree_path},
                                   {"--sets", &sets_path}},
                                  error)) {
    case companion::Options::help:
      std::fputs(HELP, stdout);
      return 0;
    case companion::Options::refused:
      return refuse(error);
    case companion::Options::ok:
      break;
  }
  const Input input{probs_path, simmap_path, changes_path};
  // The figure kind is settled first, because which other options are allowed and needed depends
  // on it.
  if (input.count() > 1) return refuse("--probs, --simmap and --changes draw different figures; give one of them");
  if (!map_number.empty() && simmap_path.empty())
    return refuse("--map chooses one map of --simmap MAPS; give it with --simmap");
  if (!kind_text.empty() && changes_path.empty())
    return refuse("--kind chooses the changes drawn from --changes FILE; give it with --changes");
  if (input.branches()) {
    const std::string usage = branch_figure_usage(input, approach_given, pie, table_path, tree_path, sets_path);
    if (!usage.empty()) return refuse(usage);
    // For a map or the expected changes, --out may be left out only when --labelled is given, and
    // the labelled maps are then all that is written.
    if (data_path.empty() || (out_path.empty() && labelled_path.empty()))
      return refuse("--data, " + input.option() + " and --out are all needed (--help explains them)");
  }
  if (!labelled_path.empty() && (simmap_path.empty() || states_path.empty()))
    return refuse("--labelled writes the maps of --simmap MAPS with the labels of --states FILE; give both");
  int which = 1;
  if (!map_number.empty() && !read_count(map_number, which))
    return refuse("--map needs the number of a map (1 for the first), not '" + map_number + "'");
  // For pies, --out may be left out when --table is given, and the table is then all that is
  // written.
  if (!input.branches() && (data_path.empty() || probs_path.empty() || (out_path.empty() && table_path.empty())))
    return refuse("--data, --probs and --out are all needed (--help explains them)");
  if (!tree_path.empty() && table_path.empty()) return refuse("--tree numbers the nodes of --table FILE; give both");
  // The table is compared with every input and the figure so it can overwrite none of them; the
  // checks above already need --data, and empty paths are skipped.
  for (const std::string& other : {data_path, probs_path, states_path, names_path, tree_path, sets_path, out_path})
    if (!table_path.empty() && !other.empty() && same_file(table_path, other))
      return refuse("--table '" + table_path + "' would overwrite '" + other + "'; choose another name for the table");

  // Without --out the format is unused (a table or labelled maps alone), and svg keeps the format,
  // renderer and --dpi checks below from refusing.
  const companion::Format format = out_path.empty() ? companion::Format::svg : companion::FormatOf(out_path);
  if (format == companion::Format::unknown)
    return refuse("--out '" + out_path + "': the figure is written as .svg, .png or .pdf; give one of these extensions");
  // Checked before any file is read, so a missing rsvg-convert is reported before any work.
  if (format != companion::Format::svg && !companion::RendererInstalled())
    return refuse("--out '" + out_path + "': PNG and PDF figures are made by rsvg-convert, which is not installed; "
                  "install it (Debian and Ubuntu: apt-get install librsvg2-bin) or write an .svg");
  char* end;
  const long t = std::strtol(trait.c_str(), &end, 10);
  // Parsed here rather than with read_count because trait 0 is allowed; "1.5" and "-1" are
  // refused.
  if (trait.empty() || *end != '\0' || t < 0 || t > 100000)
    return refuse("--trait needs a trait number (0, 1, ...), not '" + trait + "'");
  request.trait = static_cast<int>(t);
  if (approach != "global" && approach != "local")
    return refuse("--approach is 'global' or 'local', not '" + approach + "'");
  request.local = approach == "local";
  if (!colours.empty()) {
    const auto list = companion::SplitTrimmed(colours, ',');
    // Two to MAX_PROB_STATES colours pass here; one per state is checked later against the
    // probability file, whose state count is not known yet.
    if (list.size() < 2 || list.size() > static_cast<std::size_t>(companion::MAX_PROB_STATES))
      return refuse("--colours needs two colours, C0,C1, or one per state up to six, C0,C1,...,C5");
    for (const auto& c : list)
      if (!companion::ValidColour(c)) return refuse("'" + c + "' is not a colour (#rgb, #rrggbb or a CSS name)");
    request.colours = list;
  }
  // An empty --layout leaves request.layout as FigureRequest set it.
  if (layout == "rectangular") request.layout = companion::Layout::rectangular;
  else if (layout == "circular") request.layout = companion::Layout::circular;
  else if (!layout.empty()) return refuse("--layout is 'rectangular' or 'circular', not '" + layout + "'");
  if (!read_size(width, request.width)) return refuse("--width needs a number of pixels from 50 to 100000, not '" + width + "'");
  if (!read_size(height, request.height))
    return refuse("--height needs a number of pixels from 50 to 100000, not '" + height + "'");
  if (italic && upright) return refuse("--italic and --no-italic contradict each other");
  // --italic only matters to be refused together with --no-italic: italics are on unless
  // --no-italic is given.
  request.italic = !upright;
  // The title is hidden only for an explicit empty --title; with no --title, request.title stays
  // empty and header_of takes the header text's own title.
  request.show_title = !(title_given && request.title.empty());
  request.show_subtitle = !no_subtitle;
  request.show_note = !no_note;
  // --dpi is turned into a scale below, so the two would set one value twice.
  if (!scale.empty() && !dpi.empty()) return refuse("--scale and --dpi both set the size; give one");
  if (!read_number(scale, 0.1, 50, request.scale))
    return refuse("--scale needs a factor from 0.1 to 50, not '" + scale + "'");
  double per_inch = 0;
  if (!read_number(dpi, 24, 2400, per_inch))
    return refuse("--dpi needs a number of pixels per inch from 24 to 2400, not '" + dpi + "'");
  if (per_inch > 0 && format != companion::Format::png)
    return refuse("--dpi is the resolution of a PNG; an SVG or PDF keeps every detail at any size (--scale makes "
                  "it larger)");
  // Pixels per inch over the 96 px inch of the figure: --dpi 300 gives scale 3.125, and the same
  // 300 is written into the PNG after rendering.
  if (per_inch > 0) request.scale = per_inch / 96;
  if (!read_number(pie, 0.5, 200, request.pie))
    return refuse("--pie needs a radius in pixels from 0.5 to 200, not '" + pie + "'");

  std::string data_text, text;
  companion::DataFile data;
  if (!companion::ReadFile(data_path, data_text, error)) return refuse(error);
  // Tips without a value are drawn as such, in any trait column.
  if (!companion::ReadDataFile(data_text, data, error, true)) return refuse(data_path + ": " + error);
  companion::ChangesFile changes;
  // Runs after request.trait is parsed, which it may replace, and before the states file, so a
  // trait taken from the changes file is the one whose labels are read below.
  if (!changes_path.empty() && !read_changes(changes_path, trait_given, changes, request, error)) return refuse(error);
  companion::ProbFile probs;
  if (!probs_path.empty()) {
    if (!companion::ReadFile(probs_path, text, error)) return refuse(error);
    if (!companion::ReadProbFile(text, probs, error)) return refuse(probs_path + ": " + error);
    // has_local is false for a file from 'testall FILE global', so local pies are refused rather
    // than drawn without local values.
    if (request.local && !probs.has_local)
      return refuse("--approach local: " + probs_path + " holds the global probabilities alone (the file that "
                    "'testall FILE global' writes); draw it with --approach global, or write the local ones with "
                    "'testall FILE'");
    // Refuses a colour list shorter than the probability file's states: two colours with 3 states
    // is refused.
    if (request.colours.size() < static_cast<std::size_t>(probs.states))
      return refuse("--colours gives " + std::to_string(request.colours.size()) + " colours, but " + probs_path +
                    " has " + std::to_string(probs.states) + " states: give one per state");
  }
  std::vector<companion::TraitStates> traits;
  if (!states_path.empty()) {
    if (!companion::ReadFile(states_path, text, error)) return refuse(error);
    // Three steps in order, the first failure stopping the rest: the states are parsed, checked
    // against the data file (refusing a states file of other data), then the drawn trait's name
    // and labels are taken; any error gets the path in front.
    if (!companion::ReadStates(text, traits, error) || !companion::CheckStates(data, data_text, traits, error) ||
        !companion::ReadStatesFile(text, request.trait, request.trait_name, request.state_labels, error))
      return refuse(states_path + ": " + error);
  }
  if (!names_path.empty()) {
    if (!companion::ReadFile(names_path, text, error)) return refuse(error);
    if (!companion::ReadNamesFile(text, request.shown_names, error)) return refuse(names_path + ": " + error);
  }

  // After the probability file, since the sets are checked against its number of states.
  if (!sets_path.empty() && !read_sets(sets_path, data, probs, probs_path, request, error)) return refuse(error);

  std::vector<int> ape;
  if (!tree_path.empty()) {
    if (!companion::ReadFile(tree_path, text, error)) return refuse(error);
    // Uses shown_names, so the names file must be read before this.
    if (!companion::ApeNumbers(data, text, request.shown_names, ape, error)) return refuse(tree_path + ": " + error);
  }

  // The closing line says "global approach" or "local approach" for pies; draw_map and the changes
  // branch replace it.
  std::string svg, shown = approach + " approach";
  companion::FigureOutcome outcome;
  // The labelled maps are written before drawing, so they stay written even when drawing then
  // fails, and with no --out draw_map is skipped and they are all that is written.
  if (!labelled_path.empty() && !write_labelled(simmap_path, request, labelled_path, error)) return refuse(error);
  if (!simmap_path.empty()) {
    if (!out_path.empty() && !draw_map(simmap_path, which, data, request, svg, outcome, shown, error))
      return refuse(error);
  } else if (!changes_path.empty()) {
    companion::ChangeKind kind;
    if (!read_kind(kind_text, request.state_labels, kind, error)) return refuse(error);
    if (!companion::DrawChangesFigure(data, changes, kind, request, svg, error, &outcome))
      return refuse(error.compare(0, 2, "--") == 0 ? error : changes_path + ": " + error);
    // A from below 0 means no --kind was given; otherwise the states appear as numbers even when
    // they were named by labels.
    shown = "expected changes " + (kind.from < 0 ? std::string("(all kinds)")
                                                 : std::to_string(kind.from) + " to " + std::to_string(kind.to));
  } else if (!companion::DrawFigure(data, probs, request, svg, error, &outcome)) {
    return refuse(error.compare(0, 2, "--") == 0 ? error : probs_path + ": " + error);
  }
  if (!out_path.empty()) {
    // An SVG is written directly; a PNG or PDF is rendered from the same SVG text into out_path.
    if (format == companion::Format::svg ? !companion::WriteFile(out_path, svg, error)
                                         : !companion::Render(svg, format, out_path, error))
      return refuse(error);
    // The resolution goes into the PNG file after it has been written, which is why it comes after
    // Render.
    if (per_inch > 0 && !companion::SetPngResolution(out_path, per_inch, error)) return refuse(error);
  }
  // A table is only allowed with --probs, so probs has been read; ape is empty without --tree and
  // the table then holds NA for ape_node.
  if (!table_path.empty() && !companion::WriteFile(table_path, companion::NodeTable(data, probs, traits, ape), error))
    return refuse(error);
  if (!out_path.empty()) {
    // Kept when outcome.name_pt is not positive; otherwise replaced by the size, which fits well
    // within 64 bytes.
    char names[64] = "no tip names";
    if (outcome.name_pt > 0) std::snprintf(names, sizeof names, "tip names %.1f pt", outcome.name_pt);
    std::printf("wrote %s: trait %d, %s, %s layout, %s", out_path.c_str(), request.trait, shown.c_str(),
                outcome.layout == companion::Layout::circular ? "circular" : "rectangular", names);
    // The pixel size is reported only when --dpi or --scale was given; both together were refused
    // above, so at most one of these branches applies.
    if (per_inch > 0) std::printf(", %g dpi (%g x %g px)", per_inch, outcome.width, outcome.height);
    else if (!scale.empty()) std::printf(", scaled %g times (%g x %g px)", request.scale, outcome.width, outcome.height);
    std::printf("\n");
  }
  // Counts the probability file's rows, one per trait.
  if (!table_path.empty())
    std::printf("wrote %s: %zu trait%s, one row per internal node and state%s\n", table_path.c_str(),
                probs.rows.size(), probs.rows.size() == 1 ? "" : "s",
                ape.empty() ? "; ape_node is NA (--tree gives R's ape numbers)" : ", with R's ape numbers");
  // The drawing's notes are printed only when a figure was written, after the summary lines.
  if (!out_path.empty())
    for (const std::string& note : outcome.notes) std::printf("note: %s\n", note.c_str());
  return 0;
}
