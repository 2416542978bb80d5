#include "companions/plot/figure.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "companions/common/names.h"
#include "records/state_sets.h"

namespace companion {

namespace {

const double PI = 3.14159265358979323846;
// The dashed ring round a tip without one value: hollow when nothing is
// known of it, round a pie of its set or of its prediction otherwise.
const char* const RING_COLOUR = "#333333";
// Probabilities this close to 0 or 1 give a whole disc: a wedge thinner
// than this cannot be seen, and an arc of 360 degrees cannot be written.
const double WHOLE = 1e-9;
// The shortest arc a wedge is drawn with, in px: coordinates are written to
// three decimals, and ends this far apart stay two points after rounding.
const double MIN_ARC = 0.004;
// How far the probabilities of a node's states may add up to other than 1:
// six states written with six significant digits each are off by 3e-6 at
// most.
const double SUM_TOLERANCE = 1e-4;

const double MARGIN = 20;
// Tip names are never larger than this (px), however much room there is.
const double NAME_LARGEST = 14;
// Widths of text in em per character: tip names (generous, so that no name
// is cut at the edge), the bold title, and the small text of the header.
const double EM_PER_CHARACTER = 0.6;
const double TITLE_EM = 0.6;
const double SMALL_EM = 0.56;
// Rectangular figures: the row of a tip when names are shown (names of
// 9.8 px, 7.35 pt), and the tallest tree drawn without being asked for.
const double ROW_FOR_NAMES = 14;
const double RECTANGLE_TALLEST = 6000;
// Pies are kept this far apart (as a share of the distance between their
// centres), but never smaller than this radius in px.
const double PIE_GAP = 0.85;
const double PIE_SMALLEST = 2;
// Circular figures: names of 7.5 pt when the size is not given (9 pt at most
// when a small tree leaves more room), each name taking this share of the
// room along the circle; the smallest radius; the widest figure drawn with
// names and the one drawn without them, unless a size is given; the largest
// tip mark; the angle of the first tip (twelve o'clock).
const double CIRCLE_NAME_PT = 7.5;
const double CIRCLE_NAME_LARGEST = 12;
const double CIRCLE_NAME_SHARE = 0.8;
const double CIRCLE_SMALLEST = 250;
const double CIRCLE_WIDEST = 3000;
const double CIRCLE_WIDEST_UNNAMED = 1400;
const double CIRCLE_MARK_MAX = 6;
const double CIRCLE_START = -90;
// The legend of more than two states wraps at the width of a tree drawn
// without being given a size, so that long state labels do not widen the
// figure; rows are this far apart.
const double LEGEND_WIDEST = 720;
const double LEGEND_ROW = 20;
// The header's text: the title's size and the smallest it shrinks to in a
// figure of a width given before it breaks into lines, the same for the
// subtitle and the note (7 pt, the smallest tip names), and the distance
// between the lines of each.
const double TITLE_FONT = 17;
const double TITLE_SMALLEST = 12;
const double TITLE_LINE = 20;
const double SMALL_FONT = 11;
const double SMALL_SMALLEST = 7 * 96.0 / 72;
const double SMALL_LINE = 14;

const char* const CSS_COLOURS[] = {
    "aliceblue", "antiquewhite", "aqua", "aquamarine", "azure", "beige", "bisque", "black", "blanchedalmond",
    "blue", "blueviolet", "brown", "burlywood", "cadetblue", "chartreuse", "chocolate", "coral",
    "cornflowerblue", "cornsilk", "crimson", "cyan", "darkblue", "darkcyan", "darkgoldenrod", "darkgray",
    "darkgreen", "darkgrey", "darkkhaki", "darkmagenta", "darkolivegreen", "darkorange", "darkorchid", "darkred",
    "darksalmon", "darkseagreen", "darkslateblue", "darkslategray", "darkslategrey", "darkturquoise",
    "darkviolet", "deeppink", "deepskyblue", "dimgray", "dimgrey", "dodgerblue", "firebrick", "floralwhite",
    "forestgreen", "fuchsia", "gainsboro", "ghostwhite", "gold", "goldenrod", "gray", "green", "greenyellow",
    "grey", "honeydew", "hotpink", "indianred", "indigo", "ivory", "khaki", "lavender", "lavenderblush",
    "lawngreen", "lemonchiffon", "lightblue", "lightcoral", "lightcyan", "lightgoldenrodyellow", "lightgray",
    "lightgreen", "lightgrey", "lightpink", "lightsalmon", "lightseagreen", "lightskyblue", "lightslategray",
    "lightslategrey", "lightsteelblue", "lightyellow", "lime", "limegreen", "linen", "magenta", "maroon",
    "mediumaquamarine", "mediumblue", "mediumorchid", "mediumpurple", "mediumseagreen", "mediumslateblue",
    "mediumspringgreen", "mediumturquoise", "mediumvioletred", "midnightblue", "mintcream", "mistyrose",
    "moccasin", "navajowhite", "navy", "oldlace", "olive", "olivedrab", "orange", "orangered", "orchid",
    "palegoldenrod", "palegreen", "paleturquoise", "palevioletred", "papayawhip", "peachpuff", "peru", "pink",
    "plum", "powderblue", "purple", "rebeccapurple", "red", "rosybrown", "royalblue", "saddlebrown", "salmon",
    "sandybrown", "seagreen", "seashell", "sienna", "silver", "skyblue", "slateblue", "slategray", "slategrey",
    "snow", "springgreen", "steelblue", "tan", "teal", "thistle", "tomato", "turquoise", "violet", "wheat",
    "white", "whitesmoke", "yellow", "yellowgreen"};

// Text fit for XML: markup characters escaped, control characters and bytes
// that are not UTF-8 replaced, so that any name gives a well-formed file.
std::string xml_text(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += (c < 32 || c == 127) ? '?' : static_cast<char>(c);
      }
      i++;
      continue;
    }
    std::size_t length = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (c >= 0xF5) length = 0;
    bool sound = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; sound && k < length; k++)
      sound = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (sound) {
      out.append(text, i, length);
      i += length;
    } else {
      out += '?';
      i++;
    }
  }
  return out;
}

// A coordinate: three decimals at most, no trailing zeros.
std::string num(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", v);
  std::string s(buffer);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

std::string fixed(double v, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, v);
  return buffer;
}

std::string label_number(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.10g", v);
  return buffer;
}

// Bar length for the scale: 1, 2 or 5 times a power of ten, at most a
// third of the tree's depth.
double scale_length(double span) {
  const double target = span / 3;
  double unit = std::pow(10.0, std::floor(std::log10(target)));
  for (double m : {5.0, 2.0, 1.0})
    if (m * unit <= target) return m * unit;
  return unit;
}

bool close_to(double value, double expected) { return std::fabs(value - expected) < 1e-9; }

const char* const STATE_COUNTS[] = {"no", "one", "two", "three", "four", "five", "six"};

std::string listed(const std::vector<double>& values) {
  std::string out;
  for (double v : values) out += (out.empty() ? "" : ", ") + label_number(v);
  return out;
}

