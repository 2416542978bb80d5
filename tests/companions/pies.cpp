#include "pies.h"

#include <cmath>
#include <cstdio>

namespace companions_test {

namespace {

const double PI = 3.14159265358979323846;
const int MAX_STATES = 6;

struct Wedge {
  double cx, cy, ax, ay, r, bx, by;
  int large, sweep;
};

bool parse_wedge(const std::string& d, Wedge& w) {
  double rx, ry, rotation;
  char z = 0;
  const int got = std::sscanf(d.c_str(), "M%lf,%lf L%lf,%lf A%lf,%lf %lf %d %d %lf,%lf %c", &w.cx, &w.cy, &w.ax,
                              &w.ay, &rx, &ry, &rotation, &w.large, &w.sweep, &w.bx, &w.by, &z);
  w.r = rx;
  return got == 12 && z == 'Z' && rx == ry;
}

// Angle of a point about the centre, degrees clockwise on screen from three o'clock.
double angle(double cx, double cy, double x, double y) { return std::atan2(y - cy, x - cx) * 180 / PI; }

// Clockwise sweep from a to b, in [0, 360).
double sweep(double a, double b) {
  double s = std::fmod(b - a, 360.0);
  return s < 0 ? s + 360 : s;
}

double attr(const XmlElement& e, const std::string& name) {
  auto it = e.attributes.find(name);
  return it == e.attributes.end() ? NAN : std::atof(it->second.c_str());
}

// The state of a wedge's class "wedge stateS"; -1 for any other class.
int state_of(const XmlElement& e) {
  const auto cls = e.attributes.find("class");
  if (cls == e.attributes.end() || cls->second.compare(0, 11, "wedge state") != 0 || cls->second.size() != 12) return -1;
  const char digit = cls->second[11];
  return digit >= '0' && digit < '0' + MAX_STATES ? digit - '0' : -1;
}

// A pie of wedges: each one's share from its own end points, the large-arc
// flag telling a sliver (whose end points round to one spot) from all but
// a sliver.
bool read_wedges(const std::vector<const XmlElement*>& wedges, const std::vector<const XmlElement*>& outlines,
                 const std::string& where, Pie& pie, std::string& error) {
  std::vector<Wedge> w(wedges.size());
  int previous = -1;
  for (std::size_t i = 0; i < wedges.size(); i++) {
    const int state = state_of(*wedges[i]);
    if (wedges[i]->name != "path" || state <= previous || !parse_wedge(wedges[i]->attributes.at("d"), w[i])) {
      error = where + "wedges expected, one per state in the order of the states";
      return false;
    }
    previous = state;
  }
  const double tolerance = 0.01;
  for (std::size_t i = 0; i < w.size(); i++) {
    const Wedge& next = w[(i + 1) % w.size()];
    if (std::fabs(w[i].cx - next.cx) > tolerance || std::fabs(w[i].cy - next.cy) > tolerance || w[i].r != next.r ||
        std::fabs(w[i].bx - next.ax) > tolerance || std::fabs(w[i].by - next.ay) > tolerance) {
      error = where + "the wedges do not share their centre and edges";
      return false;
    }
    if (w[i].sweep != 1) {
      error = where + "wedges not drawn clockwise";
      return false;
    }
  }
  if (std::fabs(w[0].ax - w[0].cx) > tolerance || std::fabs(w[0].ay - (w[0].cy - w[0].r)) > tolerance) {
    error = where + "the first state does not start at twelve o'clock";
    return false;
  }
  double total = 0;
  for (std::size_t i = 0; i < w.size(); i++) {
    double s = sweep(angle(w[i].cx, w[i].cy, w[i].ax, w[i].ay), angle(w[i].cx, w[i].cy, w[i].bx, w[i].by));
    if (s > 359.5 && w[i].large == 0) s = 0;
    if (s < 0.5 && w[i].large == 1) s = 360;
    // The flag says which of the two arcs between the points is meant.
    if ((s > 180.5 && w[i].large != 1) || (s < 179.5 && w[i].large != 0)) {
      error = where + "a large-arc flag does not match the wedge";
      return false;
    }
    pie.drawn[static_cast<std::size_t>(state_of(*wedges[i]))] = s / 360;
    total += s;
  }
  if (std::fabs(total - 360) > 0.5) {
    error = where + "the wedges do not go once round the disc";
    return false;
  }
  pie.cx = w[0].cx;
  pie.cy = w[0].cy;
  pie.r = w[0].r;
  // Wedges have no edges of their own; one outline goes round the pie.
  for (const XmlElement* e : wedges)
    if (!e->attributes.count("stroke") || e->attributes.at("stroke") != "none") {
      error = where + "a wedge with an edge of its own";
      return false;
    }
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
    pie.node = group.attributes.count("data-node") ? group.attributes.at("data-node") : "";
    pie.drawn.assign(MAX_STATES, 0);
    std::vector<const XmlElement*> wedges, outlines;
    for (int c : group.children) {
      const XmlElement& e = doc.elements[c];
      if (e.name == "title") continue;
      const auto cls = e.attributes.find("class");
      (cls != e.attributes.end() && cls->second == "outline" ? outlines : wedges).push_back(&e);
    }
    const std::string where = "pie of '" + pie.node + "': ";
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
    pie.drawn_p0 = pie.drawn[0];
    pies.push_back(pie);
  }
  return true;
}

}  // namespace companions_test
