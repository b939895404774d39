#include "app/screens/process_explorer_screen/table/process_row_delegate.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTest>
#include <algorithm>
#include <functional>
#include <vector>

#include "app/screens/process_explorer_screen/table/process_tree_table_model.h"
#include "app/theme/theme_context.h"
#include "explorer_test_support.h"
#include "painted_texts.h"

namespace kestrune::app {
namespace {

using namespace testing;

TEST(ProcessRowDelegate, BackgroundPrecedenceHeatAndHover) {
  const KestrunePalette& p = KestrunePalette::light();
  auto alphaOf = [](const QColor& c) { return c.alphaF(); };
  struct Case {
    const char* label;
    bool selected;
    bool hit;
    double treeCpu;
    bool heatmap;
    QColor expected;
  };
  QColor green = p.positiveGreen;
  green.setAlphaF(0.12f);
  QColor heat50 = p.heatWash;
  heat50.setAlphaF(0.05f);
  QColor heatFull = p.heatWash;
  heatFull.setAlphaF(0.1f);
  const Case cases[] = {
      {"share 0", false, false, 0, true, QColor(0, 0, 0, 0)},
      {"share 50", false, false, 50, true, heat50},
      {"share 250 caps at one core", false, false, 250, true, heatFull},
      {"heat map off", false, false, 250, false, QColor(0, 0, 0, 0)},
      {"selected beats heat", true, false, 250, true, p.selectionWash},
      {"selected beats a search hit", true, true, 0, true, p.selectionWash},
      {"search hit beats heat", false, true, 250, true, green},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ProcessTreeRow row = makeTreeRow({.treeCpu = c.treeCpu});
    const QColor got =
        ProcessRowDelegate::cellBackground(p, c.selected, c.hit, rowHeat(row, c.heatmap), false);
    EXPECT_EQ(got.rgb() & 0xFFFFFF, c.expected.rgb() & 0xFFFFFF);
    EXPECT_NEAR(alphaOf(got), alphaOf(c.expected), 0.002);
  }
  // Hover blends over the base: over nothing it is the hover wash itself.
  EXPECT_EQ(ProcessRowDelegate::cellBackground(p, false, false, 0, true).rgba(),
            p.hoverWash.rgba());
  const QColor hoveredSelection = ProcessRowDelegate::cellBackground(p, true, false, 0, true);
  EXPECT_NE(hoveredSelection.rgba(), p.selectionWash.rgba());
  EXPECT_GE(hoveredSelection.alphaF(), p.selectionWash.alphaF());
}

TEST(ProcessRowDelegate, NameCellGeometry) {
  const QRectF cell(0, 0, 440, 37);
  const NameCellLayout depth3 = ProcessRowDelegate::nameCellLayout(cell, 3, 0);
  EXPECT_EQ(depth3.marker.left(), 62);
  EXPECT_EQ(depth3.expander, QRectF(80, 6.5, 22, 24));
  EXPECT_EQ(depth3.icon.left(), 102);
  EXPECT_EQ(depth3.text.left(), 131);
  EXPECT_EQ(depth3.pin, QRectF(416, 6.5, 24, 24));
  EXPECT_EQ(depth3.sparkline, QRectF(358, 10.5, 58, 16));
  // A count takes its width and 6 pixels before the sparkline.
  const NameCellLayout counted = ProcessRowDelegate::nameCellLayout(cell, 0, 20);
  EXPECT_EQ(counted.count.right(), 358 - 6);
  EXPECT_EQ(counted.text.right(), counted.count.left());
  // A deep row in a narrow column never gets a negative text width.
  EXPECT_EQ(ProcessRowDelegate::nameCellLayout(QRectF(0, 0, 180, 37), 40, 0).text.width(), 0);
}

TEST(ProcessRowDelegate, SpawnedRowsSlideOnlyWithMotion) {
  RowVisualState moving;
  EXPECT_DOUBLE_EQ(moving.spawnOffset(fixtureIdentity(1)), 6.0);
  EXPECT_TRUE(moving.hasRunningSlides());
  RowVisualState still;
  still.motionEnabled = false;
  EXPECT_DOUBLE_EQ(still.spawnOffset(fixtureIdentity(1)), 0.0);
  EXPECT_FALSE(still.hasRunningSlides());
  // The slide ends: its start time is kept per identity, so later paints move it towards 0.
  moving.spawnSlideStartMs[fixtureIdentity(1)] = moving.clock.elapsed() - 1000;
  EXPECT_DOUBLE_EQ(moving.spawnOffset(fixtureIdentity(1)), 0.0);
  EXPECT_FALSE(moving.hasRunningSlides());
}

// Paints the cell of `row` in column `columnId` at `width` on white and returns the picture; the
// row is selected unless told otherwise.
QImage paintCell(const ProcessTreeRow& row, const QString& columnId = QStringLiteral("name"),
                 int width = 440, bool selected = true) {
  auto view = std::make_shared<ProcessTreeView>(*ProcessTreeView::empty());
  view->rows.push_back(row);
  if (selected) view->selectedIdentity = row.identity;
  auto settings = std::make_shared<AppSettings>(*AppSettings::builtIn());
  settings->visibleColumns = {QStringLiteral("name"), columnId};
  settings->rowHeatmap = false;
  ProcessTreeTableModel model;
  model.setState(view, settings, AppLocalization::english);
  RowVisualState visual;
  visual.motionEnabled = false;
  ProcessRowDelegate delegate(visual);
  QImage image(width, 37, QImage::Format_ARGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  QStyleOptionViewItem option;
  option.rect = QRect(0, 0, width, 37);
  delegate.paint(&painter, option, model.index(0, columnId == u"name" ? 0 : 1));
  return image;
}

QImage paintNameCell(const ProcessTreeRow& row) {
  return paintCell(row);
}

// Whether `c` stands out from the `background` it was drawn on.
bool isInk(const QColor& c, const QColor& background = Qt::white) {
  return std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
             std::abs(c.blue() - background.blue()) >
         30;
}

// Whether `c` is nearer to `a` than to `b`.
bool nearer(const QColor& c, const QColor& a, const QColor& b) {
  auto d = [&c](const QColor& x) {
    return std::abs(c.red() - x.red()) + std::abs(c.green() - x.green()) +
           std::abs(c.blue() - x.blue());
  };
  return d(a) < d(b);
}

// The darkest pixel of `image` inside `area`: a glyph's full ink.
QColor darkestIn(const QImage& image, const QRect& area) {
  QColor best(Qt::white);
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.red() + c.green() + c.blue() < best.red() + best.green() + best.blue()) best = c;
    }
  }
  return best;
}