// An internal node's probabilities: each between 0 and 1 and, with more
// than two states (where each has a column of its own), summing to 1 as far
// as the six digits of the file allow.
bool check_internal(const DataNode& node, const ProbFile& probs, double p0, const std::vector<double>& shares,
                    std::string& error) {
  const std::string where = "node '" + OneLine(node.name) + "': ";
  if (probs.states == 2) {
    if (p0 >= -1e-9 && p0 <= 1 + 1e-9) return true;
    error = where + "the probability " + label_number(p0) + " is not between 0 and 1";
    return false;
  }
  double sum = 0;
  for (std::size_t s = 0; s < shares.size(); s++) {
    if (!(shares[s] >= -1e-9 && shares[s] <= 1 + 1e-9)) {
      error = where + "the probability " + label_number(shares[s]) + " of state " + std::to_string(s) +
              " is not between 0 and 1";
      return false;
    }
    sum += shares[s];
  }
  if (std::fabs(sum - 1) > SUM_TOLERANCE) {
    error = where + "the probabilities of its states (" + listed(shares) + ") add up to " + label_number(sum) +
            ", not 1";
    return false;
  }
  return true;
}

// A tip without a value (or with a set of states) holds its predicted
// probabilities when testall ran with 'ambiguous 1', and 0 for every state
// otherwise. With two states the file has state 0's alone, and a prediction
// of exactly 0 in both approaches looks like no prediction.
bool predicted(const ProbFile& probs, const ProbRow& row, std::size_t k) {
  if (probs.states == 2) return row.global[k] != 0 || row.local[k] != 0;
  for (std::size_t s = 0; s < row.global_states[k].size(); s++)
    if (row.global_states[k][s] != 0 || row.local_states[k][s] != 0) return true;
  return false;
}

// The states a tip without a value may be in: its set, else every state.
unsigned open_states(const FigureRequest& request, const DataNode& node, int states) {
  const auto set = request.sets.find(node.name);
  return set != request.sets.end() ? set->second : (1u << states) - 1u;
}

// A prediction is the probabilities of a node, with none outside the tip's set.
bool check_open_tip(const DataNode& node, const ProbFile& probs, const ProbRow& row, const FigureRequest& request,
                    std::size_t k, std::string& error) {
  if (!predicted(probs, row, k)) return true;
  for (bool local : {false, true}) {
    const double p0 = local ? row.local[k] : row.global[k];
    const auto& shares = local ? row.local_states[k] : row.global_states[k];
    if (!check_internal(node, probs, p0, shares, error)) return false;
    const unsigned possible = open_states(request, node, probs.states);
    for (std::size_t s = 0; s < shares.size(); s++)
      if (!((possible >> s) & 1u) && shares[s] > 1e-9) {
        error = "terminal node '" + OneLine(node.name) + "' may be in the states " + varnic::states_text(possible) +
                " in the sets file, but the probability file gives state " + std::to_string(s) + " the " +
                (local ? "local" : "global") + " probability " + label_number(shares[s]) +
                ": the probability file was not written for this data file and sets file";
        return false;
      }
  }
  return true;
}

// Checks that the probabilities were written for this data file and picks
// the trait row; the message says what does not match.
bool check_match(const DataFile& data, const ProbFile& probs, const FigureRequest& request, const ProbRow*& row,
                 std::string& error) {
  const std::string not_this = ": the probability file was not written for this data file";
  if (probs.nodes.size() != data.nodes.size()) {
    error = "the probability file has " + std::to_string(probs.nodes.size()) + " nodes and the data file " +
            std::to_string(data.nodes.size()) + " (the root included)" + not_this;
    return false;
  }
  for (std::size_t k = 0; k < data.nodes.size(); k++)
    if (probs.nodes[k] != data.nodes[k].name) {
      error = "node " + std::to_string(k + 1) + " of the probability file is '" + OneLine(probs.nodes[k]) +
              "' but node " + std::to_string(k + 1) + " of the data file is '" + OneLine(data.nodes[k].name) + "'" +
              not_this;
      return false;
    }
  row = nullptr;
  for (const ProbRow& r : probs.rows)
    if (r.trait == request.trait) row = &r;
  if (!row) {
    error = "the probability file has no row for trait " + std::to_string(request.trait) + " (it has " +
            (probs.rows.size() == 1 ? "trait " + std::to_string(probs.rows[0].trait)
                                    : "traits " + std::to_string(probs.rows.front().trait) + " to " +
                                          std::to_string(probs.rows.back().trait)) +
            ")";
    return false;
  }
  if (request.trait < 0 || request.trait >= data.traits) {
    error = "the data file has no trait column " + std::to_string(request.trait) + " (it has " +
            std::to_string(data.traits) + ")" + not_this;
    return false;
  }
  if (request.colours.size() < static_cast<std::size_t>(probs.states)) {
    error = "the probability file has " + std::to_string(probs.states) + " states but " +
            std::to_string(request.colours.size()) + " colours were given";
    return false;
  }
  const std::vector<double>& p = request.local ? row->local : row->global;
  const auto& shares = request.local ? row->local_states : row->global_states;
  for (std::size_t k = 0; k < data.nodes.size(); k++) {
    const DataNode& node = data.nodes[k];
    if (node.child1 >= 0) {
      if (!check_internal(node, probs, p[k], shares[k], error)) return false;
      continue;
    }
    const int state = node.values[static_cast<std::size_t>(request.trait)];
    if (state < 0) {
      if (!check_open_tip(node, probs, *row, request, k, error)) return false;
      continue;
    }
    if (state >= probs.states) {
      error = "terminal node '" + OneLine(node.name) + "' has state " + std::to_string(state) + " in trait " +
              std::to_string(request.trait) + ": the figure shows characters with " + STATE_COUNTS[probs.states] +
              " states from this probability file";
      return false;
    }
    // varnic writes 1 for a terminal node's state and 0 for the others; with
    // two states only state 0's column, so a tip without data has 0 there.
    bool same = true;
    for (int s = 0; s < (probs.states == 2 ? 1 : probs.states); s++) {
      const double wanted = state == s ? 1 : 0;
      same = same && close_to(row->global_states[k][s], wanted) && close_to(row->local_states[k][s], wanted);
    }
    if (!same) {
      error = "terminal node '" + OneLine(node.name) + "' has state " + std::to_string(state) + " in trait " +
              std::to_string(request.trait) + " of the data file, but the probability file gives it " +
              (probs.states == 2 ? label_number(row->global[k])
                                 : "the probabilities " + listed(row->global_states[k]) + " (global) and " +
                                       listed(row->local_states[k]) + " (local)") +
              not_this;
      return false;
    }
  }
  return true;
}


struct Point {
  double x, y;
};

Point on_circle(Point c, double r, double degrees) {
  const double a = degrees * PI / 180;
  return {c.x + r * std::cos(a), c.y + r * std::sin(a)};
}

