#include "companions/plot/figure.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "companions/common/names.h"
#include "companions/plot/layout.h"
#include "companions/plot/legend.h"
#include "companions/plot/restrictions.h"
#include "records/state_sets.h"

namespace companion {

namespace {

using namespace drawing;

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
  if (probs.states == 2) return row.global[k] != 0 || (probs.has_local && row.local[k] != 0);
  for (std::size_t s = 0; s < row.global_states[k].size(); s++)
    if (row.global_states[k][s] != 0 || (probs.has_local && row.local_states[k][s] != 0)) return true;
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
    if (local && !probs.has_local) continue;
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
  if (request.local && !probs.has_local) {
    error = "the probability file holds the global probabilities alone (the file of 'testall FILE global'): "
            "the local approach needs the file of 'testall FILE'";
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
      same = same && close_to(row->global_states[k][s], wanted) &&
             (!probs.has_local || close_to(row->local_states[k][s], wanted));
    }
    if (!same) {
      error = "terminal node '" + OneLine(node.name) + "' has state " + std::to_string(state) + " in trait " +
              std::to_string(request.trait) + " of the data file, but the probability file gives it " +
              (probs.states == 2 ? label_number(row->global[k])
               : !probs.has_local ? "the probabilities " + listed(row->global_states[k]) + " (global)"
                                  : "the probabilities " + listed(row->global_states[k]) + " (global) and " +
                                        listed(row->local_states[k]) + " (local)") +
              not_this;
      return false;
    }
  }
  return true;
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
  return out + ring_svg(c, scene) + "</g>";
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
    out += pie_shapes(scene.at[k], scene.pies[k], shares, request.colours) + "</g>\n";
  }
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


// The title and subtitle of the probabilities of one approach.
HeaderText header_text(const ProbFile& probs, const FigureRequest& request, const OpenTips& open) {
  HeaderText text;
  text.title = "Ancestral states of trait " + std::to_string(request.trait);
  if (!request.trait_name.empty()) text.title += " (" + request.trait_name + ")";
  text.title += std::string(", ") + (request.local ? "local" : "global") + " approach";
  const std::string pies = "Pies: probability of each state at the internal nodes; tips: observed state. Restrictions: ";
  std::string listed;
  for (std::size_t i = 0; i < probs.restrictions.size(); i++) listed += (i ? ", " : "") + probs.restrictions[i];
  text.subtitle = pies + (listed.empty() ? "none" : listed);
  // A list wider than a tree drawn at its own size is said in words on the
  // subtitle's one line (set small enough to fit that width), and given in
  // full under the legend, where it wraps.
  if (SMALL_EM * SMALL_FONT * characters(text.subtitle) > LEGEND_WIDEST) {
    text.subtitle = pies + RestrictionsInWords(probs.restrictions, probs.states);
    if (SMALL_EM * SMALL_SMALLEST * characters(text.subtitle) > LEGEND_WIDEST || text.subtitle == pies)
      text.subtitle = pies + std::to_string(probs.restrictions.size()) + ", listed below the legend";
    text.restrictions = "Restrictions in full: " + listed + ".";
  }
  text.note = "Nodes joined by branches of length 0 (a resolved polytomy) are drawn as one node, with the "
              "probabilities of the node nearest the root.";
  text.states = probs.states;
  text.open = open;
  return text;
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
  const Header header = header_of(d, header_text(probs, request, open), request);
  std::vector<std::string> notes;
  const Scene scene = laid_out(data, d, request, header, notes);
  if (!scene.refused.empty()) {
    error = scene.refused;
    return false;
  }

  std::string out;
  out.reserve(data.nodes.size() * 300 + 4096);
  out += document_start(scene, header, request);
  out += "<g class=\"branches\" fill=\"none\" stroke=\"#333333\" stroke-width=\"" + num(scene.stroke) +
         "\" stroke-linecap=\"" + (scene.layout == Layout::circular ? "round" : "square") + "\">\n";
  for (const std::string& path : scene.branches) out += "<path d=\"" + path + "\"/>\n";
  out += "</g>\n";
  out += leaders_svg(scene);
  out += tips_svg(data, d, scene, request, [&](const DataNode& node, std::size_t k, Point c) {
    return open_tip_svg(node, k, c, scene, request, probs, *row);
  });
  out += pies_svg(data, d, scene, request, probs, *row, header.keys);
  out += document_end(data, d, scene, request);
  svg = std::move(out);
  fill_outcome(scene, request, std::move(notes), outcome);
  return true;
}

}  // namespace companion
