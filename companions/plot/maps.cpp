#include "companions/plot/maps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <unordered_map>

#include "companions/common/names.h"
#include "companions/common/probfile.h"
#include "companions/plot/layout.h"
#include "companions/plot/legend.h"

namespace companion {

namespace {

using namespace drawing;

// The scale of the expected changes: viridis (van der Walt and Smith), whose
// order readers with any common colour-vision deficiency see, and which
// stays in order printed in grey; light for few changes, dark for many. Its
// lightest tenth, a yellow too pale to see on white, is left out.
const char* const SCALE[] = {"#BBDF27", "#72D056", "#38B977", "#1F9F88", "#25848E",
                             "#30698E", "#3E4B89", "#482979", "#440154"};
// Branch lengths agree within this share of the longer, and within that
// share of the tree's longest branch and 5e-8 whatever their size: a map
// writes its times to ten significant digits (varnic) or to eight decimals
// (phytools), added up over the segments; the changes file writes its
// lengths to six digits.
const double MAP_AGREEMENT = 1e-6;
const double CHANGES_AGREEMENT = 2e-5;
const char* const JOINED_NOTE = "Nodes joined by branches of length 0 (a resolved polytomy) are drawn as one node.";

// A segment of one state, along a branch from its ancestor's end.
struct Run {
  int state;
  double time;
};

// A map on the data file's tree: by data-file node, the runs of states
// along its branch and the branch's length in the map.
struct PlacedMap {
  std::vector<std::vector<Run>> runs;
  std::vector<double> lengths;
  int states = 2;
};

// How lengths of a map or changes file stand to the data file's: the same,
// or the data file's raised to one power (as varnic's 'scale' makes them).
struct LengthFit {
  bool same = true;
  double power = 1;
  int differs = -1;  // the first node whose branch fits neither; -1 when they fit
};

struct Agreement {
  double relative, slack;

