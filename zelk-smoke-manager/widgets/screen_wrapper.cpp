/*
 * Stacks three layers in one widget: the content, an invisible sheet that swallows the pointer,
 * and an overlay that exists only while open. Opening blurs the content and calls the builder;
 * closing deletes the overlay, and the guarded pointer to it doubles as the open flag. Two
 * subclasses decide when to open by re-reading observable state whenever it changes. The reset
 * card inside the second one swaps its confirmation for a progress view in place, so that overlay
 * lives through the change.
 */
#include "widgets/screen_wrapper.hpp"

#include <QApplication>
#include <QGraphicsBlurEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "state_management/popup_states.hpp"
#include "state_management/zelk_state.hpp"
#include "styles/fonts.hpp"
#include "styles/theme.hpp"
#include "widgets/buttons.hpp"
#include "widgets/cards.hpp"
#include "widgets/progress_indicator.hpp"
#include "widgets/selector.hpp"
#include "widgets/text.hpp"

namespace smoke_manager {

namespace {

// Takes every pointer event over the blurred content.
class InputCatcher final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // Qt passes an ignored mouse or wheel event on to the parent widget; accepting it ends it here.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
  void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
  void wheelEvent(QWheelEvent* event) override { event->accept(); }
};

// isAncestorOf() does not count a widget as its own ancestor, hence the separate equality test. A
// null on either side gives false.
bool isInside(const QWidget* widget, const QWidget* ancestor) {
  return widget != nullptr && ancestor != nullptr && (widget == ancestor || ancestor->isAncestorOf(widget));
}

// Takes the first match in object tree order, which need not be the tab order. Visibility is asked
// relative to the root, so the answer does not depend on whether the window itself is on screen.
QWidget* firstFocusable(QWidget* root) {
  for (QWidget* widget : root->findChildren<QWidget*>()) {
    if (widget->isVisibleTo(root) && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)) return widget;
  }
  return nullptr;
}

}  // namespace

BaseScreenOverlayWrapper::BaseScreenOverlayWrapper(QWidget* child, OverlayBuilder buildOverlay, QWidget* parent)
    : QWidget(parent), child_(child), build_overlay_(std::move(buildOverlay)) {
  child_->setParent(this);
  input_catcher_ = new InputCatcher(this);
  input_catcher_->setObjectName(QStringLiteral("overlayInputCatcher"));
  input_catcher_->hide();
  // The signal covers the whole application, because focus can reach the content by more than one
  // route, such as the Tab key or a setFocus() call. keepFocusInside() sorts out the changes that
  // matter.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { keepFocusInside(now); });
  layoutLayers();
}

BaseScreenOverlayWrapper::~BaseScreenOverlayWrapper() {
  // The children go after this body, and a focused one moves the focus:
  // the wrapper must not hear that as a half-destroyed object.
  QObject::disconnect(qApp, &QApplication::focusChanged, this, nullptr);
  delete overlay_;
}

void BaseScreenOverlayWrapper::setOpen(bool open) {
  // Observers call this on every change, mostly with an unchanged answer. Without this line a
  // second open would build another overlay and lose track of the first.
  if (open == isOpen()) return;
  if (open) {
    auto* blur = new QGraphicsBlurEffect(child_);
    blur->setBlurRadius(blurRadius);
    blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
    child_->setGraphicsEffect(blur);
    input_catcher_->show();
    // The order of the two raises matters: the catcher goes above the content, then the overlay
    // above the catcher. The other way round the catcher would take the overlay's own clicks.
    input_catcher_->raise();
    overlay_ = build_overlay_();
    overlay_->setParent(this);
    overlay_->installEventFilter(this);
    overlay_->show();
    overlay_->raise();
    layoutLayers();
    // A field of the content must not keep typing under the overlay.
    if (isInside(QApplication::focusWidget(), child_)) keepFocusInside(QApplication::focusWidget());
  } else {
    delete overlay_;
    // The widget owns its effect, so passing null deletes the blur made on opening; the next
    // opening makes a new one.
    child_->setGraphicsEffect(nullptr);
    input_catcher_->hide();
  }
}

// Acts only when focus lands in the content while an overlay exists. A null widget means that
// nothing in the application has the focus, and there is nothing to pull back. Moving the focus
// emits focusChanged again, but the new holder lies in the overlay, so the nested call returns at
// the first line.
void BaseScreenOverlayWrapper::keepFocusInside(QWidget* now) {
  if (!overlay_ || now == nullptr || !isInside(now, child_)) return;
  if (QWidget* target = firstFocusable(overlay_)) {
    target->setFocus(Qt::TabFocusReason);
  } else {
    // An overlay with no focusable widget, such as one made of plain texts, cannot take the focus,
    // so the content just loses it.
    now->clearFocus();
  }
}

