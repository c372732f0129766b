/*
 * Turns the model's chosen mode into a coloured strip with a text and an optional action, and
 * moves it in and out. Changes in either state object refresh the model; a new mode leads through
 * modeChanged to rebuild, while an unchanged one only has its message renewed. Two animations
 * supply the position, and placeStrip turns it into geometry whenever they, the message or the
 * bar's own place change. Leaving takes two passes through rebuild: the first starts the slide
 * out, the second hides the bar once the slide has reached 0.
 */
#include "widgets/info_bar/info_bar.hpp"

#include <QEasingCurve>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

#include "state_management/popup_states.hpp"
#include "state_management/zelk_state.hpp"
#include "styles/theme.hpp"
#include "widgets/accessibility.hpp"

#include "widgets/info_bar/unit_animation.hpp"
#include "widgets/text.hpp"
#include "zelk/zelk_controller.hpp"

namespace smoke_manager {
namespace {

constexpr auto slide_duration = std::chrono::milliseconds{300};
constexpr auto bounce_duration = std::chrono::milliseconds{1000};
// Room the text leaves at each end of the bar.
constexpr int text_side_margin = 8;

// Drops in, overshoots above its place and settles.
QEasingCurve bounceCurve() {
  // The first control point lies far above 1, so the curve passes 1 before it ends there. A value
  // of 1.2 gives stripOffset (1 - 1.2) * 20 = -4, four pixels above the resting place.
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(QPointF(0.04, 2.78), QPointF(0.39, 1.09), QPointF(1, 1));
  return curve;
}

// The moving strip: the bar's colour behind its text and action.
class InfoBarStrip final : public QWidget, public AccessibleControl {
 public:
  explicit InfoBarStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("infoBarStrip"));
    setAccessibleName(QStringLiteral("Info bar"));
  }
  QColor colour;
  // The whole message, for accessibility; the label may show it cut.
  QString message;

  QAccessible::Role accessibleRole() const override { return QAccessible::StatusBar; }
  QString accessibleValue() const override { return message; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), colour);
  }
};

}  // namespace

// The actions hold references, so the controller and addDff must outlive them.
InfoBarActions infoBarActionsFor(ZelkController& controller, AddDffState& addDff) {
  return {.stopSeqAddr = [&controller] { controller.stopSeqAddr(); },
          .stopSearch = [&controller] { controller.stopSearch(); },
          .stopIdentifying = [&controller] { controller.stopIdentifying(); },
          .closeDffs = [&controller] { controller.closeDffs(); },
          .addDffFile = [&addDff] { addDff.setOpenReason(OpenReason::error); }};
}

InfoBarTextButton::InfoBarTextButton(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("infoBarAction"));
  setCursor(Qt::PointingHandCursor);
  label_ = new BoldText(QString(), {.size = TextSize::small, .underline = true}, this);
  // Lets hovering and clicks reach the button, which handles them, instead of stopping at its
  // label.
  label_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// An empty action leaves the text in view but makes clicks do nothing. The button takes the size
// of its text, so the bar has to place it again afterwards.
void InfoBarTextButton::setMessage(const QString& text, std::function<void()> action, QColor textColour,
                                   bool monoColour) {
  action_ = std::move(action);
  text_colour_ = textColour;
  mono_colour_ = monoColour;
  label_->setText(text);
  setAccessibleName(text);
  label_->adjustSize();
  setFixedSize(label_->size());
  restyle();
}

QString InfoBarTextButton::text() const { return label_->text(); }

void InfoBarTextButton::accessiblePress() {
  // A copy, because the action may lead back to setMessage, which replaces action_.
  const auto action = action_;
  if (action) action();
}

QColor InfoBarTextButton::shownColour() const {
  // Messages on the primary colour ask for this: the hover colour below is that same primary, and
  // the text would vanish into the bar.
  if (mono_colour_) return text_colour_;
  const Theme& theme = appTheme();
  if (pressed_) return theme.primaryContainer.isValid() ? theme.primaryContainer : theme.primary;
  if (hovered_) return theme.primary;
  return text_colour_;
}