  bool operator()(double a, double b) const {
    return std::fabs(a - b) <= relative * std::max(std::fabs(a), std::fabs(b)) + slack;
  }
};

Agreement agreement(const DataFile& data, double relative) {
  double longest = 0;
  for (const DataNode& node : data.nodes) longest = std::max(longest, std::fabs(node.length));
  return {relative, relative * longest + 5e-8};
}

// The power from the branch whose length lies farthest from 1, where a
// rounding of the other weighs least.
double power_of(const DataFile& data, const std::vector<double>& lengths) {
  double farthest = 0, power = 0;
  for (std::size_t k = 0; k < data.nodes.size(); k++) {
    const double l = data.nodes[k].length, m = lengths[k];
    if (data.nodes[k].parent < 0 || !(l > 0 && m > 0) || std::fabs(std::log(l)) <= farthest) continue;
    farthest = std::fabs(std::log(l));
    power = std::log(m) / std::log(l);
  }
  return power;
}

LengthFit fit_lengths(const DataFile& data, const std::vector<double>& lengths, double relative) {
  const Agreement agree = agreement(data, relative);
  LengthFit fit;
  for (std::size_t k = 0; k < data.nodes.size() && fit.same; k++)
    if (data.nodes[k].parent >= 0 && !agree(data.nodes[k].length, lengths[k])) {
      fit.same = false;
      fit.differs = static_cast<int>(k);
    }
  if (fit.same) return fit;
  const double power = power_of(data, lengths);
  if (!(power > 0) || !std::isfinite(power)) return fit;
  for (std::size_t k = 0; k < data.nodes.size(); k++) {
    const double l = data.nodes[k].length;
    if (data.nodes[k].parent >= 0 && !(l >= 0 && agree(std::pow(l, power), lengths[k]))) return fit;
  }
  fit.power = power;
  fit.differs = -1;
  return fit;
}

// Six digits, as the lengths of the changes file are written.
std::string length_words(double length) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", length);
  return text;
}

std::string length_refusal(const DataFile& data, const std::vector<double>& lengths, int k, const std::string& file) {
  return "the branch above '" + OneLine(data.nodes[static_cast<std::size_t>(k)].name) + "' is " +
         length_words(data.nodes[static_cast<std::size_t>(k)].length) + " long in the data file but " +
         length_words(lengths[static_cast<std::size_t>(k)]) + " in the " + file + ", whose branch lengths are not "
         "the data file's, nor the data file's raised to one power (varnic's 'scale'): the " + file +
         " was not written for this data file's tree";
}

// The data file with the lengths given, for a tree drawn as the model saw it.
DataFile with_lengths(const DataFile& data, const std::vector<double>& lengths) {
  DataFile scaled = data;
  for (std::size_t k = 0; k < scaled.nodes.size(); k++)
    if (scaled.nodes[k].parent >= 0) scaled.nodes[k].length = lengths[k];
  return scaled;
}

std::string lengths_said(const LengthFit& fit) {
  if (fit.same) return "";
  char power[32];
  std::snprintf(power, sizeof power, "%.4g", fit.power);
  return std::string(" Branch lengths as the model saw them: the data file's to the power ") + power + " (scale).";
}

bool trait_in_data(const DataFile& data, const FigureRequest& request, std::string& error) {
  if (request.trait >= 0 && request.trait < data.traits) return true;
  error = "the data file has no trait column " + std::to_string(request.trait) + " (it has " +
          std::to_string(data.traits) + ")";
  return false;
}

const std::string NOT_THIS_TREE = ": the map is not of this data file's tree";

// The map's first tip below node k.
std::string first_tip(const SimmapTree& map, int k) {
  while (!map.nodes[static_cast<std::size_t>(k)].children.empty())
    k = map.nodes[static_cast<std::size_t>(k)].children.front();
  return map.nodes[static_cast<std::size_t>(k)].name;
}

std::string map_node_words(const SimmapTree& map, int k) {
  const MapNode& node = map.nodes[static_cast<std::size_t>(k)];
  return "'" + OneLine(first_tip(map, node.children.front())) + "' and '" + OneLine(first_tip(map, node.children.back())) +
         "'";
}

// Every clade of the data file's tree as the run of its tips in the order
// the tree lists them: the first and last place, and the node.
struct Clades {
  std::unordered_map<std::string, int> tip_place;  // tip name -> place
  std::unordered_map<std::uint64_t, int> node_of;  // first * tips + last -> node
  std::uint64_t tips = 0;
};

Clades clades_of(const DataFile& data) {
  Clades c;
  const std::vector<int> order = DataPreorder(data);
  std::vector<std::uint64_t> first(data.nodes.size()), last(data.nodes.size());
  for (int k : order)
    if (data.nodes[k].child1 < 0) {
      first[k] = last[k] = c.tips;
      c.tip_place[data.nodes[k].name] = static_cast<int>(c.tips++);
    }
  for (auto k = order.rbegin(); k != order.rend(); ++k) {
    const DataNode& node = data.nodes[*k];
    if (node.child1 >= 0) {
      first[*k] = std::min(first[node.child1], first[node.child2]);
      last[*k] = std::max(last[node.child1], last[node.child2]);
    }
    c.node_of[first[*k] * c.tips + last[*k]] = *k;
  }
  return c;
}

// The data-file node of every node of the map, by the tips each holds: the
// same tips, every clade of the map one of the data file's (which, with as
// many tips and both binary, makes the trees one).
bool match_map(const DataFile& data, const SimmapTree& map, std::vector<int>& data_of, std::string& error) {
  const Clades clades = clades_of(data);
  std::uint64_t map_tips = 0;
  for (const MapNode& node : map.nodes) map_tips += node.children.empty();
  if (map_tips != clades.tips) {
    error = "the map has " + std::to_string(map_tips) + " tips and the data file " + std::to_string(clades.tips) +
            NOT_THIS_TREE;
    return false;
  }
  const std::size_t n = map.nodes.size();
  std::vector<std::uint64_t> first(n), last(n), size(n, 0);
  data_of.assign(n, -1);
  for (std::size_t k = n; k-- > 0;) {
    const MapNode& node = map.nodes[k];
    if (node.children.empty()) {
      const auto place = clades.tip_place.find(node.name);
      if (place == clades.tip_place.end()) {
        error = "the map has a tip '" + OneLine(node.name) + "' that the data file does not have" + NOT_THIS_TREE;
        return false;
      }
      first[k] = last[k] = static_cast<std::uint64_t>(place->second);
      size[k] = 1;
    } else if (node.children.size() != 2) {
      error = "the map's node above " + map_node_words(map, static_cast<int>(k)) + " has " +
              std::to_string(node.children.size()) + " branches below it, where every node of the data file's tree "
              "has two" + NOT_THIS_TREE;
      return false;
    } else {
      const std::size_t a = static_cast<std::size_t>(node.children[0]), b = static_cast<std::size_t>(node.children[1]);
      first[k] = std::min(first[a], first[b]);
      last[k] = std::max(last[a], last[b]);
      size[k] = size[a] + size[b];
    }
    const auto found = clades.node_of.find(first[k] * clades.tips + last[k]);
    if (found == clades.node_of.end() || size[k] != last[k] - first[k] + 1) {
      error = "the map groups " + map_node_words(map, static_cast<int>(k)) + " in a clade of " +
              std::to_string(size[k]) + " tips that the data file's tree does not have" + NOT_THIS_TREE;
      return false;
    }
    data_of[k] = found->second;
  }
  return true;
}

// A state of the map: a number as varnic writes them, else a label of the
// trait in the states file, as phytools writes a character of labels.
bool state_number(const std::string& token, const FigureRequest& request, int& state, std::string& error) {
  if (!token.empty() && token.size() <= 2 && token.find_first_not_of("0123456789") == std::string::npos &&
      std::atoi(token.c_str()) < MAX_PROB_STATES) {
    state = std::atoi(token.c_str());
    return true;
  }
  const auto label = std::find(request.state_labels.begin(), request.state_labels.end(), token);
  if (label != request.state_labels.end()) {
    state = static_cast<int>(label - request.state_labels.begin());
    return true;
  }
  error = "the map's state '" + OneLine(token) + "' is neither a state's number (0 to 5) nor " +
          (request.state_labels.empty() ? std::string("a label: --states gives the labels of the trait's states")
                                        : "a label of trait " + std::to_string(request.trait) + " in the states file");
  return false;
}

// Every branch's runs of states, by data-file node.
bool place_map(const DataFile& data, const SimmapTree& map, const std::vector<int>& data_of,
               const FigureRequest& request, PlacedMap& placed, std::string& error) {
  placed.runs.assign(data.nodes.size(), {});
  placed.lengths.assign(data.nodes.size(), 0);
  int most = static_cast<int>(request.state_labels.size()) - 1;
  for (std::size_t m = 0; m < map.nodes.size(); m++) {
    const std::size_t k = static_cast<std::size_t>(data_of[m]);
    placed.lengths[k] = map.nodes[m].length;
    for (const MapSegment& segment : map.nodes[m].segments) {
      int state;
      if (!state_number(segment.state, request, state, error)) return false;
      most = std::max(most, state);
      std::vector<Run>& runs = placed.runs[k];
      if (!runs.empty() && runs.back().state == state) runs.back().time += segment.time;
      else runs.push_back({state, segment.time});
    }
  }
  for (const DataNode& node : data.nodes)
    if (node.child1 < 0) most = std::max(most, node.values[static_cast<std::size_t>(request.trait)]);
  placed.states = std::max(2, most + 1);
  return true;
}

// Every tip with a value ends in it.
bool tips_in_their_states(const DataFile& data, const PlacedMap& placed, const FigureRequest& request,
                          std::string& error) {
  for (std::size_t k = 0; k < data.nodes.size(); k++) {
    const DataNode& node = data.nodes[k];
    if (node.child1 >= 0 || node.parent < 0) continue;
    const int value = node.values[static_cast<std::size_t>(request.trait)];
    const int end = placed.runs[k].back().state;
    if (value >= 0 && value != end) {
      error = "tip '" + OneLine(node.name) + "' has state " + std::to_string(value) + " in trait " +
              std::to_string(request.trait) + " of the data file, but the map ends its branch in state " +
              std::to_string(end) + ": the map is not of this trait (--trait chooses it)";
      return false;
    }
  }
  return true;
}

bool enough_colours(const FigureRequest& request, int states, const std::string& file, std::string& error) {
  if (request.colours.size() >= static_cast<std::size_t>(states)) return true;
  error = "--colours gives " + std::to_string(request.colours.size()) + " colours, but the " + file + " has " +
          std::to_string(states) + " states: give one per state";
  return false;
}

std::string trait_words(const FigureRequest& request) {
  return "trait " + std::to_string(request.trait) + (request.trait_name.empty() ? "" : " (" + request.trait_name + ")");
}

// A tip without a value: the hollow dashed ring of the pies' figure.
std::string hollow_tip_svg(const DataNode& node, Point c, const Scene& scene) {
  return "<g class=\"tip missing\" data-node=\"" + xml_text(node.name) + "\"><circle cx=\"" + num(c.x) + "\" cy=\"" +
         num(c.y) + "\" r=\"" + num(scene.mark) + "\" fill=\"#FFFFFF\"/>" + ring_svg(c, scene) + "</g>";
}

// Branches in colour are drawn thicker than the grey ones of the pies'
// figure, so that their colours can be told apart.
double coloured_stroke(const Scene& scene) { return std::clamp(scene.stroke * 2, 1.0, 3.0); }

// The state at a drawn node: where its branch ends, or at the root where the
// branches below it begin.
int state_at(const DataFile& data, const PlacedMap& placed, const Drawn& d, int k) {
  if (data.nodes[static_cast<std::size_t>(k)].parent >= 0) return placed.runs[static_cast<std::size_t>(k)].back().state;
  return placed.runs[static_cast<std::size_t>(d.children[k].front())].front().state;
}

// The runs of one branch, each a piece of the branch in its state's colour.
std::string runs_svg(const DataFile& data, const Drawn& d, const Scene& scene, const FigureRequest& request,
                     const PlacedMap& placed, int k, int c) {
  const std::vector<Run>& runs = placed.runs[static_cast<std::size_t>(c)];
  const double total = placed.lengths[static_cast<std::size_t>(c)];
  std::string out;
  double done = 0;
  for (std::size_t i = 0; i < runs.size(); i++) {
    const double from = total != 0 ? done / total : 0;
    done += runs[i].time;
    const double to = i + 1 == runs.size() ? 1 : total != 0 ? std::clamp(done / total, 0.0, 1.0) : 0;
    const std::string state = std::to_string(runs[i].state);
    out += "<path class=\"segment state" + state + "\" data-node=\"" + xml_text(data.nodes[static_cast<std::size_t>(c)].name) +
           "\" stroke=\"" + request.colours[static_cast<std::size_t>(runs[i].state)] + "\" d=\"" +
           branch_piece(d, scene, k, c, from, to) + "\"/>\n";
  }
  return out;
}

std::string map_svg(const DataFile& data, const Drawn& d, const Scene& scene, const FigureRequest& request,
                    const PlacedMap& placed) {
  const bool round = scene.layout == Layout::circular;
  std::string out = "<g class=\"map\" fill=\"none\" stroke-width=\"" + num(coloured_stroke(scene)) + "\">\n";
  out += std::string("<g class=\"joints\" stroke-linecap=\"") + (round ? "round" : "square") + "\">\n";
  for (int k : d.order) {
    if (d.children[k].empty()) continue;
    const std::string path = joint_path(d, scene, k);
    const int state = state_at(data, placed, d, k);
    if (!path.empty())
      out += "<path class=\"joint state" + std::to_string(state) + "\" data-node=\"" + xml_text(data.nodes[k].name) +
             "\" stroke=\"" + request.colours[static_cast<std::size_t>(state)] + "\" d=\"" + path + "\"/>\n";
  }
  out += "</g>\n<g class=\"segments\" stroke-linecap=\"butt\">\n";
  for (int k : d.order)
    for (int c : d.children[k]) out += runs_svg(data, d, scene, request, placed, k, c);
  return out + "</g>\n</g>\n";
}

// The figure's SVG once the tree, its header and what is painted on the
// branches are known.
bool write_figure(const DataFile& data, const Drawn& d, const HeaderText& text, const FigureRequest& request,
                  const std::function<std::string(const Scene&)>& branches, std::string& svg, std::string& error,
                  FigureOutcome* outcome) {
  const Header header = header_of(d, text, request);
  std::vector<std::string> notes;
  const Scene scene = laid_out(data, d, request, header, notes);
  if (!scene.refused.empty()) {
    error = scene.refused;
    return false;
  }
  std::string out;
  out.reserve(data.nodes.size() * 300 + 4096);
  out += document_start(scene, header, request);
  out += branches(scene);
  out += leaders_svg(scene);
  out += tips_svg(data, d, scene, request,
                  [&](const DataNode& node, std::size_t, Point c) { return hollow_tip_svg(node, c, scene); });
  out += document_end(data, d, scene, request);
  svg = std::move(out);
  fill_outcome(scene, request, std::move(notes), outcome);
  return true;
}

OpenTips tips_without_value(const DataFile& data, const Drawn& d, const FigureRequest& request) {
  OpenTips open;
  for (int k : d.tips) open.hollow += data.nodes[k].values[static_cast<std::size_t>(request.trait)] < 0;
  return open;
}

// --- the expected changes ---

const std::string NOT_THESE_BRANCHES = ": the changes file was not written for this data file";

// The rows name the data file's branches in its order.
bool match_changes(const DataFile& data, const ChangesFile& changes, std::string& error) {
  std::size_t row = 0;
  for (std::size_t k = 0; k < data.nodes.size(); k++) {
    const DataNode& node = data.nodes[k];
    if (node.parent < 0) continue;
    if (row == changes.rows.size()) {
      error = "the changes file ends (line " + std::to_string(changes.total.line) + ", 'total') where the data "
              "file has the branch above '" + OneLine(node.name) + "'" + NOT_THESE_BRANCHES;
      return false;
    }
    const ChangesRow& r = changes.rows[row++];
    if (r.node != node.name) {
      error = "line " + std::to_string(r.line) + " is the branch above '" + OneLine(r.node) + "', where the data file "
              "has the branch above '" + OneLine(node.name) + "'" + NOT_THESE_BRANCHES;
      return false;
    }
  }
  if (row < changes.rows.size()) {
    error = "line " + std::to_string(changes.rows[row].line) + " is the branch above '" +
            OneLine(changes.rows[row].node) + "', which the data file does not have" + NOT_THESE_BRANCHES;
    return false;
  }
  return true;
}

// The changes of the kind shown and the lengths, by data-file node.
void changes_by_node(const DataFile& data, const ChangesFile& changes, const ChangeKind& kind,
                     std::vector<double>& value, std::vector<double>& lengths) {
  value.assign(data.nodes.size(), 0);
  lengths.assign(data.nodes.size(), 0);
  std::size_t row = 0;
  for (std::size_t k = 0; k < data.nodes.size(); k++) {
    if (data.nodes[k].parent < 0) continue;
    const ChangesRow& r = changes.rows[row++];
    lengths[k] = r.length;
    if (kind.from >= 0) value[k] = r.changes[ChangeColumn(changes.states, kind.from, kind.to)];
    else
      for (double v : r.changes) value[k] += v;
  }
}

// A step of 1, 2, 2.5 or 5 times a power of ten that gives the bar three
// to six ticks.
double tick_step(double most) {
  const double rough = most / 4;
  const double unit = std::pow(10.0, std::floor(std::log10(rough)));
  double step = 10 * unit;
  for (double m : {5.0, 2.5, 2.0, 1.0})
    if (m * unit >= rough * 0.999) step = m * unit;
  return step;
}

// The bar runs from 0 to the first tick at or above the most changes when
// that is within a tenth of them; else (1.001 would run to 1.25) to the most
// rounded up at two significant digits (1.1), marked with a tick of its own
// that takes the place of a tick too close to it.
ColourBar bar_to(double most) {
  const double step = tick_step(most > 0 ? most : 1);
  ColourBar bar;
  const int steps = std::max(1, static_cast<int>(std::ceil(most / step - 1e-9)));
  for (int i = 0; i <= steps; i++) bar.ticks.push_back(i * step);
  bar.top = bar.ticks.back();
  if (most <= 0 || bar.top <= most * 1.1) return bar;
  const double unit = std::pow(10.0, std::floor(std::log10(most)) - 1);
  bar.top = std::ceil(most / unit - 1e-9) * unit;
  while (bar.ticks.size() > 1 && bar.ticks.back() > bar.top - 0.15 * step) bar.ticks.pop_back();
  bar.ticks.push_back(bar.top);
  return bar;
}

int hex_digit(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// The scale's colour at a share of its length, between its stops.
std::string scale_colour(double share) {
  const double at = std::clamp(share, 0.0, 1.0) * (std::size(SCALE) - 1);
  const std::size_t i = std::min(static_cast<std::size_t>(at), std::size(SCALE) - 2);
  const double f = at - static_cast<double>(i);
  char out[8] = "#";
  for (int channel = 0; channel < 3; channel++) {
    const auto byte = [&](const char* colour) {
      return hex_digit(colour[1 + 2 * channel]) * 16 + hex_digit(colour[2 + 2 * channel]);
    };
    const int v = static_cast<int>(std::lround(byte(SCALE[i]) * (1 - f) + byte(SCALE[i + 1]) * f));
    std::snprintf(out + 1 + 2 * channel, 3, "%02X", v);
  }
  return out;
}

std::string changes_svg(const DataFile& data, const Drawn& d, const Scene& scene, const std::vector<double>& value,
                        double top) {
  const bool round = scene.layout == Layout::circular;
  std::string out = "<g class=\"changes\" fill=\"none\">\n<g class=\"joints\" stroke=\"#333333\" stroke-width=\"" +
                    num(scene.stroke) + "\" stroke-linecap=\"" + (round ? "round" : "square") + "\">\n";
  for (int k : d.order)
    if (!d.children[k].empty()) {
      const std::string path = joint_path(d, scene, k);
      if (!path.empty()) out += "<path d=\"" + path + "\"/>\n";
    }
  out += "</g>\n<g class=\"branches\" stroke-width=\"" + num(coloured_stroke(scene)) + "\" stroke-linecap=\"butt\">\n";
  for (int k : d.order)
    for (int c : d.children[k]) {
      const double v = value[static_cast<std::size_t>(c)];
      out += "<path class=\"branch\" data-node=\"" + xml_text(data.nodes[static_cast<std::size_t>(c)].name) +
             "\" data-changes=\"" + label_number(v) + "\" stroke=\"" + scale_colour(v / top) + "\" d=\"" +
             branch_piece(d, scene, k, c, 0, 1) + "\"/>\n";
    }
  return out + "</g>\n</g>\n";
}

HeaderText changes_header(const FigureRequest& request, const ChangeKind& kind, int states, double most,
                          const LengthFit& fit) {
  const std::string which = kind.from >= 0 ? "from " + state_key(request, static_cast<std::size_t>(kind.from)) +
                                                 " to " + state_key(request, static_cast<std::size_t>(kind.to))
                                           : "";
  HeaderText text;
  text.title = "Expected changes" + (which.empty() ? "" : " " + which) + " on each branch, " + trait_words(request);
  text.subtitle = "Branches: expected number of changes given the data (" +
                  (which.empty() ? std::string("all kinds added up") : which) +
                  "), on the colour bar's scale; tips: observed state." + lengths_said(fit);
  text.note = JOINED_NOTE;
  text.states = states;
  text.bar = bar_to(most);
  text.bar.stops.assign(std::begin(SCALE), std::end(SCALE));
  text.bar.caption = "expected changes" + (which.empty() ? std::string(", all kinds") : " " + which);
  return text;
}

bool kind_fits(const ChangeKind& kind, int states, std::string& error) {
  if (kind.from < 0 || (kind.from < states && kind.to < states && kind.from != kind.to)) return true;
  error = "--kind " + std::to_string(kind.from) + "," + std::to_string(kind.to) + ": the changes file has " +
          std::to_string(states) + " states (0 to " + std::to_string(states - 1) + "), and a change is from one "
          "state to another";
  return false;
}

}  // namespace

bool DrawMapFigure(const DataFile& data, const SimmapTree& map, const MapChoice& choice,
                   const FigureRequest& request, std::string& svg, std::string& error, FigureOutcome* outcome) {
  std::vector<int> data_of;
  PlacedMap placed;
  if (!trait_in_data(data, request, error) || !match_map(data, map, data_of, error) ||
      !place_map(data, map, data_of, request, placed, error) || !tips_in_their_states(data, placed, request, error) ||
      !enough_colours(request, placed.states, "map", error))
    return false;
  const LengthFit fit = fit_lengths(data, placed.lengths, MAP_AGREEMENT);
  if (fit.differs >= 0) {
    error = length_refusal(data, placed.lengths, fit.differs, "map");
    return false;
  }
  const DataFile scaled = fit.same ? DataFile() : with_lengths(data, placed.lengths);
  const DataFile& tree = fit.same ? data : scaled;
  const Drawn d = drawn_tree(tree);
  HeaderText text;
  text.title = "Stochastic character map " + std::to_string(choice.which) + " of " + std::to_string(choice.count) +
               ", " + trait_words(request);
  text.subtitle = "Branches: the state along each branch in the map; tips: observed state." + lengths_said(fit);
  text.note = JOINED_NOTE;
  text.states = placed.states;
  text.open = tips_without_value(data, d, request);
  return write_figure(tree, d, text, request,
                      [&](const Scene& scene) { return map_svg(tree, d, scene, request, placed); }, svg, error,
                      outcome);
}

bool DrawChangesFigure(const DataFile& data, const ChangesFile& changes, const ChangeKind& kind,
                       const FigureRequest& request, std::string& svg, std::string& error, FigureOutcome* outcome) {
  if (!trait_in_data(data, request, error) || !match_changes(data, changes, error) ||
      !kind_fits(kind, changes.states, error) || !enough_colours(request, changes.states, "changes file", error))
    return false;
  std::vector<double> value, lengths;
  changes_by_node(data, changes, kind, value, lengths);
  const LengthFit fit = fit_lengths(data, lengths, CHANGES_AGREEMENT);
  if (fit.differs >= 0) {
    error = length_refusal(data, lengths, fit.differs, "changes file");
    return false;
  }
  const DataFile scaled = fit.same ? DataFile() : with_lengths(data, lengths);
  const DataFile& tree = fit.same ? data : scaled;
  const Drawn d = drawn_tree(tree);
  HeaderText text =
      changes_header(request, kind, changes.states, *std::max_element(value.begin(), value.end()), fit);
  text.open = tips_without_value(data, d, request);
  const double top = text.bar.top;
  return write_figure(tree, d, text, request,
                      [&](const Scene& scene) { return changes_svg(tree, d, scene, value, top); }, svg, error,
                      outcome);
}

}  // namespace companion