// The wrapper has no QLayout, so the layers are placed by hand. The overlay gets its size hint,
// raised to its minimum size and then cut to the wrapper: in a wrapper of 800 by 600, a hint of
// 300 by 200 lands at (250, 200), while a hint 900 wide becomes 800 wide at x 0.
void BaseScreenOverlayWrapper::layoutLayers() {
  child_->setGeometry(rect());
  input_catcher_->setGeometry(rect());
  if (overlay_) {
    const QSize size = overlay_->sizeHint().expandedTo(overlay_->minimumSize()).boundedTo(this->size());
    overlay_->setGeometry(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size));
  }
}

void BaseScreenOverlayWrapper::resizeEvent(QResizeEvent* event) {
  layoutLayers();
  QWidget::resizeEvent(event);
}

bool BaseScreenOverlayWrapper::eventFilter(QObject* watched, QEvent* event) {
  // Qt sends the overlay a LayoutRequest when its contents need a new layout, for instance after
  // the reset card swaps its views. Without this the overlay would keep its old size and place
  // until the next resize.
  if (watched == overlay_ && event->type() == QEvent::LayoutRequest) layoutLayers();
  return QWidget::eventFilter(watched, event);
}

namespace {

QWidget* buildConnectionNotice() {
  auto* notice = new QWidget;
  notice->setObjectName(QStringLiteral("connectionRequiredNotice"));
  auto* column = new QVBoxLayout(notice);
  column->setSpacing(8);
  auto* title = new StandardText(QStringLiteral("Connection to ZELK bus required"),
                                 {.size = TextSize::massive, .color = appTheme().primary}, notice);
  title->setObjectName(QStringLiteral("connectionRequiredTitle"));
  column->addWidget(title, 0, Qt::AlignHCenter);
  auto* line = new QHBoxLayout;
  // The gaps around the glyph come from the spaces inside the two texts, so the layout adds none.
  line->setSpacing(0);
  line->addStretch();
  line->addWidget(new StandardText(QStringLiteral("Go to "), {.size = TextSize::medium}, notice));
  // Named as the side bar's entry that it stands for.
  auto* glyph = new IconText(QChar(0xE801),
                             {.family = FontFamily::navigationIcons, .pixels = textSizePixels(TextSize::medium)},
                             QStringLiteral("Connect"), notice);
  glyph->setObjectName(QStringLiteral("connectionRequiredGlyph"));
  line->addWidget(glyph);
  line->addWidget(new StandardText(QStringLiteral(" CONNECT to configure ZELK connection"), {.size = TextSize::medium},
                                   notice));
  line->addStretch();
  column->addLayout(line);
  return notice;
}

// Works by exclusion: a status other than these two, including one added to the enum later, brings
// up the notice.
bool needsNotice(ZelkConnectionStatus status) {
  return status != ZelkConnectionStatus::connecting && status != ZelkConnectionStatus::connected;
}

}  // namespace

ConnectionRequiredWrapper::ConnectionRequiredWrapper(ZelkState* state, QWidget* child, QWidget* parent)
    : BaseScreenOverlayWrapper(child, buildConnectionNotice, parent) {
  setObjectName(QStringLiteral("connectionRequiredWrapper"));
  Selector<bool>::watch(
      state, this, [state] { return needsNotice(state->connectionStatus()); },
      [this](const bool& open) { setOpen(open); });
  // Applies the status found at construction. If the watch has reported the same answer already,
  // setOpen() ignores the repeat.
  setOpen(needsNotice(state->connectionStatus()));
}