// Characters, not bytes, of UTF-8 text.
std::size_t characters(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// A generous estimate of the width of text in the sans-serif font, so that
// names are never cut at the figure's edge.
double text_width(const std::string& text, double font) { return font * EM_PER_CHARACTER * characters(text); }

// The largest font up to `font` at which text fits in `room` px.
double fitted(const std::string& text, double font, double em_per_character, double room) {
  const double needed = font * em_per_character * characters(text);
  return needed <= room || needed <= 0 ? font : std::max(6.0, font * room / needed);
}

double px_of_pt(double pt) { return pt * 96 / 72; }
double pt_of_px(double px) { return px * 72 / 96; }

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

Drawn drawn_tree(const DataFile& data) {
  const std::size_t n = data.nodes.size();
  Drawn d;
  d.children.resize(n);
  d.joined.resize(n);
  d.depth.assign(n, 0);
  d.slot.assign(n, 0);
  std::vector<int> stands_for(n, -1);
  for (int k : DataPreorder(data)) {
    const DataNode& node = data.nodes[k];
    if (node.parent >= 0) d.depth[k] = d.depth[node.parent] + node.length;
    const bool internal = node.child1 >= 0;
    if (node.parent >= 0 && internal && node.length == 0) {
      stands_for[k] = stands_for[node.parent];
      d.joined[stands_for[k]].push_back(k);
      d.any_joined = true;
      continue;
    }
    stands_for[k] = k;
    d.order.push_back(k);
    if (node.parent >= 0) d.children[stands_for[node.parent]].push_back(k);
    if (!internal) {
      d.slot[k] = static_cast<double>(d.tips.size());
      d.tips.push_back(k);
    }
  }
  for (auto it = d.order.rbegin(); it != d.order.rend(); ++it)
    if (!d.children[*it].empty()) d.slot[*it] = (d.slot[d.children[*it].front()] + d.slot[d.children[*it].back()]) / 2;
  d.low = std::min(0.0, *std::min_element(d.depth.begin(), d.depth.end()));
  d.high = *std::max_element(d.depth.begin(), d.depth.end());
  d.span = d.high - d.low > 0 ? d.high - d.low : 1;
  return d;
}

double depth_share(const Drawn& d, int k) { return (d.depth[k] - d.low) / d.span; }

// A tip name: where its text begins, the angle it is turned by, and whether
// it runs back from there (names on the left of a circular tree, turned to
// be read left to right).
struct Label {
  Point at;
  double angle = 0;
  bool from_end = false;
};

// Everything placed: the layouts fill it in, one writer turns it into SVG.
struct Scene {
  Layout layout = Layout::rectangular;
  double width = 0, height = 0;
  double font = 0;  // of tip names in px; 0 when they are dropped
  double pie = 0, mark = 0, stroke = 1;
  std::vector<Point> at;             // every drawn node
  std::vector<std::string> branches; // path data, one per drawn internal node
  std::vector<std::string> leaders;  // path data from tips to their names
  std::vector<Label> labels;         // every tip, by node
  std::vector<Label> node_labels;    // every drawn internal node, by node: where its name goes
  Point bar{0, 0};                   // left end of the scale bar
  double unit_px = 0;                // px per unit of branch length
  std::string refused;               // why the size given leaves the tree no room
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
  double top = 96;                  // where the tree begins
  double width = 0;                 // needed at full size
};

// Room for a legend entry: its swatch, its text and a gap.
double key_room(const std::string& key) { return 20 + 7.5 * characters(key) + 24; }

// Two states and "no data" fit in a row; the legend's width.
double legend_in_a_row(Header& h) {
  double x = MARGIN;
  for (const std::string& key : h.keys) {
    h.key_x.push_back(x);
    h.key_row.push_back(0);
    x += key_room(key);
  }
  return x - MARGIN;
}

// Up to six states and "no data": columns as wide as the widest entry, as
// many in a row as the legend's width allows, the rows about equally full;
// the legend's width.
double legend_in_columns(Header& h, const FigureRequest& request) {
  double column = 0;
  for (const std::string& key : h.keys) column = std::max(column, key_room(key));
  const double room = request.width > 0 ? request.width - 2 * MARGIN : LEGEND_WIDEST;
  const std::size_t most = std::max<std::size_t>(1, static_cast<std::size_t>(room / column));
  h.rows = static_cast<int>((h.keys.size() + most - 1) / most);
  const std::size_t columns = (h.keys.size() + h.rows - 1) / h.rows;
  for (std::size_t i = 0; i < h.keys.size(); i++) {
    h.key_x.push_back(MARGIN + column * static_cast<double>(i % columns));
    h.key_row.push_back(static_cast<int>(i / columns));
  }
  return column * static_cast<double>(columns);
}

// The lines of a text at its size, or smaller to fit `room` (0: any width),
// but not below `smallest`: there it breaks between words.
std::vector<std::string> fit_lines(const std::string& text, double& font, double smallest, double em, double room) {
  if (room <= 0 || text.empty()) return {text};
  font = fitted(text, font, em, room);
  if (font >= smallest) return {text};
  font = smallest;
  std::vector<std::string> lines;
  std::string line;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t blank = text.find(' ', start);
    if (blank == std::string::npos) blank = text.size();
    const std::string word = text.substr(start, blank - start);
    const std::string longer = line.empty() ? word : line + " " + word;
    if (!line.empty() && font * em * characters(longer) > room) {
      lines.push_back(line);
      line = word;
    } else {
      line = longer;
    }
    start = blank + 1;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The legend's word for a state: its label from the states file, else its number.
std::string state_key(const FigureRequest& request, std::size_t s) {
  if (s < request.state_labels.size() && !request.state_labels[s].empty()) return request.state_labels[s];
  return "state " + std::to_string(s);
}

// The tips of the trait drawn that have no value or a set of states, by how
// they are drawn.
struct OpenTips {
  int hollow = 0;     // no value and no prediction: a hollow, dashed ring
  int sets = 0;       // a set and no prediction: equal wedges of its states, ringed
  int predicted = 0;  // a prediction: a pie of it, ringed
};

Header header_of(const Drawn& d, const ProbFile& probs, const FigureRequest& request, const OpenTips& open) {
  Header h;
  h.title = request.title;
  if (h.title.empty()) {
    h.title = "Ancestral states of trait " + std::to_string(request.trait);
    if (!request.trait_name.empty()) h.title += " (" + request.trait_name + ")";
    h.title += std::string(", ") + (request.local ? "local" : "global") + " approach";
  }
  if (request.show_subtitle) {
    h.subtitle = "Pies: probability of each state at the internal nodes; tips: observed state. Restrictions: ";
    if (probs.restrictions.empty()) h.subtitle += "none";
    for (std::size_t i = 0; i < probs.restrictions.size(); i++) h.subtitle += (i ? ", " : "") + probs.restrictions[i];
  }
  for (std::size_t s = 0; s < static_cast<std::size_t>(probs.states); s++) {
    h.keys.push_back(state_key(request, s));
    h.fills.push_back(request.colours[s]);
  }
  h.ringed.assign(h.keys.size(), false);
  const auto ringed_key = [&](const std::string& key) {
    h.keys.push_back(key);
    h.fills.push_back("#FFFFFF");
    h.ringed.push_back(true);
  };
  if (open.hollow) ringed_key("tip: no value");
  if (open.sets) ringed_key("tip: set of states (its states)");
  if (open.predicted) ringed_key(open.hollow || open.sets ? "tip: predicted (pie)" : "tip: no value or a set, predicted (pie)");
  if (d.any_joined && request.show_note)
    h.note = "Nodes joined by branches of length 0 (a resolved polytomy) are drawn as one node, with the "
             "probabilities of the node nearest the root.";
  double legend = probs.states == 2 ? legend_in_a_row(h) : legend_in_columns(h, request);
  if (request.width > 0 && legend > request.width - 2 * MARGIN && h.rows == 1 && h.keys.size() > 1) {
    h.key_x.clear();
    h.key_row.clear();
    legend = legend_in_columns(h, request);
  }
  const double room = request.width > 0 ? request.width - 2 * MARGIN : 0;
  if (request.show_title) h.title_lines = fit_lines(h.title, h.title_font, TITLE_SMALLEST, TITLE_EM, room);
  if (!h.subtitle.empty()) h.subtitle_lines = fit_lines(h.subtitle, h.subtitle_font, SMALL_SMALLEST, SMALL_EM, room);
  if (!h.note.empty()) h.note_lines = fit_lines(h.note, h.note_font, SMALL_SMALLEST, SMALL_EM, room);

  // Baselines one under the other; without a title or subtitle the legend
  // moves up.
  double last = 0;
  if (!h.title_lines.empty()) {
    h.title_y = 28;
    last = h.title_y + TITLE_LINE * static_cast<double>(h.title_lines.size() - 1);
  }
  if (!h.subtitle_lines.empty()) {
    h.subtitle_y = last > 0 ? last + 20 : 20;
    last = h.subtitle_y + SMALL_LINE * static_cast<double>(h.subtitle_lines.size() - 1);
  }
  h.legend_y = last > 0 ? last + 14 : 12;
  last = h.legend_y + 12 + LEGEND_ROW * (h.rows - 1);
  if (!h.note_lines.empty()) {
    h.note_y = last + 22;
    last = h.note_y + SMALL_LINE * static_cast<double>(h.note_lines.size() - 1);
    h.top = last + 18;
  } else {
    h.top = last + 22;
  }
  h.width = std::max({request.show_title ? TITLE_EM * TITLE_FONT * characters(h.title) : 0.0, SMALL_EM * SMALL_FONT * characters(h.subtitle),
                      SMALL_EM * SMALL_FONT * characters(h.note), legend}) + 2 * MARGIN;
  return h;
}

std::string header_lines(const std::vector<std::string>& lines, const std::string& cls, double y, double step,
                         double font, const std::string& style) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); i++)
    out += "<text class=\"" + cls + "\" x=\"" + num(MARGIN) + "\" y=\"" + num(y + step * static_cast<double>(i)) +
           "\" font-size=\"" + num(font) + "\"" + style + ">" + xml_text(lines[i]) + "</text>\n";
  return out;
}