// A publish repaints the table, but a row's sparkline is drawn again only when its samples, scale
// or colours changed; an unchanged one is copied as it was drawn and looks as one drawn afresh.
TEST(ProcessRowDelegate, OnlyAChangedSparklineIsDrawnAgain) {
  auto settings = std::make_shared<AppSettings>(*AppSettings::builtIn());
  settings->visibleColumns = {QStringLiteral("name")};
  settings->rowHeatmap = false;
  const QList<double> steady = {0, 20, 40, 10, 30};
  const QList<double> rising = {0, 5, 10, 15, 20};
  auto viewOf = [&](const QList<double>& second, double scale) {
    auto view = std::make_shared<ProcessTreeView>(*ProcessTreeView::empty());
    view->rows = {makeTreeRow({.pid = 1, .history = steady}),
                  makeTreeRow({.pid = 2, .history = second})};
    view->treeCpuScale = scale;
    return view;
  };
  ProcessTreeTableModel model;
  RowVisualState visual;
  visual.motionEnabled = false;
  ProcessRowDelegate delegate(visual);
  // Paints both rows' name cells with `cells`; returns each row's sparkline area.
  auto paintRowsWith = [&](ProcessRowDelegate& cells,
                           const std::shared_ptr<ProcessTreeView>& view) {
    model.setState(view, settings, AppLocalization::english);
    std::vector<QImage> areas;
    for (int row = 0; row < 2; ++row) {
      QImage image(440, 37, QImage::Format_ARGB32);
      image.fill(Qt::white);
      QPainter painter(&image);
      QStyleOptionViewItem option;
      option.rect = QRect(0, 0, 440, 37);
      cells.paint(&painter, option, model.index(row, 0));
      painter.end();
      const NameCellLayout l =
          ProcessRowDelegate::nameCellLayoutFor(QRectF(option.rect), view->rows[row]);
      areas.push_back(image.copy(l.sparkline.toAlignedRect().adjusted(-2, -2, 2, 2)));
    }
    return areas;
  };
  auto paintRows = [&](const std::shared_ptr<ProcessTreeView>& view) {
    return paintRowsWith(delegate, view);
  };
  // The same rows drawn by a delegate that never drew them before.
  auto drawnAfresh = [&](const std::shared_ptr<ProcessTreeView>& view) {
    ProcessRowDelegate other(visual);
    return paintRowsWith(other, view);
  };
  // The largest difference of one channel between two pictures of the same size.
  auto difference = [](const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return 255;
    int most = 0;
    for (int y = 0; y < a.height(); ++y) {
      for (int x = 0; x < a.width(); ++x) {
        const QColor u = a.pixelColor(x, y);
        const QColor v = b.pixelColor(x, y);
        most = std::max({most, std::abs(u.red() - v.red()), std::abs(u.green() - v.green()),
                         std::abs(u.blue() - v.blue())});
      }
    }
    return most;
  };
  const std::vector<QImage> first = paintRows(viewOf(steady, 50));
  EXPECT_EQ(delegate.sparklines().drawnCount(), 2);
  const std::vector<QImage> again = paintRows(viewOf(steady, 50));
  EXPECT_EQ(delegate.sparklines().drawnCount(), 2) << "nothing changed, nothing is drawn";
  EXPECT_EQ(again[0], first[0]);
  EXPECT_EQ(again[1], first[1]);

  const std::vector<QImage> changed = paintRows(viewOf(rising, 50));
  EXPECT_EQ(delegate.sparklines().drawnCount(), 3) << "only the second row's samples changed";
  EXPECT_EQ(changed[0], first[0]);
  EXPECT_NE(changed[1], first[1]);
  EXPECT_LE(difference(changed[1], drawnAfresh(viewOf(rising, 50))[1]), 3);

  const std::vector<QImage> rescaled = paintRows(viewOf(rising, 25));
  EXPECT_EQ(delegate.sparklines().drawnCount(), 5) << "a new shared scale redraws both";
  const std::vector<QImage> afresh = drawnAfresh(viewOf(rising, 25));
  EXPECT_LE(difference(rescaled[0], afresh[0]), 3);
  EXPECT_LE(difference(rescaled[1], afresh[1]), 3);
}

