#include "zelk_studio_lib/prepared_page.hpp"

#include <QTimer>
#include <QWebEnginePage>

#include <utility>

#include <zelk/log.hpp>

#include "zelk_studio_lib/context.hpp"

namespace zelk_studio_lib::prepared_page {
namespace {

auto logger() { return zelk::log::target("zelk_studio_lib::prepared_page"); }

// A renderer that keeps ending is not started again and again: after this
// many in a row, the next window's first screen decides.
constexpr int lost_limit = 3;

}  // namespace

PagePreparer::PagePreparer(std::chrono::milliseconds ready_deadline) {
  ready_deadline_.setSingleShot(true);
  ready_deadline_.setInterval(ready_deadline);
  connect(&ready_deadline_, &QTimer::timeout, this, [this] {
    logger()->warn("The prepared page did not become ready within {} s; it is replaced",
                   std::chrono::duration_cast<std::chrono::seconds>(ready_deadline_.intervalAsDuration()).count());
    lost();
  });
  retry_.setSingleShot(true);
  retry_.setInterval(prepare_again_after);
  connect(&retry_, &QTimer::timeout, this, &PagePreparer::prepare_when_idle);
}

PagePreparer::~PagePreparer() { forget(); }

void PagePreparer::window_opened() { allowed_ = true; }

void PagePreparer::window_drawn() { prepare_when_idle(); }

void PagePreparer::server_started() {
  server_stopped_ = false;
  allowed_ = true;
  prepare_when_idle();
}

void PagePreparer::server_stopped() {
  server_stopped_ = true;
  retry_.stop();
  drop();
}

bool PagePreparer::may_prepare() const { return allowed_ && !ending_ && !server_stopped_ && !page_; }

void PagePreparer::prepare_when_idle() {
  if (!may_prepare() || scheduled_) return;
  scheduled_ = true;
  // A zero timer fires once the events waiting now have been handled.
  QTimer::singleShot(0, this, [this] {
    scheduled_ = false;
    prepare();
  });
}

void PagePreparer::prepare() {
  if (!may_prepare()) return;
  logger()->info("Preparing a page for the next window");
  parts_ = window::make_window_page(std::nullopt, nullptr);
  page_.reset(parts_.page);
  ready_ = false;
  connections_.push_back(connect(parts_.label, &context::PageLabel::waiting_for_window, this, [this] {
    ready_ = true;
    ready_deadline_.stop();
    lost_in_a_row_ = 0;
    logger()->info("A page is prepared for the next window");
  }));
  connections_.push_back(connect(page_.get(), &QWebEnginePage::renderProcessTerminated, this,
                                 [this](QWebEnginePage::RenderProcessTerminationStatus, int code) {
                                   logger()->info("The prepared page's renderer ended (exit code {})", code);
                                   lost();
                                 }));
  connections_.push_back(connect(page_.get(), &QWebEnginePage::loadFinished, this, [this](bool ok) {
    if (ok) return;
    logger()->warn("The prepared page did not load");
    lost();
  }));
  ready_deadline_.start();
  page_->setUrl(context::entry_url());
}

std::optional<window::WindowPage> PagePreparer::take() {
  if (!ready()) return std::nullopt;
  unhook();
  // The window owns it from now on.
  (void)page_.release();
  return std::exchange(parts_, {});
}

void PagePreparer::drop() {
  if (page_) logger()->info("The prepared page is dropped");
  forget();
}

void PagePreparer::end() {
  ending_ = true;
  forget();
}

qint64 PagePreparer::renderer_pid() const { return page_ ? page_->renderProcessPid() : 0; }

void PagePreparer::lost() {
  // Called from the page's own signal: it goes once that signal has returned.
  unhook();
  parts_ = {};
  dying_.push_back(std::move(page_));
  QTimer::singleShot(0, this, [this] { dying_.clear(); });
  if (++lost_in_a_row_ >= lost_limit) return;
  retry_.start();
}

void PagePreparer::unhook() {
  for (const auto& connection : connections_) disconnect(connection);
  connections_.clear();
  ready_deadline_.stop();
  ready_ = false;
}

void PagePreparer::forget() {
  unhook();
  parts_ = {};
  page_.reset();
  dying_.clear();
}

}  // namespace zelk_studio_lib::prepared_page