std::string header_svg(const Header& h) {
  std::string out;
  out += header_lines(h.title_lines, "title", h.title_y, TITLE_LINE, h.title_font, " font-weight=\"bold\"");
  out += header_lines(h.subtitle_lines, "subtitle", h.subtitle_y, SMALL_LINE, h.subtitle_font, " fill=\"#444444\"");
  out += "<g class=\"legend\" font-size=\"12\">\n";
  for (std::size_t s = 0; s < h.keys.size(); s++) {
    const double down = LEGEND_ROW * h.key_row[s];
    out += "<rect x=\"" + num(h.key_x[s]) + "\" y=\"" + num(h.legend_y + down) + "\" width=\"14\" height=\"14\" fill=\"" +
           h.fills[s] + "\" stroke=\"#333333\" stroke-width=\"0.5\"/>";
    if (h.ringed[s])
      out += "<circle class=\"ring\" cx=\"" + num(h.key_x[s] + 7) + "\" cy=\"" + num(h.legend_y + 7 + down) +
             "\" r=\"5\" fill=\"none\" stroke=\"" + RING_COLOUR + "\" stroke-width=\"1.5\" stroke-dasharray=\"2,1.5\"/>";
    out += "<text x=\"" + num(h.key_x[s] + 20) + "\" y=\"" + num(h.legend_y + 12 + down) + "\">" + xml_text(h.keys[s]) +
           "</text>\n";
  }
  out += header_lines(h.note_lines, "legend-note", h.note_y, SMALL_LINE, h.note_font, " fill=\"#444444\"");
  out += "</g>\n";
  return out;
}

// Half the distance between the two closest points, when closer than
// `within`; `within` / 2 otherwise. A grid of cells that wide keeps it
// linear in the points.
double half_closest(const std::vector<Point>& points, double within) {
  std::unordered_map<long long, std::vector<std::size_t>> grid;
  auto cell = [&](double v) { return static_cast<long long>(std::floor(v / within)); };
  auto key = [](long long i, long long j) { return i * 1000003LL + j; };
  double best = within;
  for (std::size_t a = 0; a < points.size(); a++) {
    const long long i = cell(points[a].x), j = cell(points[a].y);
    for (long long di = -1; di <= 1; di++)
      for (long long dj = -1; dj <= 1; dj++) {
        auto found = grid.find(key(i + di, j + dj));
        if (found == grid.end()) continue;
        for (std::size_t b : found->second)
          best = std::min(best, std::hypot(points[a].x - points[b].x, points[a].y - points[b].y));
      }
    grid[key(i, j)].push_back(a);
  }
  return best / 2;
}

// Pies as large as wanted, but no two overlapping, unless that would make
// them smaller than `smallest`: then nodes closer than that overlap. A
// radius given is taken as it is.
double pie_radius(const Drawn& d, const Scene& scene, const FigureRequest& request, double wanted, double smallest) {
  if (request.pie > 0) return request.pie;
  std::vector<Point> centres;
  for (int k : d.order)
    if (!d.children[k].empty()) centres.push_back(scene.at[k]);
  const double room = half_closest(centres, 2 * wanted) * PIE_GAP;
  return std::max(std::min(wanted, room), std::min(wanted, smallest));
}

// A node's name as printed: a renamed tip's name in the tree file, and
// underscores as blanks, as R's ape prints the names that write.tree gives
// underscores for blanks.
std::string shown_name(const FigureRequest& request, const std::string& name) {
  auto found = request.shown_names.find(name);
  std::string shown = found == request.shown_names.end() ? name : found->second;
  if (!request.underscores) std::replace(shown.begin(), shown.end(), '_', ' ');
  return shown;
}

// The widest tip name at a font size.
double widest_name(const DataFile& data, const Drawn& d, const FigureRequest& request, double font) {
  double widest = 0;
  for (int k : d.tips) widest = std::max(widest, text_width(shown_name(request, data.nodes[k].name), font));
  return widest;
}

void note_dropped(std::vector<std::string>& notes, int tips, double would_be_px, const std::string& remedy) {
  char pt[32];
  std::snprintf(pt, sizeof pt, "%.1f", pt_of_px(would_be_px));
  notes.push_back("tip names dropped: at this size the names of " + std::to_string(tips) + " tips would be " + pt +
                  " pt, below " + label_number(MIN_NAME_PT) + " pt; " + remedy);
}

// One path per internal node of a rectangular figure: the vertical joint
// and every horizontal branch.
std::vector<std::string> joints_and_branches(const Drawn& d, const Scene& scene) {
  std::vector<std::string> paths;
  for (int k : d.order) {
    const std::vector<int>& kids = d.children[k];
    if (kids.empty()) continue;
    const double x = scene.at[k].x;
    std::string path = "M" + num(x) + "," + num(scene.at[kids.front()].y) + " V" + num(scene.at[kids.back()].y);
    for (int c : kids) path += " M" + num(x) + "," + num(scene.at[c].y) + " H" + num(scene.at[c].x);
    paths.push_back(path);
  }
  return paths;
}

