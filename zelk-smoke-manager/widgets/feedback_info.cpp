/*
 * Puts a round button in the side bar and, on a click, lays a window-wide layer with the feedback
 * panel over everything. FeedbackInfo owns the open and closed state: panel_layer_ is non-null
 * exactly while it regards the panel as open. The layer and its panel know nothing of FeedbackInfo
 * but a close callback, which a press beside the panel, the close button and "Send email" all
 * call. Each opening builds a new layer and panel, so nothing in them carries over from the last
 * one.
 */
#include "widgets/feedback_info.hpp"

#include <QClipboard>
#include <QDesktopServices>
#include <QGraphicsDropShadowEffect>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>

#include "styles/fonts.hpp"
#include "styles/theme.hpp"
#include "widgets/build_settings.hpp"
#include "widgets/buttons.hpp"
#include "widgets/text.hpp"
#include "widgets/tooltip.hpp"
#include "window/overlay_layer.hpp"

namespace smoke_manager {

namespace {

constexpr int glyph_pixels = 26;
constexpr int panel_padding = 12;
constexpr double panel_radius = 12;
constexpr int body_indent = 8;
constexpr int body_gap = 6;
constexpr int close_inset = 6;

class RoundButton final : public QAbstractButton {
 public:
  explicit RoundButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("feedbackButton"));
    setAccessibleName(QStringLiteral("Send feedback"));
    setFixedSize(FeedbackInfo::buttonSide, FeedbackInfo::buttonSide);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    shadow_ = new QGraphicsDropShadowEffect(this);
    shadow_->setColor(QColor(0, 0, 0, 90));
    shadow_->setOffset(0, 2);
    setGraphicsEffect(shadow_);
  }
  // Raised while the panel is closed, flat while it is open.
  void setRaised(bool raised) {
    shadow_->setBlurRadius(raised ? 6 : 0);
    // A blur radius of 0 is not enough, as the offset would still draw a hard-edged shadow 2
    // pixels lower. Disabling the effect removes it.
    shadow_->setEnabled(raised);
  }
  bool hovered() const { return hovered_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme& theme = appTheme();
    painter.setPen(Qt::NoPen);
    painter.setBrush(theme.surfaceContainer);
    painter.drawEllipse(QRectF(rect()));
    painter.setFont(appFont(FontFamily::navigationIcons, glyph_pixels));
    painter.setPen(hovered_ ? theme.primary : theme.onSurface);
    // Hovering changes the glyph as well as the colour, which is why enterEvent() and leaveEvent()
    // ask for a repaint.
    painter.drawText(rect(), Qt::AlignCenter, QString(QChar(hovered_ ? 0xE80A : 0xE80B)));
  }
  void enterEvent(QEnterEvent* event) override {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
  }

 private:
  bool hovered_ = false;
  QGraphicsDropShadowEffect* shadow_;
};

class FeedbackPanel final : public QWidget {
 public:
  FeedbackPanel(std::function<void()> close) : close_(std::move(close)) {
    setObjectName(QStringLiteral("feedbackPanel"));
    setFixedWidth(FeedbackInfo::panelWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(panel_padding, panel_padding, panel_padding, panel_padding);
    column->setSpacing(0);
    column->addWidget(new FatTitleText(QStringLiteral("Send us feedback"), true));
    auto* body = new QVBoxLayout;
    body->setContentsMargins(body_indent, 0, 0, 0);
    body->setSpacing(body_gap);
    auto* paragraph = new StandardText(
        QStringLiteral("You can help us make ZELK Rivod Aderare a better application by letting us know about bugs "
                       "you find and improvement suggestions."));
    paragraph->setWordWrap(true);
    body->addWidget(paragraph);
    auto* address = new StandardText(QStringLiteral("Email us at ") + feedbackAddress(), {.selectable = true});
    address->setObjectName(QStringLiteral("feedbackAddressLine"));
    body->addWidget(address);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // Starts with no label and no action; refreshCopy() supplies both at the end of the
    // constructor.
    copy_ = new StandardTextButton(QString(), {}, {.size = ButtonSize::small});
    copy_->setObjectName(QStringLiteral("feedbackCopyButton"));
    auto* send = new StandardTextButton(
        QStringLiteral("Send email"),
        [this] {
          QDesktopServices::openUrl(QUrl(QStringLiteral("mailto:") + feedbackAddress()));
          // Closes the panel whether or not a mail program opened, since the result of openUrl()
          // is not looked at.
          close_();
        },
        {.size = ButtonSize::small});
    send->setObjectName(QStringLiteral("feedbackSendButton"));
    buttons->addWidget(copy_);
    buttons->addWidget(send);
    buttons->addStretch();
    body->addLayout(buttons);
    column->addLayout(body);
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, 80));
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 1);
    setGraphicsEffect(shadow);
    // Not part of the column layout, so resizeEvent() has to place it and raise it above the
    // laid-out children.
    close_button_ = new CloseModalButton([this] { close_(); }, this);
    refreshCopy();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(rect()), panel_radius, panel_radius);
    painter.fillPath(panel, appTheme().surfaceContainer);
  }
  void resizeEvent(QResizeEvent* event) override {
    // Keeps the button 6 pixels from the top and right edges. In the 400 wide panel, a button 20
    // wide would sit at x = 374.
    close_button_->move(width() - close_inset - close_button_->width(), close_inset);
    close_button_->raise();
    QWidget::resizeEvent(event);
  }
  // Stops a press on the panel's own surface from reaching the layer behind it, which would close
  // the panel.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }

 private:
  // The clipboard is read each time the panel's content is built.
  void refreshCopy() {
    // Compares the whole clipboard text, so the address within a longer text does not count as
    // copied. Nothing listens for clipboard changes, so a copy made elsewhere while the panel is
    // open leaves the label as it was.
    const bool copied = QGuiApplication::clipboard()->text() == feedbackAddress();
    copy_->setLabel(copied ? QStringLiteral("Address copied") : QStringLiteral("Copy address"));
    copy_->setAction(copied ? ButtonAction{} : ButtonAction{[this] {
      QGuiApplication::clipboard()->setText(feedbackAddress());
      // Reads the clipboard back instead of assuming success, so the label changes only if the
      // address really is there.
      refreshCopy();
    }});
  }

  std::function<void()> close_;
  StandardTextButton* copy_;
  CloseModalButton* close_button_;
};

