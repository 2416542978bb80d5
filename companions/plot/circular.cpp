// The circular layout: tips around a circle, names outside it.
#include "companions/plot/circular.h"

#include <algorithm>
#include <cmath>

namespace companion::drawing {

namespace {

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

}  // namespace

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

}  // namespace companion::drawing
