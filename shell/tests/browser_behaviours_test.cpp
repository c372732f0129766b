// The windows in the shell's own webview hold an app, not a browser: the
// engine's menu, its keys, zoom, the mouse's history buttons and drops that
// would navigate leave the page as it was.

#include <QApplication>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QTest>
#include <QWebEngineView>
#include <QWheelEvent>

#include <fstream>
#include <optional>

#include "support/shell_fixture.hpp"
#include "support/temp_dir.hpp"
#include "zelk_studio_lib/browser_behaviours.hpp"
#include "zelk_studio_lib/ipc/api.hpp"
#include "zelk_studio_lib/prepared_page.hpp"
#include "zelk_studio_lib/window.hpp"

namespace {

using namespace zelk_studio_test;
using namespace zelk_studio_lib;

// Long enough for a reload, a walk in the history or a zoom to show.
constexpr auto settle_time = std::chrono::milliseconds(1500);

// The condition never holds, so the full settle_time is spent; a test that expects nothing to
// happen has no event to wait for.
void settle() {
  wait_until([] { return false; }, settle_time);
}

// window_, page_, input_ and address_ describe the window opened last, and expect_unchanged
// measures against them. Opening another window therefore moves all later input and checks to that
// one.
class BrowserBehavioursTest : public ShellTest {
 protected:
  // A developer window on a route of its own, with a mark on its document
  // that a reload would lose.
  void SetUp() override {
    // The base fixture goes first, since the IPC installation is built on *app_ and the window
    // opened last needs both.
    ShellTest::SetUp();
    // The window root asks for its configuration over IPC.
    ipc_.emplace(*app_);
    open_developer_window("1");
  }

  // The command takes no label, so the caller passes the one the new window will get: "1" for the
  // first, "2" for the second. The ASSERT macros need a function that returns void.
  void open_developer_window(const std::string& label) {
    ASSERT_TRUE(run_command(*app_, cli::command::Dev{}).has_value());
    window_ = app_->windows().find(label);
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(wait_until([&] { return window_->isVisible(); }));
    page_ = window_->view()->page();
    // A visible window may still have an empty document; a link in the navigation shows that the
    // page has drawn itself, so the mark and the route are set on a finished page.
    ASSERT_TRUE(wait_until([&] { return run_js(page_, "!!document.querySelector('nav a')").toBool(); }));
    // Changing only the hash keeps the document, and with it the mark, but adds a history entry.
    // Without that entry a Back press would have no earlier route to return to.
    run_js(page_, "window.__document = 'first'; location.hash = '#/log-viewer'; true");
    ASSERT_TRUE(wait_until([&] { return run_js(page_, "location.hash").toString() == "#/log-viewer"; }));
    // Read only once the new route shows, or expect_unchanged would compare against the address
    // before it.
    address_ = run_js(page_, "location.href").toString();
    // The view hands its input to an inner widget, its focus proxy; events have to be sent there
    // to take the path of real keys and clicks.
    input_ = window_->view()->focusProxy();
    ASSERT_NE(input_, nullptr);
  }

  // The page is the same document on the same route, at its own zoom.
  void expect_unchanged() {
    // A reload makes a new window object, where the mark is undefined and reads as an empty
    // string.
    EXPECT_EQ(run_js(page_, "window.__document").toString(), "first");
    EXPECT_EQ(run_js(page_, "location.href").toString(), address_);
    EXPECT_EQ(page_->zoomFactor(), 1.0);
    EXPECT_EQ(app_->windows().count(), windows_);
  }

  QPoint centre() const { return QPoint(input_->width() / 2, input_->height() / 2); }