void InfoBarTextButton::restyle() { label_->setColor(shownColour()); }

void InfoBarTextButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  restyle();
  QWidget::enterEvent(event);
}

void InfoBarTextButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  pressed_ = false;
  restyle();
  QWidget::leaveEvent(event);
}

void InfoBarTextButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  pressed_ = true;
  restyle();
}

void InfoBarTextButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return;
  pressed_ = false;
  restyle();
  if (rect().contains(event->position().toPoint()) && action_) {
    // The action may change the state, which rebuilds this button.
    const auto action = action_;
    action();
  }
}

InfoBar::InfoBar(ZelkState* state, AddDffState* addDff, InfoBarActions actions, QWidget* parent)
    : QWidget(parent), state_(state), add_dff_(addDff), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("infoBar"));
  setFixedHeight(barHeight);
  model_ = new InfoBarModel([state, addDff] { return readInfoBarInputs(*state, *addDff); }, this);
  slide_ = new UnitAnimation(slide_duration, this);
  bounce_ = new UnitAnimation(bounce_duration, this);

  // As a child of the bar's parent the strip is not clipped to the bar; without a parent it has to
  // live inside the bar.
  auto* strip = new InfoBarStrip(parent != nullptr ? parent : this);
  strip_ = strip;
  text_ = new BoldText(QString(), {.size = TextSize::small}, strip);
  text_->setObjectName(QStringLiteral("infoBarText"));
  text_->setAlignment(Qt::AlignCenter);
  button_ = new InfoBarTextButton(strip);
  button_->hide();

  connect(slide_, &UnitAnimation::valueChanged, this, [this] { placeStrip(); });
  connect(bounce_, &UnitAnimation::valueChanged, this, [this] { placeStrip(); });
  connect(slide_, &UnitAnimation::reached, this, [this](double value) {
    // The empty bar is out of sight: choose again, and take no room.
    if (value == 0 && sliding_out_) rebuild();
  });
  connect(model_, &InfoBarModel::modeChanged, this, [this] { rebuild(); });
  connect(state, &ObservableState::changed, this, [this] { onStateChanged(); });
  connect(addDff, &ObservableState::changed, this, [this] { onStateChanged(); });

  setVisible(false);
  strip_->hide();
  // Comes last, since a mode chosen here runs rebuild at once, which needs the connections, the
  // text and the button.
  model_->refresh();
}

InfoBar::~InfoBar() {
  // A strip that is the bar's sibling would outlive it. The QPointer is null if the parent has
  // deleted the strip already.
  if (strip_ && strip_->parent() != this) delete strip_;
}

QString InfoBar::shownText() const { return text_->text(); }

int InfoBar::stripOffset() const {
  // Position 0 is a full 20 pixels below, 0.5 is 10 below and 1 is in place. Only the window
  // message follows the bounce; the others follow the slide.
  const double position =
      model_->mode() == InfoBarMode::dffOpen ? bounceCurve().valueForProgress(bounce_->value()) : slide_->value();
  return static_cast<int>(std::lround((1 - position) * barHeight));
}

void InfoBar::onStateChanged() {
  // While searching, for example, the mode stays the same as the count of modules goes from 4 to
  // 5, yet the text has to change.
  const InfoBarMode before = model_->mode();
  model_->refresh();
  // A new kind rebuilt the bar already; otherwise the text follows the
  // values it shows.
  if (model_->mode() == before && before != InfoBarMode::hidden) showMessage(model_->message());
}

