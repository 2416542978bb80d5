/*
 * Turns the data file into the tree as drawn, with internal nodes on zero-length branches folded
 * into their ancestor, and supplies the pieces both layouts and every figure writer share.
 * drawn_tree fixes the order, slots and depths. laid_out hands these to the rectangular or
 * circular layout, which fills a Scene. The writers turn that Scene into SVG in document order:
 * document_start, then branch paths from joints_and_branches, leaders_svg, tips_svg and
 * document_end. fill_outcome reports what was chosen. xml_text and num make every name and
 * coordinate written well-formed and short.
 */
#include "companions/plot/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "companions/common/names.h"
#include "companions/plot/circular.h"
#include "companions/plot/crowding.h"
#include "companions/plot/legend.h"
#include "companions/plot/rectangular.h"

namespace companion::drawing {

// Text fit for XML: markup characters escaped, control characters and bytes
// that are not UTF-8 replaced, so that any name gives a well-formed file.
std::string xml_text(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // An ASCII byte: the five markup characters become entities, and control bytes (below 32, and
    // 127) become '?'.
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
    // The lead byte gives the sequence's length: F0–F4 four bytes, E0–EF three, C2–DF two.
    // Continuation bytes (80–BF), C0 and C1 give 0 and are replaced.
    std::size_t length = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // Bytes F5–FF pass the three-byte test on the line above, so they are set back to 0 here.
    if (c >= 0xF5) length = 0;
    // A sequence is kept only when it fits in the text and each byte after the lead is a
    // continuation byte (10xxxxxx).
    bool sound = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; sound && k < length; k++)
      sound = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (sound) {
      out.append(text, i, length);
      i += length;
    } else {
      // Only the lead byte is replaced; the bytes after it are examined afresh, so each stray
      // continuation byte becomes its own '?'.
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
  // Trailing zeros go only when there is a decimal point: "1.500" becomes "1.5", and "2.000"
  // becomes "2".
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  // A small negative value such as -0.0004 prints as "-0.000", which trims to "-0" and is written
  // as "0".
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
  // Example: span 0.9 gives target 0.3 and unit 0.1. Then 5 × 0.1 is too long and 2 × 0.1 = 0.2 is
  // taken. Span 30 gives target 10, unit 10 and bar 10.
  const double target = span / 3;
  double unit = std::pow(10.0, std::floor(std::log10(target)));
  for (double m : {5.0, 2.0, 1.0})
    if (m * unit <= target) return m * unit;
  return unit;
}

Point on_circle(Point c, double r, double degrees) {
  const double a = degrees * PI / 180;
  return {c.x + r * std::cos(a), c.y + r * std::sin(a)};
}

// Characters, not bytes, of UTF-8 text.
std::size_t characters(const std::string& text) {
  std::size_t n = 0;
  // Counts every byte that is not a continuation byte (10xxxxxx), so each UTF-8 sequence counts
  // once.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// A generous estimate of the width of text in the sans-serif font, so that
// names are never cut at the figure's edge.
double text_width(const std::string& text, double font) { return font * EM_PER_CHARACTER * characters(text); }

// At 96 px and 72 pt to the inch: 7 pt is 9.33 px, and 14 px is 10.5 pt.
double px_of_pt(double pt) { return pt * 96 / 72; }
double pt_of_px(double px) { return px * 72 / 96; }

Drawn drawn_tree(const DataFile& data) {
  const std::size_t n = data.nodes.size();
  Drawn d;
  d.children.resize(n);
  d.joined.resize(n);
  d.depth.assign(n, 0);
  d.slot.assign(n, 0);
  // For each node, the drawn node it is drawn as: itself, or the ancestor it is joined to.
  std::vector<int> stands_for(n, -1);
  // Preorder sets a parent's depth and stands_for before any of its children read them.
  for (int k : DataPreorder(data)) {
    const DataNode& node = data.nodes[k];
    if (node.parent >= 0) d.depth[k] = d.depth[node.parent] + node.length;
    const bool internal = node.child1 >= 0;
    // An internal node on a zero-length branch is not drawn. It is recorded under its parent's
    // drawn node, and its own children attach there. The root and tips are always drawn.
    if (node.parent >= 0 && internal && node.length == 0) {
      stands_for[k] = stands_for[node.parent];
      d.joined[stands_for[k]].push_back(k);
      d.any_joined = true;
      continue;
    }
    stands_for[k] = k;
    d.order.push_back(k);
    // Children attach to the parent's drawn node, so a joined node's children become the
    // ancestor's, in preorder.
    if (node.parent >= 0) d.children[stands_for[node.parent]].push_back(k);
    if (!internal) {
      // Tips take slots 0, 1, 2, … in the order preorder reaches them.
      d.slot[k] = static_cast<double>(d.tips.size());
      d.tips.push_back(k);
    }
  }
  // Walking the order backwards reaches every child before its parent. A parent's slot is the
  // midpoint of its first and last child's slots: children at 0 and 3 put it at 1.5.
  for (auto it = d.order.rbegin(); it != d.order.rend(); ++it)
    if (!d.children[*it].empty()) d.slot[*it] = (d.slot[d.children[*it].front()] + d.slot[d.children[*it].back()]) / 2;
  // The root's depth is 0, so low is at most 0. Negative branch lengths can take it lower.
  d.low = std::min(0.0, *std::min_element(d.depth.begin(), d.depth.end()));
  d.high = *std::max_element(d.depth.begin(), d.depth.end());
  // All depths equal gives span 1, so depth_share never divides by zero. scale_bar_svg tests high
  // − low itself.
  d.span = d.high - d.low > 0 ? d.high - d.low : 1;
  return d;
}

// 0 at the shallowest node and 1 at the deepest.
double depth_share(const Drawn& d, int k) { return (d.depth[k] - d.low) / d.span; }

// Pies as large as wanted where nodes are not crowded (PIE_GAP of the
// wanted radius, but not below `smallest`), each crowded one as large as
// its neighbours leave it. A radius given is taken as it is, and the user told
// when pies then overlap.
void size_pies(const Drawn& d, Scene& scene, const FigureRequest& request, double wanted, double smallest,
               std::vector<std::string>& notes) {
  // A radius given sets every pie, and the tip-mark radius, to that value.
  if (request.pie > 0) {
    scene.pie = scene.marked_pie = request.pie;
    scene.pies.assign(scene.at.size(), request.pie);
    const int pairs = overlapping_pairs(d, scene, request.pie);
    if (pairs > 0)
      notes.push_back("--pie " + label_number(request.pie) + ": " + std::to_string(pairs) +
                      (pairs == 1 ? " pair of pies overlaps" : " pairs of pies overlap") +
                      "; without --pie each pie takes the room its neighbours leave");
    return;
  }
  // The floor is min(wanted, smallest). With wanted 10 and smallest 4, the pie is max(8.5, 4) =
  // 8.5. With wanted 3, it is max(2.55, 3) = 3.
  scene.pie = std::max(wanted * PIE_GAP, std::min(wanted, smallest));
  double closest = 0;
  scene.pies = pie_radii(d, scene, scene.pie, closest);
  // The tip marks' radius follows the closest pies, but not below the same floor as the pies.
  scene.marked_pie = std::max(closest, std::min(wanted, smallest));
}

// A node's name as printed: a renamed tip's name in the tree file, and
// underscores as blanks, as R's ape prints the names that write.tree gives
// underscores for blanks.
std::string shown_name(const FigureRequest& request, const std::string& name) {
  auto found = request.shown_names.find(name);
  std::string shown = found == request.shown_names.end() ? name : found->second;
  // Underscores are replaced after renaming, so a renamed tip's name loses them too.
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

// The +0.5 centres each tip in its share of the circle. With 4 tips, slot 0 lies at −90 + 45 = −45
// degrees.
double Polar::angle(const Drawn& d, int k) const { return CIRCLE_START + (d.slot[k] + 0.5) * 360.0 / tips; }
double Polar::distance(const Drawn& d, int k) const { return depth_share(d, k) * radius; }

std::string joint_path(const Drawn& d, const Scene& scene, int k) {
  const std::vector<int>& kids = d.children[k];
  if (scene.layout == Layout::rectangular)
    return "M" + num(scene.at[k].x) + "," + num(scene.at[kids.front()].y) + " V" + num(scene.at[kids.back()].y);
  const Polar& polar = scene.polar;
  const double r = polar.distance(d, k);
  const double from = polar.angle(d, kids.front()), to = polar.angle(d, kids.back());
  // No arc at the centre, or when the children do not span an increasing angle.
  if (!(r > 0.01 && to > from)) return "";
  const Point a = on_circle(polar.centre, r, from), b = on_circle(polar.centre, r, to);
  // The large-arc flag is set past 180 degrees. Sweep 1 draws towards increasing angles, clockwise
  // in SVG's y-down coordinates.
  return "M" + num(a.x) + "," + num(a.y) + " A" + num(r) + "," + num(r) + " 0 " + (to - from > 180 ? "1" : "0") +
         " 1 " + num(b.x) + "," + num(b.y);
}

// The ends of the pieces are the nodes' own points where a piece begins or
// ends at a node, so that the pieces of a branch meet the joints exactly.
std::string branch_piece(const Drawn& d, const Scene& scene, int k, int c, double from, double to) {
  if (scene.layout == Layout::rectangular) {
    const double x0 = scene.at[k].x, x1 = scene.at[c].x;
    // The branch runs at the child's height from the parent's x, so it starts on the parent's
    // joint line.
    return "M" + num(from == 0 ? x0 : x0 + from * (x1 - x0)) + "," + num(scene.at[c].y) + " H" +
           num(to == 1 ? x1 : x0 + to * (x1 - x0));
  }
  const Polar& polar = scene.polar;
  const double r0 = polar.distance(d, k), r1 = polar.distance(d, c), angle = polar.angle(d, c);
  const Point a = on_circle(polar.centre, r0 + from * (r1 - r0), angle);
  // The child's own point is used at the end, rather than a recomputed one, so the branch meets
  // the child's mark with no rounding gap.
  const Point b = to == 1 ? scene.at[c] : on_circle(polar.centre, r0 + to * (r1 - r0), angle);
  return "M" + num(a.x) + "," + num(a.y) + " L" + num(b.x) + "," + num(b.y);
}

// One path per drawn internal node: its joint and every branch below it.
std::vector<std::string> joints_and_branches(const Drawn& d, const Scene& scene) {
  std::vector<std::string> paths;
  for (int k : d.order) {
    if (d.children[k].empty()) continue;
    std::string path = joint_path(d, scene, k);
    // A space is added only between pieces, so a node with no arc gets no leading blank.
    for (int c : d.children[k]) path += (path.empty() ? "" : " ") + branch_piece(d, scene, k, c, 0, 1);
    paths.push_back(path);
  }
  return paths;
}

// Internal nodes' names beside their pies, upright, smaller than the tips'
// names but not below the smallest legible.
std::string node_names_svg(const DataFile& data, const Drawn& d, const Scene& scene, const FigureRequest& request) {
  // 0.85 of the tip font, at most 11 px and at least 7 pt (9.33 px). With tip names dropped (font
  // 0), this is the 9.33 px floor.
  const double font = std::max(px_of_pt(MIN_NAME_PT), std::min(scene.font * 0.85, 11.0));
  std::string out = "<g class=\"node-names\" font-size=\"" + num(font) + "\" fill=\"#444444\">\n";
  for (int k : d.order) {
    if (d.children[k].empty()) continue;
    const Label& label = scene.node_labels[k];
    // data-node carries the data-file name; the text shows the printed name.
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
  // The label starts 8 px right of the bar's end and reads, for example, "0.2 (branch length)"
  // without units.
  out += "<text x=\"" + num(x + bar_px + 8) + "\" y=\"" + num(y + 4) + "\" stroke=\"none\">" +
         xml_text(label_number(bar) + " " + (request.units.empty() ? "(branch length)" : request.units)) + "</text>";
  return out + "</g>\n";
}
Scene laid_out(const DataFile& data, const Drawn& d, const FigureRequest& request, const Header& header,
               std::vector<std::string>& notes) {
  // Left to choose, 101 tips are drawn circular and 100 rectangular.
  const bool round = request.layout == Layout::circular ||
                     (request.layout == Layout::automatic && static_cast<int>(d.tips.size()) > CIRCULAR_ABOVE);
  return round ? circular(data, d, request, header, notes) : rectangular(data, d, request, header, notes);
}

std::string ring_svg(Point c, const Scene& scene) {
  // The ring lies one stroke width outside the mark: with stroke 1, its radius is mark + 1.
  const double ring = scene.mark + std::max(1.0, scene.stroke * 0.75);
  return "<circle class=\"ring\" cx=\"" + num(c.x) + "\" cy=\"" + num(c.y) + "\" r=\"" + num(ring) +
         "\" fill=\"none\" stroke=\"" + RING_COLOUR + "\" stroke-width=\"" + num(std::max(1.0, scene.stroke * 0.75)) +
         "\" stroke-dasharray=\"" + num(std::max(1.0, ring * 0.5)) + "," + num(std::max(0.75, ring * 0.35)) + "\"/>";
}

std::string tip_name_svg(const Label& label, const std::string& name) {
  std::string out = "<text x=\"" + num(label.at.x) + "\" y=\"" + num(label.at.y) + "\" dy=\"0.35em\" stroke=\"none\"";
  if (label.angle != 0)
    out += " transform=\"rotate(" + num(label.angle) + " " + num(label.at.x) + " " + num(label.at.y) + ")\"";
  if (label.from_end) out += " text-anchor=\"end\"";
  return out + ">" + xml_text(name) + "</text>";
}

std::string tips_svg(const DataFile& data, const Drawn& d, const Scene& scene, const FigureRequest& request,
                     const OpenTipDrawing& open_tip) {
  std::string out = "<g class=\"tips\" stroke=\"#333333\" stroke-width=\"" + num(scene.stroke * 0.5) + "\"";
  // The font is set on the group only when names are shown.
  if (scene.font > 0) out += " font-size=\"" + num(scene.font) + "\"" + (request.italic ? " font-style=\"italic\"" : "");
  out += ">\n";
  for (int k : d.tips) {
    const DataNode& node = data.nodes[k];
    // A negative state means the tip has no single value and is drawn by open_tip. Otherwise
    // colours must have an entry at that state's index.
    const int state = node.values[static_cast<std::size_t>(request.trait)];
    const Point c = scene.at[k];
    if (state >= 0) {
      out += "<circle class=\"tip state" + std::to_string(state) + "\" data-node=\"" + xml_text(node.name) +
             "\" cx=\"" + num(c.x) + "\" cy=\"" + num(c.y) + "\" r=\"" + num(scene.mark) + "\" fill=\"" +
             request.colours[static_cast<std::size_t>(state)] + "\"/>";
    } else {
      out += open_tip(node, static_cast<std::size_t>(k), c);
    }
    if (scene.font > 0) out += tip_name_svg(scene.labels[k], shown_name(request, node.name));
    out += "\n";
  }
  return out + "</g>\n";
}

std::string document_start(const Scene& scene, const Header& header, const FigureRequest& request) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // Scaled, the figure keeps its drawing (the view box) at a larger size.
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + num(scene.width * request.scale) +
         "\" height=\"" + num(scene.height * request.scale) + "\" viewBox=\"0 0 " + num(scene.width) + " " +
         num(scene.height) +
         "\" font-family=\"DejaVu Sans, Helvetica, Arial, sans-serif\" data-layout=\"" +
         (scene.layout == Layout::circular ? "circular" : "rectangular") + "\">\n";
  out += "<title>" + xml_text(header.title) + "</title>\n";
  out += "<rect width=\"" + num(scene.width) + "\" height=\"" + num(scene.height) + "\" fill=\"white\"/>\n";
  return out + header_svg(header);
}

std::string leaders_svg(const Scene& scene) {
  if (scene.leaders.empty()) return "";
  std::string out = "<g class=\"leaders\" fill=\"none\" stroke=\"#AAAAAA\" stroke-width=\"" + num(scene.stroke * 0.5) +
                    "\" stroke-dasharray=\"1,2\">\n";
  for (const std::string& path : scene.leaders) out += "<path d=\"" + path + "\"/>\n";
  return out + "</g>\n";
}

std::string document_end(const DataFile& data, const Drawn& d, const Scene& scene, const FigureRequest& request) {
  std::string out;
  // Node names come after the tips and branches, so they are painted over them.
  if (request.node_names) out += node_names_svg(data, d, scene, request);
  return out + scale_bar_svg(d, scene, request) + "</svg>\n";
}

void fill_outcome(const Scene& scene, const FigureRequest& request, std::vector<std::string> notes,
                  FigureOutcome* outcome) {
  if (!outcome) return;
  outcome->layout = scene.layout;
  // Names that were dropped (font 0) report 0 pt.
  outcome->name_pt = pt_of_px(scene.font);
  // The 1e-9 keeps rounding error from adding a pixel: 1000.0000000002 gives 1000, not 1001.
  outcome->width = std::ceil(scene.width * request.scale - 1e-9);
  outcome->height = std::ceil(scene.height * request.scale - 1e-9);
  outcome->notes = std::move(notes);
}

}  // namespace companion::drawing
