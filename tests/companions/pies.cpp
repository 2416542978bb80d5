/*
 * Rebuilds each pie of an SVG figure from its drawn geometry, so that a drawn share can be checked
 * against a probability. ReadPies visits every element of class "pie" and skips its titles. It
 * sorts the other children into outlines and wedges, then takes either one circle that stands for
 * a single state or two or more wedges. read_wedges parses each wedge's path with parse_wedge and
 * checks that the wedges chain clockwise round one centre and radius from twelve o'clock. It turns
 * each wedge's summed arc sweep into that state's share in Pie::drawn. The first inconsistency
 * ends the whole read with a message that names the pie.
 */
#include "pies.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace companions_test {

namespace {

const double PI = 3.14159265358979323846;
// Sets the length of Pie::drawn and the range of the single state digit that state_of accepts (0
// to 5).
const int MAX_STATES = 6;

// A wedge: its centre, where its edge leaves the centre, and one or two
// arcs, each to its end point.
struct Arc {
  // r is the x radius. parse_wedge keeps an arc only when its y radius equals r and its rotation
  // is 0, which makes it circular. large and sweep are the SVG large-arc and sweep flags.
  double r, x, y;
  int large, sweep;
};

struct Wedge {
  double cx, cy, ax, ay;
  std::vector<Arc> arcs;
  // The end of the last arc, where the next wedge's straight edge must start.
  double bx() const { return arcs.back().x; }
  double by() const { return arcs.back().y; }
};

bool parse_wedge(const std::string& d, Wedge& w) {
  int used = 0;
  // %n stores how many characters were read and is not counted in the return value, so only
  // exactly four numbers pass.
  if (std::sscanf(d.c_str(), "M%lf,%lf L%lf,%lf%n", &w.cx, &w.cy, &w.ax, &w.ay, &used) != 4) return false;
  const char* at = d.c_str() + used;
  w.arcs.clear();
  for (;;) {
    Arc arc;
    double ry, rotation;
    int more = 0;
    // Reads arcs until text that is not a circular arc. What is left must then be exactly " Z".
    // For example, "M10,10 L10,0 A10,10 0 0 1 20,10 Z" gives one arc of a quarter turn.
    if (std::sscanf(at, " A%lf,%lf %lf %d %d %lf,%lf%n", &arc.r, &ry, &rotation, &arc.large, &arc.sweep, &arc.x, &arc.y,
                    &more) != 7 ||
        arc.r != ry || rotation != 0)
      break;
    w.arcs.push_back(arc);
    at += more;
  }
  return !w.arcs.empty() && w.arcs.size() <= 2 && std::string(at) == " Z";
}

// Angle of a point about the centre, degrees clockwise on screen from three o'clock.
double angle(double cx, double cy, double x, double y) { return std::atan2(y - cy, x - cx) * 180 / PI; }

// Clockwise sweep from a to b, in [0, 360).
double sweep(double a, double b) {
  // fmod keeps the sign of b − a. For a = 170 and b = −170, the difference −340 becomes 20 after
  // adding 360.
  double s = std::fmod(b - a, 360.0);
  return s < 0 ? s + 360 : s;
}

double attr(const XmlElement& e, const std::string& name) {
  auto it = e.attributes.find(name);
  // Gives NAN when the attribute is absent.
  return it == e.attributes.end() ? NAN : std::atof(it->second.c_str());
}

// The state of a wedge's class "wedge stateS"; -1 for any other class.
int state_of(const XmlElement& e) {
  const auto cls = e.attributes.find("class");
  // The class must be exactly "wedge state" followed by one character, 12 characters in all.
  if (cls == e.attributes.end() || cls->second.compare(0, 11, "wedge state") != 0 || cls->second.size() != 12) return -1;
  const char digit = cls->second[11];
  // So "wedge state6" and "wedge stateX" both give −1.
  return digit >= '0' && digit < '0' + MAX_STATES ? digit - '0' : -1;
}

// A pie of wedges: each one's share from the sweeps of its arcs. Every arc
// runs clockwise over half the disc at most (small-arc flag), and its two
// ends are two points: renderers leave out an arc whose ends coincide, and
// a large arc between ends a rounding apart is a guess.
bool read_wedges(const std::vector<const XmlElement*>& wedges, const std::vector<const XmlElement*>& outlines,
                 const std::string& where, Pie& pie, std::string& error) {
  std::vector<Wedge> w(wedges.size());
  int previous = -1;
  for (std::size_t i = 0; i < wedges.size(); i++) {
    const int state = state_of(*wedges[i]);
    // previous starts at −1, so state <= previous rejects a class that is not a state as well as a
    // repeated or descending state. Each wedge must also be a path.
    if (wedges[i]->name != "path" || state <= previous || !parse_wedge(wedges[i]->attributes.at("d"), w[i])) {
      error = where + "wedges expected, one per state in the order of the states, each of one or two arcs";
      return false;
    }
    previous = state;
  }
  const double tolerance = 0.01;
  for (std::size_t i = 0; i < w.size(); i++) {
    // The index wraps, so the last wedge's end must meet the first wedge's edge and the ring
    // closes.
    const Wedge& next = w[(i + 1) % w.size()];
    // Centres and meeting points may differ by 0.01; the radii must be equal exactly.
    if (std::fabs(w[i].cx - next.cx) > tolerance || std::fabs(w[i].cy - next.cy) > tolerance ||
        w[i].arcs[0].r != next.arcs[0].r || std::fabs(w[i].bx() - next.ax) > tolerance ||
        std::fabs(w[i].by() - next.ay) > tolerance) {
      error = where + "the wedges do not share their centre and edges";
      return false;
    }
    // x and y hold where the current arc starts: first the wedge's edge point, then each arc's end
    // in turn.
    double x = w[i].ax, y = w[i].ay;
    for (const Arc& arc : w[i].arcs) {
      if (arc.sweep != 1) {
        error = where + "wedges not drawn clockwise";
        return false;
      }
      if (arc.r != w[i].arcs[0].r ||
          std::fabs(std::hypot(arc.x - w[i].cx, arc.y - w[i].cy) - arc.r) > tolerance) {
        error = where + "an arc that leaves the pie's circle";
        return false;
      }
      // Exact equality only: ends that differ by a rounding pass this check.
      if (arc.x == x && arc.y == y) {
        error = where + "an arc whose ends coincide, which renderers leave out";
        return false;
      }
      // The extra half degree over 180 lets an arc of exactly half the disc pass despite rounding.
      if (arc.large != 0 || sweep(angle(w[i].cx, w[i].cy, x, y), angle(w[i].cx, w[i].cy, arc.x, arc.y)) > 180.5) {
        error = where + "an arc of more than half the disc, or with the large-arc flag";
        return false;
      }
      x = arc.x;
      y = arc.y;
    }
  }
  // SVG's y axis points down, so twelve o'clock lies r above the centre, at cy − r.
  if (std::fabs(w[0].ax - w[0].cx) > tolerance || std::fabs(w[0].ay - (w[0].cy - w[0].arcs[0].r)) > tolerance) {
    error = where + "the first state does not start at twelve o'clock";
    return false;
  }
  double total = 0;
  for (std::size_t i = 0; i < w.size(); i++) {
    double s = 0, x = w[i].ax, y = w[i].ay;
    for (const Arc& arc : w[i].arcs) {
      // The wedge's share is its summed sweep over 360. Arcs of 180 and 36 degrees give 216 / 360
      // = 0.6.
      s += sweep(angle(w[i].cx, w[i].cy, x, y), angle(w[i].cx, w[i].cy, arc.x, arc.y));
      x = arc.x;
      y = arc.y;
    }
    pie.drawn[static_cast<std::size_t>(state_of(*wedges[i]))] = s / 360;
    total += s;
  }
  // The sweeps of all wedges may miss a full turn by half a degree at most.
  if (std::fabs(total - 360) > 0.5) {
    error = where + "the wedges do not go once round the disc";
    return false;
  }
  pie.cx = w[0].cx;
  pie.cy = w[0].cy;
  pie.r = w[0].arcs[0].r;
  // Wedges have no edges of their own; one outline goes round the pie.
  for (const XmlElement* e : wedges)
    if (!e->attributes.count("stroke") || e->attributes.at("stroke") != "none") {
      error = where + "a wedge with an edge of its own";
      return false;
    }
  // Exactly one outline is allowed, unfilled, with the pie's centre and radius within 0.01.
  if (outlines.size() != 1 || std::fabs(attr(*outlines[0], "cx") - pie.cx) > tolerance ||
      std::fabs(attr(*outlines[0], "cy") - pie.cy) > tolerance || std::fabs(attr(*outlines[0], "r") - pie.r) > tolerance ||
      outlines[0]->attributes.at("fill") != "none") {
    error = where + "not one unfilled outline round the wedges";
    return false;
  }
  return true;
}

}  // namespace

