// What every figure of varnic-plot shares, whatever it paints on the
// branches and nodes: the tree as drawn, its rectangular or circular layout,
// the text above it (title, subtitle, legend), tip marks and names, the
// scale bar, and the SVG text they are written in. The pies of the
// probabilities (figure.cpp) and the maps and expected changes (maps.cpp)
// paint on what these place.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "companions/common/datafile.h"
#include "companions/plot/figure.h"

namespace companion::drawing {

constexpr double PI = 3.14159265358979323846;
// The dashed ring round a tip without one value: hollow when nothing is
// known of it, round a pie of its set or of its prediction otherwise.
constexpr const char* RING_COLOUR = "#333333";

constexpr double MARGIN = 20;
// Tip names are never larger than this (px), however much room there is.
constexpr double NAME_LARGEST = 14;
// Widths of text in em per character: tip names (generous, so that no name
// is cut at the edge), the bold title, and the small text of the header.
constexpr double EM_PER_CHARACTER = 0.6;
constexpr double TITLE_EM = 0.6;
constexpr double SMALL_EM = 0.56;
// Rectangular figures: the row of a tip when names are shown (names of
// 9.8 px, 7.35 pt), and the tallest tree drawn without being asked for.
constexpr double ROW_FOR_NAMES = 14;
constexpr double RECTANGLE_TALLEST = 6000;
// Pies are kept this far apart (as a share of the distance between their
// centres), but never smaller than this radius in px.
constexpr double PIE_GAP = 0.85;
constexpr double PIE_SMALLEST = 2;
// Circular figures: names of 7.5 pt when the size is not given (9 pt at most
// when a small tree leaves more room), each name taking this share of the
// room along the circle; the smallest radius; the widest figure drawn with
// names and the one drawn without them, unless a size is given; the largest
// tip mark; the angle of the first tip (twelve o'clock).
constexpr double CIRCLE_NAME_PT = 7.5;
constexpr double CIRCLE_NAME_LARGEST = 12;
constexpr double CIRCLE_NAME_SHARE = 0.8;
constexpr double CIRCLE_SMALLEST = 250;
constexpr double CIRCLE_WIDEST = 3000;
constexpr double CIRCLE_WIDEST_UNNAMED = 1400;
constexpr double CIRCLE_MARK_MAX = 6;
constexpr double CIRCLE_START = -90;
// The legend of more than two states wraps at the width of a tree drawn
// without being given a size, so that long state labels do not widen the
// figure; rows are this far apart.
constexpr double LEGEND_WIDEST = 720;
constexpr double LEGEND_ROW = 20;
// The header's text: the title's size and the smallest it shrinks to in a
// figure of a width given before it breaks into lines, the same for the
// subtitle and the note (7 pt, the smallest tip names), and the distance
// between the lines of each.
constexpr double TITLE_FONT = 17;
constexpr double TITLE_SMALLEST = 12;
constexpr double TITLE_LINE = 20;
constexpr double SMALL_FONT = 11;
constexpr double SMALL_SMALLEST = 7 * 96.0 / 72;
constexpr double SMALL_LINE = 14;
// The colour bar of a quantity, under the legend.
constexpr double BAR_WIDTH = 240;
constexpr double BAR_HEIGHT = 12;

// Text fit for XML: markup characters escaped, control characters and bytes
// that are not UTF-8 replaced, so that any name gives a well-formed file.
std::string xml_text(const std::string& text);
// A coordinate: three decimals at most, no trailing zeros.
std::string num(double v);
std::string fixed(double v, int decimals);
// A number for people: up to ten significant digits, as short as it goes.
std::string label_number(double v);

struct Point {
  double x, y;
};

Point on_circle(Point c, double r, double degrees);
// Characters, not bytes, of UTF-8 text.
std::size_t characters(const std::string& text);
double px_of_pt(double pt);
double pt_of_px(double px);

// The tree as drawn: an internal node on a branch of length 0 is the same
// point as its ancestor (varnic-prepare resolves a polytomy so), so it is
// drawn as part of that ancestor, whose children it adds.
struct Drawn {
  std::vector<int> order;                  // drawn nodes from the root down, first children first
  std::vector<std::vector<int>> children;  // drawn children of every drawn internal node, in order
  std::vector<std::vector<int>> joined;    // the nodes each drawn node stands for besides itself
  std::vector<int> tips;                   // in drawing order
  std::vector<double> depth;               // distance from the root
  std::vector<double> slot;                // tips 0, 1, ...; internal nodes between their outer children
  double low = 0, high = 0, span = 1;
  bool any_joined = false;
};

Drawn drawn_tree(const DataFile& data);

// A tip name: where its text begins, the angle it is turned by, and whether
// it runs back from there (names on the left of a circular tree, turned to
// be read left to right).
struct Label {
  Point at;
  double angle = 0;
  bool from_end = false;
};

// Where the nodes of a circular figure lie: the angle by the node's slot
// among the tips, the radius by its distance from the root.
struct Polar {
  Point centre;
  double radius;  // of the tips' circle
  int tips;