TEST(ProcessRowDelegate, MetricBarTrackFillAndWarningFollowTheValue) {
  const KestrunePalette& p = KestrunePalette::light();
  struct Case {
    const char* label;
    double cpu;
    int filled;  // pixels of the 10-pixel track in the fill colour
    bool amber;
  };
  const Case cases[] = {
      {"idle", 0, 0, false},
      {"just under the warning", 49.99, 5, false},
      {"at the warning", 50, 5, true},
      {"several cores fill the track", 180, 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A cpu column at its default width of 82: the track runs 10 pixels from the left padding.
    const QImage image =
        paintCell(makeTreeRow({.pid = 7, .treeCpu = c.cpu}), QStringLiteral("cpu"), 82, false);
    const int y = 25;  // the middle line of the 3-pixel bar, 9 above the bottom
    int track = 0;
    int filled = 0;
    for (int x = 0; x < 30; ++x) {
      const QColor pixel = image.pixelColor(x, y);
      if (!isInk(pixel)) continue;
      ++track;
      if (pixel.saturation() > 120) ++filled;
    }
    EXPECT_EQ(track, 10);
    EXPECT_NEAR(filled, c.filled, 1);
    if (c.filled > 0) {
      const QColor fill = image.pixelColor(9, y);
      EXPECT_EQ(nearer(fill, p.warningAmber, p.accent), c.amber) << fill.name().toStdString();
    }
    const QColor text = darkestIn(image, QRect(40, 8, 33, 14));
    EXPECT_EQ(nearer(text, p.warningAmber, p.textSecondary), c.amber) << text.name().toStdString();
  }
}

// The colour just above `area`: the cell's background there.
QColor backgroundAbove(const QImage& image, const QRect& area) {
  return image.pixelColor(area.right(), std::max(0, area.top() - 6));
}

// The longest run of ink along one line of `image` inside `area`, over all its lines.
int longestInkRun(const QImage& image, const QRect& area) {
  const QColor background = backgroundAbove(image, area);
  int best = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    int run = 0;
    for (int x = area.left(); x <= area.right(); ++x) {
      run = isInk(image.pixelColor(x, y), background) ? run + 1 : 0;
      best = std::max(best, run);
    }
  }
  return best;
}

