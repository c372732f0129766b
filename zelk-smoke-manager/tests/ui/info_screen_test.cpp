// The information screen and the change log: the title line, the links and
// the addresses they open, the log folder, and the change log's view.
#include <QApplication>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "os/log.hpp"
#include "screens/info_screen.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "ui/ui_support/url_capture.hpp"
#include "widgets/build_settings.hpp"
#include "widgets/buttons.hpp"
#include "widgets/changelog.hpp"
#include "widgets/text.hpp"

namespace smoke_manager {
namespace {

TEST(InfoScreen, ShowsTheVersionAndOpensTheLinksAndTheLogFolder) {
  // Collects the opened addresses of both schemes in order: https for the links, file for the log
  // folder.
  testing::UrlCapture capture({"https", "file"});
  QWidget window;
  window.resize(1000, 760);
  window.setAutoFillBackground(true);
  auto* screen = new InfoScreen(&window);
  screen->setGeometry(window.rect());
  window.show();
  QApplication::processEvents();
  EXPECT_EQ(screen->title()->text(), "ZELK Rivod Aderare - v" + appVersion());
  // Without this an empty version would pass the title check, since both sides are built from the
  // same function.
  EXPECT_FALSE(appVersion().isEmpty());

  QStringList labels;
  for (auto* label : screen->findChildren<StandardText*>("infoLinkLabel")) labels << label->text();
  EXPECT_EQ(labels, (QStringList{"Main page", "Products", "Support form", "Order"}));
  const QString site = "https://" + makerSiteHost();
  const QStringList expected{site + "/", site + "/smoke-control-system-produkter/", site + "/support/",
                             site + "/smoke-control-system-bestallning/"};
  // The links are clicked in the order findChildren returns them, so the comparison below checks
  // their order as well as their addresses.
  for (auto* link : screen->findChildren<LinkButton*>("infoLink")) QTest::mouseClick(link, Qt::LeftButton);
  QStringList opened;
  for (const QUrl& url : capture.opened) opened << url.toString();
  EXPECT_EQ(opened, expected);

  // Drops the four link addresses, so that the count of 1 below belongs to the log folder alone.
  capture.opened.clear();
  QTest::mouseClick(screen->findChild<QWidget*>("openLogsFolder"), Qt::LeftButton);
  ASSERT_EQ(capture.opened.size(), 1);
  EXPECT_EQ(capture.opened.front(), QUrl::fromLocalFile(getLogDir().value()));
  testing::saveScreenshot(window, "info_screen");
}

TEST(Changelog, ShowsTheAssetWithTheScrollBarAlwaysVisible) {
  QTemporaryDir folder;
  QString long_text = "# Changelog\n\n";
  // 80 entries are far more than fit in the 300 px given to the view below, which forces it to
  // scroll.
  for (int i = 0; i < 80; ++i) long_text += QStringLiteral("- Entry number %1\n").arg(i);
  for (const auto& [name, text] : {std::pair{"long.md", long_text}, std::pair{"short.md", QString("# Changelog\n")}}) {
    QFile file(folder.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.toUtf8());
  }

  struct Case {
    const char* name;
    QString asset;
    bool shown;
    // Empty means that scrolling is not checked: the app's own change log may have any length, and
    // a missing file has no view to ask.
    std::optional<bool> scrolls;
  } const cases[] = {
      {"the app's own", Changelog::defaultAsset(), true, std::nullopt},
      {"short", folder.filePath("short.md"), true, false},
      {"longer than the room", folder.filePath("long.md"), true, true},
      {"missing", folder.filePath("missing.md"), false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.resize(600, 400);
    auto* log = new Changelog(&window, c.asset);
    log->setGeometry(0, 0, Changelog::fixedWidth, 300);
    window.show();
    // The text arrives through the event loop, so even a file that exists gives nothing before
    // processEvents has run.
    EXPECT_FALSE(log->text().has_value());  // until it has loaded
    QApplication::processEvents();
    EXPECT_EQ(log->width(), Changelog::fixedWidth);
    EXPECT_EQ(log->text().has_value(), c.shown);
    // A missing file leaves both the text and the view unset; the checks after this use both, so
    // the case ends here.
    if (!c.shown) {
      EXPECT_EQ(log->view(), nullptr);
      continue;
    }
    EXPECT_TRUE(log->text()->startsWith("# Changelog"));
    // The view came into being with the text, in the round of events before, and gets a further
    // round to be shown and laid out before its scroll bar is read.
    QApplication::processEvents();
    // Holds for the short text too, where the bar's maximum is 0 and there is nothing to scroll.
    EXPECT_TRUE(log->view()->verticalScrollBar()->isVisible());
    if (c.scrolls) {
      EXPECT_EQ(log->view()->verticalScrollBar()->maximum() > 0, *c.scrolls);
    }
    // An empty optional does not equal true, so the screenshot is taken for the long text alone,
    // scrolled to its end.
    if (c.scrolls == true) {
      log->view()->verticalScrollBar()->setValue(log->view()->verticalScrollBar()->maximum());
      testing::saveScreenshot(window, "changelog_scrolled");
    }
  }
  // An element that goes before its text arrives drops it.
  auto* gone = new Changelog(nullptr, folder.filePath("long.md"));
  // Deleted before events run, so the load is still pending. There is no expectation to check: the
  // test passes if the processing that follows does not touch the deleted element.
  delete gone;
  QApplication::processEvents();
}

}  // namespace
}  // namespace smoke_manager
