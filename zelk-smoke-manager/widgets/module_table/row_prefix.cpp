/*
 * Shows at most one small picture per row for the module's current activity and turns a click on
 * it into a cancel where one is offered. refresh() takes a snapshot of the row source, and when
 * that differs from the last one, or the call is forced, rebuild() turns it into a single choice
 * that painting, cursor, tooltip and mouse press all read. Animations come from a cache shared by
 * the rows, one movie per path, so the same animation runs in step wherever it shows and dropping
 * it affects each row that uses it.
 */
#include "widgets/module_table/row_prefix.hpp"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QTimer>

#include "widgets/module_table/module_table_view.hpp"
#include "widgets/tooltip.hpp"
#include "zelk_client/zelk_types.hpp"

namespace smoke_manager {

namespace {

namespace pictures = module_table_pictures;

constexpr int picture_side = 20;

const QString dff_open_text = QStringLiteral("Status / advanced settings is open");
const QString dff_cancel_text = QStringLiteral("Close status / advanced settings");
const QString identify_text = QStringLiteral("Module running identification blink");
const QString identify_cancel_text = QStringLiteral("Stop identification blink");
const QString function_test_text =
    QStringLiteral("Function testing has been requested.\nThis may take a minute or two\u2026");
const QString function_test_success_text = QStringLiteral("Function testing succeeded");
const QString function_test_fail_text = QStringLiteral("Function testing failed");

bool isAnimation(const QString& path) { return path.endsWith(QStringLiteral(".gif")); }

}  // namespace

PictureCache& PictureCache::instance() {
  static PictureCache cache;
  return cache;
}

QMovie* PictureCache::movie(const QString& path) {
  // The guarded pointer turns null if the movie is deleted elsewhere, so a stale entry is refilled
  // instead of returned.
  QPointer<QMovie>& held = movies_[path];
  if (!held) {
    held = new QMovie(path, {}, QCoreApplication::instance());
    held->setCacheMode(QMovie::CacheAll);
    held->start();
  }
  return held;
}

const QImage& PictureCache::image(const QString& path) {
  auto found = images_.find(path);
  // A path that cannot be loaded is kept as a null image and not tried again until drop(). Map
  // entries do not move, so the returned reference holds until then.
  if (found == images_.end()) found = images_.emplace(path, QImage(path)).first;
  return found->second;
}

// Deleting a movie clears the movie_ of any row that shows it; such a row paints no animation
// until its next rebuild() fetches a new movie.
void PictureCache::drop(const QString& path) {
  if (const auto found = movies_.find(path); found != movies_.end()) {
    delete found->second.data();
    movies_.erase(found);
  }
  images_.erase(path);
}

bool PictureCache::holds(const QString& path) const {
  if (const auto found = movies_.find(path); found != movies_.end()) return !found->second.isNull();
  return images_.contains(path);
}

// Both pointers are borrowed and used at once by select() and rebuild(), so they must be valid
// here and for as long as a refresh or a hover can come.
RowPrefix::RowPrefix(const RowSource* source, ModuleCapabilities* capabilities, QWidget* parent)
    : QWidget(parent), source_(source), capabilities_(capabilities) {
  setObjectName(QStringLiteral("rowPrefix"));
  setAttribute(Qt::WA_Hover);
  setFixedWidth(rowPrefixWidth);
  selection_ = select();
  rebuild();
}

RowPrefix::~RowPrefix() = default;

RowPrefix::Selection RowPrefix::select() const {
  return {.dffOpen = source_->isDffOpen(),
          .identifying = source_->isIdentifyingModule(),
          .functionTest = source_->functionTestStatus(),
          .deviceType = source_->deviceType()};
}

void RowPrefix::refresh(bool force) {
  Selection selection = select();
  // Hover is not part of the selection, so entering and leaving pass `force`, which also asks the
  // capabilities for a fresh cancel.
  if (!force && selection == selection_) return;
  selection_ = std::move(selection);
  rebuild();
}

void RowPrefix::resetGifs() {
  if (remembered_ == FunctionTestStatus::wasSuccessful) PictureCache::instance().drop(pictures::functionTestSuccess);
  if (remembered_ == FunctionTestStatus::wasUnsuccessful) PictureCache::instance().drop(pictures::functionTestFail);
  remembered_.reset();
}

void RowPrefix::rebuild() {
  // A result animation whose status has ended is dropped after this frame,
  // so that it starts from its first frame when it shows again.
  if (remembered_ && selection_.functionTest != remembered_) {
    // The widget is the timer's context, so the pending call is discarded if the row is deleted
    // first.
    QTimer::singleShot(0, this, [this] { resetGifs(); });
  }
  if (selection_.functionTest && remembered_ != FunctionTestStatus::isRunning) remembered_ = selection_.functionTest;

  choice_.reset();
  // The order of the branches is the priority: with the settings window open while a function test
  // runs, the dff picture shows.
  if (selection_.dffOpen) {
    choice_ = RowPrefixChoice{pictures::dff, dff_open_text, capabilities_->closeDff(), dff_cancel_text};
  } else if (selection_.identifying) {
    // A missing device type falls to the gz5 picture.
    const bool gz6 = selection_.deviceType && *selection_.deviceType == ZelkDeviceType(zelk_client::KnownDeviceType::gz6);
    choice_ = RowPrefixChoice{gz6 ? pictures::identifyGz6 : pictures::identifyGz5, identify_text,
                              capabilities_->stopIdentifying(), identify_cancel_text};
  } else if (selection_.functionTest == FunctionTestStatus::isRunning) {
    choice_ = RowPrefixChoice{pictures::functionTest, function_test_text, std::nullopt, {}};
  } else if (selection_.functionTest == FunctionTestStatus::wasSuccessful) {
    choice_ = RowPrefixChoice{pictures::functionTestSuccess, function_test_success_text, std::nullopt, {}};
  } else if (selection_.functionTest == FunctionTestStatus::wasUnsuccessful) {
    choice_ = RowPrefixChoice{pictures::functionTestFail, function_test_fail_text, std::nullopt, {}};
  }

  setMovie(choice_ && isAnimation(choice_->picture) ? PictureCache::instance().movie(choice_->picture) : nullptr);
  const QString text = !choice_ ? QString() : choice_->cancel ? choice_->cancelText : choice_->text;
  // When a forced rebuild gives the same text, the tooltip object is kept instead of being
  // replaced under the pointer.
  if (text != tooltip_text_) {
    tooltip_text_ = text;
    tooltip_.reset();
    if (!text.isEmpty()) tooltip_ = std::make_unique<CursorPositionTooltip>(this, text);
  }
  setCursor(choice_ && choice_->cancel ? Qt::PointingHandCursor : Qt::ArrowCursor);
  update();
}

void RowPrefix::setMovie(QMovie* movie) {
  if (movie_ == movie) return;
  // Other rows may still use the old movie, so it lives on, and its frames would keep repainting
  // this widget if the connection stayed.
  if (movie_) disconnect(movie_, nullptr, this, nullptr);
  movie_ = movie;
  if (movie_) connect(movie_, &QMovie::frameChanged, this, qOverload<>(&QWidget::update));
}

bool RowPrefix::showsCancel() const { return hovered_ && choice_ && choice_->cancel; }

void RowPrefix::paintEvent(QPaintEvent*) {
  if (!choice_) return;
  QPainter painter(this);
  // Small pixel pictures stay crisp.
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  const QRect box((width() - picture_side) / 2, (height() - picture_side) / 2, picture_side, picture_side);
  if (isAnimation(choice_->picture)) {
    if (movie_) painter.drawPixmap(box, movie_->currentPixmap());
  } else {
    painter.drawImage(box, PictureCache::instance().image(choice_->picture));
  }
  if (showsCancel()) painter.drawImage(box, PictureCache::instance().image(module_table_pictures::cancelOverlay));
}

void RowPrefix::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  hovered_ = true;
  refresh(true);
}

void RowPrefix::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  hovered_ = false;
  refresh(true);
}

void RowPrefix::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && choice_ && choice_->cancel) {
    // The action is copied because running it may lead to a rebuild that replaces choice_, which
    // would destroy the function during its own call. No member is used after it.
    const auto cancel = *choice_->cancel;
    event->accept();
    cancel();
    return;
  }
  QWidget::mousePressEvent(event);
}

}  // namespace smoke_manager
