/*
 * Finds the maps in a file, then reads one map into a tree of nodes and branch segments.
 * FindSimmaps scans the text once, skipping a byte-order mark and blanks, and records where each
 * map begins and ends and its line; it uses map_end to pass over quoted names and bracketed
 * comments. ReadSimmap builds a Reader over one such place, which parses without recursion. read
 * keeps a stack of open internal nodes, subtree opens nodes down to a tip, and label_and_branch
 * reads what follows each tip or ')'. Branch maps in either the brace or the '[&map=' form are
 * reversed to run from the ancestor's end, and once ';' is reached, tip names and node states are
 * checked over the whole tree.
 */
#include "companions/common/simmapfile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "companions/common/names.h"

namespace companion {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Characters that end an unquoted name or state.
bool stops_word(char c) { return blank(c) || std::string("()[]{}':;,\"").find(c) != std::string::npos; }

// A word shown in a message: one line, and not endless.
std::string shown(const std::string& word) {
  // A name longer than 40 characters is shown as its first 40 and "...".
  const std::string line = OneLine(word);
  return line.size() > 40 ? line.substr(0, 40) + "..." : line;
}

// Reads one map: the text, where it is, and the tree as it grows. Every
// step returns false with the message set at the first fault.
class Reader {
 public:
  // The reader keeps references to the text, the map and the error, so it must not outlive them,
  // as it does not inside ReadSimmap.
  Reader(const std::string& text, const MapPlace& place, SimmapTree& map, std::string& error)
      : text_(text), at_(place.begin), end_(place.end), line_(place.line), map_(map), error_(error) {}

  // Each pass of the outer loop reads one tip; the inner loop then climbs: ',' starts the next
  // sibling, ')' closes the innermost open node, whose label and branch come next. For
  // "(A:{0,1},B:{0,1});" the root is opened, A is read, ',' leads to B, ')' closes the root, and
  // with no node left open the root's text must end in ';'. A lone tip such as "A;" is accepted as
  // a one-node map.
  bool read() {
    map_.nodes.clear();
    std::vector<int> open;  // internal nodes whose ')' is still to come
    for (;;) {
      int node = -1;
      if (!subtree(open, node)) return false;
      // Every ')' closes a node and its own label and branch follow it.
      for (;;) {
        if (!label_and_branch(node)) return false;
        skip_blanks();
        if (open.empty()) return finished();
        const char c = peek();
        if (c == ',') {
          at_++;
          break;
        }
        if (c != ')') return fail("expected ',' or ')' after a branch's map");
        at_++;
        node = open.back();
        open.pop_back();
        // A node's branch count is known only when its ')' is read, so the check happens here.
        if (map_.nodes[static_cast<std::size_t>(node)].children.size() < 2)
          return fail("a node with one branch below it; every internal node has two or more");
      }
    }
  }

 private:
  const std::string& text_;
  std::size_t at_, end_;
  // Only the whole-tree checks use this line; fail works out its own line from the offset.
  int line_;  // where the map begins: the line of what the whole map says
  SimmapTree& map_;
  std::string& error_;

  // Returning '\0' past the end makes every check on the next character fail without reading
  // beyond the map.
  char peek() const { return at_ < end_ ? text_[at_] : '\0'; }

  void skip_blanks() {
    while (at_ < end_ && blank(text_[at_])) at_++;
  }

  bool fail(const std::string& what) {
    const std::size_t line_start = text_.rfind('\n', at_ == 0 ? 0 : at_ - 1);
    const std::size_t column = line_start == std::string::npos || at_ == 0 ? at_ + 1 : at_ - line_start;
    const long line = 1 + std::count(text_.begin(), text_.begin() + static_cast<long>(std::min(at_, text_.size())), '\n');
    error_ = "line " + std::to_string(line) + ", character " + std::to_string(column) + ": " + what;
    return false;
  }

  // Nodes are numbered in the order the text opens them, the root 0, and each is listed among its
  // parent's children at once.
  int add_node(const std::vector<int>& open) {
    MapNode node;
    node.parent = open.empty() ? -1 : open.back();
    map_.nodes.push_back(node);
    const int k = static_cast<int>(map_.nodes.size() - 1);
    if (node.parent >= 0) map_.nodes[static_cast<std::size_t>(node.parent)].children.push_back(k);
    return k;
  }

  // Opens nodes down to a tip, which it reads: `node` is the tip.
  bool subtree(std::vector<int>& open, int& node) {
    for (;;) {
      // Every '(' opens an internal node and makes it the parent of what follows; the first other
      // character begins the tip.
      skip_blanks();
      if (peek() != '(') break;
      open.push_back(add_node(open));
      at_++;
    }
    node = add_node(open);
    std::string& name = map_.nodes[static_cast<std::size_t>(node)].name;
    if (!word(name, true)) return false;
    if (name.empty()) return fail("a tip without a name");
    return true;
  }

