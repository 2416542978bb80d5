// varnic-plot run as a user runs it: from the example tree through
// varnic-prepare and varnic's testall to a figure, rendered to PNG.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>

#include "companions/common/datafile.h"
#include "companions/common/probfile.h"
#include "harness.h"
#include "pies.h"
#include "tests/support/output.h"
#include "xml.h"

namespace companions_test {
namespace {

// The example prepared and its state probabilities computed by varnic.
void analyse_example(const Scratch& s) {
  // Works in the scratch directory, so every test that calls this helper starts from its own copy
  // of the example. In gtest, a failed ASSERT here ends only this helper, so callers go on after a
  // failure.
  s.copy_from_source("examples/newick/primates.nwk", "primates.nwk");
  s.copy_from_source("examples/newick/primates.csv", "primates.csv");
  const Outcome prepared = s.prepare({"--tree", "primates.nwk", "--traits", "primates.csv", "--out", "primates"});
  ASSERT_EQ(prepared.status, 0) << prepared.err;
  // varnic's standard input answers 2 to its first question, then asks testall to write the
  // probability file.
  const Outcome analysed = s.varnic({"primates.ctl"}, "2\ntestall primates.probs.tsv\n");
  ASSERT_EQ(analysed.status, 0) << analysed.out << analysed.err;
  // A zero exit status alone is not enough: the file must also exist.
  ASSERT_TRUE(s.exists("primates.probs.tsv")) << analysed.out;
}

// A parse failure is recorded but not fatal; the caller gets whatever document was filled.
XmlDocument parse_svg(const std::string& svg) {
  XmlDocument doc;
  std::string error;
  EXPECT_TRUE(ParseXml(svg, doc, error)) << error;
  return doc;
}

// Width and height of a PNG from its header chunk.
bool png_size(const std::string& png, std::uint32_t& width, std::uint32_t& height) {
  // Needs at least 24 bytes: the eight-byte PNG signature, the chunk length, "IHDR" at offset 12,
  // then width at 16 and height at 20.
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0) return false;
  auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    // Big-endian: the bytes 00 00 03 84 give 900.
    for (std::size_t i = 0; i < 4; i++) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  width = be32(16);
  height = be32(20);
  return true;
}

TEST(PlotProgram, HelpExplainsEveryArgument) {
  Scratch s;
  const Outcome r = s.plot({"--help"});
  EXPECT_EQ(r.status, 0);
  // Each phrase must appear somewhere in the help text on standard output.
  for (const char* word : {"--data DATAFILE", "--probs PROBFILE", "--out FIGURE.svg|.png|.pdf", "--trait N",
                           "--approach global|local", "--colours C0,C1", "--states", "--names",
                           "--layout rectangular|circular", "--width PX", "--height PX", "--title TEXT",
                           "--units TEXT", "--italic | --no-italic", "librsvg2-bin", "up to 100 tips", "7 pt",
                           "Exit status"})
    EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

TEST(PlotProgram, DrawsTheProbabilitiesThatVarnicComputed) {
  Scratch s;
  analyse_example(s);
  companion::ProbFile probs;
  std::string error;
  ASSERT_TRUE(companion::ReadProbFile(s.read("primates.probs.tsv"), probs, error)) << error;
  // One row per trait of the example.
  ASSERT_EQ(probs.rows.size(), 2u);

  struct Case {
    const char* trait;
    const char* approach;
    const char* title;
  };
  // The title is built from the trait number, the trait's name and the approach.
  const Case cases[] = {
      {"0", "global", "Ancestral states of trait 0 (activity), global approach"},
      {"1", "local", "Ancestral states of trait 1 (habitat), local approach"},
  };
  for (const auto& c : cases) {
    const Outcome r = s.plot({"--data", "primates.txt", "--probs", "primates.probs.tsv", "--out", "figure.svg",
                              "--trait", c.trait, "--approach", c.approach, "--states", "primates.states.tsv",
                              "--names", "primates.names.tsv"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = s.read("figure.svg");
    const XmlDocument doc = parse_svg(svg);
    EXPECT_NE(svg.find(c.title), std::string::npos) << c.title;
    EXPECT_NE(svg.find(">Homo sapiens</text>"), std::string::npos);

    std::vector<Pie> pies;
    ASSERT_TRUE(ReadPies(doc, pies, error)) << error;
    // 11 tips, 10 internal nodes, two of them one node of the polytomy of
    // the Old World monkeys.
    EXPECT_EQ(pies.size(), 9u);
    // The trait number picks the row. The approach picks that row's local or global state-0
    // probabilities, listed in the order of probs.nodes.
    const companion::ProbRow& row = probs.rows[static_cast<std::size_t>(std::atoi(c.trait))];
    const std::vector<double>& p0 = std::string(c.approach) == "local" ? row.local : row.global;
    std::map<std::string, double> expected;
    for (std::size_t k = 0; k < probs.nodes.size(); k++) expected[probs.nodes[k]] = p0[k];
    for (const Pie& pie : pies) {
      ASSERT_TRUE(expected.count(pie.node)) << pie.node;
      // Each pie's state-0 share must match the file within 1e-3, a bound that the angles in the
      // SVG's numbers have to meet.
      EXPECT_NEAR(pie.drawn_p0, expected[pie.node], 1e-3) << pie.node;
    }
  }
}

TEST(PlotProgram, FigureRendersToPngWithARealRenderer) {
  Scratch s;
  analyse_example(s);
  const Outcome r = s.plot({"--data", "primates.txt", "--probs", "primates.probs.tsv", "--out", "figure.svg"});
  ASSERT_EQ(r.status, 0) << r.err;
  const XmlDocument doc = parse_svg(s.read("figure.svg"));
  // The figure's size is read from the first element, the svg root.
  const double width = std::atof(doc.elements[0].attributes.at("width").c_str());
  const double height = std::atof(doc.elements[0].attributes.at("height").c_str());

  const Outcome rendered = s.run("rsvg-convert", {"-o", "figure.png", "figure.svg"});
  // The test treats exit status 127 as the renderer being absent.
  ASSERT_NE(rendered.status, 127) << "rsvg-convert is not installed: install librsvg2-bin (scripts/setup.sh does)";
  ASSERT_EQ(rendered.status, 0) << rendered.err;
  const std::string png = s.read("figure.png");
  std::uint32_t w = 0, h = 0;
  ASSERT_TRUE(png_size(png, w, h)) << "not a PNG";
  // A fractional size is expected to be rounded up: a width of 612.5 gives 613 pixels.
  EXPECT_EQ(w, static_cast<std::uint32_t>(std::ceil(width)));
  EXPECT_EQ(h, static_cast<std::uint32_t>(std::ceil(height)));

  // An empty page of the same size compresses to almost nothing; the
  // drawing must not.
  s.write("blank.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(w) + "\" height=\"" +
                           std::to_string(h) + "\"><rect width=\"100%\" height=\"100%\" fill=\"white\"/></svg>");
  ASSERT_EQ(s.run("rsvg-convert", {"-o", "blank.png", "blank.svg"}).status, 0);
  // A drawn figure must compress to more than five times the size of a blank page of the same
  // size.
  EXPECT_GT(png.size(), 5 * s.read("blank.png").size());
}

// One refused command line: a description for failure messages, the arguments, and a piece of the
// expected error text.
struct Refusal {
  const char* what;
  std::vector<std::string> args;
  const char* message;
};

TEST(PlotProgram, RefusesBadInputWithAClearMessage) {
  Scratch s;
  analyse_example(s);
  s.copy_from_source("examples/five.txt", "five.txt");
  s.write("other.states.tsv", "column\ttrait\tstate\tlabel\n0\tdiet\t0\tfruit\n0\tdiet\t1\tleaves\n1\tsize\t0\tsmall\n"
                              "1\tsize\t1\tlarge\n");
  // Adds a third state to trait 0 that no tip of the data has.
  s.write("three.states.tsv", s.read("primates.states.tsv") + "0\tactivity\t2\tcathemeral\n");
  const std::vector<std::string> base = {"--data", "primates.txt", "--probs", "primates.probs.tsv", "--out", "f.svg"};
  // The base arguments followed by the case's own.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  const Refusal cases[] = {
      {"probabilities of another data file",
       {"--data", "five.txt", "--probs", "primates.probs.tsv", "--out", "f.svg"},
       "varnic-plot: primates.probs.tsv: the probability file has 21 nodes and the data file 9 (the root included): "
       "the probability file was not written for this data file"},
      {"a trait row that does not exist", with({"--trait", "5"}),
       "varnic-plot: primates.probs.tsv: the probability file has no row for trait 5 (it has traits 0 to 1)"},
      {"a trait that is not a number", with({"--trait", "x"}), "--trait needs a trait number (0, 1, ...), not 'x'"},
      {"an unknown approach", with({"--approach", "both"}), "--approach is 'global' or 'local', not 'both'"},
      {"one colour", with({"--colours", "red"}), "--colours needs two colours, C0,C1"},
      {"a word that is no colour", with({"--colours", "red,blurple"}), "'blurple' is not a colour"},
      {"a data file that is not one", {"--data", "primates.probs.tsv", "--probs", "primates.probs.tsv", "--out", "f.svg"},
       "varnic-plot: primates.probs.tsv: line 1 does not begin with the numbers of species and traits"},
      {"a probability file that is not one", {"--data", "primates.txt", "--probs", "primates.txt", "--out", "f.svg"},
       "varnic-plot: primates.txt: line 1 is not the header of a state-probability file"},
      {"a missing file", {"--data", "nope.txt", "--probs", "primates.probs.tsv", "--out", "f.svg"},
       "cannot read 'nope.txt'"},
      {"missing arguments", {"--data", "primates.txt"}, "--data, --probs and --out are all needed"},
      {"an unknown argument", with({"--size", "3"}), "unknown argument '--size'"},
      {"a states file that is not one", with({"--states", "primates.names.tsv"}),
       "primates.names.tsv: line 1 is not the header of a states file"},
      {"the states file of other data", with({"--states", "other.states.tsv"}),
       "varnic-plot: other.states.tsv: it names the trait columns '0 diet, 1 size', but the data file '0 activity, "
       "1 habitat': it was not written for this data file"},
      {"a states file with a state no tip has", with({"--states", "three.states.tsv"}),
       "varnic-plot: three.states.tsv: it gives state 2 ('cathemeral') for trait 0 (activity), but no tip of the data "
       "file has that state"},
      {"a figure of another kind", with({"--out", "f.jpg"}),
       "--out 'f.jpg': the figure is written as .svg, .png or .pdf; give one of these extensions"},
      {"a figure without an extension", with({"--out", "f"}), "--out 'f': the figure is written as .svg, .png or .pdf"},
      {"an unknown layout", with({"--layout", "fan"}), "--layout is 'rectangular' or 'circular', not 'fan'"},
      {"a width that is no size", with({"--width", "12cm"}), "--width needs a number of pixels from 50 to 100000, not '12cm'"},
      {"a height too small", with({"--height", "10"}), "--height needs a number of pixels from 50 to 100000, not '10'"},
      {"italic and upright", with({"--italic", "--no-italic"}), "--italic and --no-italic contradict each other"},
      {"a value given to a switch", with({"--italic=yes"}), "--italic takes no value"},
  };
  for (const auto& c : cases) {
    const Outcome r = s.plot(c.args);
    // Each refusal exits with status 1, prints nothing to standard output and leaves no figure
    // behind.
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_TRUE(r.out.empty()) << c.what << ": " << r.out;
    // The message need only occur within standard error, not match it whole.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\ngot: " << r.err;
    EXPECT_FALSE(s.exists("f.svg")) << c.what;
  }
}

TEST(PlotProgram, WritesPngAndPdfThroughTheRenderer) {
  Scratch s;
  // Skips rather than fails when status 127 shows that the renderer cannot be run.
  if (s.run("rsvg-convert", {"--version"}).status == 127) GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed";
  analyse_example(s);
  const std::vector<std::string> base = {"--data", "primates.txt", "--probs", "primates.probs.tsv", "--out"};
  auto with = [&](const std::string& out) {
    std::vector<std::string> args = base;
    args.push_back(out);
    return args;
  };
  ASSERT_EQ(s.plot(with("figure.svg")).status, 0);
  const XmlDocument doc = parse_svg(s.read("figure.svg"));
  const Outcome png = s.plot(with("figure.png"));
  ASSERT_EQ(png.status, 0) << png.err;
  // The summary line on standard output names the file, the trait, the approach, the layout and
  // whether tip names were drawn.
  EXPECT_NE(png.out.find("wrote figure.png: trait 0, global approach, rectangular layout, tip names"), std::string::npos)
      << png.out;
  std::uint32_t w = 0, h = 0;
  ASSERT_TRUE(png_size(s.read("figure.png"), w, h)) << "not a PNG";
  // The PNG takes the SVG's size, rounded up.
  EXPECT_EQ(w, static_cast<std::uint32_t>(std::ceil(std::atof(doc.elements[0].attributes.at("width").c_str()))));
  EXPECT_EQ(h, static_cast<std::uint32_t>(std::ceil(std::atof(doc.elements[0].attributes.at("height").c_str()))));
  // The extension is matched without regard to case: ".PDF" gives a PDF.
  const Outcome pdf = s.plot(with("figure.PDF"));
  ASSERT_EQ(pdf.status, 0) << pdf.err;
  EXPECT_EQ(s.read("figure.PDF").compare(0, 5, "%PDF-"), 0);
}

TEST(PlotProgram, RefusesPngAndPdfWithoutTheRendererSayingHowToGetIt) {
  Scratch s;
  analyse_example(s);
  // An empty directory becomes the whole PATH for the run, so rsvg-convert cannot be found there.
  ASSERT_EQ(s.run("mkdir", {"nothing"}).status, 0);
  for (const char* out : {"figure.png", "figure.pdf"}) {
    const Outcome r = s.run("env", {"PATH=" + s.path("nothing"), VARNIC_PLOT_BINARY, "--data", "primates.txt",
                                    "--probs", "primates.probs.tsv", "--out", out});
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_NE(r.err.find("varnic-plot: --out '" + std::string(out) +
                         "': PNG and PDF figures are made by rsvg-convert, which is not installed; install it (Debian "
                         "and Ubuntu: apt-get install librsvg2-bin) or write an .svg"),
              std::string::npos)
        << r.err;
    // A refused PNG or PDF leaves no file of that name.
    EXPECT_FALSE(s.exists(out));
  }
}

TEST(PlotProgram, TakesLayoutSizeTitleUnitsAndUprightNames) {
  Scratch s;
  analyse_example(s);
  // The title holds "&", and its parsed text must read back as the same characters.
  const Outcome r = s.plot({"--data", "primates.txt", "--probs", "primates.probs.tsv", "--out", "f.svg", "--layout",
                            "circular", "--width", "900", "--height", "1000", "--title", "Primates by day & night",
                            "--units", "Myr", "--no-italic"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("wrote f.svg: trait 0, global approach, circular layout, tip names "), std::string::npos) << r.out;
  const XmlDocument doc = parse_svg(s.read("f.svg"));
  const XmlElement& root = doc.elements[0];
  EXPECT_EQ(root.attributes.at("data-layout"), "circular");
  EXPECT_EQ(root.attributes.at("width"), "900");
  EXPECT_EQ(root.attributes.at("height"), "1000");
  EXPECT_EQ(doc.elements[WithClass(doc, "title").at(0)].text, "Primates by day & night");
  const XmlElement& bar = doc.elements[WithClass(doc, "scale-bar").at(0)];
  // The second child of the scale bar is its label: the length and the --units text.
  EXPECT_EQ(doc.elements[bar.children.at(1)].text, "20 Myr");
  // With --no-italic, the tips group carries no font-style attribute at all.
  EXPECT_EQ(doc.elements[WithClass(doc, "tips").at(0)].attributes.count("font-style"), 0u);

  // By default: rectangular for eleven tips, names in italics.
  ASSERT_EQ(s.plot({"--data", "primates.txt", "--probs", "primates.probs.tsv", "--out", "g.svg"}).status, 0);
  const XmlDocument plain = parse_svg(s.read("g.svg"));
  EXPECT_EQ(plain.elements[0].attributes.at("data-layout"), "rectangular");
  EXPECT_EQ(plain.elements[WithClass(plain, "tips").at(0)].attributes.at("font-style"), "italic");
}

TEST(PlotProgram, SaysWhenItDropsTheNames) {
  Scratch s;
  analyse_example(s);
  const Outcome r = s.plot({"--data", "primates.txt", "--probs", "primates.probs.tsv", "--out", "f.svg", "--height",
                            "250"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("wrote f.svg: trait 0, global approach, rectangular layout, no tip names\n"
                       "note: tip names dropped: at this size the names of 11 tips would be "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("below 7 pt; --height 324 keeps them, or --layout circular\n"), std::string::npos) << r.out;
  const XmlDocument doc = parse_svg(s.read("f.svg"));
  const XmlElement& tips = doc.elements[WithClass(doc, "tips").at(0)];
  // Without names, each of the 11 tips is still drawn, as a circle.
  EXPECT_EQ(tips.children.size(), 11u);
  for (int t : tips.children) EXPECT_EQ(doc.elements[t].name, "circle");
}

TEST(PlotProgram, UsesTheColoursGiven) {
  Scratch s;
  analyse_example(s);
  const Outcome r = s.plot({"--data", "primates.txt", "--probs", "primates.probs.tsv", "--out", "f.svg", "--colours",
                            "#1b9e77,purple"});
  ASSERT_EQ(r.status, 0) << r.err;
  const XmlDocument doc = parse_svg(s.read("f.svg"));
  // Elements of class state0 and state1 must be filled with the first and second colour as they
  // were given, named colours included.
  const std::vector<int> zero = WithClass(doc, "state0"), one = WithClass(doc, "state1");
  ASSERT_FALSE(zero.empty());
  ASSERT_FALSE(one.empty());
  for (int e : zero) EXPECT_EQ(doc.elements[e].attributes.at("fill"), "#1b9e77");
  for (int e : one) EXPECT_EQ(doc.elements[e].attributes.at("fill"), "purple");
}

// Eleven primates with a character of three states and one of six, from
// the tree of the example.
const char* const MORE_STATES =
    "species,activity,diet\n"
    "Homo sapiens,diurnal,omnivore\n"
    "Pan troglodytes,diurnal,fruit\n"
    "Gorilla gorilla,diurnal,leaves\n"
    "Macaca mulatta,diurnal,omnivore\n"
    "Papio anubis,diurnal,omnivore\n"
    "Colobus guereza,diurnal,leaves\n"
    "Aotus trivirgatus,nocturnal,fruit\n"
    "Callithrix jacchus,diurnal,gum\n"
    "Tarsius syrichta,nocturnal,insects\n"
    "Lemur catta,cathemeral,flowers\n"
    "Microcebus murinus,nocturnal,insects\n";

// The probability file of n states that testall writes for a data file:
// internal node k's weights (k·5 + s·3) mod 7 for the global approach and
// (k·3 + s·5) mod 7 for the local one, as shares (some of them 0), tips 1
// for their state.
std::string per_state_probs(const std::string& data_text, int n) {
  // Weights for global (a = 5) and local (a = 3): (k·a + s·(8 − a)) mod 7. For k = 2 and three
  // global states they are 3, 6, 2, which give shares of 3/11, 6/11, 2/11.
  companion::DataFile data;
  std::string error;
  EXPECT_TRUE(companion::ReadDataFile(data_text, data, error)) << error;
  std::vector<std::string> names;
  for (const companion::DataNode& node : data.nodes) names.push_back(node.name);
  // The header lists the node names in the data file's order, then the trait row begins with "0".
  std::string text = test_support::probability_header(names, n) + "\n0";
  for (int a : {5, 3})
    for (std::size_t k = 0; k < data.nodes.size(); k++) {
      const companion::DataNode& node = data.nodes[k];
      std::vector<double> p(static_cast<std::size_t>(n));
      double sum = 0;
      for (int s = 0; s < n; s++) sum += p[static_cast<std::size_t>(s)] = (k * a + s * (8 - a)) % 7;
      for (int s = 0; s < n; s++) {
        double& v = p[static_cast<std::size_t>(s)];
        // A tip gets 1 for its own state and 0 for the others. An internal node whose weights are
        // all 0 would get everything in state 0.
        v = node.child1 < 0 ? (node.values[0] == s ? 1 : 0) : sum > 0 ? v / sum : s == 0;
        char cell[32];
        // %g keeps short numbers short and writes exact 0 and 1 as "0" and "1".
        std::snprintf(cell, sizeof cell, "\t%g", v);
        text += cell;
      }
    }
  // The same closing section as the files that testall writes.
  return text + "\n\nuser_defined_restrictions\nnone\n";
}

// The data, states, names and probability files of one of the characters,
// as PREFIX.txt, PREFIX.states.tsv, PREFIX.names.tsv and PREFIX.probs.tsv.
void prepare_more_states(const Scratch& s, const std::string& column, const std::string& prefix, int n) {
  // --columns picks one column of MORE_STATES, so the files describe a single trait 0.
  s.copy_from_source("examples/newick/primates.nwk", "primates.nwk");
  s.write("more.csv", MORE_STATES);
  const Outcome prepared =
      s.prepare({"--tree", "primates.nwk", "--traits", "more.csv", "--columns", column, "--out", prefix});
  ASSERT_EQ(prepared.status, 0) << prepared.err;
  // The probability file is written here in place of a varnic run.
  s.write(prefix + ".probs.tsv", per_state_probs(s.read(prefix + ".txt"), n));
}

TEST(PlotProgram, DrawsThreeAndSixStatesAndTheFiguresRenderToPng) {
  Scratch s;
  if (s.run("rsvg-convert", {"--version"}).status == 127) GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed";
  struct Case {
    const char* column;
    int states;
    const char* approach;
    const char* layout;
    std::vector<std::string> legend;
  };
  // The legend of each case lists every state label that must appear as a text element.
  const Case cases[] = {
      {"activity", 3, "global", "rectangular", {"cathemeral", "diurnal", "nocturnal"}},
      {"diet",
       6,
       "local",
       "circular",
       {"flowers", "fruit", "gum", "insects", "leaves", "omnivore"}},
  };
  for (const Case& c : cases) {
    const std::string p = c.column;
    prepare_more_states(s, c.column, p, c.states);
    const Outcome r = s.plot({"--data", p + ".txt", "--probs", p + ".probs.tsv", "--out", p + ".svg", "--approach",
                              c.approach, "--layout", c.layout, "--states", p + ".states.tsv", "--names",
                              p + ".names.tsv"});
    ASSERT_EQ(r.status, 0) << c.column << ": " << r.err;
    // find must return 0: standard output begins with this summary.
    EXPECT_EQ(r.out.find("wrote " + p + ".svg: trait 0, " + c.approach + " approach, " + c.layout + " layout, tip names "),
              0u)
        << r.out;
    const XmlDocument doc = parse_svg(s.read(p + ".svg"));
    for (const std::string& key : c.legend) EXPECT_NE(s.read(p + ".svg").find(">" + key + "</text>"), std::string::npos) << key;

    // Every pie as the file has it.
    companion::ProbFile probs;
    std::string error;
    ASSERT_TRUE(companion::ReadProbFile(s.read(p + ".probs.tsv"), probs, error)) << error;
    ASSERT_EQ(probs.states, c.states);
    // For each node, in file order, one probability per state.
    const auto& states = std::string(c.approach) == "local" ? probs.rows[0].local_states : probs.rows[0].global_states;
    std::map<std::string, std::vector<double>> expected;
    for (std::size_t k = 0; k < probs.nodes.size(); k++) expected[probs.nodes[k]] = states[k];
    std::vector<Pie> pies;
    ASSERT_TRUE(ReadPies(doc, pies, error)) << error;
    EXPECT_EQ(pies.size(), 9u) << c.column;
    int spread = 0;
    for (const Pie& pie : pies) {
      ASSERT_TRUE(expected.count(pie.node)) << pie.node;
      int wedges = 0;
      // All six slots are checked: states beyond the character's count must read 0.
      for (int k = 0; k < 6; k++) {
        const double wanted = k < c.states ? expected[pie.node][static_cast<std::size_t>(k)] : 0;
        EXPECT_NEAR(pie.drawn[static_cast<std::size_t>(k)], wanted, 1e-3) << c.column << " " << pie.node << " " << k;
        wedges += pie.drawn[static_cast<std::size_t>(k)] > 0;
      }
      // Counts the pies with three or more wedges. Without at least one, the multi-state drawing
      // would not be exercised.
      spread += wedges >= 3;
    }
    EXPECT_GT(spread, 0) << c.column << ": no pie of three states or more";

    // The renderer draws it at its size, and draws something.
    const Outcome rendered = s.run("rsvg-convert", {"-o", p + ".png", p + ".svg"});
    ASSERT_EQ(rendered.status, 0) << rendered.err;
    const std::string png = s.read(p + ".png");
    std::uint32_t w = 0, h = 0;
    ASSERT_TRUE(png_size(png, w, h)) << "not a PNG";
    EXPECT_EQ(w, static_cast<std::uint32_t>(std::ceil(std::atof(doc.elements[0].attributes.at("width").c_str()))));
    EXPECT_EQ(h, static_cast<std::uint32_t>(std::ceil(std::atof(doc.elements[0].attributes.at("height").c_str()))));
    s.write("blank.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(w) + "\" height=\"" +
                             std::to_string(h) + "\"><rect width=\"100%\" height=\"100%\" fill=\"white\"/></svg>");
    ASSERT_EQ(s.run("rsvg-convert", {"-o", "blank.png", "blank.svg"}).status, 0);
    EXPECT_GT(png.size(), 5 * s.read("blank.png").size()) << c.column;
    // And the program makes the PNG itself.
    const Outcome direct = s.plot({"--data", p + ".txt", "--probs", p + ".probs.tsv", "--out", p + "2.png"});
    ASSERT_EQ(direct.status, 0) << direct.err;
    ASSERT_TRUE(png_size(s.read(p + "2.png"), w, h)) << "not a PNG";
  }
}

TEST(PlotProgram, TakesAColourPerStateAndRefusesTooFew) {
  Scratch s;
  const Outcome help = s.plot({"--help"});
  // The help must state the per-state form of --colours, its limits and the six default colours.
  for (const char* words : {"[--colours C0,C1,...]", "at least one per state of PROBFILE, six at most",
                            "#E69F00,#0072B2,#009E73,#CC79A7,#882255,#CC3311", "every state (2 to 6)"})
    EXPECT_NE(help.out.find(words), std::string::npos) << words;
  prepare_more_states(s, "activity", "act", 3);
  const std::vector<std::string> base = {"--data", "act.txt", "--probs", "act.probs.tsv", "--out", "f.svg"};
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  };
  const Refusal cases[] = {
      {"two colours for three states", with({"--colours", "red,blue"}),
       "varnic-plot: --colours gives 2 colours, but act.probs.tsv has 3 states: give one per state"},
      {"seven colours", with({"--colours", "red,blue,green,gold,pink,navy,teal"}),
       "varnic-plot: --colours needs two colours, C0,C1, or one per state up to six, C0,C1,...,C5"},
  };
  for (const auto& c : cases) {
    const Outcome r = s.plot(c.args);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_TRUE(r.out.empty()) << c.what << ": " << r.out;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\ngot: " << r.err;
    EXPECT_FALSE(s.exists("f.svg")) << c.what;
  }
  // Three colours or more, in the order of the states; those beyond the
  // states are not used.
  for (const char* colours : {"#1b9e77,purple,#d95f02", "#1b9e77,purple,#d95f02,black"}) {
    const Outcome r = s.plot(with({"--colours", colours}));
    ASSERT_EQ(r.status, 0) << r.err;
    const XmlDocument doc = parse_svg(s.read("f.svg"));
    const std::vector<std::string> fill{"#1b9e77", "purple", "#d95f02"};
    for (int k = 0; k < 3; k++) {
      const std::vector<int> elements = WithClass(doc, "state" + std::to_string(k));
      EXPECT_FALSE(elements.empty()) << k;
      for (int e : elements) EXPECT_EQ(doc.elements[e].attributes.at("fill"), fill[static_cast<std::size_t>(k)]);
    }
    // "black" must not occur anywhere in the file, not only in fills.
    EXPECT_EQ(s.read("f.svg").find("black"), std::string::npos) << colours;
  }
}

TEST(PlotProgram, DrawsWhatTestallWroteForThreeStates) {
  Scratch s;
  s.write("t.nwk", "((A:1,B:1):0.5,(C:0.7,(D:0.4,E:0.4):0.6):0.8);\n");
  // Three habitat states over five tips.
  s.write("t.csv", "tip,habitat\nA,ground\nB,ground\nC,trees\nD,water\nE,water\n");
  ASSERT_EQ(s.prepare({"--tree", "t.nwk", "--traits", "t.csv", "--out", "t"}).status, 0);
  // The figure needs the probabilities alone: no intervals after the first
  // analysis, which cost seconds here and minutes under the sanitizers.
  s.write("t.ctl", s.read("t.ctl") + "summary 0\n");
  // Standard input answers 3 to varnic's first question, then asks testall to write the
  // probability file.
  const Outcome analysed = s.varnic({"t.ctl"}, "3\ntestall t.probs.tsv\n");
  ASSERT_EQ(analysed.status, 0) << analysed.out << analysed.err;
  companion::ProbFile probs;
  std::string error;
  ASSERT_TRUE(companion::ReadProbFile(s.read("t.probs.tsv"), probs, error)) << error;
  ASSERT_EQ(probs.states, 3);
  for (const char* approach : {"global", "local"}) {
    const Outcome r = s.plot({"--data", "t.txt", "--probs", "t.probs.tsv", "--states", "t.states.tsv", "--approach",
                              approach, "--out", "t.svg"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = s.read("t.svg");
    const XmlDocument doc = parse_svg(svg);
    for (const char* key : {">ground</text>", ">trees</text>", ">water</text>"})
      EXPECT_NE(svg.find(key), std::string::npos) << key;
    const auto& states = std::string(approach) == "local" ? probs.rows[0].local_states : probs.rows[0].global_states;
    std::vector<Pie> pies;
    ASSERT_TRUE(ReadPies(doc, pies, error)) << error;
    // Five tips in a binary tree leave four internal nodes, each with a pie.
    ASSERT_EQ(pies.size(), 4u);
    for (const Pie& pie : pies) {
      // A name not in the file gives the list's size, which the next check refuses.
      const std::size_t k = static_cast<std::size_t>(
          std::find(probs.nodes.begin(), probs.nodes.end(), pie.node) - probs.nodes.begin());
      ASSERT_LT(k, probs.nodes.size()) << pie.node;
      for (std::size_t state = 0; state < 3; state++)
        EXPECT_NEAR(pie.drawn[state], states[k][state], 1e-3) << approach << " " << pie.node << " " << state;
    }
  }
}

}  // namespace
}  // namespace companions_test