bool ReadPies(const XmlDocument& doc, std::vector<Pie>& pies, std::string& error) {
  pies.clear();
  for (int g : WithClass(doc, "pie")) {
    const XmlElement& group = doc.elements[g];
    Pie pie;
    // A pie without data-node is read with the empty name.
    pie.node = group.attributes.count("data-node") ? group.attributes.at("data-node") : "";
    // Six zeros, so that every state without a wedge reads 0.
    pie.drawn.assign(MAX_STATES, 0);
    std::vector<const XmlElement*> wedges, outlines;
    for (int c : group.children) {
      const XmlElement& e = doc.elements[c];
      if (e.name == "title") continue;
      const auto cls = e.attributes.find("class");
      (cls != e.attributes.end() && cls->second == "outline" ? outlines : wedges).push_back(&e);
    }
    const std::string where = "pie of '" + pie.node + "': ";
    // A lone circle stands for a pie wholly in one state. Its class must name that state, and it
    // may have no separate outline.
    if (wedges.size() == 1 && wedges[0]->name == "circle") {
      const int state = state_of(*wedges[0]);
      if (state < 0 || !outlines.empty()) {
        error = where + "a whole disc of class '" + wedges[0]->attributes.at("class") + "'" +
                (outlines.empty() ? "" : " with an outline besides");
        return false;
      }
      pie.drawn[static_cast<std::size_t>(state)] = 1;
      pie.cx = attr(*wedges[0], "cx");
      pie.cy = attr(*wedges[0], "cy");
      pie.r = attr(*wedges[0], "r");
    } else if (wedges.size() >= 2) {
      if (!read_wedges(wedges, outlines, where, pie, error)) return false;
    } else {
      error = where + "neither a whole disc nor wedges";
      return false;
    }
    // Copied from drawn[0] on both the circle and the wedge paths.
    pie.drawn_p0 = pie.drawn[0];
    pies.push_back(pie);
  }
  return true;
}

}  // namespace companions_test