// Where the nodes of a circular figure lie: the angle by the node's slot
// among the tips, the radius by its distance from the root.
struct Polar {
  Point centre;
  double radius;  // of the tips' circle
  int tips;

  double angle(const Drawn& d, int k) const { return CIRCLE_START + (d.slot[k] + 0.5) * 360.0 / tips; }
  double distance(const Drawn& d, int k) const { return depth_share(d, k) * radius; }
};

// One path per internal node of a circular figure: the arc over its
// descendants and every radial branch.
std::vector<std::string> arcs_and_branches(const Drawn& d, const Scene& scene, const Polar& polar) {
  std::vector<std::string> paths;
  for (int k : d.order) {
    const std::vector<int>& kids = d.children[k];
    if (kids.empty()) continue;
    const double r = polar.distance(d, k);
    std::string path;
    const double from = polar.angle(d, kids.front()), to = polar.angle(d, kids.back());
    if (r > 0.01 && to > from) {
      const Point a = on_circle(polar.centre, r, from), b = on_circle(polar.centre, r, to);
      path = "M" + num(a.x) + "," + num(a.y) + " A" + num(r) + "," + num(r) + " 0 " + (to - from > 180 ? "1" : "0") +
             " 1 " + num(b.x) + "," + num(b.y);
    }
    for (int c : kids) {
      const Point a = on_circle(polar.centre, r, polar.angle(d, c));
      path += std::string(path.empty() ? "" : " ") + "M" + num(a.x) + "," + num(a.y) + " L" + num(scene.at[c].x) +
              "," + num(scene.at[c].y);
    }
    paths.push_back(path);
  }
  return paths;
}

// The size of a circular figure: the side of the square that the circle and
// its names fill, the radius of the tips' circle and the size of the names
// (0 when they are dropped, with a note).
struct CircleSize {
  double side = 0, radius = 0, font = 0;
};

CircleSize circle_size(const DataFile& data, const Drawn& d, const FigureRequest& request, double top, double bottom,
                       double gap, std::vector<std::string>& notes) {
  const int tips = static_cast<int>(d.tips.size());
  CircleSize size;
  const bool given = request.width > 0 || request.height > 0;
  if (request.width > 0 && request.height > 0)
    size.side = std::min(request.width - 2 * MARGIN, request.height - top - bottom);
  else if (request.width > 0) size.side = request.width - 2 * MARGIN;
  else if (request.height > 0) size.side = request.height - top - bottom;
  // Names of CIRCLE_NAME_PT set the radius unless a size is given; a small
  // tree, drawn on the smallest circle, has room for larger ones. The tips
  // lie far enough apart for pies of CIRCLE_PIE_SMALLEST between them.
  const double pies_radius = CIRCLE_PIE_SMALLEST / 0.45 * tips / (2 * PI);
  const double named_radius =
      std::max(CIRCLE_SMALLEST, tips * px_of_pt(CIRCLE_NAME_PT) / CIRCLE_NAME_SHARE / (2 * PI) - gap);
  const double named_font = std::min(CIRCLE_NAME_LARGEST, 2 * PI * (named_radius + gap) / tips * CIRCLE_NAME_SHARE);
  const double named_side = 2 * (named_radius + gap + widest_name(data, d, request, named_font));
  std::string remedy = "--width " + label_number(std::ceil(named_side + 2 * MARGIN));
  if (request.height > 0) remedy += " --height " + label_number(std::ceil(top + named_side + bottom));
  remedy += " keeps them";
  if (!given) {
    size = {named_side, named_radius, named_font};
    if (size.side > CIRCLE_WIDEST) {
      const double side = std::max(CIRCLE_WIDEST_UNNAMED, std::ceil(2 * (pies_radius + gap)));
      note_dropped(notes, tips, (2 * PI * ((side - 2 * gap) / 2)) / tips * CIRCLE_NAME_SHARE, remedy);
      size = {side, side / 2 - gap, 0};
    }
    return size;
  }
  // Too small a size is refused by the caller.
  if (size.side < 2 * MIN_TREE_PX) return size;
  // The largest font at which the names fit both around the circle and
  // beside it, the circle taking at least half the square.
  for (double font = NAME_LARGEST; font >= px_of_pt(MIN_NAME_PT) - 1e-9; font -= 0.25) {
    const double r = size.side / 2 - gap - widest_name(data, d, request, font);
    if (r >= size.side / 4 && 2 * PI * (r + gap) / tips * CIRCLE_NAME_SHARE >= font) {
      size.radius = r;
      size.font = font;
      return size;
    }
  }
  note_dropped(notes, tips, std::min(2 * PI * (size.side / 2) / tips * CIRCLE_NAME_SHARE, NAME_LARGEST), remedy);
  size.radius = std::max(size.side / 2 - gap, 1.0);
  return size;
}

// Tips one row apart, x by distance from the root, names to the right.
Scene rectangular(const DataFile& data, const Drawn& d, const FigureRequest& request, const Header& header,
                  std::vector<std::string>& notes) {
  Scene scene;
  scene.layout = Layout::rectangular;
  const int tips = static_cast<int>(d.tips.size());
  const double bottom = 56;
  double step;
  if (request.height > 0) {
    const double room = request.height - header.top - bottom;
    if (room < MIN_TREE_PX) {
      scene.refused = "--height " + label_number(request.height) + " leaves the tree " +
                      label_number(std::floor(std::max(0.0, room))) + " px: the title, legend and scale bar take " +
                      label_number(std::ceil(header.top + bottom)) + " px; --height " +
                      label_number(std::ceil(header.top + bottom + MIN_TREE_PX)) +
                      " or more draws it (--no-subtitle and --title '' leave room too)";
      return scene;
    }
    step = room / tips;
  } else {
    step = std::clamp(1400.0 / tips, ROW_FOR_NAMES, 24.0);
    if (step * tips > RECTANGLE_TALLEST) step = RECTANGLE_TALLEST / tips;
  }
  scene.font = std::min(step * 0.7, NAME_LARGEST);
  if (scene.font < px_of_pt(MIN_NAME_PT)) {
    const double needed = std::ceil(header.top + bottom + tips * ROW_FOR_NAMES);
    note_dropped(notes, tips, scene.font,
                 "--height " + label_number(needed) + " keeps them, or --layout circular");
    scene.font = 0;
  }
  const double wanted_pie = request.pie > 0 ? request.pie : std::clamp(step * 0.42, PIE_SMALLEST, 10.0);
  scene.mark = std::min(std::min(wanted_pie, 10.0) * 0.6, step * 0.45);
  scene.stroke = std::clamp(step * 0.08, 0.4, 1.5);
  const double left = MARGIN + wanted_pie;
  auto extra = [&](int k) {
    return scene.font > 0 ? scene.mark + 4 + text_width(shown_name(request, data.nodes[k].name), scene.font)
                          : scene.mark;
  };
  double tree_width = 720;
  if (request.width > 0) {
    const double room = request.width - MARGIN - left;
    auto fit = [&]() {
      double w = room - wanted_pie;
      for (int k : d.tips)
        if (depth_share(d, k) > 0) w = std::min(w, (room - extra(k)) / depth_share(d, k));
      return w;
    };
    tree_width = fit();
    // Smaller names, down to the smallest legible, leave the tree more room.
    while (scene.font > 0 && tree_width < room * 0.3) {
      if (scene.font <= px_of_pt(MIN_NAME_PT)) {
        notes.push_back("tip names dropped: at " + label_number(MIN_NAME_PT) + " pt they would leave the tree " +
                        label_number(std::floor(std::max(0.0, tree_width))) + " px of this width; a larger --width keeps them");
        scene.font = 0;
      } else {
        scene.font = std::max(px_of_pt(MIN_NAME_PT), scene.font - 0.5);
      }
      tree_width = fit();
    }
    if (tree_width < MIN_TREE_PX) {
      scene.refused = "--width " + label_number(request.width) + " leaves the tree " +
                      label_number(std::floor(std::max(0.0, tree_width))) + " px across; --width " +
                      label_number(std::ceil(request.width + MIN_TREE_PX - tree_width)) + " or more draws it";
      return scene;
    }
  }
  scene.at.assign(data.nodes.size(), Point{0, 0});
  double right = left + tree_width + wanted_pie;
  for (int k : d.order) {
    scene.at[k] = {left + depth_share(d, k) * tree_width, header.top + step * (d.slot[k] + 0.5)};
    if (d.children[k].empty()) right = std::max(right, scene.at[k].x + extra(k));
  }
  scene.width = request.width > 0 ? request.width : std::ceil(std::max(right + MARGIN, header.width));
  scene.height = request.height > 0 ? request.height : std::ceil(header.top + step * tips + bottom);
  scene.pie = pie_radius(d, scene, request, wanted_pie, PIE_SMALLEST);
  scene.labels.assign(data.nodes.size(), Label());
  for (int k : d.tips) scene.labels[k].at = {scene.at[k].x + scene.mark + 4, scene.at[k].y};
  // A node's name to the right of its pie, where its own branch would go on.
  scene.node_labels.assign(data.nodes.size(), Label());
  for (int k : d.order) scene.node_labels[k].at = {scene.at[k].x + scene.pie + 2, scene.at[k].y};

  scene.branches = joints_and_branches(d, scene);
  scene.unit_px = tree_width / d.span;
  scene.bar = {left, header.top + step * tips + 26};
  return scene;
}

