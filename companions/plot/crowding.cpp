#include "companions/plot/crowding.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <unordered_map>

namespace companion::drawing {

namespace {

// The centres of the pies sorted into square cells `side` wide, so that the
// neighbours of a node within `side` are found in the nine cells round it.
struct Grid {
  double side;
  std::unordered_map<long long, std::vector<int>> cells;

  long long key(long long i, long long j) const { return i * 1000003LL + j; }
  long long cell(double v) const { return static_cast<long long>(std::floor(v / side)); }
  void add(int k, Point p) { cells[key(cell(p.x), cell(p.y))].push_back(k); }
  void near(Point p, const std::function<void(int)>& visit) const {
    const long long i = cell(p.x), j = cell(p.y);
    for (long long di = -1; di <= 1; di++)
      for (long long dj = -1; dj <= 1; dj++) {
        auto found = cells.find(key(i + di, j + dj));
        if (found == cells.end()) continue;
        for (int other : found->second) visit(other);
      }
  }
};

Grid grid_of(const Drawn& d, const Scene& scene, double side) {
  Grid grid{side, {}};
  for (int k : d.order)
    if (!d.children[k].empty()) grid.add(k, scene.at[k]);
  return grid;
}

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

}  // namespace

std::vector<double> pie_radii(const Drawn& d, const Scene& scene, double uncrowded, double& closest) {
  std::vector<double> radius(scene.at.size(), 0.0);
  // Pies are PIE_GAP of the distance to the nearest one apart, as one radius
  // for all kept them: a pie farther than this from every other is uncrowded.
  const double reach = 2 * uncrowded / PIE_GAP;
  const Grid grid = grid_of(d, scene, reach);
  for (int k : d.order) {
    if (d.children[k].empty()) continue;
    double nearest = reach;
    grid.near(scene.at[k], [&](int j) {
      if (j != k) nearest = std::min(nearest, distance(scene.at[k], scene.at[j]));
    });
    radius[k] = std::min(uncrowded, nearest / 2 * PIE_GAP);
  }
  closest = uncrowded;
  for (int k : d.order)
    if (!d.children[k].empty()) closest = std::min(closest, radius[k]);
  // Then, from the root down, as much more (up to the common radius) as the
  // neighbours leave: of two close nodes the one nearer the root, which a
  // reader is more likely to look at, is the larger. A thin gap, the width
  // of the outlines, stays between the pies.
  const double outline = scene.stroke * 0.5;
  for (int k : d.order) {
    if (d.children[k].empty() || radius[k] >= uncrowded) continue;
    double room = uncrowded;
    grid.near(scene.at[k], [&](int j) {
      if (j != k) room = std::min(room, distance(scene.at[k], scene.at[j]) - radius[j] - outline);
    });
    radius[k] = std::max(radius[k], room);
  }
  return radius;
}

int overlapping_pairs(const Drawn& d, const Scene& scene, double radius) {
  const Grid grid = grid_of(d, scene, 2 * radius);
  int pairs = 0;
  for (int k : d.order) {
    if (d.children[k].empty()) continue;
    grid.near(scene.at[k], [&](int j) {
      if (j > k && distance(scene.at[k], scene.at[j]) < 2 * radius) pairs++;
    });
  }
  return pairs;
}

}  // namespace companion::drawing
