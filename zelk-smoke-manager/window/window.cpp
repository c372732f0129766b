#include "window/window.hpp"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "styles/theme.hpp"
#include "widgets/text.hpp"
#include "widgets/window.hpp"
#include "window/overlay_layer.hpp"
#include "window/window_control.hpp"
#include "zelk/closing_write.hpp"

namespace smoke_manager {

namespace {
constexpr int closingPageMargin = 40;
}  // namespace

WindowPlacement windowPlacement(QRect primaryWorkArea, QRect pointerWorkArea) {
  if (primaryWorkArea.width() > appWindowSize.width() && primaryWorkArea.height() > appWindowSize.height()) {
    QRect centred(QPoint(0, 0), appWindowSize);
    centred.moveCenter(pointerWorkArea.center());
    return {centred, false};
  }
  const bool room = primaryWorkArea.width() > appWindowMinimumSize.width() &&
                    primaryWorkArea.height() > appWindowMinimumSize.height();
  return {QRect(pointerWorkArea.topLeft(), appWindowMinimumSize), room};
}

Window::Window(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("window"));
  setWindowTitle(appWindowTitle);
  setWindowFlag(Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setMouseTracking(true);
  setMinimumSize(appWindowMinimumSize);
  resize(appWindowSize);
  control_ = new QtWindowControl(this);
  overlay_ = new OverlayLayer(this);
}

Window::~Window() = default;

void Window::setWindowControl(WindowControl* control) { control_ = control; }

void Window::setContent(const ContentBuilder& buildContent) {
  delete content_;
  content_ = buildContent(*this);
  content_->setParent(this);
  layoutContent();
  content_->show();
  overlay_->raise();
}

Qt::Edges Window::edgesAt(QPoint position) const {
  if (control_->isMaximized() || closing_) return {};
  Qt::Edges edges;
  if (position.x() < resizeBorder) edges |= Qt::LeftEdge;
  if (position.x() >= width() - resizeBorder) edges |= Qt::RightEdge;
  if (position.y() < resizeBorder) edges |= Qt::TopEdge;
  if (position.y() >= height() - resizeBorder) edges |= Qt::BottomEdge;
  return edges;
}

void Window::placeOnScreen() {
  const QScreen* primary = QGuiApplication::primaryScreen();
  if (primary == nullptr) return;
  const QScreen* pointer = QGuiApplication::screenAt(QCursor::pos());
  if (pointer == nullptr) pointer = primary;
  // The visible size, or the full size when it is unknown.
  const auto work_area = [](const QScreen* screen) {
    const QRect available = screen->availableGeometry();
    return available.isValid() ? available : screen->geometry();
  };
  const WindowPlacement placement = windowPlacement(work_area(primary), work_area(pointer));
  setWindowState(windowState() & ~(Qt::WindowFullScreen | Qt::WindowMaximized | Qt::WindowMinimized));
  setGeometry(placement.geometry);
  if (placement.maximize) control_->maximize();
}

void Window::layoutContent() {
  const QRect page = rect().adjusted(resizeBorder, resizeBorder, -resizeBorder, -resizeBorder);
  if (content_) content_->setGeometry(page);
  if (closing_page_) closing_page_->setGeometry(page);
}

void Window::setClosingWrite(std::unique_ptr<ClosingWrite> write) {
  closing_write_ = std::move(write);
  connect(closing_write_.get(), &ClosingWrite::changed, this, [this] { showClosingPage(); });
  showClosingPage();
}

void Window::showClosingPage() {
  if (!closing_write_) return;
  if (!closing_page_) {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("closingPage"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The window has no frame of its own: the closing page keeps the title
    // bar, so that a mouse moves, minimises and closes it as before.
    auto* title_bar = new TitleBar(control_, page);
    title_bar->setObjectName(QStringLiteral("closingTitleBar"));
    column->addWidget(title_bar);
    auto* body = new QWidget(page);
    auto* layout = new QVBoxLayout(body);
    // A long report wraps inside the page, clear of its edges.
    layout->setContentsMargins(closingPageMargin, 0, closingPageMargin, 0);
    layout->addStretch();
    auto* note = new MediumText(QString(), {}, body);
    note->setObjectName(QStringLiteral("closingNote"));
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* hint = new StandardText(QString(), {.size = TextSize::small}, body);
    hint->setObjectName(QStringLiteral("closingHint"));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    layout->addWidget(hint);
    layout->addStretch();
    column->addWidget(body, 1);
    closing_page_ = page;
    closing_note_ = note;
    closing_hint_ = hint;
    layoutContent();
    page->show();
  }
  const std::optional<QString>& left = closing_write_->leftUnfinished();
  closing_note_->setText(left ? *left : closing_write_->note() + QStringLiteral("…"));
  QString hint;
  if (goodbye_done_) {
    hint = QStringLiteral("Close the window again to end");
  } else if (closing_write_->holdsTheClose() && !closing_write_->forced()) {
    hint = QStringLiteral("Close the window again to stop sooner; a unit may then be left unfinished");
  }
  closing_hint_->setText(hint);
  closing_hint_->setVisible(!hint.isEmpty());
  update();
}

QString Window::closingNote() const { return closing_note_ ? closing_note_->text() : QString(); }

QString Window::closingHint() const {
  return closing_hint_ && !closing_hint_->isHidden() ? closing_hint_->text() : QString();
}

std::optional<QString> Window::leftUnfinished() const {
  if (!closing_write_) return std::nullopt;
  return closing_write_->leftUnfinished();
}

void Window::resizeEvent(QResizeEvent* event) {
  applyMinimumSize();
  layoutContent();
  QWidget::resizeEvent(event);
}

void Window::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowStateChange || event->type() == QEvent::ScreenChangeInternal) {
    applyMinimumSize();
  }
  QWidget::changeEvent(event);
}

