// The figure's header: its title, subtitle and note fitted to the width,
// and the legend of the states' colours.
#include "companions/plot/legend.h"

#include <algorithm>
#include <cmath>

namespace companion::drawing {

namespace {


// The largest font up to `font` at which text fits in `room` px.
double fitted(const std::string& text, double font, double em_per_character, double room) {
  const double needed = font * em_per_character * characters(text);
  return needed <= room || needed <= 0 ? font : std::max(6.0, font * room / needed);
}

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

}  // namespace


std::string state_key(const FigureRequest& request, std::size_t s) {
  if (s < request.state_labels.size() && !request.state_labels[s].empty()) return request.state_labels[s];
  return "state " + std::to_string(s);
}

namespace {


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

}  // namespace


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

namespace {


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

}  // namespace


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

}  // namespace companion::drawing
