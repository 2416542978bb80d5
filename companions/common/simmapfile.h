// Reading stochastic character maps in the text of SIMMAP 1.0 that
// varnic's session command 'simmap' writes and phytools' read.simmap reads:
// one map per tree, each tree a Newick text ended by ';' (one a line as
// varnic and phytools' write.simmap write them), in which every branch's
// length is replaced by its map:
//
//   ((A:{0,0.3:1,0.2},B:{1,0.5}):{0,1.0},C:{0,1.5});
//
// The segments of a branch run from its tip end to its ancestor's end (read
// from the right, as read.simmap reads them by default): A's branch is in
// state 1 for 0.2 below the root's child, then in state 0 for 0.3 to A.
// States are written as numbers (varnic) or labels (phytools, as the
// character's values were). phytools' other form, write.simmap(...,
// version = 1.5), is read too: ':[&map={0,0.3,1}]0.5' (the last state's
// time is what is left of the length after the others). Names may be
// quoted ('B b', a quote inside doubled); an internal node may have a label.
// A NEXUS file is refused with a message that says so.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace companion {

struct MapSegment {
  std::string state;  // as written: a number, or a label
  double time = 0;
};

struct MapNode {
  std::string name;                  // a tip's name; an internal node's label, if it has one
  int parent = -1;                   // -1 for the root
  std::vector<int> children;         // in the order of the text
  std::vector<MapSegment> segments;  // from the ancestor's end down to this node; none for the root
  double length = 0;                 // the segments' times added up
};

struct SimmapTree {
  std::vector<MapNode> nodes;  // the root first, then in the order the text opens them
};

// Where a map lies in the text, its ';' included.
struct MapPlace {
  std::size_t begin = 0, end = 0;
  int line = 1;  // of its first character
};

// The maps of a file, each ended by ';'. False, with a message, when the
// text holds none, is a NEXUS file, or ends with text that is not ended by
// ';'.
bool FindSimmaps(const std::string& text, std::vector<MapPlace>& maps, std::string& error);

// One map, read strictly. False, with a message that names the line and
// character, when it is not a map of a rooted tree: every tip named once,
// every node but the root with a map of its branch (the root with none),
// every internal node with two branches or more below it, times that are
// numbers (of 0 or more, unless the branch is one segment), and one state at
// every node: the state its branch ends in is the state every branch below
// it begins in.
bool ReadSimmap(const std::string& text, const MapPlace& place, SimmapTree& map, std::string& error);

}  // namespace companion