// The width from the first to the last column of `area` holding ink.
int inkWidth(const QImage& image, const QRect& area) {
  const QColor background = backgroundAbove(image, area);
  int first = -1;
  int last = -1;
  for (int x = area.left(); x <= area.right(); ++x) {
    for (int y = area.top(); y <= area.bottom(); ++y) {
      if (isInk(image.pixelColor(x, y), background)) {
        if (first < 0) first = x;
        last = x;
        break;
      }
    }
  }
  return first < 0 ? 0 : last - first + 1;
}

TEST(ProcessRowDelegate, GhostNamesAreStruckThroughAndBoldWhenSelected) {
  const QString name = QStringLiteral("terminatedworker");
  const ProcessTreeRow ghost =
      makeTreeRow({.pid = 7, .name = name, .marker = ProcessChangeMarker::terminated});
  const ProcessTreeRow live = makeTreeRow({.pid = 7, .name = name});
  const NameCellLayout layout = ProcessRowDelegate::nameCellLayoutFor(QRectF(0, 0, 440, 37), live);
  const QRect text = layout.text.toAlignedRect().adjusted(0, 8, 0, -8);
  const QRect band(text.left(), text.top(), 160, text.height());
  const QImage ghostImage = paintCell(ghost, QStringLiteral("name"), 440, false);
  const QImage liveImage = paintCell(live, QStringLiteral("name"), 440, false);
  // The strike is one line under the whole name; letters alone never run that long.
  const int width = inkWidth(ghostImage, band);
  ASSERT_GT(width, 60);
  EXPECT_GE(longestInkRun(ghostImage, band), width * 8 / 10);
  EXPECT_LT(longestInkRun(liveImage, band), width / 3);
  // Selected, the ghost's name is bold (wider), and still struck through.
  const QImage selectedGhost = paintCell(ghost, QStringLiteral("name"), 440, true);
  const int boldWidth = inkWidth(selectedGhost, band);
  EXPECT_GT(boldWidth, width + 2);
  EXPECT_GE(longestInkRun(selectedGhost, band), boldWidth * 8 / 10);
}

TEST(ProcessRowDelegate, GhostRowsAreDrawnAtFortyPercent) {
  const QImage live = paintNameCell(makeTreeRow({.pid = 7}));
  const QImage ghost =
      paintNameCell(makeTreeRow({.pid = 7, .marker = ProcessChangeMarker::terminated}));
  // The selection bar at the left edge: full accent on a live row; on a ghost the selection wash
  // and then the bar are laid over white at 40 % of their opacity.
  const KestrunePalette& p = KestrunePalette::light();
  EXPECT_EQ(live.pixelColor(0, 18).rgb(), p.accent.rgb());
  const QColor faded = ghost.pixelColor(0, 18);
  auto over = [](double base, double top, double alpha) { return base + (top - base) * alpha; };
  const double washAlpha = 0.4 * p.selectionWash.alphaF();
  auto expected = [&](int white, int wash, int accent) {
    return over(over(white, wash, washAlpha), accent, 0.4);
  };
  EXPECT_NEAR(faded.red(), expected(255, p.selectionWash.red(), p.accent.red()), 2);
  EXPECT_NEAR(faded.green(), expected(255, p.selectionWash.green(), p.accent.green()), 2);
  EXPECT_NEAR(faded.blue(), expected(255, p.selectionWash.blue(), p.accent.blue()), 2);
}

