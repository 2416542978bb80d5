// The tree figure, written as SVG: a rectangular phylogram or a circular
// (fan) one with branch lengths to scale, tips marked in the colour of their
// state, and a pie of the probabilities of the states at every internal node.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "companions/common/datafile.h"
#include "companions/common/probfile.h"
#include "companions/plot/states.h"

namespace companion {

enum class Layout { automatic, rectangular, circular };

struct FigureRequest {
  int trait = 0;        // trait column of the data file and trait row of the probabilities
  bool local = false;   // the local approach's probabilities instead of the global ones
  // One per state at least: Okabe and Ito's orange, blue, bluish green and
  // reddish purple, then Paul Tol's wine and red in place of their sky blue
  // and vermilion, which small pies and red-green blind readers confused
  // with the blue and the orange.
  std::vector<std::string> colours = {"#E69F00", "#0072B2", "#009E73", "#CC79A7", "#882255", "#CC3311"};
  std::string trait_name;                  // shown in the title when known
  std::vector<std::string> state_labels;   // shown in the legend when known
  std::unordered_map<std::string, std::string> shown_names;  // data-file name -> name to print
  Layout layout = Layout::automatic;
  bool italic = true;   // tip names in italics, as journals set species names
  std::string title;    // replaces the title made of the trait and the approach
  bool show_title = true;     // false: no title above the figure
  bool show_subtitle = true;  // the line on pies, tips and restrictions
  bool show_note = true;      // the legend's word on resolved polytomies
  std::string units;    // of branch lengths, after the scale bar's length
  double width = 0;     // of the whole figure in px; 0: chosen from the tree
  double height = 0;
  // The figure as written is this many times its size: text, pies, lines
  // and all, for print.
  double scale = 1;
  double pie = 0;             // radius of the pies in px; 0: chosen from the tree
  bool underscores = false;   // tip and node names with their underscores, not blanks
  bool node_names = false;    // internal nodes' names beside their pies
  // The tips of the trait drawn that have a set of possible states (from
  // the sets file): data-file name -> bit s for state s.
  std::unordered_map<std::string, unsigned> sets;
};

// What the drawing chose, for the program to tell the user.
struct FigureOutcome {
  Layout layout = Layout::rectangular;
  double name_pt = 0;               // size of the tip names in points; 0 when they were dropped
  double width = 0, height = 0;     // of the figure as written, in whole px, after any scale
  std::vector<std::string> notes;   // one line each
};

// Trees with more tips than this are drawn circular unless a layout is asked
// for: beyond it a rectangular figure with legible names is a strip more than
// 1,500 px (16 inches) tall, two pages and more, where a circle of the same
// names stays within a page's width.
constexpr int CIRCULAR_ABOVE = 100;
// Tip names smaller than this (at 96 px to the inch) are dropped.
constexpr double MIN_NAME_PT = 7;
// The tree is never drawn in less than this (px) across or down: a size
// given that leaves it less is refused.
constexpr double MIN_TREE_PX = 60;
// The smallest radius of the pies of a circular figure whose size is not
// given: the circle is made large enough for them.
constexpr double CIRCLE_PIE_SMALLEST = 4;

// False, with a message, when the probabilities do not belong to the data
// file or the trait row does not exist, or (a message that begins with the
// option) when the size given leaves the tree no room.
bool DrawFigure(const DataFile& data, const ProbFile& probs, const FigureRequest& request, std::string& svg,
                std::string& error, FigureOutcome* outcome = nullptr);

// "#rgb", "#rrggbb" or a CSS colour name.
bool ValidColour(const std::string& colour);

}  // namespace companion
