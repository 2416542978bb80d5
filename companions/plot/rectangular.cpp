// The rectangular layout: tips one row apart, names to the right.
#include "companions/plot/rectangular.h"

#include <algorithm>
#include <cmath>

namespace companion::drawing {

// Tips one row apart, x by distance from the root, names to the right.
Scene rectangular(const DataFile& data, const Drawn& d, const FigureRequest& request, const Header& header,
                  std::vector<std::string>& notes) {
  Scene scene;
  scene.layout = Layout::rectangular;
  const int tips = static_cast<int>(d.tips.size());
  const double bottom = 56;
  double step;
  // A given height fixes the row step: what is left after the header above and the 56 px kept
  // below for the scale bar, shared evenly among the tips.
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
    // Without a height, 1400 px are shared among the tips, kept between ROW_FOR_NAMES and 24 px
    // per row, and capped so the column stays within RECTANGLE_TALLEST. For example, 100 tips give
    // 14 px rows when 14 lies in that range.
    step = std::clamp(1400.0 / tips, ROW_FOR_NAMES, 24.0);
    if (step * tips > RECTANGLE_TALLEST) step = RECTANGLE_TALLEST / tips;
  }
  // Names are 70% of the row, so 14 px rows give 9.8 px text unless NAME_LARGEST is smaller. Below
  // the smallest legible size the names are dropped, with a note.
  scene.font = std::min(step * 0.7, NAME_LARGEST);
  if (scene.font < px_of_pt(MIN_NAME_PT)) {
    const double needed = std::ceil(header.top + bottom + tips * ROW_FOR_NAMES);
    note_dropped(notes, tips, scene.font,
                 "--height " + label_number(needed) + " keeps them, or --layout circular");
    scene.font = 0;
  }
  const double wanted_pie = request.pie > 0 ? request.pie : std::clamp(step * 0.42, PIE_SMALLEST, 10.0);
  // The tip mark is 60% of the pie, so at most 6 px, and never more than 45% of a row.
  scene.mark = std::min(std::min(wanted_pie, 10.0) * 0.6, step * 0.45);
  scene.stroke = std::clamp(step * 0.08, 0.4, 1.5);
  const double left = MARGIN + wanted_pie;
  // This is the room a tip needs to the right of its point: its mark, a 4 px gap and its name, or
  // the mark alone when names are off.
  auto extra = [&](int k) {
    return scene.font > 0 ? scene.mark + 4 + text_width(shown_name(request, data.nodes[k].name), scene.font)
                          : scene.mark;
  };
  double tree_width = 720;
  if (request.width > 0) {
    const double room = request.width - MARGIN - left;
    auto fit = [&]() {
      // The tree width w must let each tip's point and its extra fit: share·w + extra ≤ room, so w
      // ≤ (room − extra)/share. With room 500, a tip at share 1 with 80 px of name allows 420, and
      // one at share 0.5 with 300 px allows 400, so 400 is used.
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
  // Without a given width, right grows to the farthest tip name, so the image is made wide enough
  // for it.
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
  // This is pixels per unit of branch length, for the scale bar. The bar is drawn 26 px below the
  // last row, inside the 56 px kept at the bottom.
  scene.unit_px = tree_width / d.span;
  scene.bar = {left, header.top + step * tips + 26};
  return scene;
}

}  // namespace companion::drawing
