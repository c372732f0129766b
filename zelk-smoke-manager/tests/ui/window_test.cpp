// The window: placement, resize frame, prevented close, idle detection.
#include <QCoreApplication>
#include <QSignalSpy>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>

#include "support/fake_clock.hpp"
#include "ui/ui_support/fake_window_control.hpp"
#include "ui/ui_support/pointer.hpp"
#include "window/idle_handler.hpp"
#include "window/overlay_layer.hpp"
#include "window/window.hpp"

namespace smoke_manager {
namespace {

TEST(WindowPlacement, LargeDisplaysCentreTheWindowSmallOnesTakeTheMinimum) {
  const QRect pointer_display(1920, 0, 1920, 1040);
  struct Case {
    const char* name;
    QRect primary;
    QRect geometry;
    bool maximize;
  } const cases[] = {
      {"larger in both directions", {0, 0, 1920, 1040}, {1920 + 291, 148, 1338, 743}, false},
      {"exactly 1338 wide", {0, 0, 1338, 1040}, {1920, 0, 663, 628}, true},
      {"exactly 743 high", {0, 0, 1920, 743}, {1920, 0, 663, 628}, true},
      {"at most 663 wide", {0, 0, 663, 900}, {1920, 0, 663, 628}, false},
      {"at most 628 high", {0, 0, 900, 628}, {1920, 0, 663, 628}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowPlacement placement = windowPlacement(c.primary, pointer_display);
    EXPECT_EQ(placement.geometry, c.geometry);
    EXPECT_EQ(placement.maximize, c.maximize);
  }
}

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() {
    window.setWindowControl(&control);
    window.setContent([this](Window&) {
      auto* page = new QWidget;
      page_guard = page;
      return page;
    });
    window.show();
  }

  testing::FakeClock clock;
  testing::FakeWindowControl control;
  Window window;
  QPointer<QWidget> page_guard;
};

// A stand-in for whatever lowered the minimum (the platform resets it on
// some display changes); each change of metrics puts it back.
TEST_F(WindowTest, EveryChangeOfMetricsSetsTheMinimumAgain) {
  ASSERT_NE(window.windowHandle(), nullptr);
  QScreen* screen = window.windowHandle()->screen();
  ASSERT_NE(screen, nullptr);
  const struct {
    const char* name;
    std::function<void()> change;
  } cases[] = {
      {"a resize", [&] { window.resize(window.width() + 10, window.height()); }},
      {"a new scaling", [&] { emit screen->logicalDotsPerInchChanged(screen->logicalDotsPerInch()); }},
      {"a new display size", [&] { emit screen->geometryChanged(screen->geometry()); }},
      {"another display", [&] { emit window.windowHandle()->screenChanged(screen); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window.setMinimumSize(100, 100);
    c.change();
    EXPECT_EQ(window.minimumSize(), QSize(663, 628));
  }
}

TEST_F(WindowTest, OptionsFrameAndEdges) {
  EXPECT_EQ(window.windowTitle(), "ZELK Rivod Aderare");
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_EQ(window.minimumSize(), QSize(663, 628));
  EXPECT_EQ(window.size(), QSize(1338, 743));
  EXPECT_EQ(window.content()->geometry(), QRect(5, 5, 1338 - 10, 743 - 10));
  EXPECT_EQ(window.overlayLayer()->geometry(), window.rect());

  struct Case {
    QPoint at;
    Qt::Edges edges;
  } const cases[] = {
      {{2, 300}, Qt::LeftEdge},
      {{1336, 300}, Qt::RightEdge},
      {{600, 1}, Qt::TopEdge},
      {{600, 741}, Qt::BottomEdge},
      {{1, 1}, Qt::LeftEdge | Qt::TopEdge},
      {{1337, 742}, Qt::RightEdge | Qt::BottomEdge},
      {{1337, 0}, Qt::RightEdge | Qt::TopEdge},
      {{0, 742}, Qt::LeftEdge | Qt::BottomEdge},
      {{5, 300}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(window.edgesAt(c.at), c.edges) << c.at.x() << "," << c.at.y();
  QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(2, 300));
  EXPECT_EQ(control.calls.back(), QString("startResize %1").arg(int(Qt::LeftEdge)));

  control.setMaximized(true);
  for (const auto& c : cases) EXPECT_EQ(window.edgesAt(c.at), Qt::Edges{});
  control.setMaximized(false);
  EXPECT_EQ(window.edgesAt({2, 300}), Qt::LeftEdge);
}

TEST_F(WindowTest, ACloseDisposesThePageAndClosesOnceTheAppHasSaidGoodbye) {
  std::function<void()> goodbye;
  window.setShutdown([&](std::function<void()> done) { goodbye = std::move(done); });
  QSignalSpy closed(&window, &Window::closed);
  window.close();
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.isClosing());
  EXPECT_TRUE(page_guard.isNull());
  ASSERT_TRUE(goodbye);
  goodbye();
  QCoreApplication::processEvents();
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(window.isVisible());
}

TEST_F(WindowTest, ACloseGoesOnAfterItsLimitWithoutGoodbye) {
  window.setShutdown([](std::function<void()>) {});
  QSignalSpy closed(&window, &Window::closed);
  window.close();
  clock.advance(Window::shutdownLimit - Milliseconds(1));
  QCoreApplication::processEvents();
  EXPECT_EQ(closed.count(), 0);
  clock.advance(Milliseconds(1));
  QCoreApplication::processEvents();
  EXPECT_EQ(closed.count(), 1);
}

TEST(IdleHandler, OnceAfterAnHourWithoutInput) {
  testing::FakeClock clock;
  int idles = 0;
  IdleHandler handler([&] {
    ++idles;
    return true;
  });
  QWidget widget;
  widget.show();
  clock.advance(Milliseconds(3599 * 1000));
  QTest::mouseMove(&widget, QPoint(10, 10));
  QTest::keyClick(&widget, Qt::Key_A);
  clock.advance(Milliseconds(3599 * 1000));
  EXPECT_EQ(idles, 0);
  clock.advance(Milliseconds(1000));
  EXPECT_EQ(idles, 1);
  clock.advance(Milliseconds(7200 * 1000));
  EXPECT_EQ(idles, 1);
  testing::hoverAt(&widget, {20, 20});
  clock.advance(Milliseconds(3600 * 1000));
  EXPECT_EQ(idles, 2);
}

// Held off (a device window open), the idle is asked again an hour later
// and not before, until it is taken.
TEST(IdleHandler, HeldOffItCountsAFreshHour) {
  testing::FakeClock clock;
  int asked = 0;
  bool holdOff = true;
  IdleHandler handler([&] {
    ++asked;
    return !holdOff;
  });
  clock.advance(Milliseconds(3600 * 1000));
  EXPECT_EQ(asked, 1);
  clock.advance(Milliseconds(3599 * 1000));
  EXPECT_EQ(asked, 1);
  clock.advance(Milliseconds(1000));
  EXPECT_EQ(asked, 2);
  holdOff = false;
  clock.advance(Milliseconds(3600 * 1000));
  EXPECT_EQ(asked, 3);
  clock.advance(Milliseconds(7200 * 1000));
  EXPECT_EQ(asked, 3);
}

}  // namespace
}  // namespace smoke_manager