// Covers the window: a tap anywhere beside the panel closes it. The panel's
// bottom-left corner lies on the button's, wherever the button now is.
class FeedbackLayer final : public QWidget {
 public:
  // The callback is copied into close_ before the body moves the parameter into the panel, so both
  // hold a usable one.
  FeedbackLayer(QWidget* button, std::function<void()> close) : button_(button), close_(close) {
    setObjectName(QStringLiteral("feedbackLayer"));
    panel_ = new FeedbackPanel(std::move(close));
    panel_->setParent(this);
  }
  QWidget* panel() const { return panel_; }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    close_();
  }
  void resizeEvent(QResizeEvent*) override { place(); }
  void showEvent(QShowEvent*) override { place(); }

 private:
  void place() {
    // The button can be deleted while the layer still exists; the panel then stays where it was.
    if (!button_) return;
    // The height must be settled before it is used below.
    panel_->adjustSize();
    // Goes through global coordinates because button and layer sit in different parents. If the
    // button's bottom-left corner maps to (8, 600) and the panel is 200 high, the panel moves to
    // (8, 400).
    const QPoint bottom_left = mapFromGlobal(button_->mapToGlobal(QPoint(0, button_->height())));
    panel_->move(bottom_left.x(), bottom_left.y() - panel_->height());
  }

  QPointer<QWidget> button_;
  std::function<void()> close_;
  QWidget* panel_;
};

}  // namespace

FeedbackInfo::FeedbackInfo(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("feedbackInfo"));
  button_ = new RoundButton(this);
  auto* centre = new QVBoxLayout(this);
  centre->setContentsMargins(0, 0, 0, 0);
  centre->addWidget(button_, 0, Qt::AlignCenter);
  new StaticPositionTooltip(button_, QStringLiteral("Send feedback"), TooltipSide::right);
  // button_ is a plain QWidget pointer because RoundButton exists only in this source file. The
  // casts hold because the constructor stores nothing else in it.
  connect(static_cast<RoundButton*>(button_), &QAbstractButton::clicked, this, [this] { open(); });
  static_cast<RoundButton*>(button_)->setRaised(true);
}

// An open layer's callback captures this object, so the layer must not outlive it. When no panel
// is open the pointer is null and the delete does nothing.
FeedbackInfo::~FeedbackInfo() { delete panel_layer_; }

QWidget* FeedbackInfo::panel() const {
  return panel_layer_ ? static_cast<FeedbackLayer*>(panel_layer_.data())->panel() : nullptr;
}

void FeedbackInfo::open() {
  // One panel at a time: a further click while it is open changes nothing.
  if (panel_layer_) return;
  static_cast<RoundButton*>(button_)->setRaised(false);
  panel_layer_ = new FeedbackLayer(button_, [this] { close(); });
  OverlayLayer::of(this)->insertFullWindow(panel_layer_);
}

void FeedbackInfo::close() {
  static_cast<RoundButton*>(button_)->setRaised(true);
  if (!panel_layer_) return;
  panel_layer_->hide();
  // close() runs inside a handler of the layer or of one of its children, so deleting at once
  // would destroy objects whose code is still running.
  panel_layer_->deleteLater();
  // Cleared by hand because the QPointer would stay set until the delayed deletion, and open()
  // would refuse a new panel until then.
  panel_layer_ = nullptr;
}

}  // namespace smoke_manager