// Tips around a circle, the root at its centre, distance from the root as
// the radius; names outside the circle, turned along their radius.
Scene circular(const DataFile& data, const Drawn& d, const FigureRequest& request, const Header& header,
               std::vector<std::string>& notes) {
  Scene scene;
  scene.layout = Layout::circular;
  const int tips = static_cast<int>(d.tips.size());
  const double bottom = 44, gap = CIRCLE_MARK_MAX + 4;
  const CircleSize size = circle_size(data, d, request, header.top, bottom, gap, notes);
  if (size.side < 2 * MIN_TREE_PX) {
    const bool by_height = request.height > 0 && (request.width <= 0 || request.height - header.top - bottom <
                                                                             request.width - 2 * MARGIN);
    scene.refused = by_height ? "--height " + label_number(request.height) + " leaves the tree a circle of " +
                                    label_number(std::floor(std::max(0.0, size.side))) +
                                    " px: the title, legend and scale bar take " +
                                    label_number(std::ceil(header.top + bottom)) + " px; --height " +
                                    label_number(std::ceil(header.top + bottom + 2 * MIN_TREE_PX)) +
                                    " or more draws it (--no-subtitle and --title '' leave room too)"
                              : "--width " + label_number(request.width) + " leaves the tree a circle of " +
                                    label_number(std::floor(std::max(0.0, size.side))) + " px; --width " +
                                    label_number(std::ceil(2 * MARGIN + 2 * MIN_TREE_PX)) + " or more draws it";
    return scene;
  }
  scene.font = size.font;
  const double spacing = 2 * PI * size.radius / tips;
  // Without a size given the circle was made large enough for pies of
  // CIRCLE_PIE_SMALLEST; with one, they are kept from overlapping down to
  // PIE_SMALLEST.
  const double smallest = request.width > 0 || request.height > 0 ? PIE_SMALLEST : CIRCLE_PIE_SMALLEST;
  const double wanted_pie = std::clamp(spacing * 0.45, smallest, 10.0);
  scene.stroke = std::clamp(spacing * 0.08, 0.4, 1.5);
  scene.width = request.width > 0 ? request.width : std::ceil(std::max(size.side + 2 * MARGIN, header.width));
  scene.height = request.height > 0 ? request.height : std::ceil(header.top + size.side + bottom);
  const Polar polar{{scene.width / 2, header.top + size.side / 2}, size.radius, tips};

  scene.at.assign(data.nodes.size(), Point{0, 0});
  for (int k : d.order) scene.at[k] = on_circle(polar.centre, polar.distance(d, k), polar.angle(d, k));
  scene.pie = pie_radius(d, scene, request, wanted_pie, smallest);
  // Tip marks smaller than the pies, so that the eye tells them apart.
  scene.mark = std::min({spacing * 0.3, scene.pie * 0.6, CIRCLE_MARK_MAX});
  scene.labels.assign(data.nodes.size(), Label());
  // A node's name outside its pie along its radius, between its
  // descendants' branches, turned as the tip names are.
  scene.node_labels.assign(data.nodes.size(), Label());
  for (int k : d.order) {
    const double a = std::fmod(polar.angle(d, k) + 360, 360.0);
    Label& label = scene.node_labels[k];
    label.at = on_circle(polar.centre, polar.distance(d, k) + scene.pie + 2, a);
    label.from_end = a > 90 && a < 270;
    label.angle = label.from_end ? a - 180 : a;
  }
  const double name_radius = size.radius + scene.mark + 4;
  for (int k : d.tips) {
    const double a = std::fmod(polar.angle(d, k) + 360, 360.0);
    Label& label = scene.labels[k];
    label.at = on_circle(polar.centre, name_radius, a);
    label.from_end = a > 90 && a < 270;
    label.angle = label.from_end ? a - 180 : a;
    // A dotted line leads from a tip short of the circle to its name.
    const double tip = polar.distance(d, k);
    if (scene.font > 0 && name_radius - tip - scene.mark > 2 * scene.mark + 2) {
      const Point from = on_circle(polar.centre, tip + scene.mark + 1, a);
      const Point to = on_circle(polar.centre, name_radius - 2, a);
      scene.leaders.push_back("M" + num(from.x) + "," + num(from.y) + " L" + num(to.x) + "," + num(to.y));
    }
  }
  scene.branches = arcs_and_branches(d, scene, polar);
  scene.unit_px = size.radius / d.span;
  scene.bar = {MARGIN, header.top + size.side + 26};
  return scene;
}

