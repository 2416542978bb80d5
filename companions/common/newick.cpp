/*
 * Parses one Newick tree into a flat NewickTree whose nodes refer to parents and children by
 * index. ReadNewick drives a Reader that holds the position and writes each error with a line and
 * column. The Reader skips blanks and bracketed comments, reads quoted or unquoted labels, and
 * checks each branch length with ParseDecimal while keeping it as text. The main loop descends on
 * '('; after each node it climbs on ')', adds a sibling on ',' or stops on ';', which must come at
 * the root with only filler after it. A leading byte-order mark is skipped, and a NEXUS file is
 * refused at once.
 */
#include "companions/common/newick.h"

#include <cctype>

#include "companions/common/decimal.h"

namespace companion {

namespace {

const char* const BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Where the tree's text begins: after the byte-order mark that some
// editors on Windows put at the start of a file.
std::size_t text_start(const std::string& text) { return text.compare(0, 3, BYTE_ORDER_MARK) == 0 ? 3 : 0; }

// NEXUS files begin with "#NEXUS", in any case.
bool is_nexus(const std::string& text, std::size_t from) {
  // Only leading blanks are skipped, and only the six letters are compared, so anything may follow
  // "#NEXUS".
  while (from < text.size() && (text[from] == ' ' || text[from] == '\t' || text[from] == '\r' || text[from] == '\n'))
    from++;
  const char* word = "#nexus";
  for (std::size_t i = 0; word[i]; i++, from++)
    if (from >= text.size() || std::tolower(static_cast<unsigned char>(text[from])) != word[i]) return false;
  return true;
}

}  // namespace

std::string WhereInText(const std::string& text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  // Counting starts after any byte-order mark, so the mark adds no columns; columns count bytes
  // from 1.
  for (std::size_t i = text_start(text); i < offset && i < text.size(); i++) {
    if (text[i] == '\n') {
      line++;
      column = 1;
    } else {
      column++;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool ends_label(char c) { return c == '(' || c == ')' || c == ',' || c == ':' || c == ';' || c == '['; }

struct Reader {
  const std::string& text;
  std::size_t pos = 0;
  // fail writes its message straight into the caller's error string.
  std::string& error;

  bool fail(std::size_t at, const std::string& what) {
    error = what + " at " + WhereInText(text, at);
    return false;
  }

  bool at_end() const { return pos >= text.size(); }
  // Callers check at_end first; peek does not.
  char peek() const { return text[pos]; }

  // Skips blanks and comments.
  bool skip_filler() {
    for (;;) {
      while (!at_end() && is_space(peek())) pos++;
      if (at_end() || peek() != '[') return true;
      const std::size_t open = pos;
      // Comments do not nest: the first ']' closes the comment, however many '[' came before it.
      const std::size_t close = text.find(']', pos);
      if (close == std::string::npos) return fail(open, "a comment '[' is never closed");
      pos = close + 1;
    }
  }

  bool read_label(NewickNode& node) {
    if (!skip_filler()) return false;
    if (at_end()) return true;
    if (peek() == '\'' || peek() == '"') {
      const char quote = peek();
      const std::size_t open = pos++;
      for (;;) {
        if (at_end()) return fail(open, std::string("a quoted label (") + quote + ") is never closed");
        if (peek() == quote) {
          // A doubled quote inside a quoted label stands for one: 'O''Brien' gives O'Brien.
          if (pos + 1 < text.size() && text[pos + 1] == quote) {
            node.label += quote;
            pos += 2;
            continue;
          }
          pos++;
          return true;
        }
        node.label += text[pos++];
      }
    }
    bool blank = false;
    while (!at_end() && !ends_label(peek())) {
      const char c = text[pos];
      if (is_space(c)) {
        // A run of blanks inside an unquoted label becomes one blank, and blanks before the first
        // character or after the last are dropped: "  a   b " gives "a b".
        blank = !node.label.empty();
        pos++;
        continue;
      }
      if (c == '\'' || c == '"') return fail(pos, "a quote inside an unquoted label");
      if (blank) node.label += ' ';
      blank = false;
      node.label += c;
      pos++;
    }
    return true;
  }

  bool read_length(NewickNode& node) {
    if (!skip_filler()) return false;
    if (at_end() || peek() != ':') return true;
    const std::size_t colon = pos++;
    if (!skip_filler()) return false;
    const std::size_t start = pos;
    while (!at_end() && !ends_label(peek()) && !is_space(peek())) pos++;
    // The length is kept as written, and ParseDecimal only checks it, so "1e-3" stays "1e-3".
    node.length = text.substr(start, pos - start);
    if (node.length.empty()) return fail(colon, "':' without a branch length");
    Decimal value;
    if (!ParseDecimal(node.length, value)) return fail(start, "the branch length '" + node.length + "' is not a number");
    return true;
  }

  // Label and branch length that follow a tip's start or a closing ')'.
  bool read_label_and_length(NewickNode& node) { return read_label(node) && read_length(node); }
};

int add_node(NewickTree& tree, int parent, std::size_t offset) {
  NewickNode node;
  node.parent = parent;
  node.offset = offset;
  tree.nodes.push_back(std::move(node));
  const int id = static_cast<int>(tree.nodes.size()) - 1;
  // id is the node's index in tree.nodes, and children are listed in the order they appear in the
  // text.
  if (parent >= 0) tree.nodes[parent].children.push_back(id);
  return id;
}

}  // namespace

bool ReadNewick(const std::string& text, NewickTree& tree, std::string& error) {
  tree = NewickTree();
  error.clear();
  Reader r{text, text_start(text), error};
  if (is_nexus(text, r.pos)) {
    error = "this is a NEXUS file; export the tree as Newick (one tree, ending with ';')";
    return false;
  }
  if (!r.skip_filler()) return false;
  if (r.at_end()) {
    error = "the file holds no tree";
    return false;
  }
  // Every node but the root follows a '(' or a ','.
  std::size_t expected = 1;
  // Characters inside labels and comments count too, so this is an upper bound on the nodes, and
  // tree.nodes never reallocates while it is filled.
  for (char c : text) expected += c == '(' || c == ',';
  tree.nodes.reserve(expected);
  int current = add_node(tree, -1, r.pos);
  tree.root = current;
  // Each turn starts a subtree at r.pos: a '(' opens a clade whose first
  // child is started at once; anything else is a tip.
  for (;;) {
    if (!r.skip_filler()) return false;
    if (!r.at_end() && r.peek() == '(') {
      // A clade's offset moves to its '('. For "(a,b)c;": node 0 opens, node 1 reads "a", ',' adds
      // node 2 for "b", ')' returns to node 0, which reads "c", and ';' ends the tree at the root.
      tree.nodes[current].offset = r.pos;
      r.pos++;
      if (!r.skip_filler()) return false;
      current = add_node(tree, current, r.pos);
      continue;
    }
    // A tip may have an empty label: in "(,);" neither tip has one.
    tree.nodes[current].offset = r.pos;
    if (!r.read_label_and_length(tree.nodes[current])) return false;
    // After a node: another sibling, the end of the clade, or the end of the tree.
    for (;;) {
      if (!r.skip_filler()) return false;
      if (r.at_end()) {
        if (tree.nodes[current].parent >= 0) return r.fail(r.pos, "a '(' is never closed: the text ends");
        return r.fail(r.pos, "the tree does not end with ';': the text ends");
      }
      const char c = r.peek();
      if (c == ',') {
        const int parent = tree.nodes[current].parent;
        if (parent < 0) return r.fail(r.pos, "a ',' outside any parentheses");
        r.pos++;
        if (!r.skip_filler()) return false;
        current = add_node(tree, parent, r.pos);
        break;
      }
      if (c == ')') {
        const int parent = tree.nodes[current].parent;
        if (parent < 0) return r.fail(r.pos, "a ')' without its '('");
        r.pos++;
        current = parent;
        // The label and length after a ')' belong to the clade just closed, which is now current.
        if (!r.read_label_and_length(tree.nodes[current])) return false;
        continue;
      }
      if (c == ';') {
        if (tree.nodes[current].parent >= 0) return r.fail(r.pos, "a '(' is never closed before ';'");
        r.pos++;
        if (!r.skip_filler()) return false;
        // Only blanks and comments may follow the ';'.
        if (!r.at_end())
          return r.fail(r.pos, "a second tree (the file must hold only one) or text after ';'");
        return true;
      }
      if (c == '(') return r.fail(r.pos, "a '(' right after a label or branch length (a ',' missing?)");
      if (c == ':') return r.fail(r.pos, "a second branch length");
      return r.fail(r.pos, std::string("unexpected text '") + c + "' after a label");
    }
  }
}

}  // namespace companion
