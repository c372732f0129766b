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
#include "ui/ui_support/screenshots.hpp"
#include "window/window.hpp"
#include "zelk/closing_write.hpp"

namespace smoke_manager {
namespace {

namespace lm = zelk_loop_messages;

// The primary display decides the size and the pointer's display the position. Larger than 1338 by
// 743 in both directions: the window is centred, x = 1920 + (1920 - 1338) / 2 = 1920 + 291 and y =
// (1040 - 743) / 2 = 148, the half pixel dropped. Otherwise the minimum of 663 by 628 goes to the
// top left corner. The bounds themselves count as not larger, hence the cases with exact sizes.
TEST(WindowPlacement, LargeDisplaysCentreTheWindowSmallOnesTakeTheMinimum) {
  const QRect pointer_display(1920, 0, 1920, 1040);
  struct Case {
    const char* name;
    QRect primary;
    QRect geometry;
    // True between the two sizes: the display is larger than the minimum in both directions but
    // not larger than the full size in both. At the minimum or below in either direction, the
    // window stays unmaximized.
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

// Members are destroyed in reverse order, so the clock and the control outlive the window, which
// keeps using the control through the pointer it was given.
class WindowTest : public ::testing::Test {
 protected:
  WindowTest() {
    window.setWindowControl(&control);
    // The guard turns null when the page is deleted, so a test can see the page go without holding
    // a dangling pointer.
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
  // The handle exists because the fixture has shown the window; both pointers are asserted since
  // the cases use them.
  ASSERT_NE(window.windowHandle(), nullptr);
  QScreen* screen = window.windowHandle()->screen();
  ASSERT_NE(screen, nullptr);
  // Apart from the resize, the cases emit Qt's own signals with the present values. Nothing really
  // changes on the display, so the signal alone has to bring the minimum back.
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
    // Lowered anew for each case; otherwise a case could pass on the minimum that the case before
    // it restored.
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
  // The content leaves a frame of 5 pixels on each side for resizing, while the overlay layer
  // covers the frame too.
  EXPECT_EQ(window.content()->geometry(), QRect(5, 5, 1338 - 10, 743 - 10));
  EXPECT_EQ(window.overlayLayer()->geometry(), window.rect());

  // With a frame of 5 pixels on a window of 1338 by 743, x = 2 is on the left edge and x = 1336 on
  // the right, which starts at 1338 - 5 = 1333. A corner gives both of its edges. x = 5 is the
  // first column of the content and gives none.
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
  // A press on the frame goes to the window control as a resize from that edge; the fake records
  // the call as text with the edge's number.
  QTest::mousePress(&window, Qt::LeftButton, {}, QPoint(2, 300));
  EXPECT_EQ(control.calls.back(), QString("startResize %1").arg(int(Qt::LeftEdge)));

  // A maximized window has no edges to drag, at the same points as before. Going back must bring
  // them back, so the answer follows the present state.
  control.setMaximized(true);
  for (const auto& c : cases) EXPECT_EQ(window.edgesAt(c.at), Qt::Edges{});
  control.setMaximized(false);
  EXPECT_EQ(window.edgesAt({2, 300}), Qt::LeftEdge);
}

TEST_F(WindowTest, ACloseDisposesThePageAndClosesOnceTheAppHasSaidGoodbye) {
  std::function<void()> goodbye;
  // Only stored, not called, so the test can look at the window between the request to close and
  // the goodbye.
  window.setShutdown([&](Window::Goodbye steps) { goodbye = std::move(steps.done); });
  QSignalSpy closed(&window, &Window::closed);
  window.close();
  // The first close is held back: the page is already gone, but the window stays visible until the
  // goodbye.
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.isClosing());
  EXPECT_TRUE(page_guard.isNull());
  ASSERT_TRUE(goodbye);
  goodbye();
  // Events run before the check, so it holds whether the window closes within the call or through
  // the event loop.
  QCoreApplication::processEvents();
  EXPECT_EQ(closed.count(), 1);
  EXPECT_FALSE(window.isVisible());
}

TEST_F(WindowTest, ACloseGoesOnAfterItsLimitWithoutGoodbye) {
  // Drops its steps, so only the limit can end the close: nothing 1 ms before it, closed exactly
  // at it.
  window.setShutdown([](Window::Goodbye) {});
  QSignalSpy closed(&window, &Window::closed);
  window.close();
  clock.advance(Window::shutdownLimit - Milliseconds(1));
  QCoreApplication::processEvents();
  EXPECT_EQ(closed.count(), 0);
  clock.advance(Milliseconds(1));
  QCoreApplication::processEvents();
  EXPECT_EQ(closed.count(), 1);
}

// A page whose going gives the window a write to a unit to finish, as the
// app's page does when the controller is disposed during one; the test plays
// the bus worker on the write's two ports.
class WindowClosingDuringAWrite : public WindowTest {
 protected:
  WindowClosingDuringAWrite() {
    window.setContent([this](Window& frame) {
      auto* page = new QWidget;
      // The close disposes the page, which raises this signal, so the window receives the write
      // while it is already closing.
      QObject::connect(page, &QObject::destroyed, &frame, [this, &frame] {
        frame.setClosingWrite(std::make_unique<ClosingWrite>(ClosingWrite::Context{
            .kind = ClosingWrite::Kind::ipChange,
            .centralUnit = QStringLiteral("the central unit at 127.0.0.154"),
            .requests = requests,
            .replies = replies,
            .logger = nullptr,
        }));
      });
      return page;
    });
    // Other kinds of inbound message are passed over; the list keeps the class names of the
    // requests in the order sent.
    subscription = requests.listen([this](lm::ZelkLoopInbound inbound) {
      if (const auto* request = std::get_if<lm::ZelkLoopRequest>(&inbound)) asked << request->className();
    });
    window.setShutdown([this](Window::Goodbye steps) { goodbye = std::move(steps); });
  }

  // Runs the events as well, so that the window has taken in the reply when this returns.
  void answer(lm::ZelkLoopResponse response) {
    replies.send(lm::ZelkLoopReply{std::move(response)});
    QCoreApplication::processEvents();
  }

  lm::ZelkLoopRequestPort requests;
  lm::ZelkLoopReplyPort replies;
  MessagePort<lm::ZelkLoopInbound>::Subscription subscription;
  QStringList asked;
  Window::Goodbye goodbye;
};

// The goodbye's limit does not run while the write is pending: ten times that limit passes without
// a close. After the write's answer and the released bus it counts from the start, and as done is
// never called, the limit is what closes the window.
TEST_F(WindowClosingDuringAWrite, TheCloseWaitsAsLongAsTheWriteNeedsThenTheGoodbyeGetsItsLimit) {
  QSignalSpy closed(&window, &Window::closed);
  window.close();
  EXPECT_EQ(window.closingNote().toStdString(), "Finishing the IP address change…");
  EXPECT_EQ(window.closingHint().toStdString(),
            "Close the window again to stop sooner; a unit may then be left unfinished");
  // A slow unit takes far longer than any limit of the goodbye.
  clock.advance(Window::shutdownLimit * 10);
  QCoreApplication::processEvents();
  EXPECT_EQ(closed.count(), 0);
  answer(lm::ChangeIpAddressFinishedResponse{QStringLiteral("127.1.2.250")});
  goodbye.busReleased();
  clock.advance(Window::shutdownLimit - Milliseconds(1));
  QCoreApplication::processEvents();
  EXPECT_EQ(closed.count(), 0);
  clock.advance(Milliseconds(1));
  QCoreApplication::processEvents();
  EXPECT_EQ(closed.count(), 1);
  // A finished write leaves nothing to report, so the window needs no further close from the user.
  // The single close also sent the bus worker no request.
  EXPECT_EQ(window.leftUnfinished(), std::nullopt);
  EXPECT_TRUE(asked.isEmpty()) << asked.join(", ").toStdString();
}

TEST_F(WindowClosingDuringAWrite, ASecondCloseStopsTheWriteAndTheWindowStaysToSayWhatItLeft) {
  QSignalSpy closed(&window, &Window::closed);
  window.close();
  window.close();
  QCoreApplication::processEvents();
  // The second close is what asks the bus worker to stop. The hint that offered it is then
  // withdrawn.
  EXPECT_EQ(asked, QStringList{"CloseBusNowRequest"});
  EXPECT_EQ(window.closingHint(), QString());
  // Said at once, before the bus worker's own word.
  EXPECT_TRUE(window.closingNote().startsWith("The IP address change was stopped before it had ended"))
      << window.closingNote().toStdString();
  answer(lm::ChangeIpAddressFailedResponse{ChangeIpAddressError::communication, std::nullopt, {9, 8, 0},
                                           {{0, 0x8800}, {8, 127}, {9, 1}, {10, 0}, {11, 154}}});
  const QString left = QStringLiteral(
      "The IP address change was left unfinished: the central unit at 127.0.0.154 holds 127.1.0.154 in EEPROM 8 to "
      "11 and 0x8800 in EEPROM 0, and was not restarted.");
  EXPECT_EQ(window.closingNote().toStdString(), left.toStdString());
  // Both steps of the goodbye are done here, which would otherwise close the window; the
  // unfinished write alone keeps it open.
  goodbye.busReleased();
  goodbye.done();
  QCoreApplication::processEvents();
  // It stays until the user has read it and closes once more.
  EXPECT_EQ(closed.count(), 0);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.leftUnfinished().value_or("(none)").toStdString(), left.toStdString());
  EXPECT_EQ(window.closingHint(), QStringLiteral("Close the window again to end"));
  // Taken before the last close, while the note and the hint are both on the window.
  testing::saveScreenshot(window, "window_closing_left_unfinished");
  window.close();
  QCoreApplication::processEvents();
  EXPECT_EQ(closed.count(), 1);
  // A third close asks nothing more of the bus worker.
  EXPECT_EQ(asked, QStringList{"CloseBusNowRequest"});
}

// A bus worker that does not end after the forced end holds the close one
// exchange long, then the goodbye gets its limit; the window still says
// that the change was stopped.
TEST_F(WindowClosingDuringAWrite, AForcedEndHoldsTheCloseOneExchangeLongAtMost) {
  QSignalSpy closed(&window, &Window::closed);
  window.close();
  window.close();
  // The two limits run one after the other. Both closes come at 0, the forced end expires at
  // forcedEndLimit and the goodbye at forcedEndLimit + shutdownLimit. The two advances stop 1 ms
  // short of that sum, so the hint is still empty.
  clock.advance(ClosingWrite::forcedEndLimit - Milliseconds(1));
  QCoreApplication::processEvents();
  clock.advance(Window::shutdownLimit);
  QCoreApplication::processEvents();
  EXPECT_EQ(window.closingHint(), QString());
  clock.advance(Milliseconds(1));
  QCoreApplication::processEvents();
  EXPECT_EQ(window.closingHint(), QStringLiteral("Close the window again to end"));
  // No reply came, so the text is the window's own and names no EEPROM values. Asserted first
  // because the next line dereferences it.
  ASSERT_TRUE(window.leftUnfinished());
  EXPECT_TRUE(window.leftUnfinished()->startsWith("The IP address change was stopped before it had ended"));
  EXPECT_EQ(closed.count(), 0);
}

TEST(IdleHandler, OnceAfterAnHourWithoutInput) {
  testing::FakeClock clock;
  int idles = 0;
  // Returning true takes the idle, and the handler then stays quiet until there is input again.
  IdleHandler handler([&] {
    ++idles;
    return true;
  });
  QWidget widget;
  widget.show();
  clock.advance(Milliseconds(3599 * 1000));
  // Input one second before the hour starts the count again: 7198 seconds pass in all, but only
  // 3599 since the key, so the idle comes with the next second.
  QTest::mouseMove(&widget, QPoint(10, 10));
  QTest::keyClick(&widget, Qt::Key_A);
  clock.advance(Milliseconds(3599 * 1000));
  EXPECT_EQ(idles, 0);
  clock.advance(Milliseconds(1000));
  EXPECT_EQ(idles, 1);
  // Two more hours without input bring no second idle; the hover below starts a new count, which
  // ends after 3600 seconds.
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
  // Returns false while held off. There is no input in this test, so each new hour is started by
  // the handler itself: asked at 3600, 7200 and 10800 seconds, and no more once the answer was
  // true.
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