// The shares of the states at a node, drawn from twelve o'clock clockwise.
// A wedge whose arc would be shorter than MIN_ARC is left out and the others
// share its sliver: its two ends would round to one point, and renderers
// drop an arc whose ends coincide, leaving the pie hollow. A state left
// alone is one whole disc. A wedge of more than half the disc takes two
// arcs, so that no arc needs the large-arc flag, whose meaning hangs on ends
// that may lie a rounding apart. The wedges have no edges of their own, so
// that a thin wedge leaves no line, and one outline goes round the pie.
std::string pie_shapes(Point c, double r, const std::vector<double>& shares, const std::vector<std::string>& colours) {
  const double circumference = 2 * PI * r;
  std::vector<std::size_t> shown;
  double kept = 0;
  for (std::size_t s = 0; s < shares.size(); s++)
    if (shares[s] > WHOLE && shares[s] * circumference >= MIN_ARC) {
      shown.push_back(s);
      kept += shares[s];
    }
  if (shown.size() <= 1) {
    std::size_t whole = shown.empty() ? 0 : shown[0];
    if (shown.empty())
      for (std::size_t s = 0; s < shares.size(); s++)
        if (shares[s] > shares[whole]) whole = s;
    return "<circle class=\"wedge state" + std::to_string(whole) + "\" cx=\"" + num(c.x) + "\" cy=\"" + num(c.y) +
           "\" r=\"" + num(r) + "\" fill=\"" + colours[whole] + "\"/>";
  }
  auto arc_to = [&](double degrees) {
    const Point p = on_circle(c, r, degrees);
    return " A" + num(r) + "," + num(r) + " 0 0 1 " + num(p.x) + "," + num(p.y);
  };
  std::string out;
  double from = -90, total = 0;
  for (std::size_t i = 0; i < shown.size(); i++) {
    const std::size_t s = shown[i];
    total += shares[s] / kept;
    const double to = i + 1 == shown.size() ? 270 : -90 + 360 * total;
    const Point a = on_circle(c, r, from);
    out += "<path class=\"wedge state" + std::to_string(s) + "\" fill=\"" + colours[s] + "\" stroke=\"none\" d=\"M" +
           num(c.x) + "," + num(c.y) + " L" + num(a.x) + "," + num(a.y) + (to - from > 180 ? arc_to((from + to) / 2) : "") +
           arc_to(to) + " Z\"/>";
    from = to;
  }
  return out + "<circle class=\"outline\" cx=\"" + num(c.x) + "\" cy=\"" + num(c.y) + "\" r=\"" + num(r) +
         "\" fill=\"none\"/>";
}

// The shares a pie shows: the file's probabilities, kept within 0 and 1;
// with a column per state also scaled to add up to 1 exactly (the file's six
// digits leave them a hair off), so that the last wedge ends where the first
// began.
std::vector<double> pie_shares(const ProbFile& probs, double p0, const std::vector<double>& states) {
  if (probs.states == 2) {
    const double p = std::clamp(p0, 0.0, 1.0);
    return {p, 1 - p};
  }
  std::vector<double> shares;
  double sum = 0;
  for (double v : states) {
    shares.push_back(std::clamp(v, 0.0, 1.0));
    sum += shares.back();
  }
  for (double& share : shares) share /= sum;
  return shares;
}

// The shares of a tip without a value: its prediction, else equal shares of
// its set, else none (a hollow ring).
std::vector<double> open_shares(const DataNode& node, std::size_t k, const FigureRequest& request,
                                const ProbFile& probs, const ProbRow& row) {
  if (predicted(probs, row, k)) return pie_shares(probs, request.local ? row.local[k] : row.global[k],
                                                  request.local ? row.local_states[k] : row.global_states[k]);
  if (!request.sets.count(node.name)) return {};
  const unsigned set = open_states(request, node, probs.states);
  std::vector<double> shares(static_cast<std::size_t>(probs.states), 0.0);
  const double each = 1.0 / __builtin_popcount(set);
  for (int s = 0; s < probs.states; s++)
    if ((set >> s) & 1u) shares[static_cast<std::size_t>(s)] = each;
  return shares;
}

// A tip without one value: a pie of its prediction or of its set, or
// nothing, inside a dashed ring.
std::string open_tip_svg(const DataNode& node, std::size_t k, Point c, const Scene& scene,
                         const FigureRequest& request, const ProbFile& probs, const ProbRow& row) {
  const bool guess = predicted(probs, row, k);
  const std::vector<double> shares = open_shares(node, k, request, probs, row);
  const std::string kind = guess ? "predicted" : shares.empty() ? "missing" : "set";
  std::string out = "<g class=\"tip " + kind + "\" data-node=\"" + xml_text(node.name) + "\"";
  if (!shares.empty()) {
    std::string all;
    for (double v : shares) all += (all.empty() ? "" : " ") + label_number(v);
    out += " data-p=\"" + all + "\"";
  }
  out += ">";
  if (!shares.empty()) out += pie_shapes(c, scene.mark, shares, request.colours);
  else out += "<circle cx=\"" + num(c.x) + "\" cy=\"" + num(c.y) + "\" r=\"" + num(scene.mark) + "\" fill=\"#FFFFFF\"/>";
  const double ring = scene.mark + std::max(1.0, scene.stroke * 0.75);
  out += "<circle class=\"ring\" cx=\"" + num(c.x) + "\" cy=\"" + num(c.y) + "\" r=\"" + num(ring) +
         "\" fill=\"none\" stroke=\"" + RING_COLOUR + "\" stroke-width=\"" + num(std::max(1.0, scene.stroke * 0.75)) +
         "\" stroke-dasharray=\"" + num(std::max(1.0, ring * 0.5)) + "," + num(std::max(0.75, ring * 0.35)) + "\"/>";
  return out + "</g>";
}

std::string tips_svg(const DataFile& data, const Drawn& d, const Scene& scene, const FigureRequest& request,
                     const ProbFile& probs, const ProbRow& row) {
  std::string out = "<g class=\"tips\" stroke=\"#333333\" stroke-width=\"" + num(scene.stroke * 0.5) + "\"";
  if (scene.font > 0) out += " font-size=\"" + num(scene.font) + "\"" + (request.italic ? " font-style=\"italic\"" : "");
  out += ">\n";
  for (int k : d.tips) {
    const DataNode& node = data.nodes[k];
    const int state = node.values[static_cast<std::size_t>(request.trait)];
    const Point c = scene.at[k];
    if (state >= 0) {
      out += "<circle class=\"tip state" + std::to_string(state) + "\" data-node=\"" + xml_text(node.name) +
             "\" cx=\"" + num(c.x) + "\" cy=\"" + num(c.y) + "\" r=\"" + num(scene.mark) + "\" fill=\"" +
             request.colours[static_cast<std::size_t>(state)] + "\"/>";
    } else {
      out += open_tip_svg(node, k, c, scene, request, probs, row);
    }
    if (scene.font > 0) {
      const Label& label = scene.labels[k];
      out += "<text x=\"" + num(label.at.x) + "\" y=\"" + num(label.at.y) + "\" dy=\"0.35em\" stroke=\"none\"";
      if (label.angle != 0)
        out += " transform=\"rotate(" + num(label.angle) + " " + num(label.at.x) + " " + num(label.at.y) + ")\"";
      if (label.from_end) out += " text-anchor=\"end\"";
      out += ">" + xml_text(shown_name(request, node.name)) + "</text>";
    }
    out += "\n";
  }
  return out + "</g>\n";
}

