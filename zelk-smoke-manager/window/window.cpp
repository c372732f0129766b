#include "window/window.hpp"

#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include "styles/theme.hpp"
#include "widgets/text.hpp"
#include "window/overlay_layer.hpp"
#include "window/window_control.hpp"

namespace smoke_manager {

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
  if (closing_note_) closing_note_->setGeometry(page);
}

void Window::setClosingNote(const QString& text) {
  delete closing_note_;
  auto* note = new MediumText(text + QStringLiteral("…"), {}, this);
  note->setObjectName(QStringLiteral("closingNote"));
  note->setAlignment(Qt::AlignCenter);
  closing_note_ = note;
  layoutContent();
  note->show();
  update();
}

QString Window::closingNote() const {
  const auto* note = qobject_cast<const QLabel*>(closing_note_.data());
  return note ? note->text() : QString();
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
  const bool empty = closing_ && !closing_note_;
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
  beginClosing();
}

void Window::beginClosing() {
  if (closing_) return;
  closing_ = true;
  // The page goes first: its state objects and the controller are disposed
  // with it, which tells the workers to say goodbye.
  delete content_;
  update();
  auto finished = std::make_shared<bool>(false);
  const auto done = [this, finished] {
    if (std::exchange(*finished, true)) return;
    // After the next frame, as a closing page is drawn once empty.
    QTimer::singleShot(0, this, [this] { finishClosing(); });
  };
  singleShot(shutdownLimit, this, done);
  if (shutdown_) {
    shutdown_(done);
  } else {
    done();
  }
}

void Window::finishClosing() {
  close_allowed_ = true;
  close();
}

}  // namespace smoke_manager