void InfoBar::rebuild() {
  const InfoBarMode mode = model_->mode();
  if (mode != InfoBarMode::hidden) {
    sliding_out_ = false;
    showMessage(model_->message());
    setVisible(true);
    strip_->show();
    strip_->raise();
    slide_->forward();
    if (mode == InfoBarMode::dffOpen) {
      // Reset first, so the strip drops in anew each time this mode is entered.
      bounce_->reset();
      bounce_->forward();
    } else {
      bounce_->reverse();
    }
    // The mode decides which animation stripOffset reads, so the place can change before either
    // animation moves.
    placeStrip();
    return;
  }
  // The empty bar keeps the last colour while it slides out.
  showMessage({.colours = shown_.colours});
  // Either the bar never came in or it has finished sliding out, so it can give up its room.
  if (slide_->value() == 0) {
    sliding_out_ = false;
    strip_->hide();
    setVisible(false);
    return;
  }
  sliding_out_ = true;
  slide_->reverse();
}

void InfoBar::showMessage(const InfoBarMessage& message) {
  const bool empty = message.text.isEmpty() && !message.actionText;
  // An empty message in a visible mode still gets its colour; only the hidden bar keeps the old
  // one.
  if (!empty || model_->mode() != InfoBarMode::hidden) bar_colour_ = infoBarBackground(message.colours);
  shown_ = message;
  auto* strip = static_cast<InfoBarStrip*>(strip_.data());
  strip->colour = bar_colour_;
  const QColor text_colour = infoBarTextColour(message.colours);
  text_->setText(message.text);
  text_->setColor(text_colour);
  // Told only when the text differs, so refreshing the same message is not announced again.
  if (strip->message != message.text) {
    strip->message = message.text;
    notifyAccessibleValue(strip, message.text);
  }
  if (message.actionText) {
    button_->setMessage(*message.actionText, actionOf(message.action), text_colour, message.actionTextMonoColor);
    button_->show();
  } else {
    button_->hide();
  }
  placeStrip();
  strip->update();
}

std::function<void()> InfoBar::actionOf(const std::optional<InfoBarAction>& action) const {
  if (!action) return {};
  switch (*action) {
    case InfoBarAction::stopSeqAddr: return actions_.stopSeqAddr;
    case InfoBarAction::stopSearch: return actions_.stopSearch;
    case InfoBarAction::stopIdentifying: return actions_.stopIdentifying;
    case InfoBarAction::closeDffs: return actions_.closeDffs;
    case InfoBarAction::addDffFile: return actions_.addDffFile;
  }
  return {};
}

void InfoBar::placeStrip() {
  if (!strip_) return;
  // A sibling strip is placed in the parent's coordinates, a child strip in the bar's own.
  const QPoint origin = strip_->parent() == this ? QPoint(0, 0) : pos();
  strip_->setGeometry(origin.x(), origin.y() + stripOffset(), width(), barHeight);
  text_->setGeometry(0, 0, width(), barHeight);
  button_->move(width() - actionRightInset - button_->width(), (barHeight - button_->height()) / 2);
  // A message longer than the bar is cut at its end, clear of the action on
  // either side of the centred text; the whole of it is the tooltip's.
  const int action = button_->isVisibleTo(strip_) ? button_->width() + actionRightInset : 0;
  // The action's width is taken off both sides to keep the text centred: in a 400 pixel bar with a
  // 40 pixel button that leaves 400 - 2 * (8 + 52) = 280.
  const int room = std::max(0, width() - 2 * (text_side_margin + action));
  // Cut from the full message rather than from the label's text, so a wider bar brings the missing
  // words back.
  const QString shown = text_->fontMetrics().elidedText(shown_.text, Qt::ElideRight, room);
  text_->setText(shown);
  text_->setToolTip(shown == shown_.text ? QString() : shown_.text);
}

bool InfoBar::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::ParentChange:
      if (strip_) {
        // The strip follows the bar to its new parent. QWidget::setParent hides a widget, so its
        // visibility is set again here.
        strip_->setParent(parentWidget() != nullptr ? parentWidget() : this);
        strip_->setVisible(model_->mode() != InfoBarMode::hidden || sliding_out_);
        strip_->raise();
        placeStrip();
      }
      break;
    case QEvent::Move:
    case QEvent::Resize: placeStrip(); break;
    default: break;
  }
  return QWidget::event(event);
}

}  // namespace smoke_manager
