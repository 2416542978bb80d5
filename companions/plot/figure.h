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
  // One per state at least: Okabe and Ito's palette, which readers with
  // any common colour-vision deficiency tell apart.
  std::vector<std::string> colours = {"#E69F00", "#0072B2", "#009E73", "#CC79A7", "#56B4E9", "#D55E00"};
  std::string trait_name;                  // shown in the title when known
  std::vector<std::string> state_labels;   // shown in the legend when known
  std::unordered_map<std::string, std::string> shown_names;  // data-file name -> name to print
  Layout layout = Layout::automatic;
  bool italic = true;   // tip names in italics, as journals set species names
  std::string title;    // replaces the title made of the trait and the approach
  std::string units;    // of branch lengths, after the scale bar's length
  double width = 0;     // of the whole figure in px; 0: chosen from the tree
  double height = 0;
};

// What the drawing chose, for the program to tell the user.
struct FigureOutcome {
  Layout layout = Layout::rectangular;
  double name_pt = 0;               // size of the tip names in points; 0 when they were dropped
  std::vector<std::string> notes;   // one line each
};

// Trees with more tips than this are drawn circular unless a layout is asked
// for: beyond it a rectangular figure with legible names is a strip more than
// 1,500 px (16 inches) tall, two pages and more, where a circle of the same
// names stays within a page's width.
constexpr int CIRCULAR_ABOVE = 100;
// Tip names smaller than this (at 96 px to the inch) are dropped.
constexpr double MIN_NAME_PT = 7;

// False, with a message, when the probabilities do not belong to the data
// file or the trait row does not exist.
bool DrawFigure(const DataFile& data, const ProbFile& probs, const FigureRequest& request, std::string& svg,
                std::string& error, FigureOutcome* outcome = nullptr);

// "#rgb", "#rrggbb" or a CSS colour name.
bool ValidColour(const std::string& colour);

}  // namespace companion
