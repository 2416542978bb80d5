// The reader of stochastic character maps (varnic's 'simmap' and phytools'
// write.simmap), shared by the companion programs, and the figure varnic-plot
// draws of a map. An input is one byte that chooses the layout (even:
// rectangular, odd: circular), then the text of a file of maps. Every map
// of the text is read (eight at most); the first is drawn on the data file
// ((A, B) n1, C) root, whose tips have the states 0, 1 and none, with the
// labels 'low' and 'high' for states 0 and 1.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "companions/common/datafile.h"
#include "companions/common/simmapfile.h"
#include "companions/plot/maps.h"
#include "fuzz/companion_harness.h"
#include "fuzz/figure_check.h"

namespace {

using namespace companion;
using fuzz_companion::check_figure;
using fuzz_companion::fail;

const char* const DATA_FILE =
    "3 1\n"
    "n1\tr\t0.5\n"
    "A\tn1\t1.0\t0\n"
    "B\tn1\t1.0\t1\n"
    "C\tr\t1.5\t-1\n";

// What the reader promises of a map it returns: the root first, with no
// branch; every other node below one opened before it and listed once among
// its children; internal nodes with two branches or more; tips named, each
// once; every branch one segment or more of named states and finite times,
// its length their sum; and one state at every node.
void check_map(const SimmapTree& map) {
  if (map.nodes.empty() || map.nodes[0].parent != -1 || !map.nodes[0].segments.empty()) fail("a map without its root");
  std::unordered_set<std::string> tips;
  for (std::size_t k = 0; k < map.nodes.size(); k++) {
    const MapNode& node = map.nodes[k];
    if (k > 0) {
      if (node.parent < 0 || static_cast<std::size_t>(node.parent) >= k) fail("a node below one opened after it");
      const auto& siblings = map.nodes[static_cast<std::size_t>(node.parent)].children;
      if (std::count(siblings.begin(), siblings.end(), static_cast<int>(k)) != 1) fail("a node not listed once");
      if (node.segments.empty()) fail("a branch without a map");
    }
    if (node.children.size() == 1) fail("a node with one branch below it");
    if (node.children.empty() && (node.name.empty() || !tips.insert(node.name).second)) fail("a tip unnamed or twice");
    double sum = 0;
    for (const MapSegment& segment : node.segments) {
      if (segment.state.empty() || !std::isfinite(segment.time)) fail("a segment without a state or a time");
      sum += segment.time;
    }
    if (sum != node.length) fail("a length that is not the sum of its times");
    for (int c : node.children)
      if (k > 0 && map.nodes[static_cast<std::size_t>(c)].segments.front().state != node.segments.back().state)
        fail("a node in two states");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 1) return 0;
  FigureRequest request;
  request.layout = bytes[0] % 2 ? Layout::circular : Layout::rectangular;
  request.state_labels = {"low", "high"};
  const std::string text(reinterpret_cast<const char*>(bytes) + 1, size - 1);
  return fuzz_companion::guarded([&] {
    static DataFile data;
    static bool read = false;
    std::string error;
    if (!read && !ReadDataFile(DATA_FILE, data, error, true)) fail("the fixed data file is refused: " + error);
    read = true;
    std::vector<MapPlace> places;
    if (!FindSimmaps(text, places, error)) {
      fuzz_companion::check_message(error, "the maps' refusal");
      return;
    }
    SimmapTree first;
    for (std::size_t m = 0; m < places.size() && m < 8; m++) {
      if (places[m].begin >= places[m].end || places[m].end > text.size() || text[places[m].end - 1] != ';')
        fail("a map's place that does not end with ';'");
      SimmapTree map;
      if (!ReadSimmap(text, places[m], map, error)) {
        fuzz_companion::check_message(error, "a map's refusal");
        continue;
      }
      check_map(map);
      if (m == 0) first = map;
    }
    if (first.nodes.empty()) return;
    std::string svg;
    if (!DrawMapFigure(data, first, {1, static_cast<int>(places.size())}, request, svg, error)) {
      fuzz_companion::check_message(error, "the map figure's refusal");
      return;
    }
    check_figure(svg);
  });
}