  // A name or label, quoted or not; a state, never quoted. Empty when
  // there is none.
  bool word(std::string& out, bool may_quote) {
    skip_blanks();
    out.clear();
    // Inside apostrophes a doubled quote adds one quote and a single one ends the word: 'B''s'
    // reads as B's.
    if (may_quote && peek() == '\'') {
      at_++;
      for (;;) {
        if (at_ >= end_) return fail("a quoted name without its closing quote");
        if (text_[at_] == '\'') {
          if (at_ + 1 < end_ && text_[at_ + 1] == '\'') {
            out += '\'';
            at_ += 2;
            continue;
          }
          at_++;
          return true;
        }
        out += text_[at_++];
      }
    }
    while (at_ < end_ && !stops_word(text_[at_])) out += text_[at_++];
    return true;
  }

  // An internal node's label, if it has one, then ':' and the branch's map
  // (none for the root).
  bool label_and_branch(int node) {
    MapNode& n = map_.nodes[static_cast<std::size_t>(node)];
    // Only internal nodes read a label here; a tip's name was read in subtree.
    if (!n.children.empty() && !word(n.name, true)) return false;
    skip_blanks();
    if (n.parent < 0) {
      if (peek() == ':') return fail("the root has a branch; a map's root has none");
      return true;
    }
    if (peek() != ':') return fail(where_of(node) + " has no map of its branch (':{state,time:...}')");
    at_++;
    skip_blanks();
    if (peek() == '{') return braces(n);
    if (peek() == '[') return version_1_5(n);
    return fail(where_of(node) + " has a branch length but no map ('{state,time:...}'): this is no stochastic "
                                 "character map");
  }

  std::string where_of(int node) const {
    const MapNode& n = map_.nodes[static_cast<std::size_t>(node)];
    if (n.children.empty()) return "tip '" + shown(n.name) + "'";
    // Internal nodes are named by the first tips of their first and last branches, since a label
    // may be empty.
    return "the node above '" + shown(first_tip(n.children.front())) + "' and '" + shown(first_tip(n.children.back())) +
           "'";
  }

  std::string first_tip(int node) const {
    while (!map_.nodes[static_cast<std::size_t>(node)].children.empty())
      node = map_.nodes[static_cast<std::size_t>(node)].children.front();
    return map_.nodes[static_cast<std::size_t>(node)].name;
  }

  bool state(std::string& out) {
    if (!word(out, false)) return false;
    if (out.empty()) return fail("a state is missing");
    return true;
  }

  bool time(double& out) {
    skip_blanks();
    std::string digits;
    while (at_ < end_ && (std::isdigit(static_cast<unsigned char>(text_[at_])) ||
                          std::string("+-.eE").find(text_[at_]) != std::string::npos))
      digits += text_[at_++];
    char* stop = nullptr;
    out = digits.empty() ? 0 : std::strtod(digits.c_str(), &stop);
    // The whole run of number characters must convert and be finite: "1.2.3" stops at its second
    // '.', and "1e400" overflows to infinity; both are refused.
    if (digits.empty() || *stop != '\0' || !std::isfinite(out)) {
      if (digits.empty()) digits = std::string(1, peek());
      return fail("'" + shown(digits) + "' is not a time");
    }
    return true;
  }

  bool expect(char c, const std::string& what) {
    skip_blanks();
    if (peek() != c) return fail(what);
    at_++;
    return true;
  }

  // {state,time:state,time...}, from the tip's end.
  bool braces(MapNode& n) {
    // The segments are stored here in the text's order, tip end first; segments_done reverses
    // them.
    at_++;
    for (;;) {
      MapSegment segment;
      if (!state(segment.state) || !expect(',', "expected ',' between a state and its time") || !time(segment.time))
        return false;
      n.segments.push_back(segment);
      skip_blanks();
      if (peek() == '}') break;
      if (peek() != ':') return fail("expected ':' before the next state or '}' at the end of the branch's map");
      at_++;
    }
    at_++;
    return segments_done(n);
  }

  // [&map={state,time,state,...,state}]length, from the tip's end; the last
  // state has the rest of the length.
  bool version_1_5(MapNode& n) {
    const std::string opening = "[&map={";
    // States alternate with times and the last state has no time. For '[&map={0,0.3,1}]0.5' the
    // segments are (0, 0.3) and (1, 0), and the last then gets 0.5 - 0.3 = 0.2.
    if (text_.compare(at_, opening.size(), opening) != 0 || at_ + opening.size() > end_)
      return fail("a comment where a branch's map belongs; expected '{' or '[&map={'");
    at_ += opening.size();
    for (;;) {
      MapSegment segment;
      if (!state(segment.state)) return false;
      skip_blanks();
      if (peek() == '}') {
        n.segments.push_back(segment);
        break;
      }
      if (!expect(',', "expected ',' or '}' after a state") || !time(segment.time) ||
          !expect(',', "expected ',' and the next state after a time"))
        return false;
      n.segments.push_back(segment);
    }
    // Steps over the '}' that ended the loop.
    at_++;
    double length = 0;
    if (!expect(']', "expected ']' after the map's '}'") || !time(length)) return false;
    double before = 0;
    for (std::size_t s = 0; s + 1 < n.segments.size(); s++) before += n.segments[s].time;
    n.segments.back().time = std::max(0.0, length - before);
    // Rounding is allowed for: the times may exceed the length by up to 1e-6 times the larger of 1
    // and the length.
    if (length - before < -1e-6 * std::max(1.0, std::fabs(length)))
      return fail("the times of the map add up to more than the branch's length");
    // A single segment takes the whole length, even one below 0, which the clamp above would have
    // made 0.
    if (n.segments.size() == 1) n.segments.back().time = length;
    return segments_done(n);
  }

