#include "companions/plot/figure.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "companions/common/names.h"

namespace companion {

namespace {

const double PI = 3.14159265358979323846;
const char* const MISSING_COLOUR = "#BBBBBB";
// Probabilities this close to 0 or 1 give a whole disc: a wedge thinner
// than this cannot be seen, and an arc of 360 degrees cannot be written.
const double WHOLE = 1e-9;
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
  Point bar{0, 0};                   // left end of the scale bar
  double unit_px = 0;                // px per unit of branch length
};

// The text above the tree: title, subtitle, legend and what the legend says
// about joined nodes, each sized to fit the figure's width.
struct Header {
  std::string title, subtitle, note;
  std::vector<std::string> keys;    // legend entries
  std::vector<std::string> fills;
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

Header header_of(const Drawn& d, const ProbFile& probs, const FigureRequest& request, bool missing) {
  Header h;
  h.title = request.title;
  if (h.title.empty()) {
    h.title = "Ancestral states of trait " + std::to_string(request.trait);
    if (!request.trait_name.empty()) h.title += " (" + request.trait_name + ")";
    h.title += std::string(", ") + (request.local ? "local" : "global") + " approach";
  }
  h.subtitle = "Pies: probability of each state at the internal nodes; tips: observed state. Restrictions: ";
  if (probs.restrictions.empty()) h.subtitle += "none";
  for (std::size_t i = 0; i < probs.restrictions.size(); i++) h.subtitle += (i ? ", " : "") + probs.restrictions[i];
  for (std::size_t s = 0; s < static_cast<std::size_t>(probs.states); s++) {
    std::string key = "state " + std::to_string(s);
    if (s < request.state_labels.size() && !request.state_labels[s].empty()) key += ": " + request.state_labels[s];
    h.keys.push_back(key);
    h.fills.push_back(request.colours[s]);
  }
  if (missing) {
    h.keys.push_back("no data");
    h.fills.push_back(MISSING_COLOUR);
  }
  if (d.any_joined) {
    h.note = "Nodes joined by branches of length 0 (a resolved polytomy) are drawn as one node, with the "
             "probabilities of the node nearest the root.";
    h.top += 18;
  }
  const double legend = probs.states == 2 ? legend_in_a_row(h) : legend_in_columns(h, request);
  h.top += LEGEND_ROW * (h.rows - 1);
  h.width = std::max({TITLE_EM * 17 * characters(h.title), SMALL_EM * 11 * characters(h.subtitle),
                      SMALL_EM * 11 * characters(h.note), legend}) + 2 * MARGIN;
  return h;
}

std::string header_svg(const Header& h, double width) {
  const double room = width - 2 * MARGIN;
  std::string out;
  out += "<text class=\"title\" x=\"" + num(MARGIN) + "\" y=\"28\" font-size=\"" +
         num(fitted(h.title, 17, TITLE_EM, room)) + "\" font-weight=\"bold\">" + xml_text(h.title) + "</text>\n";
  out += "<text class=\"subtitle\" x=\"" + num(MARGIN) + "\" y=\"48\" font-size=\"" +
         num(fitted(h.subtitle, 11, SMALL_EM, room)) + "\" fill=\"#444444\">" + xml_text(h.subtitle) + "</text>\n";
  out += "<g class=\"legend\" font-size=\"12\">\n";
  for (std::size_t s = 0; s < h.keys.size(); s++) {
    const double down = LEGEND_ROW * h.key_row[s];
    out += "<rect x=\"" + num(h.key_x[s]) + "\" y=\"" + num(62 + down) + "\" width=\"14\" height=\"14\" fill=\"" +
           h.fills[s] + "\" stroke=\"#333333\" stroke-width=\"0.5\"/>";
    out += "<text x=\"" + num(h.key_x[s] + 20) + "\" y=\"" + num(74 + down) + "\">" + xml_text(h.keys[s]) + "</text>\n";
  }
  if (!h.note.empty())
    out += "<text class=\"legend-note\" x=\"" + num(MARGIN) + "\" y=\"" + num(96 + LEGEND_ROW * (h.rows - 1)) +
           "\" font-size=\"" +
           num(fitted(h.note, 11, SMALL_EM, room)) + "\" fill=\"#444444\">" + xml_text(h.note) + "</text>\n";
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
// them all too small to read: then only nodes almost on one spot overlap.
double pie_radius(const Drawn& d, const Scene& scene, double wanted) {
  std::vector<Point> centres;
  for (int k : d.order)
    if (!d.children[k].empty()) centres.push_back(scene.at[k]);
  const double room = half_closest(centres, 2 * wanted) * PIE_GAP;
  return std::max(std::min(wanted, room), std::min(wanted, PIE_SMALLEST));
}

std::string shown_name(const FigureRequest& request, const std::string& name) {
  auto found = request.shown_names.find(name);
  return found == request.shown_names.end() ? name : found->second;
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
  if (request.width > 0 && request.height > 0)
    size.side = std::min(request.width - 2 * MARGIN, request.height - top - bottom);
  else if (request.width > 0) size.side = request.width - 2 * MARGIN;
  else if (request.height > 0) size.side = request.height - top - bottom;
  // Names of CIRCLE_NAME_PT set the radius unless a size is given; a small
  // tree, drawn on the smallest circle, has room for larger ones.
  const double named_radius =
      std::max(CIRCLE_SMALLEST, tips * px_of_pt(CIRCLE_NAME_PT) / CIRCLE_NAME_SHARE / (2 * PI) - gap);
  const double named_font = std::min(CIRCLE_NAME_LARGEST, 2 * PI * (named_radius + gap) / tips * CIRCLE_NAME_SHARE);
  const double named_side = 2 * (named_radius + gap + widest_name(data, d, request, named_font));
  std::string remedy = "--width " + label_number(std::ceil(named_side + 2 * MARGIN));
  if (request.height > 0) remedy += " --height " + label_number(std::ceil(top + named_side + bottom));
  remedy += " keeps them";
  if (size.side <= 0) {
    size = {named_side, named_radius, named_font};
    if (size.side > CIRCLE_WIDEST) {
      note_dropped(notes, tips, (2 * PI * ((CIRCLE_WIDEST_UNNAMED - 2 * gap) / 2)) / tips * CIRCLE_NAME_SHARE, remedy);
      size = {CIRCLE_WIDEST_UNNAMED, CIRCLE_WIDEST_UNNAMED / 2 - gap, 0};
    }
    return size;
  }
  size.side = std::max(size.side, 40.0);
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
    step = std::max(0.0, request.height - header.top - bottom) / tips;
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
  const double wanted_pie = std::clamp(step * 0.42, PIE_SMALLEST, 10.0);
  scene.mark = std::min(wanted_pie * 0.6, step * 0.45);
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
    tree_width = std::max(tree_width, 1.0);
  }
  scene.at.assign(data.nodes.size(), Point{0, 0});
  double right = left + tree_width + wanted_pie;
  for (int k : d.order) {
    scene.at[k] = {left + depth_share(d, k) * tree_width, header.top + step * (d.slot[k] + 0.5)};
    if (d.children[k].empty()) right = std::max(right, scene.at[k].x + extra(k));
  }
  scene.width = request.width > 0 ? request.width : std::ceil(std::max(right + MARGIN, header.width));
  scene.height = request.height > 0 ? request.height : std::ceil(header.top + step * tips + bottom);
  scene.pie = pie_radius(d, scene, wanted_pie);
  scene.labels.assign(data.nodes.size(), Label());
  for (int k : d.tips) scene.labels[k].at = {scene.at[k].x + scene.mark + 4, scene.at[k].y};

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
  scene.font = size.font;
  const double spacing = 2 * PI * size.radius / tips;
  const double wanted_pie = std::clamp(spacing * 0.45, PIE_SMALLEST, 10.0);
  scene.stroke = std::clamp(spacing * 0.08, 0.4, 1.5);
  scene.width = request.width > 0 ? request.width : std::ceil(std::max(size.side + 2 * MARGIN, header.width));
  scene.height = request.height > 0 ? request.height : std::ceil(header.top + size.side + bottom);
  const Polar polar{{scene.width / 2, header.top + size.side / 2}, size.radius, tips};

  scene.at.assign(data.nodes.size(), Point{0, 0});
  for (int k : d.order) scene.at[k] = on_circle(polar.centre, polar.distance(d, k), polar.angle(d, k));
  scene.pie = pie_radius(d, scene, wanted_pie);
  // Tip marks smaller than the pies, so that the eye tells them apart.
  scene.mark = std::min({spacing * 0.3, scene.pie * 0.6, CIRCLE_MARK_MAX});
  scene.labels.assign(data.nodes.size(), Label());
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
// A state holding all but a sliver too thin to see is one whole disc; the
// wedges have no edges of their own, so that a wedge of almost no angle
// leaves no line, and one outline goes round the pie.
std::string pie_shapes(Point c, double r, const std::vector<double>& shares, const std::vector<std::string>& colours) {
  for (std::size_t s = 0; s < shares.size(); s++)
    if (shares[s] >= 1 - WHOLE)
      return "<circle class=\"wedge state" + std::to_string(s) + "\" cx=\"" + num(c.x) + "\" cy=\"" + num(c.y) +
             "\" r=\"" + num(r) + "\" fill=\"" + colours[s] + "\"/>";
  std::size_t last = 0;
  for (std::size_t s = 0; s < shares.size(); s++)
    if (shares[s] > WHOLE) last = s;
  std::string out;
  double from = -90, total = 0;
  for (std::size_t s = 0; s < shares.size(); s++) {
    if (shares[s] <= WHOLE) continue;
    total += shares[s];
    const double to = s == last ? 270 : -90 + 360 * total;
    const Point a = on_circle(c, r, from), b = on_circle(c, r, to);
    out += "<path class=\"wedge state" + std::to_string(s) + "\" fill=\"" + colours[s] + "\" stroke=\"none\" d=\"M" +
           num(c.x) + "," + num(c.y) + " L" + num(a.x) + "," + num(a.y) + " A" + num(r) + "," + num(r) + " 0 " +
           (to - from > 180 ? "1" : "0") + " 1 " + num(b.x) + "," + num(b.y) + " Z\"/>";
    from = to;
  }
  return out + "<circle class=\"outline\" cx=\"" + num(c.x) + "\" cy=\"" + num(c.y) + "\" r=\"" + num(r) +
         "\" fill=\"none\"/>";
}

std::string tips_svg(const DataFile& data, const Drawn& d, const Scene& scene, const FigureRequest& request) {
  std::string out = "<g class=\"tips\" stroke=\"#333333\" stroke-width=\"" + num(scene.stroke * 0.5) + "\"";
  if (scene.font > 0) out += " font-size=\"" + num(scene.font) + "\"" + (request.italic ? " font-style=\"italic\"" : "");
  out += ">\n";
  for (int k : d.tips) {
    const DataNode& node = data.nodes[k];
    const int state = node.values[static_cast<std::size_t>(request.trait)];
    const Point c = scene.at[k];
    const std::string cls = state < 0 ? "tip missing" : "tip state" + std::to_string(state);
    out += "<circle class=\"" + cls + "\" data-node=\"" + xml_text(node.name) + "\" cx=\"" + num(c.x) + "\" cy=\"" +
           num(c.y) + "\" r=\"" + num(scene.mark) + "\" fill=\"" +
           (state < 0 ? MISSING_COLOUR : request.colours[static_cast<std::size_t>(state)]) + "\"/>";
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
  bool missing = false;
  for (int k : d.tips) missing = missing || data.nodes[k].values[static_cast<std::size_t>(request.trait)] < 0;
  const Header header = header_of(d, probs, request, missing);
  const bool round = request.layout == Layout::circular ||
                     (request.layout == Layout::automatic && static_cast<int>(d.tips.size()) > CIRCULAR_ABOVE);
  std::vector<std::string> notes;
  const Scene scene = round ? circular(data, d, request, header, notes) : rectangular(data, d, request, header, notes);

  std::string out;
  out.reserve(data.nodes.size() * 300 + 4096);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + num(scene.width) + "\" height=\"" +
         num(scene.height) + "\" viewBox=\"0 0 " + num(scene.width) + " " + num(scene.height) +
         "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" data-layout=\"" +
         (round ? "circular" : "rectangular") + "\">\n";
  out += "<title>" + xml_text(header.title) + "</title>\n";
  out += "<rect width=\"" + num(scene.width) + "\" height=\"" + num(scene.height) + "\" fill=\"white\"/>\n";
  out += header_svg(header, scene.width);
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
  out += tips_svg(data, d, scene, request);
  out += pies_svg(data, d, scene, request, probs, *row, header.keys);
  out += scale_bar_svg(d, scene, request);
  out += "</svg>\n";
  svg = std::move(out);
  if (outcome) {
    outcome->layout = scene.layout;
    outcome->name_pt = pt_of_px(scene.font);
    outcome->notes = std::move(notes);
  }
  return true;
}

}  // namespace companion
