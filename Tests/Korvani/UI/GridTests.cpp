/*
 * Checks the layout grid from its switches to its pixels. Marks attached to widgets report their
 * frames, in window coordinates, to a registry keyed by kind and name; from there the entries go
 * to a JSON layout file or to the shapes the overlay draws. Most tests use a registry of their
 * own, but automatic marks report to the shared one. The process-wide switch reads its variable
 * once, so that is set during static initialisation, before a test can ask for it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "Korvani/UI/Grid.h"
#include "Support/TemporaryFolder.h"

// The process-wide switch is settled on first use; this program runs with the grid on,
// as a developer launching with APP_GRID=1 would.
static const bool gridSwitchedOn = (setenv("APP_GRID", "1", 1), true);

namespace korvani {
namespace {

using Probe = GridProbes::Probe;
using Kind = GridProbes::Kind;

// Stands in for the process environment. The map is captured by value, so the lookup outlives its
// argument, and an absent name gives nullopt while a variable set to nothing gives an empty
// string; the switch for the probes depends on that difference.
GridProbes::Variable environment(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

// An area is its own area: the name is moved into `area` first and then copied from there into
// `name`. The edge stays unset.
Probe area(std::string name, double inset, double x, double y, double w, double h) {
  Probe p;
  p.kind = Kind::area;
  p.name = p.area = std::move(name);
  p.inset = inset;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  return p;
}

// Leaves the inset at its default, which the layout file shows as 0. Pass nullopt for a probe
// without an edge.
Probe probe(std::string name, std::string inArea, double x, double y, double w, double h,
            std::optional<std::string> edge = "lead") {
  Probe p;
  p.kind = Kind::probe;
  p.name = std::move(name);
  p.area = std::move(inArea);
  p.edge = std::move(edge);
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  return p;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// APP_SNAPSHOT turns the probes on by being present, even when empty, and leaves the overlay off.
// APP_GRID turns on both, but just for the exact text "1": " 1", "01" and "true" do nothing.
TEST(GridSwitch, ProbesAndOverlayFollowTheirVariablesExactly) {
  struct Case {
    std::map<std::string, std::string> variables;
    bool probes;
    bool overlay;
  };
  const std::vector<Case> cases = {
      {{}, false, false},
      {{{"APP_SNAPSHOT", ""}}, true, false},
      {{{"APP_SNAPSHOT", "/tmp/shots"}}, true, false},
      {{{"APP_GRID", "1"}}, true, true},
      {{{"APP_GRID", "true"}}, false, false},
      {{{"APP_GRID", " 1"}}, false, false},
      {{{"APP_GRID", "01"}}, false, false},
      {{{"APP_GRID", "yes"}}, false, false},
      {{{"APP_GRID", ""}}, false, false},
  };
  for (const auto& c : cases) {
    auto variable = environment(c.variables);
    std::string label;
    // The brackets make an empty value or a leading blank visible in a failure message.
    for (const auto& [k, v] : c.variables) label += k + "=[" + v + "] ";
    EXPECT_EQ(GridProbes::enabledIn(variable), c.probes) << label;
    EXPECT_EQ(GridOverlay::enabledIn(variable), c.overlay) << label;
  }
  EXPECT_TRUE(gridSwitchedOn && GridProbes::enabled() && GridOverlay::enabled());
}

// An entry belongs to whoever reported it last. A removal takes effect when kind, name and owner
// all match, so a view that goes away late cannot wipe out the report of the one that replaced it.
TEST(GridRegistry, LastReportWinsAndOnlyItsOwnerRemovesTheEntry) {
  GridProbes registry;
  const UUID first;
  const UUID second;
  registry.update(area("match", 20, 0, 0, 100, 100), first);
  registry.update(area("match", 20, 5, 5, 50, 50), second);
  ASSERT_EQ(registry.probes().size(), 1u);
  // The second report replaced the frame of the first under the same key, so x is 5 and not 0.
  EXPECT_EQ(registry.probes().at("area:match").x, 5);

  // The first owner is no longer the last reporter: its removal changes nothing.
  registry.remove(Kind::area, "match", first);
  EXPECT_EQ(registry.probes().size(), 1u);
  // Neither does a removal of the wrong kind.
  registry.remove(Kind::probe, "match", second);
  EXPECT_EQ(registry.probes().size(), 1u);
  registry.remove(Kind::area, "match", second);
  EXPECT_TRUE(registry.probes().empty());

  // An area and a probe of the same name are two entries.
  registry.update(area("setup", 20, 0, 0, 10, 10), first);
  registry.update(probe("setup", "setup", 0, 0, 10, 10), first);
  EXPECT_EQ(registry.probes().count("area:setup"), 1u);
  EXPECT_EQ(registry.probes().count("probe:setup"), 1u);
}

// With no entries the list is written as `[]` on one line, and the window is still there with its
// zero size.
TEST(GridLayoutFile, EmptyRegistryWritesTheWindowAlone) {
  EXPECT_EQ(GridProbes::layoutText({}, {0, 0}).value(),
            "{\n  \"probes\" : [],\n  \"window\" : {\n    \"height\" : 0,\n    \"width\" : 0\n  }\n}");
}

// The entries are given out of order. Both "match" entries come first by area name and share y =
// 64, so x decides: 12.5 before 40. The "place-sheet" entries then follow by y: 0, 100, 300. An
// unset edge leaves out its key altogether, and the slash in "a/b" is written escaped.
TEST(GridLayoutFile, SortsByAreaThenYThenXAndWritesSortedKeysAndShortestNumbers) {
  const std::vector<Probe> probes = {
      probe("place-name", "place-sheet", 20, 300, 400, 24),
      area("match", 20, 12.5, 64, 600.25, 700),
      probe("place-search", "place-sheet", 20, 100, 400, 24),
      area("place-sheet", 20, 0, 0, 440, 560),
      probe("a/b", "match", 40, 64, 10, 10, std::nullopt),
  };
  const auto text = GridProbes::layoutText(probes, {1180, 760}).value();
  const std::string expected =
      "{\n"
      "  \"probes\" : [\n"
      "    {\n"
      "      \"area\" : \"match\",\n"
      "      \"height\" : 700,\n"
      "      \"inset\" : 20,\n"
      "      \"kind\" : \"area\",\n"
      "      \"name\" : \"match\",\n"
      "      \"width\" : 600.25,\n"
      "      \"x\" : 12.5,\n"
      "      \"y\" : 64\n"
      "    },\n"
      "    {\n"
      "      \"area\" : \"match\",\n"
      "      \"height\" : 10,\n"
      "      \"inset\" : 0,\n"
      "      \"kind\" : \"probe\",\n"
      "      \"name\" : \"a\\/b\",\n"
      "      \"width\" : 10,\n"
      "      \"x\" : 40,\n"
      "      \"y\" : 64\n"
      "    },\n"
      "    {\n"
      "      \"area\" : \"place-sheet\",\n"
      "      \"height\" : 560,\n"
      "      \"inset\" : 20,\n"
      "      \"kind\" : \"area\",\n"
      "      \"name\" : \"place-sheet\",\n"
      "      \"width\" : 440,\n"
      "      \"x\" : 0,\n"
      "      \"y\" : 0\n"
      "    },\n"
      "    {\n"
      "      \"area\" : \"place-sheet\",\n"
      "      \"edge\" : \"lead\",\n"
      "      \"height\" : 24,\n"
      "      \"inset\" : 0,\n"
      "      \"kind\" : \"probe\",\n"
      "      \"name\" : \"place-search\",\n"
      "      \"width\" : 400,\n"
      "      \"x\" : 20,\n"
      "      \"y\" : 100\n"
      "    },\n"
      "    {\n"
      "      \"area\" : \"place-sheet\",\n"
      "      \"edge\" : \"lead\",\n"
      "      \"height\" : 24,\n"
      "      \"inset\" : 0,\n"
      "      \"kind\" : \"probe\",\n"
      "      \"name\" : \"place-name\",\n"
      "      \"width\" : 400,\n"
      "      \"x\" : 20,\n"
      "      \"y\" : 300\n"
      "    }\n"
      "  ],\n"
      "  \"window\" : {\n"
      "    \"height\" : 760,\n"
      "    \"width\" : 1180\n"
      "  }\n"
      "}";
  EXPECT_EQ(text, expected);
  // The number form reads back to the same double.
  EXPECT_NE(GridProbes::layoutText({area("x", 0, 0.1 + 0.2, 0, 1, 1)}, {1, 1})->find("0.30000000000000004"),
            std::string::npos);
}

// A layout is written whole or not at all: a failed write must neither create the missing folder
// nor leave a file that a reader could take for a finished layout.
TEST(GridLayoutFile, WriteReplacesTheFileAndLeavesNothingOnAnyFailure) {
  testing::TemporaryFolder folder;
  GridProbes registry;
  const auto path = folder / "shot-layout.json";
  std::ofstream(path) << "an older and much longer layout file that must not leave a tail behind";
  registry.update(area("match", 20, 1, 2, 3, 4), UUID());
  registry.write(path.string(), {10, 20});
  const std::string written = readFile(path);
  EXPECT_EQ(written.front(), '{');
  EXPECT_EQ(written.back(), '}');  // no trailing line feed
  // The file holds exactly the text that `layoutText` makes from the same entries and window size.
  EXPECT_EQ(written, GridProbes::layoutText(registry.entries(), {10, 20}).value());

  // A folder that does not exist.
  registry.write((folder / "missing" / "x.json").string(), {1, 1});
  EXPECT_FALSE(std::filesystem::exists(folder / "missing"));

  // A coordinate the file cannot hold: no file at all.
  GridProbes broken;
  // JSON has no form for NaN, so one such coordinate gives up the whole file and not just its
  // entry.
  broken.update(area("match", 20, std::numeric_limits<double>::quiet_NaN(), 0, 1, 1), UUID());
  broken.write((folder / "nan.json").string(), {1, 1});
  EXPECT_FALSE(std::filesystem::exists(folder / "nan.json"));
  broken.write((folder / "inf.json").string(), {std::numeric_limits<double>::infinity(), 1});
  EXPECT_FALSE(std::filesystem::exists(folder / "inf.json"));
}

// The container sits at (10, 20) in the window, so `detail` at (5, 6) inside it is at (15, 26) in
// window coordinates and `field` at (30, 40) is at (40, 60). The expected frames in the tests are
// these sums.
class GridMarks : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->resize(400, 300);
    container = new QWidget(window.get());
    container->setGeometry(10, 20, 300, 200);
    detail = new QWidget(container);
    detail->setGeometry(5, 6, 100, 50);
    field = new QWidget(container);
    field->setGeometry(30, 40, 80, 20);
  }

  std::unique_ptr<QWidget> window;
  // These three are owned by their Qt parents and go with the window; a test that deletes one
  // itself takes it out of its parent first by doing so.
  QWidget* container = nullptr;
  QWidget* detail = nullptr;
  QWidget* field = nullptr;
  GridProbes registry;
};

TEST_F(GridMarks, ReportFramesInWindowCoordinatesFollowChangesAndLeaveWhenHidden) {
  // The frames passed in, zeros here and 99s below, are placeholders: the mark measures its widget
  // and reports that instead.
  attachGridMark(detail, area("match", 20, 0, 0, 0, 0), registry);
  attachGridMark(field, probe("place-search", "place-sheet", 99, 99, 99, 99), registry);
  EXPECT_TRUE(registry.probes().empty()) << "nothing reports before it is shown";

  window->show();
  ASSERT_EQ(registry.probes().size(), 2u);
  EXPECT_EQ(registry.probes().at("area:match"), area("match", 20, 15, 26, 100, 50));
  EXPECT_EQ(registry.probes().at("probe:place-search"), probe("place-search", "place-sheet", 40, 60, 80, 20));

  // A change of the widget's own size reaches its mark without a refresh.
  detail->resize(120, 60);
  EXPECT_EQ(registry.probes().at("area:match").width, 120);

  // Only an ancestor moves: the widget hears nothing, a refresh measures it again.
  container->move(50, 70);
  registry.refresh();
  // The container is now at (50, 70), so the detail is at 50 + 5 = 55 and 70 + 6 = 76.
  EXPECT_EQ(registry.probes().at("area:match").x, 55);
  EXPECT_EQ(registry.probes().at("area:match").y, 76);

  // Hiding withdraws the entry and showing reports it again, so the registry holds what is on
  // screen.
  field->hide();
  EXPECT_EQ(registry.probes().count("probe:place-search"), 0u);
  field->show();
  EXPECT_EQ(registry.probes().count("probe:place-search"), 1u);

  // Destroying a marked widget that is still shown must withdraw its entry too, or the registry
  // would keep the frame of a widget that is gone.
  delete detail;
  detail = nullptr;
  EXPECT_EQ(registry.probes().count("area:match"), 0u);
}

TEST_F(GridMarks, TwoViewsWithOneKeyShareAnEntryThatGoesWithTheLastReporter) {
  attachGridMark(detail, area("match", 20, 0, 0, 0, 0), registry);
  attachGridMark(field, area("match", 20, 0, 0, 0, 0), registry);
  window->show();
  // Both reported; whichever reported last holds the entry. Make it the field.
  field->resize(81, 20);
  // Resizing the field made it the last reporter; the width of 81 proves that the shared entry is
  // now its own.
  ASSERT_EQ(registry.probes().at("area:match").width, 81);

  detail->hide();
  EXPECT_EQ(registry.probes().count("area:match"), 1u) << "the detail did not make the last report";
  field->hide();
  EXPECT_EQ(registry.probes().count("area:match"), 0u);
}

// Marks can come from a known object name or from the `gridArea` and `gridProbe` properties. They
// are attached when a view is shown, so names and properties are set before `show`, and they
// report to the shared registry, not to the fixture's.
TEST_F(GridMarks, ViewsThatCarryAMarkNameAreMarkedWhenShown) {
  GridProbes::installAutomaticMarks();
  detail->setObjectName("place-sheet");
  field->setProperty("gridProbe", "dropzone");
  field->setProperty("gridProbeArea", "profile");
  field->setProperty("gridProbeEdge", "lead");
  container->setProperty("gridArea", "profile");
  container->setProperty("gridInset", 0.0);
  // A view whose name is not a known mark must not get an entry, or ordinary widgets would fill
  // the layout file.
  auto* unnamed = new QWidget(container);
  unnamed->setObjectName("something-else");
  window->show();

  // A reference to the live map, so the checks after `sheet.show()` below see the new entries
  // without asking again.
  const auto& probes = GridProbes::shared().probes();
  ASSERT_EQ(probes.count("area:place-sheet"), 1u);
  // The known name brings its inset of 20 with it; no `gridInset` was set on this view.
  EXPECT_EQ(probes.at("area:place-sheet").inset, 20);
  EXPECT_EQ(probes.at("area:place-sheet").x, 15);
  ASSERT_EQ(probes.count("probe:dropzone"), 1u);
  EXPECT_EQ(probes.at("probe:dropzone").area, "profile");
  EXPECT_EQ(probes.at("probe:dropzone").edge, std::optional<std::string>("lead"));
  EXPECT_EQ(probes.count("area:profile"), 1u);
  EXPECT_EQ(probes.count("area:something-else"), 0u);

  // A sheet named like an area gives way to the view inside that carries the mark itself.
  QWidget sheet;
  sheet.setObjectName("setup");
  sheet.resize(300, 200);
  auto* holder = new QWidget(&sheet);
  holder->setGeometry(8, 8, 100, 100);
  holder->setProperty("gridArea", "setup");
  holder->setProperty("gridInset", 20.0);
  sheet.show();
  ASSERT_EQ(probes.count("area:setup"), 1u);
  // The holder is at x = 8 inside the sheet, while the sheet's own mark would have reported 0.
  EXPECT_EQ(probes.at("area:setup").x, 8);
  EXPECT_EQ(probes.at("area:setup").inset, 20);

  // Destroying the window destroys the marked views in it, and their entries have to leave the
  // shared registry, which outlives them.
  window.reset();
  EXPECT_EQ(GridProbes::shared().probes().count("area:place-sheet"), 0u);
  EXPECT_EQ(GridProbes::shared().probes().count("probe:dropzone"), 0u);
}

// Lines are 8 apart and start at 0. A length of 1180 fits 147 whole steps, so 148 lines with the
// last at 1176; 864 is 108 steps exactly, so the 109th line falls on the edge. Anything shorter
// than one step, zero included, still has the line at 0.
TEST(GridOverlayGeometry, GridLinesStopAtTheEdgeAndIncludeItOnAMultipleOfEight) {
  auto wide = GridOverlay::lineOffsets(1180);
  ASSERT_EQ(wide.size(), 148u);
  EXPECT_EQ(wide.front(), 0);
  EXPECT_EQ(wide.back(), 1176);
  auto exact = GridOverlay::lineOffsets(864);
  ASSERT_EQ(exact.size(), 109u);
  EXPECT_EQ(exact.back(), 864);
  EXPECT_EQ(GridOverlay::lineOffsets(0), std::vector<double>{0});
  EXPECT_EQ(GridOverlay::lineOffsets(7.5), std::vector<double>{0});
}

TEST(GridOverlayGeometry, AreasGetTheirInsetOutlineProbesTheirLabelAllRelativeToTheOverlay) {
  const std::vector<Probe> probes = {
      area("match", 20, 100, 50, 200, 100),   area("flat", 0, 10, 10, 30, 30),
      area("tight", 16, 10, 10, 30, 100),     area("half", 15, 10, 10, 30, 100),
      probe("place-search", "place-sheet", 40, 60, 80, 20),
  };
  // The overlay's origin is subtracted from each frame: 100 - 10 = 90 and 50 - 20 = 30. An inset
  // of 20 then gives content at (110, 50), 160 by 60. In a width of 30, an inset of 16 takes 32
  // and leaves no content, while 15 takes exactly 30 and leaves a content of zero width, which is
  // kept.
  const auto shapes = GridOverlay::shapes(probes, QPointF(10, 20));
  ASSERT_EQ(shapes.size(), 5u);
  EXPECT_EQ(shapes[0].frame, QRectF(90, 30, 200, 100));
  EXPECT_EQ(shapes[0].content, std::optional<QRectF>(QRectF(110, 50, 160, 60)));
  EXPECT_EQ(shapes[1].content, std::optional<QRectF>(shapes[1].frame));
  EXPECT_FALSE(shapes[2].content.has_value()) << "an inset above half the width leaves nothing";
  ASSERT_TRUE(shapes[3].content.has_value());
  EXPECT_EQ(shapes[3].content->width(), 0);
  EXPECT_EQ(shapes[4].label, "place-search");
  // The probe's frame starts at (30, 40) in the overlay; its label is anchored 2 to the right of
  // that corner and 6 above it.
  EXPECT_EQ(shapes[4].labelAnchor, QPointF(32, 34));
  EXPECT_FALSE(shapes[4].content.has_value());
}

// The overlay takes the host's size when it is shown and follows later resizes. It lies over the
// whole host, so without the mouse attribute it would swallow the clicks meant for the views
// below.
TEST(GridOverlayView, CoversItsHostDrawsTheGridAndLetsClicksThrough) {
  QWidget host;
  host.resize(200, 120);
  GridProbes registry;
  auto* overlay = new GridOverlay(&host, registry);
  host.show();
  EXPECT_EQ(overlay->geometry(), host.rect());
  host.resize(240, 160);
  EXPECT_EQ(overlay->geometry(), QRect(0, 0, 240, 160));
  EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));

  QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
  // Starting from a clear image, any alpha found afterwards comes from the drawing.
  image.fill(Qt::transparent);
  {
    // The inner block ends the painter before the pixels are read.
    QPainter painter(&image);
    GridOverlay::draw(painter, QSizeF(64, 64), QPointF(0, 0), {area("match", 8, 0, 0, 40, 40)});
  }
  // A grid line at x = 16 is tinted; the middle of a cell stays clear.
  EXPECT_GT(qAlpha(image.pixel(16, 52)), 0);
  // Both samples are at y = 52, halfway between the lines at 48 and 56 and below the area, which
  // ends at 40. So x = 16 meets a vertical line alone, and x = 20, between 16 and 24, meets
  // nothing.
  EXPECT_EQ(qAlpha(image.pixel(20, 52)), 0);
  // The area's outline is drawn in blue.
  const QColor outline = image.pixelColor(39, 20);
  // x = 39 is the last column of the 40 wide area, clear of the grid line at 40 and of the content
  // outline, which ends at 32.
  EXPECT_GT(outline.alpha(), 0);
  EXPECT_GT(outline.blue(), outline.red());
}

}  // namespace
}  // namespace korvani