std::string pies_svg(const DataFile& data, const Drawn& d, const Scene& scene, const FigureRequest& request,
                     const ProbFile& probs, const ProbRow& row, const std::vector<std::string>& keys) {
  const std::vector<double>& p0 = request.local ? row.local : row.global;
  const auto& states = request.local ? row.local_states : row.global_states;
  std::string out = "<g class=\"pies\" stroke=\"#333333\" stroke-width=\"" + num(scene.stroke * 0.5) + "\">\n";
  for (int k : d.order) {
    if (d.children[k].empty()) continue;
    const std::vector<double> shares = pie_shares(probs, p0[k], states[k]);
    const DataNode& node = data.nodes[k];
    out += "<g class=\"pie\" data-node=\"" + xml_text(node.name) + "\"";
    if (probs.states == 2) {
      out += " data-p0=\"" + label_number(p0[k]) + "\"";
    } else {
      std::string all;
      for (double v : states[k]) all += (all.empty() ? "" : " ") + label_number(v);
      out += " data-p=\"" + all + "\"";
    }
    std::string joined;
    for (int j : d.joined[k]) joined += (joined.empty() ? "" : " ") + data.nodes[j].name;
    if (!joined.empty()) out += " data-joined=\"" + xml_text(joined) + "\"";
    out += ">";
    // A tooltip with the figures, unless the tree is too large to read them.
    if (scene.font > 0) {
      out += "<title>" + xml_text(node.name);
      if (!joined.empty()) out += " (and " + xml_text(joined) + ")";
      for (std::size_t s = 0; s < shares.size(); s++)
        out += std::string(s ? ", " : ": ") + xml_text(keys[s]) + " " + fixed(shares[s], 3);
      out += "</title>";
    }
    out += pie_shapes(scene.at[k], scene.pie, shares, request.colours) + "</g>\n";
  }
  return out + "</g>\n";
}

// Internal nodes' names beside their pies, upright, smaller than the tips'
// names but not below the smallest legible.
std::string node_names_svg(const DataFile& data, const Drawn& d, const Scene& scene, const FigureRequest& request) {
  const double font = std::max(px_of_pt(MIN_NAME_PT), std::min(scene.font * 0.85, 11.0));
  std::string out = "<g class=\"node-names\" font-size=\"" + num(font) + "\" fill=\"#444444\">\n";
  for (int k : d.order) {
    if (d.children[k].empty()) continue;
    const Label& label = scene.node_labels[k];
    out += "<text data-node=\"" + xml_text(data.nodes[k].name) + "\" x=\"" + num(label.at.x) + "\" y=\"" +
           num(label.at.y) + "\" dy=\"0.35em\"";
    if (label.angle != 0)
      out += " transform=\"rotate(" + num(label.angle) + " " + num(label.at.x) + " " + num(label.at.y) + ")\"";
    if (label.from_end) out += " text-anchor=\"end\"";
    out += ">" + xml_text(shown_name(request, data.nodes[k].name)) + "</text>\n";
  }
  return out + "</g>\n";
}

std::string scale_bar_svg(const Drawn& d, const Scene& scene, const FigureRequest& request) {
  // A tree whose branches all have length 0 has no scale to show.
  if (d.high - d.low <= 0) return "";
  const double bar = scale_length(d.span);
  const double bar_px = bar * scene.unit_px;
  const double x = scene.bar.x, y = scene.bar.y;
  std::string out = "<g class=\"scale-bar\" stroke=\"#333333\" stroke-width=\"1.5\" font-size=\"11\">";
  out += "<path fill=\"none\" d=\"M" + num(x) + "," + num(y) + " H" + num(x + bar_px) + " M" + num(x) + "," +
         num(y - 4) + " V" + num(y + 4) + " M" + num(x + bar_px) + "," + num(y - 4) + " V" + num(y + 4) + "\"/>";
  out += "<text x=\"" + num(x + bar_px + 8) + "\" y=\"" + num(y + 4) + "\" stroke=\"none\">" +
         xml_text(label_number(bar) + " " + (request.units.empty() ? "(branch length)" : request.units)) + "</text>";
  return out + "</g>\n";
}

}  // namespace

bool ValidColour(const std::string& colour) {
  if (!colour.empty() && colour[0] == '#') {
    if (colour.size() != 4 && colour.size() != 7) return false;
    for (std::size_t i = 1; i < colour.size(); i++)
      if (!std::isxdigit(static_cast<unsigned char>(colour[i]))) return false;
    return true;
  }
  std::string lower(colour);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* name : CSS_COLOURS)
    if (lower == name) return true;
  return false;
}


bool DrawFigure(const DataFile& data, const ProbFile& probs, const FigureRequest& request, std::string& svg,
                std::string& error, FigureOutcome* outcome) {
  const ProbRow* row = nullptr;
  if (!check_match(data, probs, request, row, error)) return false;
  const Drawn d = drawn_tree(data);
  OpenTips open;
  for (int k : d.tips) {
    const DataNode& node = data.nodes[k];
    if (node.values[static_cast<std::size_t>(request.trait)] >= 0) continue;
    if (predicted(probs, *row, static_cast<std::size_t>(k))) open.predicted++;
    else if (request.sets.count(node.name)) open.sets++;
    else open.hollow++;
  }
  const Header header = header_of(d, probs, request, open);
  const bool round = request.layout == Layout::circular ||
                     (request.layout == Layout::automatic && static_cast<int>(d.tips.size()) > CIRCULAR_ABOVE);
  std::vector<std::string> notes;
  const Scene scene = round ? circular(data, d, request, header, notes) : rectangular(data, d, request, header, notes);
  if (!scene.refused.empty()) {
    error = scene.refused;
    return false;
  }

  std::string out;
  out.reserve(data.nodes.size() * 300 + 4096);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // Scaled, the figure keeps its drawing (the view box) at a larger size.
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + num(scene.width * request.scale) +
         "\" height=\"" + num(scene.height * request.scale) + "\" viewBox=\"0 0 " + num(scene.width) + " " +
         num(scene.height) +
         "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" data-layout=\"" +
         (round ? "circular" : "rectangular") + "\">\n";
  out += "<title>" + xml_text(header.title) + "</title>\n";
  out += "<rect width=\"" + num(scene.width) + "\" height=\"" + num(scene.height) + "\" fill=\"white\"/>\n";
  out += header_svg(header);
  out += "<g class=\"branches\" fill=\"none\" stroke=\"#333333\" stroke-width=\"" + num(scene.stroke) +
         "\" stroke-linecap=\"" + (round ? "round" : "square") + "\">\n";
  for (const std::string& path : scene.branches) out += "<path d=\"" + path + "\"/>\n";
  out += "</g>\n";
  if (!scene.leaders.empty()) {
    out += "<g class=\"leaders\" fill=\"none\" stroke=\"#AAAAAA\" stroke-width=\"" + num(scene.stroke * 0.5) +
           "\" stroke-dasharray=\"1,2\">\n";
    for (const std::string& path : scene.leaders) out += "<path d=\"" + path + "\"/>\n";
    out += "</g>\n";
  }
  out += tips_svg(data, d, scene, request, probs, *row);
  out += pies_svg(data, d, scene, request, probs, *row, header.keys);
  if (request.node_names) out += node_names_svg(data, d, scene, request);
  out += scale_bar_svg(d, scene, request);
  out += "</svg>\n";
  svg = std::move(out);
  if (outcome) {
    outcome->layout = scene.layout;
    outcome->name_pt = pt_of_px(scene.font);
    outcome->width = std::ceil(scene.width * request.scale - 1e-9);
    outcome->height = std::ceil(scene.height * request.scale - 1e-9);
    outcome->notes = std::move(notes);
  }
  return true;
}

}  // namespace companion