  // Times of 0 or more, unless the branch is one segment (its length, which
  // a data file may give below 0); then from the ancestor's end.
  bool segments_done(MapNode& n) {
    for (const MapSegment& segment : n.segments)
      if (n.segments.size() > 1 && segment.time < 0) return fail("a time below 0 in a map of several segments");
    // After this the first segment lies at the ancestor's end and the last at this node.
    std::reverse(n.segments.begin(), n.segments.end());
    n.length = 0;
    for (const MapSegment& segment : n.segments) n.length += segment.time;
    return true;
  }

  bool finished() {
    if (peek() != ';') return fail("expected ';' at the end of the map");
    at_++;
    skip_blanks();
    if (at_ < end_) return fail("text after the map's ';'");
    return tips_once() && one_state_a_node();
  }

  bool tips_once() {
    // Only tips are compared; internal labels may repeat or be empty.
    std::unordered_set<std::string> seen;
    for (const MapNode& n : map_.nodes)
      if (n.children.empty() && !seen.insert(n.name).second) {
        error_ = "line " + std::to_string(line_) + ": '" + shown(n.name) + "' names two tips";
        return false;
      }
    return true;
  }

  bool one_state_a_node() {
    for (std::size_t k = 0; k < map_.nodes.size(); k++) {
      const MapNode& n = map_.nodes[k];
      if (n.children.empty()) continue;
      const MapNode& first = map_.nodes[static_cast<std::size_t>(n.children.front())];
      // A non-root node's state is where its own branch ends, its last segment; the root has no
      // branch, so its first child's first segment stands in for it, and every branch below must
      // begin in that state.
      const std::string& state = n.parent >= 0 ? n.segments.back().state : first.segments.front().state;
      for (int c : n.children) {
        const std::string& below = map_.nodes[static_cast<std::size_t>(c)].segments.front().state;
        if (below != state) {
          error_ = "line " + std::to_string(line_) + ": " + where_of(static_cast<int>(k)) + " is in two states, '" + shown(state) + "' and '" + shown(below) +
                   "': " + (n.parent >= 0 ? "its branch ends in one and a branch below it begins in the other"
                                          : "the branches below the root begin in different states");
          return false;
        }
      }
    }
    return true;
  }
};

// Where the next map ends: after the ';' that is neither quoted nor in a
// comment; npos when none comes, with `quoted` set when a quote is open.
std::size_t map_end(const std::string& text, std::size_t at, bool& quoted) {
  // Only apostrophes open a quote here; a doubled quote closes and reopens it, so the scan keeps
  // its place. A ';' inside brackets, however nested, does not end the map.
  quoted = false;
  int bracket = 0;
  for (; at < text.size(); at++) {
    const char c = text[at];
    if (quoted) quoted = c != '\'';
    else if (c == '\'') quoted = true;
    else if (c == '[') bracket++;
    else if (c == ']' && bracket > 0) bracket--;
    else if (c == ';' && bracket == 0) return at + 1;
  }
  return std::string::npos;
}

}  // namespace

bool FindSimmaps(const std::string& text, std::vector<MapPlace>& maps, std::string& error) {
  maps.clear();
  // Skips a UTF-8 byte-order mark so the NEXUS check and the first map start at real text.
  std::size_t at = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  int line = 1;
  // Counts every newline it skips so each map's line stays right.
  const auto skip = [&]() {
    for (; at < text.size() && blank(text[at]); at++) line += text[at] == '\n';
  };
  skip();
  std::string head = text.substr(at, 6);
  for (char& c : head) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (head == "#NEXUS") {
    error = "this is a NEXUS file; write the maps as Newick text, one a line (varnic's 'simmap', or phytools' "
            "write.simmap with format = \"phylip\")";
    return false;
  }
  while (at < text.size()) {
    bool quoted = false;
    const std::size_t end = map_end(text, at, quoted);
    if (end == std::string::npos) {
      error = "line " + std::to_string(line) + ": " +
              (quoted        ? std::string("a quoted name without its closing quote")
               : maps.empty() ? std::string("the text is no map: a map is a tree ending with ';'")
                              : "the text after map " + std::to_string(maps.size()) + " does not end with ';'");
      return false;
    }
    maps.push_back({at, end, line});
    // Adds the newlines inside the map so the next map's line is counted from this one's end.
    line += static_cast<int>(std::count(text.begin() + static_cast<long>(at), text.begin() + static_cast<long>(end), '\n'));
    at = end;
    skip();
  }
  if (maps.empty()) {
    error = "the file holds no map";
    return false;
  }
  return true;
}

bool ReadSimmap(const std::string& text, const MapPlace& place, SimmapTree& map, std::string& error) {
  Reader reader(text, place, map, error);
  return reader.read();
}

}  // namespace companion