  // Plays a whole drag as enter, move and drop at one point. The data stays the caller's and has
  // to live until the call returns.
  void drop(const QPoint& at, QMimeData* data) {
    const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    QDragEnterEvent enter(at, actions, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(input_, &enter);
    QDragMoveEvent move(at, actions, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(input_, &move);
    // The page answers the drag from its own process. The pause lets its reply to dragover arrive,
    // as the drop area has to have accepted the drag before the drop comes.
    wait_until([] { return false; }, std::chrono::milliseconds(300));
    QDropEvent dropped(at, actions, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(input_, &dropped);
  }

  void TearDown() override {
    // Released before the base fixture ends, the reverse of SetUp, because it was built on *app_.
    ipc_.reset();
    ShellTest::TearDown();
  }

  // Optional because *app_ is not there to build it on until SetUp runs.
  std::optional<ipc::Installation> ipc_;
  window::StudioWindow* window_ = nullptr;
  QWebEnginePage* page_ = nullptr;
  QWidget* input_ = nullptr;
  QString address_;
  // The number of windows expect_unchanged expects; a test that opens another one raises it.
  std::size_t windows_ = 1;
};

TEST_F(BrowserBehavioursTest, TheEnginesMenuIsRefusedWhileThePageHearsTheRightClick) {
  run_js(page_, "window.__menus = 0; document.addEventListener('contextmenu', () => window.__menus++); true");
  QTest::mouseClick(input_, Qt::RightButton, Qt::NoModifier, centre());
  // The page's own menus hang on this event.
  ASSERT_TRUE(wait_until([&] { return run_js(page_, "window.__menus").toInt() == 1; }));
  // A menu could open after the page has heard the event, so its absence counts only after a
  // pause.
  settle();
  for (QWidget* widget : QApplication::allWidgets()) {
    EXPECT_FALSE(qobject_cast<QMenu*>(widget) != nullptr && widget->isVisible()) << "the engine's menu is shown";
  }
  // Catches a popup of another class than QMenu, which the loop above would pass over.
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  expect_unchanged();
}

TEST_F(BrowserBehavioursTest, BrowserKeysWheelZoomAndHistoryButtonsLeaveThePageAsItWas) {
  struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  } keys[] = {
      {Qt::Key_F5, Qt::NoModifier},        {Qt::Key_R, Qt::ControlModifier},
      {Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier},
      {Qt::Key_Left, Qt::AltModifier},     {Qt::Key_Right, Qt::AltModifier},
      {Qt::Key_Back, Qt::NoModifier},      {Qt::Key_Refresh, Qt::NoModifier},
      {Qt::Key_F, Qt::ControlModifier},    {Qt::Key_F3, Qt::NoModifier},
      {Qt::Key_P, Qt::ControlModifier},    {Qt::Key_S, Qt::ControlModifier},
      {Qt::Key_U, Qt::ControlModifier},    {Qt::Key_F12, Qt::NoModifier},
      {Qt::Key_I, Qt::ControlModifier | Qt::ShiftModifier},
      {Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier},
      {Qt::Key_Plus, Qt::ControlModifier}, {Qt::Key_Equal, Qt::ControlModifier},
      {Qt::Key_Minus, Qt::ControlModifier}, {Qt::Key_0, Qt::ControlModifier},
  };
  // Each key is both sent and put to is_browser_key. The second check names the key that fails,
  // and it also covers the zoom keys, whose steps a closing Ctrl+0 would undo before
  // expect_unchanged looks.
  for (const auto& k : keys) {
    QTest::keyClick(input_, k.key, k.modifiers);
    EXPECT_TRUE(browser_behaviours::is_browser_key(QKeyEvent(QEvent::KeyPress, k.key, k.modifiers)))
        << QKeySequence(k.key | k.modifiers).toString().toStdString();
  }
  // The odd count matters: if the buttons worked, Back and Forward would cancel out and the last
  // Back would leave the page on its earlier route.
  for (auto button : {Qt::BackButton, Qt::ForwardButton, Qt::BackButton}) {
    QTest::mouseClick(input_, button, Qt::NoModifier, centre());
  }
  // An angle of 120 is one wheel notch. All three turn the same way, so any zoom would add up
  // instead of cancelling.
  for (int notch = 0; notch < 3; ++notch) {
    QWheelEvent wheel(centre(), input_->mapToGlobal(centre()), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(input_, &wheel);
  }
  settle();
  expect_unchanged();

  // Editing keys still reach a field: typed, cut and pasted twice.
  run_js(page_, "document.body.insertAdjacentHTML('beforeend', '<input id=probe>'); probe.focus(); true");
  ASSERT_TRUE(wait_until([&] { return run_js(page_, "document.activeElement?.id").toString() == "probe"; }));
  QTest::keyClicks(input_, "abc");
  // Keys reach the page with a delay; all three letters have to be in the field before Ctrl+A
  // selects them.
  ASSERT_TRUE(wait_until([&] { return run_js(page_, "probe.value").toString() == "abc"; }));
  QTest::keyClick(input_, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(input_, Qt::Key_X, Qt::ControlModifier);
  ASSERT_TRUE(wait_until([&] { return run_js(page_, "probe.value").toString().isEmpty(); }));
  // The cut left "abc" on the clipboard and the field empty, so two pastes give "abcabc"; a lost
  // one would leave "abc".
  QTest::keyClick(input_, Qt::Key_V, Qt::ControlModifier);
  QTest::keyClick(input_, Qt::Key_V, Qt::ControlModifier);
  EXPECT_TRUE(wait_until([&] { return run_js(page_, "probe.value").toString() == "abcabc"; }))
      << run_js(page_, "probe.value").toString().toStdString();
  // Copy is no browser key, nor is typing.
  EXPECT_FALSE(browser_behaviours::is_browser_key(QKeyEvent(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier)));
  // R with Ctrl is in the table above, so here the modifier alone makes the difference.
  EXPECT_FALSE(browser_behaviours::is_browser_key(QKeyEvent(QEvent::KeyPress, Qt::Key_R, Qt::NoModifier)));
}

// A window drawn from the page prepared ahead is guarded the same way.
TEST_F(BrowserBehavioursTest, AWindowFromThePreparedPageIsGuardedToo) {
  // Opened any earlier, the window might not be drawn from the prepared page; the log line checked
  // below proves that it was.
  ASSERT_TRUE(wait_until([&] { return app_->prepared_pages().ready(); }));
  open_developer_window("2");
  ASSERT_TRUE(log_->contains("Window 2 shows the prepared page"));
  // Window 1 from SetUp stays open beside this one.
  windows_ = 2;
  run_js(page_, "window.__menus = 0; document.addEventListener('contextmenu', () => window.__menus++); true");
  QTest::mouseClick(input_, Qt::RightButton, Qt::NoModifier, centre());
  ASSERT_TRUE(wait_until([&] { return run_js(page_, "window.__menus").toInt() == 1; }));
  QTest::keyClick(input_, Qt::Key_Left, Qt::AltModifier);
  QTest::keyClick(input_, Qt::Key_F5);
  QTest::mouseClick(input_, Qt::BackButton, Qt::NoModifier, centre());
  QWheelEvent wheel(centre(), input_->mapToGlobal(centre()), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::ControlModifier, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(input_, &wheel);
  settle();
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  for (QWidget* widget : QApplication::allWidgets()) {
    EXPECT_FALSE(qobject_cast<QMenu*>(widget) != nullptr && widget->isVisible()) << "the engine's menu is shown";
  }
  expect_unchanged();
}

TEST_F(BrowserBehavioursTest, DroppedFilesAndLinksDoNotNavigateButReachThePagesOwnDropArea) {
  TempDir dir;
  const auto file = dir.path() / "notes.cfg";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // file is dragged.
  std::ofstream(file) << "P0100 0001\n";
  // The page's own drop area covers the left half of the window.
  run_js(page_, R"(
    const area = document.createElement('div');
    area.style.cssText = 'position:fixed;left:0;top:0;width:50%;height:100%;z-index:100000';
    area.addEventListener('dragover', e => e.preventDefault());
    area.addEventListener('drop', e => { e.preventDefault(); window.__dropped = [...e.dataTransfer.files].map(f => f.name).join(','); });
    document.body.appendChild(area); true)");
  // With a width of 800 the area ends at 400: this point lies at 200, within it, and the next at
  // 600, beyond it.
  const QPoint inside(input_->width() / 4, input_->height() / 2);
  const QPoint outside(input_->width() * 3 / 4, input_->height() / 2);

  QMimeData on_area;
  on_area.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
  drop(inside, &on_area);
  // This also proves that the simulated drops arrive at the page, without which the quiet drops
  // below would show nothing.
  EXPECT_TRUE(wait_until([&] { return run_js(page_, "window.__dropped ?? ''").toString() == "notes.cfg"; }))
      << run_js(page_, "window.__dropped ?? ''").toString().toStdString();

  QMimeData elsewhere;
  elsewhere.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
  drop(outside, &elsewhere);
  QMimeData link;
  // The app's own address, so a link is refused even when it points back into the app; following
  // it would load a new document and lose the mark.
  link.setUrls({QUrl("zelk://app/index.html?mode=dev")});
  drop(outside, &link);
  settle();
  expect_unchanged();
  // Not even asked to leave: no navigation was started by the drops.
  EXPECT_FALSE(log_->contains("kept from navigating")) << "a drop started a navigation";
}

}  // namespace