void Window::showEvent(QShowEvent* event) {
  // The native window exists from the first show on.
  if (QWindow* handle = windowHandle(); handle != nullptr && !following_metrics_) {
    following_metrics_ = true;
    connect(handle, &QWindow::screenChanged, this, [this](QScreen* screen) {
      applyMinimumSize();
      followScreen(screen);
    });
    followScreen(handle->screen());
  }
  QWidget::showEvent(event);
}

void Window::followScreen(QScreen* screen) {
  if (followed_screen_) disconnect(followed_screen_, nullptr, this, nullptr);
  followed_screen_ = screen;
  if (screen == nullptr) return;
  connect(screen, &QScreen::logicalDotsPerInchChanged, this, &Window::applyMinimumSize);
  connect(screen, &QScreen::physicalDotsPerInchChanged, this, &Window::applyMinimumSize);
  connect(screen, &QScreen::geometryChanged, this, &Window::applyMinimumSize);
}

void Window::applyMinimumSize() { setMinimumSize(appWindowMinimumSize); }

void Window::mouseMoveEvent(QMouseEvent* event) {
  const Qt::Edges edges = edgesAt(event->position().toPoint());
  if (edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge)) {
    setCursor(Qt::SizeFDiagCursor);
  } else if (edges == (Qt::RightEdge | Qt::TopEdge) || edges == (Qt::LeftEdge | Qt::BottomEdge)) {
    setCursor(Qt::SizeBDiagCursor);
  } else if (edges & (Qt::LeftEdge | Qt::RightEdge)) {
    setCursor(Qt::SizeHorCursor);
  } else if (edges & (Qt::TopEdge | Qt::BottomEdge)) {
    setCursor(Qt::SizeVerCursor);
  } else {
    unsetCursor();
  }
  QWidget::mouseMoveEvent(event);
}

void Window::mousePressEvent(QMouseEvent* event) {
  const Qt::Edges edges = edgesAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton && edges) {
    control_->startResize(edges);
    return;
  }
  QWidget::mousePressEvent(event);
}

void Window::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The resize frame is transparent; the page has the theme's background.
  // A closing page is empty, unless it says what the close waits for.
  const bool empty = closing_ && !closing_page_;
  painter.fillRect(rect().adjusted(resizeBorder, resizeBorder, -resizeBorder, -resizeBorder),
                   empty ? Qt::transparent : appTheme().background);
}

void Window::closeEvent(QCloseEvent* event) {
  if (close_allowed_) {
    QWidget::closeEvent(event);
    emit closed();
    return;
  }
  event->ignore();
  if (!closing_) {
    beginClosing();
    return;
  }
  // Closed again: what the window stayed for has been read; or the write
  // being finished is stopped after its exchange under way.
  if (goodbye_done_) {
    // Not from inside this close event, which would ignore the close.
    QTimer::singleShot(0, this, [this] { finishClosing(); });
    return;
  }
  if (closing_write_ && closing_write_->holdsTheClose() && !closing_write_->forced()) {
    closing_write_->forceEnd();
    showClosingPage();
    // The bus worker ends within the exchange under way; one that does not
    // holds the close no longer.
    singleShot(ClosingWrite::forcedEndLimit, this, [this] { startGoodbyeLimit(); });
  }
}

void Window::beginClosing() {
  closing_ = true;
  // The page goes first: its state objects and the controller are disposed
  // with it, which tells the workers to say goodbye and gives the write to
  // a unit that is finished first.
  delete content_;
  update();
  // A write to a unit holds the close for as long as it needs at the unit's
  // pace; the rest of the goodbye, and a close with nothing to finish, get
  // the limit.
  if (!closing_write_ || !closing_write_->holdsTheClose()) startGoodbyeLimit();
  if (shutdown_) {
    shutdown_({.busReleased = [this] { startGoodbyeLimit(); }, .done = [this] { goodbyeDone(); }});
  } else {
    goodbyeDone();
  }
}

void Window::startGoodbyeLimit() {
  if (std::exchange(goodbye_limit_started_, true)) return;
  singleShot(shutdownLimit, this, [this] { goodbyeDone(); });
}

void Window::goodbyeDone() {
  if (std::exchange(goodbye_done_, true)) return;
  // What a write left unfinished stays said until the window is closed
  // again.
  if (leftUnfinished()) {
    showClosingPage();
    return;
  }
  // After the next frame, as a closing page is drawn once empty.
  QTimer::singleShot(0, this, [this] { finishClosing(); });
}

void Window::finishClosing() {
  close_allowed_ = true;
  close();
}

}  // namespace smoke_manager