// The delegate paints from the index's roles alone: behind a proxy that reverses the rows, every
// cell of every painter kind looks exactly like the same process's cell painted straight from the
// model (selection, pin, heat, search highlight, ghost, sparkline and all).
TEST(ProcessRowDelegate, PaintsTheSameCellsThroughAProxyModel) {
  auto tree = std::make_shared<ProcessTreeView>(*ProcessTreeView::empty());
  tree->rows = {
      makeTreeRow({.pid = 1,
                   .treeCpu = 12,
                   .hasChildren = true,
                   .expanded = true,
                   .descendants = 3,
                   .history = {1, 4, 2, 5}}),
      makeTreeRow({.pid = 2,
                   .depth = 1,
                   .treeCpu = 70,
                   .matched = {"name", "status"},
                   .status = ProcessStatus::stopped,
                   .history = {5, 1}}),
      makeTreeRow({.pid = 3, .depth = 1, .marker = ProcessChangeMarker::terminated}),
      makeTreeRow({.pid = 4, .treeCpu = 40, .status = ProcessStatus::running}),
  };
  tree->selectedIdentity = fixtureIdentity(2);
  tree->pinnedIdentities = {fixtureIdentity(4)};
  tree->treeSearch = QStringLiteral("o");
  tree->treeCpuScale = 5;
  auto settings = std::make_shared<AppSettings>(*AppSettings::builtIn());
  settings->visibleColumns = {QStringLiteral("name"), QStringLiteral("pid"),
                              QStringLiteral("treeCpu"), QStringLiteral("status")};
  settings->rowHeatmap = true;
  ProcessTreeTableModel model;
  model.setState(tree, settings, AppLocalization::english);
  QSortFilterProxyModel reversed;
  reversed.setSourceModel(&model);
  reversed.setSortRole(ProcessTreeTableModel::RawValueRole);
  reversed.sort(1, Qt::DescendingOrder);

  QWidget window;
  applyThemeContext(&window, KestrunePalette::light(), false);
  RowVisualState directState;
  RowVisualState proxyState;
  for (RowVisualState* state : {&directState, &proxyState}) {
    state->motionEnabled = false;
    state->palette = KestrunePalette::light();
  }
  ProcessRowDelegate directDelegate(directState);
  ProcessRowDelegate proxyDelegate(proxyState);
  QTableView direct(&window);
  QTableView throughProxy(&window);
  direct.setModel(&model);
  direct.setItemDelegate(&directDelegate);
  throughProxy.setModel(&reversed);
  throughProxy.setItemDelegate(&proxyDelegate);
  for (QTableView* view : {&direct, &throughProxy}) {
    view->setShowGrid(false);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->verticalHeader()->hide();
    view->verticalHeader()->setDefaultSectionSize(37);
    const int widths[] = {360, 86, 96, 98};
    for (int c = 0; c < 4; ++c) view->horizontalHeader()->resizeSection(c, widths[c]);
    view->resize(700, 220);
  }
  throughProxy.move(0, 230);
  window.resize(720, 460);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  const int rows = model.rowCount();
  ASSERT_EQ(reversed.rowCount(), rows);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < model.columnCount(); ++c) {
      SCOPED_TRACE("row " + std::to_string(r) + ", column " + std::to_string(c));
      const QImage want = direct.viewport()->grab(direct.visualRect(model.index(r, c))).toImage();
      const QImage got = throughProxy.viewport()
                             ->grab(throughProxy.visualRect(reversed.index(rows - 1 - r, c)))
                             .toImage();
      ASSERT_FALSE(want.isNull());
      EXPECT_EQ(got, want);
    }
  }
}