  double angle(const Drawn& d, int k) const;
  double distance(const Drawn& d, int k) const;
};

// Everything placed: the layouts fill it in, one writer turns it into SVG.
struct Scene {
  Layout layout = Layout::rectangular;
  double width = 0, height = 0;
  double font = 0;  // of tip names in px; 0 when they are dropped
  double pie = 0, mark = 0, stroke = 1;  // pie: the radius of pies that are not crowded
  std::vector<double> pies;          // every drawn internal node's pie radius, by node
  double marked_pie = 0;             // the radius the closest pies allow (or the floor): tip marks are sized by it
  std::vector<Point> at;             // every drawn node
  std::vector<std::string> branches; // path data, one per drawn internal node
  std::vector<std::string> leaders;  // path data from tips to their names
  std::vector<Label> labels;         // every tip, by node
  std::vector<Label> node_labels;    // every drawn internal node, by node: where its name goes
  Point bar{0, 0};                   // left end of the scale bar
  double unit_px = 0;                // px per unit of branch length
  Polar polar{{0, 0}, 0, 0};         // of a circular figure
  std::string refused;               // why the size given leaves the tree no room
};

// The tips of the trait drawn that have no value or a set of states, by how
// they are drawn.
struct OpenTips {
  int hollow = 0;     // no value and no prediction: a hollow, dashed ring
  int sets = 0;       // a set and no prediction: equal wedges of its states, ringed
  int predicted = 0;  // a prediction: a pie of it, ringed
};

// A legend of a quantity rather than of states: a bar of colours running
// from 0 to `top`, the numbers of `ticks` under it and its caption beside.
struct ColourBar {
  std::vector<std::string> stops;  // colours at equal steps from 0 to top; empty: no bar
  double top = 1;
  std::vector<double> ticks;
  std::string caption;
};

// What a figure says above its tree: the title unless the request gives
// one, the subtitle unless it is left out, the note on joined nodes, the
// states and tips the legend names and, for a quantity, its colour bar.
struct HeaderText {
  std::string title, subtitle, note;
  std::string restrictions;  // the full list when the subtitle says it in words: under the legend
  int states = 2;
  OpenTips open;
  ColourBar bar;
};

// The text above the tree: title, subtitle, legend and what the legend says
// about joined nodes, each sized to fit the figure's width; the title is
// also the document's, shown or not. A text too wide
// for a figure of the width given shrinks down to a legible size, then
// breaks into lines.
struct Header {
  std::string title, subtitle, note;
  std::vector<std::string> title_lines, subtitle_lines, note_lines;
  double title_font = TITLE_FONT, subtitle_font = SMALL_FONT, note_font = SMALL_FONT;
  double title_y = 0, subtitle_y = 0, legend_y = 0, note_y = 0;  // first baselines; the legend's first row's top
  std::vector<std::string> keys;    // legend entries
  std::vector<std::string> fills;
  std::vector<bool> ringed;         // a white swatch with the dashed ring of tips without one value
  std::vector<double> key_x;        // where each entry begins
  std::vector<int> key_row;         // and its row, 0 the first
  int rows = 1;
  ColourBar bar;
  double bar_y = 0;                 // the top of the colour bar
  double top = 96;                  // where the tree begins
  double width = 0;                 // needed at full size
};

// A node's name as printed: a renamed tip's name in the tree file, and
// underscores as blanks.
std::string shown_name(const FigureRequest& request, const std::string& name);

// The layout asked for, or the one that suits the tree's size
// (companions/plot/rectangular.h, companions/plot/circular.h).
Scene laid_out(const DataFile& data, const Drawn& d, const FigureRequest& request, const Header& header,
               std::vector<std::string>& notes);

// What the layouts share.
// A generous estimate of the width of text in the sans-serif font, so that
// names are never cut at the figure's edge.
double text_width(const std::string& text, double font);

// A node's distance from the root as a share of the tree's depth.
double depth_share(const Drawn& d, int k);

// Pies as large as wanted where nodes are not crowded (PIE_GAP of the
// wanted radius, but not below `smallest`), each crowded one as large as
// its neighbours leave it. A radius given is taken as it is, and the user told
// when pies then overlap.
void size_pies(const Drawn& d, Scene& scene, const FigureRequest& request, double wanted, double smallest,
               std::vector<std::string>& notes);

// The widest tip name at a font size.
double widest_name(const DataFile& data, const Drawn& d, const FigureRequest& request, double font);

// Tells the user that tip names were dropped, how small they would have
// been, and what keeps them.
void note_dropped(std::vector<std::string>& notes, int tips, double would_be_px, const std::string& remedy);

// One path per drawn internal node: its joint and every branch below it.
std::vector<std::string> joints_and_branches(const Drawn& d, const Scene& scene);

// The path data of the joint of drawn internal node k: the vertical line
// over its children (rectangular) or the arc (circular; empty when there is
// none to draw).
std::string joint_path(const Drawn& d, const Scene& scene, int k);
// The path data of the branch from drawn node k to its drawn child c, from
// the share `from` of its length (0 at k) to the share `to` (1 at c).
std::string branch_piece(const Drawn& d, const Scene& scene, int k, int c, double from, double to);

// The tips: a mark in the colour of the tip's state, what `open_tip` draws
// for one without a value, and the names.
using OpenTipDrawing = std::function<std::string(const DataNode& node, std::size_t k, Point c)>;
std::string tips_svg(const DataFile& data, const Drawn& d, const Scene& scene, const FigureRequest& request,
                     const OpenTipDrawing& open_tip);
// The dashed ring round a tip without one value, around what is inside.
std::string ring_svg(Point c, const Scene& scene);

// The opening of the document, its title, background and header.
std::string document_start(const Scene& scene, const Header& header, const FigureRequest& request);
// The dotted lines from tips short of the circle to their names.
std::string leaders_svg(const Scene& scene);
// The node names when asked for, the scale bar and the end.
std::string document_end(const DataFile& data, const Drawn& d, const Scene& scene, const FigureRequest& request);
void fill_outcome(const Scene& scene, const FigureRequest& request, std::vector<std::string> notes,
                  FigureOutcome* outcome);

}  // namespace companion::drawing
