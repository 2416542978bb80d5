// The default colours of the states, seen as readers with protanopia and
// deuteranopia see them: Machado, Oliveira and Fernandes' (2009) simulation
// at full severity, in linear RGB, and the distance of the results in
// CIELAB (D65). A distance of about 2 is just noticeable; pies of a few px
// need far more.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include "companions/plot/figure.h"

namespace companion {
namespace {

using Rgb = std::array<double, 3>;
using Matrix = std::array<Rgb, 3>;

const Matrix NORMAL{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
const Matrix PROTANOPIA{{{0.152286, 1.052583, -0.204868}, {0.114503, 0.786281, 0.099216}, {-0.003882, -0.048116, 1.051998}}};
const Matrix DEUTERANOPIA{{{0.367322, 0.860646, -0.227968}, {0.280085, 0.672501, 0.047413}, {-0.011820, 0.042940, 0.968881}}};

double linear(int channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

Rgb lab_as_seen(const std::string& hex, const Matrix& vision) {
  Rgb in, seen;
  for (int i = 0; i < 3; i++) in[i] = linear(static_cast<int>(std::strtol(hex.substr(1 + 2 * i, 2).c_str(), nullptr, 16)));
  for (int i = 0; i < 3; i++)
    seen[i] = std::clamp(vision[i][0] * in[0] + vision[i][1] * in[1] + vision[i][2] * in[2], 0.0, 1.0);
  const double x = (0.4124564 * seen[0] + 0.3575761 * seen[1] + 0.1804375 * seen[2]) / 0.95047;
  const double y = 0.2126729 * seen[0] + 0.7151522 * seen[1] + 0.0721750 * seen[2];
  const double z = (0.0193339 * seen[0] + 0.1191920 * seen[1] + 0.9503041 * seen[2]) / 1.08883;
  auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
  return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

double apart(const Rgb& a, const Rgb& b) { return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]); }

// The simulation itself, on colours whose fate is known: a red and a green
// of the same lightness that protanopes and deuteranopes confuse, and greys,
// which every kind of vision sees alike.
TEST(Palette, TheSimulationConfusesRedAndGreenAndKeepsGreys) {
  for (const Matrix* vision : {&PROTANOPIA, &DEUTERANOPIA}) {
    EXPECT_LT(apart(lab_as_seen("#B35900", *vision), lab_as_seen("#6B7A00", *vision)), 8);
    EXPECT_LT(apart(lab_as_seen("#808080", *vision), lab_as_seen("#808080", NORMAL)), 1);
  }
  EXPECT_GT(apart(lab_as_seen("#B35900", NORMAL), lab_as_seen("#6B7A00", NORMAL)), 30);
}

// Okabe and Ito's orange, blue, bluish green and reddish purple (what
// figures of two to four states have always used) stay 17 apart at worst
// (bluish green and reddish purple for deuteranopes); the fifth and sixth
// colours keep at least 22 from every other in normal vision and both
// kinds of red-green blindness, where Okabe and Ito's sky blue and
// vermilion came within 18 of orange.
TEST(Palette, SixDefaultColoursStayApartForProtanopesAndDeuteranopes) {
  const std::vector<std::string> colours = FigureRequest().colours;
  ASSERT_EQ(colours.size(), 6u);
  for (const Matrix* vision : {&NORMAL, &PROTANOPIA, &DEUTERANOPIA})
    for (std::size_t a = 0; a < colours.size(); a++)
      for (std::size_t b = a + 1; b < colours.size(); b++) {
        const double d = apart(lab_as_seen(colours[a], *vision), lab_as_seen(colours[b], *vision));
        EXPECT_GE(d, b >= 4 ? 22 : 17) << colours[a] << " and " << colours[b];
      }
}

}  // namespace
}  // namespace companion