// The cells keep their laid-out texts between paints; a change of any input of a row's look reaches
// the next paint at once. At every step the table painted by the long-lived delegate is the table
// a delegate that never painted before paints, the step changed the picture, and the literal
// texts are the ones of the step's language and mode.
TEST(ProcessRowDelegate, KeptTextsFollowEveryInputAtOnce) {
  auto tree = std::make_shared<ProcessTreeView>(*ProcessTreeView::empty());
  tree->rows = {makeTreeRow({.pid = 11, .name = QStringLiteral("alpha-daemon"), .treeCpu = 3}),
                makeTreeRow({.pid = 22,
                             .name = QStringLiteral("beta-worker"),
                             .treeCpu = 64,
                             .status = ProcessStatus::running})};
  auto settings = std::make_shared<AppSettings>(*AppSettings::builtIn());
  settings->visibleColumns = {QStringLiteral("name"), QStringLiteral("pid"),
                              QStringLiteral("status")};
  settings->rowHeatmap = false;
  ProcessTreeTableModel model;
  AppLocalization language = AppLocalization::english;
  auto publish = [&] { model.setState(tree, settings, language); };
  publish();

  QWidget window;
  applyThemeContext(&window, KestrunePalette::light(), false);
  RowVisualState visual;
  visual.motionEnabled = false;
  ProcessRowDelegate kept(visual);
  QTableView table(&window);
  table.setModel(&model);
  table.setItemDelegate(&kept);
  table.setShowGrid(false);
  table.setSelectionMode(QAbstractItemView::NoSelection);
  table.verticalHeader()->hide();
  table.verticalHeader()->setDefaultSectionSize(37);
  const int wide = 360;
  table.horizontalHeader()->resizeSection(0, wide);
  table.horizontalHeader()->resizeSection(1, 80);
  table.horizontalHeader()->resizeSection(2, 120);
  table.resize(600, 120);
  window.resize(620, 140);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  auto picture = [&] { return table.viewport()->grab().toImage(); };
  auto texts = [&] {
    QStringList out;
    for (const PaintedText& painted : paintedTexts(window)) {
      if (painted.widget == table.viewport()) out << painted.text;
    }
    return out;
  };
  auto penOf = [&](const QString& text) {
    for (const PaintedText& painted : paintedTexts(window)) {
      if (painted.widget == table.viewport() && painted.text == text) return painted.pen;
    }
    return QColor();
  };
  auto nameMatch = [&](const QString& search) {
    tree = std::make_shared<ProcessTreeView>(*tree);
    tree->treeSearch = search;
    tree->rows[0].matchedColumnIds = SearchColumnIds::fromIds(
        search.isEmpty() ? QStringList{} : QStringList{QStringLiteral("name")});
    tree->rows[0].isTreeSearchMatch = !search.isEmpty();
  };

  struct Step {
    const char* label;
    std::function<void()> change;
    QStringList shown;
    QStringList hidden;
  };
  const KestrunePalette& dark = KestrunePalette::dark();
  const Step steps[] = {
      {"english", [] {}, {"alpha-daemon", "beta-worker", "11", "22", "Sleeping", "Running"}, {}},
      {"german",
       [&] { language = AppLocalization::german; },
       {"alpha-daemon", "beta-worker", "Schläft", "Läuft"},
       {"Sleeping", "Running"}},
      {"privacy mode, german",
       [&] {
         settings = std::make_shared<AppSettings>(*settings);
         settings->privacyMode = true;
       },
       {"Prozess 11", "Prozess 22", "Schläft", "Läuft"},
       {"alpha-daemon", "beta-worker"}},
      {"privacy mode, english",
       [&] { language = AppLocalization::english; },
       {"Process 11", "Process 22", "Sleeping", "Running"},
       {"Prozess 11", "Schläft"}},
      {"privacy mode off, dark theme",
       [&] {
         settings = std::make_shared<AppSettings>(*settings);
         settings->privacyMode = false;
         applyThemeContext(&window, dark, false);
       },
       {"alpha-daemon", "beta-worker"},
       {"Process 11"}},
      {"capitals from the table's font",
       [&] {
         QFont font = table.font();
         font.setCapitalization(QFont::AllUppercase);
         table.setFont(font);
       },
       {},
       {}},
      {"plain font, search highlight",
       [&] {
         table.setFont(QFont());
         nameMatch(QStringLiteral("daemon"));
       },
       {"alpha-daemon"},
       {}},
      {"another search", [&] { nameMatch(QStringLiteral("alpha")); }, {"alpha-daemon"}, {}},
      {"narrow name column",
       [&] {
         nameMatch(QString());
         table.horizontalHeader()->resizeSection(0, 200);
       },
       {"Sleeping", "Running"},
       {"alpha-daemon", "beta-worker"}},
      {"wide again",
       [&] { table.horizontalHeader()->resizeSection(0, wide); },
       {"alpha-daemon", "beta-worker"},
       {}},
  };
  QImage before;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    step.change();
    publish();
    const QImage now = picture();
    EXPECT_NE(now, before) << "the step changes what the row shows";
    before = now;
    ProcessRowDelegate fresh(visual);
    table.setItemDelegate(&fresh);
    const QImage afresh = picture();
    table.setItemDelegate(&kept);
    EXPECT_EQ(now, afresh) << "a kept text shows as one laid out afresh";
    const QStringList painted = texts();
    for (const QString& text : step.shown)
      EXPECT_TRUE(painted.contains(text)) << text.toStdString();
    for (const QString& text : step.hidden) {
      EXPECT_FALSE(painted.contains(text)) << text.toStdString();
    }
  }
  // The dark theme's text colour reached the kept names; the narrow column cut the name.
  EXPECT_EQ(penOf(QStringLiteral("alpha-daemon")).rgb(), dark.textPrimary.rgb());
  table.horizontalHeader()->resizeSection(0, 200);
  const QStringList narrow = texts();
  EXPECT_TRUE(std::any_of(narrow.begin(), narrow.end(), [](const QString& text) {
    return text.startsWith(u"al") && text.endsWith(QChar(0x2026)) && text.size() < 12;
  })) << narrow.join(u'|').toStdString();
  EXPECT_LE(kept.texts().size(), kept.texts().capacity());
}

}  // namespace
}  // namespace kestrune::app