namespace {

// The two views of the reset overlay's card; it picks one from the app
// state whenever that changes.
class ResetDetectorsCard final : public QWidget {
 public:
  ResetDetectorsCard(ConfirmResetDetectorsState* confirmation, ZelkState* state, std::function<void()> reset)
      : confirmation_(confirmation), state_(state), reset_(std::move(reset)) {
    setObjectName(QStringLiteral("resetDetectorsCard"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // rebuild() adds the card to layout(), so the column must exist by now.
    rebuild();
    using View = std::tuple<bool, double, bool>;
    // The tuple holds the three values that rebuild() and its builders read from the state. A
    // further value read there must join it, or its changes would go unseen.
    Selector<View>::watch(
        state_, this,
        [this] { return View{state_->isResettingDetectors(), state_->resetDetectorsProgress(), state_->isBlocked()}; },
        [this](const View&) { rebuild(); });
  }

 private:
  // A non-null progress_ or reset_button_ tells which view is up. If it is still the right one, it
  // is updated in place, so a progress step from 0.4 to 0.5 moves the ring without replacing the
  // card. Otherwise the card is deleted and the other view built.
  void rebuild() {
    if (state_->isResettingDetectors() && progress_ != nullptr) {
      progress_->setValue(state_->resetDetectorsProgress());
      return;
    }
    if (!state_->isResettingDetectors() && reset_button_ != nullptr) {
      reset_button_->setAction(state_->isBlocked() ? ButtonAction{} : ButtonAction{[this] { confirm(); }});
      return;
    }
    delete card_;
    // Both raw pointers lead into the card just deleted. They must be cleared before the builder
    // sets one of them again, or the next call would take the in-place path on a dead widget.
    progress_ = nullptr;
    reset_button_ = nullptr;
    card_ = state_->isResettingDetectors() ? buildProgress() : buildConfirmation();
    layout()->addWidget(card_);
  }

  OverlayCard* buildConfirmation() {
    auto* content = new QWidget;
    content->setFixedSize(ResetDetectorsOverlay::contentSize);
    auto* column = new QVBoxLayout(content);
    // The card leaves no space under a titled content; the buttons keep theirs.
    column->setContentsMargins(0, 12, 0, 16);
    column->addWidget(new StandardText(QStringLiteral("This will take about 60 seconds.")));
    column->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* cancel = new StandardTextButton(QStringLiteral("Cancel"), [this] { confirmation_->close(); }, {});
    cancel->setObjectName(QStringLiteral("resetDetectorsCancel"));
    reset_button_ = new StandardTextButton(QStringLiteral("Reset detectors"), {}, {.outlined = true});
    reset_button_->setObjectName(QStringLiteral("resetDetectorsConfirm"));
    // While the state is blocked the button holds an empty action, so a click cannot reach
    // confirm(). rebuild() repeats this choice whenever the blocked flag changes.
    reset_button_->setAction(state_->isBlocked() ? ButtonAction{} : ButtonAction{[this] { confirm(); }});
    buttons->addWidget(cancel);
    buttons->addWidget(reset_button_);
    column->addLayout(buttons);
    return new OverlayCard(content, {.constraints = {},
                                     .padding = QMargins(16, 16, 16, 16),
                                     .close = [this] { confirmation_->close(); },
                                     .title = QStringLiteral("Reset smoke detectors")});
  }

  OverlayCard* buildProgress() {
    auto* content = new QWidget;
    content->setFixedSize(ResetDetectorsOverlay::contentSize);
    auto* column = new QVBoxLayout(content);
    progress_ = new StandardProgressIndicator(state_->resetDetectorsProgress());
    progress_->setObjectName(QStringLiteral("resetDetectorsProgress"));
    column->addWidget(progress_, 0, Qt::AlignCenter);
    // This view has no close action and no Cancel: it goes when the state reports that the reset
    // has ended.
    return new OverlayCard(content, {.constraints = {},
                                     .padding = QMargins(16, 16, 16, 16),
                                     .close = {},
                                     .title = QStringLiteral("Resetting smoke detectors...")});
  }

  void confirm() {
    // The reset starts and the confirmation closes in one step: the overlay
    // stays open on the progress view.
    reset_();
    confirmation_->close();
  }

  ConfirmResetDetectorsState* confirmation_;
  ZelkState* state_;
  std::function<void()> reset_;
  QPointer<OverlayCard> card_;
  StandardProgressIndicator* progress_ = nullptr;
  StandardTextButton* reset_button_ = nullptr;
};

}  // namespace

ResetDetectorsOverlay::ResetDetectorsOverlay(ConfirmResetDetectorsState* confirmation, ZelkState* state,
                                             std::function<void()> resetAllDetectors, QWidget* child, QWidget* parent)
    : BaseScreenOverlayWrapper(
          child, [confirmation, state, resetAllDetectors] {
            return new ResetDetectorsCard(confirmation, state, resetAllDetectors);
          },
          parent) {
  setObjectName(QStringLiteral("resetDetectorsOverlay"));
  // Confirmation open and no reset: open. Confirmed, so closed but resetting: still open. Reset
  // ended: both are false and the overlay closes. A reset that starts without the confirmation
  // opens it too, directly on the progress view.
  const auto should_open = [confirmation, state] { return confirmation->isOpen() || state->isResettingDetectors(); };
  // One condition over two objects: each change re-reads both (opening and
  // closing an open or closed wrapper change nothing).
  const auto apply = [this, should_open] { setOpen(should_open()); };
  connect(confirmation, &ObservableState::changed, this, apply);
  connect(state, &ObservableState::changed, this, apply);
  // A reset may already be running when the wrapper is built, and no change signal would announce
  // it.
  apply();
}

}  // namespace smoke_manager
