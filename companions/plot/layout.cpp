#include "companions/plot/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "companions/common/names.h"
#include "companions/plot/crowding.h"

namespace companion::drawing {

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

// The legend's entries: the states, then the kinds of tips without one
// value that the figure has; its width.
double legend_keys(Header& h, const HeaderText& text, const FigureRequest& request) {
  for (std::size_t s = 0; s < static_cast<std::size_t>(text.states); s++) {
    h.keys.push_back(state_key(request, s));
    h.fills.push_back(request.colours[s]);
  }
  h.ringed.assign(h.keys.size(), false);
  const auto ringed_key = [&](const std::string& key) {
    h.keys.push_back(key);
    h.fills.push_back("#FFFFFF");
    h.ringed.push_back(true);
  };
  const OpenTips& open = text.open;
  if (open.hollow) ringed_key("tip: no value");
  if (open.sets) ringed_key("tip: set of states (its states)");
  if (open.predicted) ringed_key(open.hollow || open.sets ? "tip: predicted (pie)" : "tip: no value or a set, predicted (pie)");
  double legend = text.states == 2 ? legend_in_a_row(h) : legend_in_columns(h, request);
  if (request.width > 0 && legend > request.width - 2 * MARGIN && h.rows == 1 && h.keys.size() > 1) {
    h.key_x.clear();
    h.key_row.clear();
    legend = legend_in_columns(h, request);
  }
  if (!h.bar.stops.empty()) legend = std::max(legend, BAR_WIDTH + 12 + 7 * static_cast<double>(characters(h.bar.caption)));
  return legend;
}

// Baselines one under the other; without a title or subtitle the legend
// moves up, and the colour bar, when there is one, comes under the legend.
void header_places(Header& h) {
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
  if (!h.bar.stops.empty()) {
    h.bar_y = last + 12;
    last = h.bar_y + BAR_HEIGHT + 14;
  }
  if (!h.note_lines.empty()) {
    h.note_y = last + 22;
    last = h.note_y + SMALL_LINE * static_cast<double>(h.note_lines.size() - 1);
    h.top = last + 18;
  } else {
    h.top = last + 22;
  }
}

Header header_of(const Drawn& d, const HeaderText& text, const FigureRequest& request) {
  Header h;
  h.title = request.title.empty() ? text.title : request.title;
  if (request.show_subtitle) h.subtitle = text.subtitle;
  if (d.any_joined && request.show_note) h.note = text.note;
  // The full list of restrictions goes with the note, wrapped within the
  // legend's width, when the subtitle says them in words.
  if (!text.restrictions.empty() && request.show_subtitle) h.note += (h.note.empty() ? "" : " ") + text.restrictions;
  h.bar = text.bar;
  const double legend = legend_keys(h, text, request);
  const double room = request.width > 0 ? request.width - 2 * MARGIN : 0;
  if (request.show_title) h.title_lines = fit_lines(h.title, h.title_font, TITLE_SMALLEST, TITLE_EM, room);
  const double note_room = room > 0 || text.restrictions.empty() ? room : LEGEND_WIDEST;
  if (!h.subtitle.empty()) h.subtitle_lines = fit_lines(h.subtitle, h.subtitle_font, SMALL_SMALLEST, SMALL_EM, note_room);
  if (!h.note.empty()) h.note_lines = fit_lines(h.note, h.note_font, SMALL_SMALLEST, SMALL_EM, note_room);
  header_places(h);
  double note_width = 0;
  for (const std::string& line : h.note_lines) note_width = std::max(note_width, h.note_font * SMALL_EM * characters(line));
  const double subtitle_width = SMALL_EM * h.subtitle_font * characters(h.subtitle);
  h.width = std::max({request.show_title ? TITLE_EM * TITLE_FONT * characters(h.title) : 0.0,
                      text.restrictions.empty() ? SMALL_EM * SMALL_FONT * characters(h.subtitle) : subtitle_width,
                      !text.restrictions.empty() ? note_width : SMALL_EM * SMALL_FONT * characters(h.note), legend}) + 2 * MARGIN;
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

// The colour bar of a quantity: the colours from 0 (left) to the top, a
// tick and its number under every value of `ticks`, the caption beside.
std::string colour_bar_svg(const ColourBar& bar, double y) {
  std::string out = "<defs><linearGradient id=\"colour-bar\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"0\">";
  for (std::size_t i = 0; i < bar.stops.size(); i++)
    out += "<stop offset=\"" + num(bar.stops.size() > 1 ? static_cast<double>(i) / (bar.stops.size() - 1) : 0) +
           "\" stop-color=\"" + bar.stops[i] + "\"/>";
  out += "</linearGradient></defs>\n<g class=\"colour-bar\" data-top=\"" + label_number(bar.top) + "\">";
  out += "<rect x=\"" + num(MARGIN) + "\" y=\"" + num(y) + "\" width=\"" + num(BAR_WIDTH) + "\" height=\"" +
         num(BAR_HEIGHT) + "\" fill=\"url(#colour-bar)\" stroke=\"#333333\" stroke-width=\"0.5\"/>";
  for (double tick : bar.ticks) {
    const double x = MARGIN + BAR_WIDTH * tick / bar.top;
    out += "<path class=\"tick\" d=\"M" + num(x) + "," + num(y + BAR_HEIGHT) + " V" + num(y + BAR_HEIGHT + 3) +
           "\" stroke=\"#333333\" stroke-width=\"0.75\"/><text class=\"tick-label\" x=\"" + num(x) + "\" y=\"" +
           num(y + BAR_HEIGHT + 14) + "\" font-size=\"10\" text-anchor=\"middle\">" + xml_text(label_number(tick)) +
           "</text>";
  }
  out += "<text class=\"caption\" x=\"" + num(MARGIN + BAR_WIDTH + 12) + "\" y=\"" + num(y + 10) + "\">" +
         xml_text(bar.caption) + "</text></g>\n";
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
  if (!h.bar.stops.empty()) out += colour_bar_svg(h.bar, h.bar_y);
  out += header_lines(h.note_lines, "legend-note", h.note_y, SMALL_LINE, h.note_font, " fill=\"#444444\"");
  out += "</g>\n";
  return out;
}

// Pies as large as wanted where nodes are not crowded (PIE_GAP of the
// wanted radius, but not below `smallest`), each crowded one as large as
// its neighbours leave it. A radius given is taken as it is, and the user told
// when pies then overlap.
void size_pies(const Drawn& d, Scene& scene, const FigureRequest& request, double wanted, double smallest,
               std::vector<std::string>& notes) {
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
  scene.pie = std::max(wanted * PIE_GAP, std::min(wanted, smallest));
  double closest = 0;
  scene.pies = pie_radii(d, scene, scene.pie, closest);
  scene.marked_pie = std::max(closest, std::min(wanted, smallest));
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

double Polar::angle(const Drawn& d, int k) const { return CIRCLE_START + (d.slot[k] + 0.5) * 360.0 / tips; }
double Polar::distance(const Drawn& d, int k) const { return depth_share(d, k) * radius; }

std::string joint_path(const Drawn& d, const Scene& scene, int k) {
  const std::vector<int>& kids = d.children[k];
  if (scene.layout == Layout::rectangular)
    return "M" + num(scene.at[k].x) + "," + num(scene.at[kids.front()].y) + " V" + num(scene.at[kids.back()].y);
  const Polar& polar = scene.polar;
  const double r = polar.distance(d, k);
  const double from = polar.angle(d, kids.front()), to = polar.angle(d, kids.back());
  if (!(r > 0.01 && to > from)) return "";
  const Point a = on_circle(polar.centre, r, from), b = on_circle(polar.centre, r, to);
  return "M" + num(a.x) + "," + num(a.y) + " A" + num(r) + "," + num(r) + " 0 " + (to - from > 180 ? "1" : "0") +
         " 1 " + num(b.x) + "," + num(b.y);
}

// The ends of the pieces are the nodes' own points where a piece begins or
// ends at a node, so that the pieces of a branch meet the joints exactly.
std::string branch_piece(const Drawn& d, const Scene& scene, int k, int c, double from, double to) {
  if (scene.layout == Layout::rectangular) {
    const double x0 = scene.at[k].x, x1 = scene.at[c].x;
    return "M" + num(from == 0 ? x0 : x0 + from * (x1 - x0)) + "," + num(scene.at[c].y) + " H" +
           num(to == 1 ? x1 : x0 + to * (x1 - x0));
  }
  const Polar& polar = scene.polar;
  const double r0 = polar.distance(d, k), r1 = polar.distance(d, c), angle = polar.angle(d, c);
  const Point a = on_circle(polar.centre, r0 + from * (r1 - r0), angle);
  const Point b = to == 1 ? scene.at[c] : on_circle(polar.centre, r0 + to * (r1 - r0), angle);
  return "M" + num(a.x) + "," + num(a.y) + " L" + num(b.x) + "," + num(b.y);
}

// One path per drawn internal node: its joint and every branch below it.
std::vector<std::string> joints_and_branches(const Drawn& d, const Scene& scene) {
  std::vector<std::string> paths;
  for (int k : d.order) {
    if (d.children[k].empty()) continue;
    std::string path = joint_path(d, scene, k);
    for (int c : d.children[k]) path += (path.empty() ? "" : " ") + branch_piece(d, scene, k, c, 0, 1);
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
  size_pies(d, scene, request, wanted_pie, PIE_SMALLEST, notes);
  scene.labels.assign(data.nodes.size(), Label());
  for (int k : d.tips) scene.labels[k].at = {scene.at[k].x + scene.mark + 4, scene.at[k].y};
  // A node's name to the right of its pie, where its own branch would go on.
  scene.node_labels.assign(data.nodes.size(), Label());
  for (int k : d.order) scene.node_labels[k].at = {scene.at[k].x + scene.pies[k] + 2, scene.at[k].y};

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
  scene.polar = {{scene.width / 2, header.top + size.side / 2}, size.radius, tips};
  const Polar& polar = scene.polar;

  scene.at.assign(data.nodes.size(), Point{0, 0});
  for (int k : d.order) scene.at[k] = on_circle(polar.centre, polar.distance(d, k), polar.angle(d, k));
  size_pies(d, scene, request, wanted_pie, smallest, notes);
  // Tip marks smaller than the pies, so that the eye tells them apart.
  scene.mark = std::min({spacing * 0.3, scene.marked_pie * 0.6, CIRCLE_MARK_MAX});
  scene.labels.assign(data.nodes.size(), Label());
  // A node's name outside its pie along its radius, between its
  // descendants' branches, turned as the tip names are.
  scene.node_labels.assign(data.nodes.size(), Label());
  for (int k : d.order) {
    const double a = std::fmod(polar.angle(d, k) + 360, 360.0);
    Label& label = scene.node_labels[k];
    label.at = on_circle(polar.centre, polar.distance(d, k) + scene.pies[k] + 2, a);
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
  scene.branches = joints_and_branches(d, scene);
  scene.unit_px = size.radius / d.span;
  scene.bar = {MARGIN, header.top + size.side + 26};
  return scene;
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
Scene laid_out(const DataFile& data, const Drawn& d, const FigureRequest& request, const Header& header,
               std::vector<std::string>& notes) {
  const bool round = request.layout == Layout::circular ||
                     (request.layout == Layout::automatic && static_cast<int>(d.tips.size()) > CIRCULAR_ABOVE);
  return round ? circular(data, d, request, header, notes) : rectangular(data, d, request, header, notes);
}

std::string ring_svg(Point c, const Scene& scene) {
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
  if (request.node_names) out += node_names_svg(data, d, scene, request);
  return out + scale_bar_svg(d, scene, request) + "</svg>\n";
}

void fill_outcome(const Scene& scene, const FigureRequest& request, std::vector<std::string> notes,
                  FigureOutcome* outcome) {
  if (!outcome) return;
  outcome->layout = scene.layout;
  outcome->name_pt = pt_of_px(scene.font);
  outcome->width = std::ceil(scene.width * request.scale - 1e-9);
  outcome->height = std::ceil(scene.height * request.scale - 1e-9);
  outcome->notes = std::move(notes);
}

}  // namespace companion::drawing
