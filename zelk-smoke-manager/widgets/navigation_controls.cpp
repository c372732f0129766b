/*
 * Draws the application's side bar and its entries, and turns hover, mouse, keyboard and
 * accessibility presses into navigation or into opening helper windows. Hovering the entry area
 * starts a delay timer; its timeout sets `expanded_` and runs an animation whose values go through
 * `applyProgress`, which sizes the bar, the divider and the shadow and places the footer. Leaving
 * the area stops the timer and animates back. An entry holds a replaceable action, and giving it
 * an empty one is how the bar disables it. Selection follows the navigation state for screens and
 * the helper windows' open state for window entries. The shadow and footer are normally siblings
 * of the bar, so they have to be moved with it and deleted by it.
 */
#include "widgets/navigation_controls.hpp"

#include <QEasingCurve>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <utility>

#include "os/clock.hpp"
#include "state_management/observable_state.hpp"
#include "styles/fonts.hpp"
#include "styles/theme.hpp"
#include "widgets/feedback_info.hpp"
#include "widgets/selector.hpp"
#include "widgets/text.hpp"
#include "widgets/window.hpp"

namespace smoke_manager {

namespace {

constexpr int row_padding = 4;
constexpr int mark_width = 3;
constexpr int mark_height = 40;
constexpr int mark_radius = 8;
constexpr int icon_left = 12;
constexpr int icon_box = 40;
// The glyphs' artwork fills its em square, so it is drawn smaller than the
// 40-pixel icon box to keep the box's breathing space.
constexpr double glyph_pixels = 26;
constexpr int label_gap = 12;
constexpr int description_indent = 8;

constexpr int header_height = 48;
constexpr int header_icon_left = 12;
constexpr int header_icon_width = 31;
constexpr int header_title_gap = 12;
constexpr int divider_left = 12;
constexpr int divider_expanded = 265;
constexpr int divider_collapsed = 40;
constexpr int divider_space_below = 6;

constexpr int shadow_width = 6;
constexpr int shadow_alpha = 128;

// The usual ease-in and ease-out curves, as cubic Béziers.
QEasingCurve cubic(QPointF c1, QPointF c2) {
  // The curve starts at (0, 0) implicitly, so one segment ending at (1, 1) makes it complete.
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
  return curve;
}

// A narrow shadow cast on the main area along the bar's right edge.
class SideBarShadow final : public QWidget {
 public:
  using QWidget::QWidget;
  // Strength runs from 0 to 1 with the bar's progress and scales the alpha at the left edge: 0.5
  // gives 128 * 0.5 = 64. At 0 the widget is hidden rather than painted fully transparent.
  void setStrength(double strength) {
    strength_ = strength;
    setVisible(strength > 0);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QLinearGradient gradient(0, 0, width(), 0);
    gradient.setColorAt(0, QColor(0, 0, 0, static_cast<int>(shadow_alpha * strength_)));
    gradient.setColorAt(1, QColor(0, 0, 0, 0));
    painter.fillRect(rect(), gradient);
  }

 private:
  double strength_ = 0;
};

class SideBarDivider final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(255, 255, 255, 26));
  }
};

class ProgramIcon final : public QWidget {
 public:
  explicit ProgramIcon(QWidget* parent) : QWidget(parent), icon_(QStringLiteral(":/smoke_manager/assets/program_icons/icon.png")) {
    setFixedSize(icon_box, icon_box);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The image is centred in the 40-pixel box, (40 - 31) / 2 = 4.5 pixels from its top and left,
    // so the header icon shares its centre line with the entry icons, whose boxes are also 40 wide
    // and start at 12.
    const QRectF target((icon_box - header_icon_width) / 2.0, (icon_box - header_icon_width) / 2.0,
                        header_icon_width, header_icon_width);
    painter.drawPixmap(target, icon_, icon_.rect());
  }

 private:
  QPixmap icon_;
};

}  // namespace

SideBarButton::SideBarButton(const Config& config, QWidget* parent) : QWidget(parent), config_(config) {
  // The entry has the expanded width even while the bar is collapsed; the narrower bar simply
  // clips it, so expanding needs no new layout.
  setFixedSize(SideBar::expandedWidth, rowHeight);
  setAccessibleName(config.label);
  setAccessibleDescription(config.description);
  setAttribute(Qt::WA_Hover);
  // Starts the entry without an action, which also gives it its initial focus policy and cursor.
  setAction({});
}

QAccessible::State SideBarButton::accessibleState() const {
  QAccessible::State state;
  state.disabled = !isEnabledEntry();
  // The entry of the screen shown is the checked one.
  state.checkable = !config_.windowEntry;
  state.checked = selected_;
  return state;
}

// Reports a position at the far right edge, outside the icon column, so for a screen entry this
// press can close an expanded bar but does not start opening a collapsed one.
void SideBarButton::accessiblePress() { activate(QPoint(width() - 1, height() / 2)); }

// Replaces what a press does; an empty function disables the entry. Qt's own enabled flag is left
// alone, so a disabled entry still gets enter and leave events and can still show its description
// and open the bar.
void SideBarButton::setAction(std::function<void(QPoint)> action) {
  action_ = std::move(action);
  setFocusPolicy(action_ ? Qt::StrongFocus : Qt::NoFocus);
  if (action_) {
    setCursor(Qt::PointingHandCursor);
  } else {
    unsetCursor();
    // Changing the policy to `NoFocus` does not take away focus the entry already has. Without
    // this, a disabled entry would stay painted as focused.
    if (hasFocus()) clearFocus();
    // Forgets a press that began before the action was removed, so its release cannot trigger an
    // action set in between.
    pressed_ = false;
  }
  update();
}

void SideBarButton::setSelected(bool selected) {
  // `updateSelection` calls this for each screen entry on a navigation change, so the early return
  // limits repaints and accessibility notices to entries whose state really changed.
  if (selected_ == selected) return;
  selected_ = selected;
  update();
  notifyAccessibleCheck(this);
}

QChar SideBarButton::shownGlyph() const {
  return selected_ || hovered_ || hasFocus() ? config_.activeGlyph : config_.idleGlyph;
}

// The highlight colour needs an enabled entry, unlike the active glyph, which also appears when a
// disabled entry is hovered.
QColor SideBarButton::entryColor() const {
  return (hovered_ || hasFocus()) && isEnabledEntry() ? appTheme().primary : appTheme().onSurface;
}

void SideBarButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  emit hoverEntered();
  QWidget::enterEvent(event);
}

void SideBarButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

void SideBarButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && isEnabledEntry()) pressed_ = true;
  event->accept();
}

void SideBarButton::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing whichever button ends the press, so a left press followed by a right release no
  // longer activates. Qt sends the release here even when the pointer has left the entry, and the
  // `rect()` test then lets the user cancel by dragging away.
  const bool was_pressed = std::exchange(pressed_, false);
  if (event->button() == Qt::LeftButton && was_pressed && rect().contains(event->position().toPoint())) {
    activate(event->position().toPoint());
  }
  event->accept();
}

void SideBarButton::keyPressEvent(QKeyEvent* event) {
  if (isEnabledEntry() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
                           event->key() == Qt::Key_Space)) {
    // Keyboard activation counts as a press beside the icon column.
    activate(QPoint(width() - 1, height() / 2));
    return;
  }
  QWidget::keyPressEvent(event);
}

void SideBarButton::focusInEvent(QFocusEvent* event) {
  update();
  QWidget::focusInEvent(event);
}

void SideBarButton::focusOutEvent(QFocusEvent* event) {
  update();
  QWidget::focusOutEvent(event);
}

void SideBarButton::activate(QPoint position) {
  if (!action_) return;
  // The action may replace this entry's action; keep it alive meanwhile.
  const auto action = action_;
  action(position);
}

void SideBarButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const Theme& theme = appTheme();
  if ((hovered_ && isEnabledEntry()) || hasFocus()) painter.fillRect(rect(), theme.card);

  const QColor color = entryColor();
  const QRect content = rect().adjusted(0, row_padding, 0, -row_padding);
  // Window entries also use `selected_`, to show the active glyph while their window is open, but
  // the mark at the left edge is kept for the current screen.
  if (selected_ && !config_.windowEntry) {
    QPainterPath mark;
    mark.addRoundedRect(QRectF(0, content.top() + (content.height() - mark_height) / 2.0, mark_width, mark_height),
                        mark_radius, mark_radius);
    painter.fillPath(mark, color);
  }

  const QRect icon(icon_left, content.top() + (content.height() - icon_box) / 2, icon_box, icon_box);
  painter.setPen(color);
  painter.setFont(appFont(FontFamily::navigationIcons, glyph_pixels));
  painter.drawText(icon, Qt::AlignCenter, QString(shownGlyph()));

  // `QRect::right()` is the last pixel inside, hence the + 1: the box covers 12 to 51, so the text
  // starts at 51 + 1 + 12 = 64.
  const int text_left = icon.right() + 1 + label_gap;
  const QFont label_font = appFont(FontFamily::light45, TextSize::mediumPlus);
  QFont description_font = appFont(FontFamily::light45, TextSize::small);
  description_font.setItalic(true);
  const QFontMetrics label_metrics(label_font);
  const QFontMetrics description_metrics(description_font);
  const bool with_description = hovered_ || hasFocus();
  // The text block is centred as a whole, so the label moves up when the description appears. For
  // example, with a content area 48 high starting at 4 and line heights of 20 and 16, the label's
  // top is 4 + (48 - 20) / 2 = 18 alone and 4 + (48 - 36) / 2 = 10 with the description.
  const int text_height = label_metrics.height() + (with_description ? description_metrics.height() : 0);
  int top = content.top() + (content.height() - text_height) / 2;
  painter.setFont(label_font);
  painter.drawText(QRect(text_left, top, width() - text_left, label_metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   config_.label.toUpper());
  if (with_description) {
    top += label_metrics.height();
    painter.setFont(description_font);
    painter.drawText(QRect(text_left + description_indent, top, width() - text_left, description_metrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, config_.description);
  }
}

SideBar::SideBar(MainAreaNavigationState* navigation, HelperWindows windows, WindowControl* control, QWidget* parent)
    : QWidget(parent), navigation_(navigation), windows_(std::move(windows)) {
  setObjectName(QStringLiteral("sideBar"));
  resize(collapsedWidth, parent != nullptr ? parent->height() : 0);

  content_ = new QWidget(this);
  // The content keeps the expanded width whatever the bar's width is. The animation resizes only
  // the bar, which uncovers or clips the content.
  content_->setGeometry(0, 0, expandedWidth, height());
  hover_area_ = new QWidget(content_);
  hover_area_->setObjectName(QStringLiteral("sideBarHoverArea"));
  // Only the header, divider and entries count as hover area; the empty part of the bar below them
  // does not open it.
  hover_area_->installEventFilter(this);
  auto* column = new QVBoxLayout(hover_area_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new WindowDragArea(control, hover_area_);
  header->setObjectName(QStringLiteral("sideBarHeader"));
  header->setFixedSize(expandedWidth, header_height);
  auto* header_row = new QHBoxLayout(header);
  // The icon's box is centred in the header; the title stands on its foot.
  header_row->setContentsMargins(header_icon_left, (header_height - icon_box) / 2, 0, (header_height - icon_box) / 2);
  header_row->setSpacing(header_title_gap);
  header_row->addWidget(new ProgramIcon(header), 0, Qt::AlignVCenter);
  auto* title = new BoldCondensedObliqueText(QStringLiteral("ZELK RIVOD ADERARE"), appTheme().primary, header);
  title->setObjectName(QStringLiteral("sideBarTitle"));
  header_row->addWidget(title, 1, Qt::AlignLeft | Qt::AlignBottom);
  column->addWidget(header);

  auto* divider_row = new QWidget(hover_area_);
  // The row reserves one pixel for the line and 6 below it. The line itself is placed by hand,
  // outside a layout, so that `applyProgress` can change its width freely.
  divider_row->setFixedSize(expandedWidth, 1 + divider_space_below);
  divider_ = new SideBarDivider(divider_row);
  divider_->setGeometry(divider_left, 0, divider_collapsed, 1);
  column->addWidget(divider_row);

  const auto screen_entry = [this](const SideBarButton::Config& config, Screen screen) {
    SideBarButton* entry = addEntry(config);
    screen_entries_.emplace_back(entry, screen);
    // The press position is mapped to the bar, because what matters is whether it lies in the part
    // visible when collapsed. The result decides between opening and closing in `onScreenPressed`.
    entry->setAction([this, entry, screen](QPoint position) {
      onScreenPressed(screen, entry->mapTo(this, position).x() < collapsedWidth);
    });
  };
  screen_entry({"Connect", "Connect to the ZELK bus", QChar(0xE800), QChar(0xE801)}, Screen::connect);
  screen_entry({"Search & Manage", "Find and manage modules", QChar(0xE804), QChar(0xE805)}, Screen::search);
  screen_entry({"Addressing", "Give modules unique addresses", QChar(0xE806), QChar(0xE807)}, Screen::seqAddr);
  screen_entry({"Information", "Learn more about ZELK", QChar(0xE80C), QChar(0xE80D)}, Screen::info);
  screen_entry({"Settings", "Configure ZELK Rivod Aderare", QChar(0xE808), QChar(0xE809)}, Screen::settings);
  modbus_entry_ = addEntry({"Modbus helper", "Look up Modbus registers", QChar(0xE810), QChar(0xE811), true});
  configurator_entry_ =
      addEntry({"Zaroz Ovaravavodiv", "Configuration for ZK:VORQAN", QChar(0xE812), QChar(0xE813), true});
  for (SideBarButton* entry : entries_) column->addWidget(entry);
  // Must come after the entries have been added, since the layout's size hint fixes the height of
  // the hover area.
  hover_area_->setFixedSize(column->sizeHint());

  // An entry is selected while its window is open, and disabled then and
  // while `unavailable` holds.
  const auto bind_window_entry = [this](SideBarButton* entry, std::function<bool()> is_open,
                                        std::function<void()> open_window, std::function<bool()> unavailable) {
    using Shown = std::pair<bool, bool>;  // open, unavailable
    const auto read = [is_open, unavailable] {
      return Shown{is_open ? is_open() : false, unavailable ? unavailable() : false};
    };
    const auto apply = [entry, open_window](Shown shown) {
      entry->setSelected(shown.first);
      // Without an `open_window` function the entry stays disabled. A null state or missing
      // predicates are accepted too: a missing predicate reads as false, and the entry then keeps
      // what the first `apply` gave it.
      if (shown.first || shown.second || !open_window) {
        entry->setAction({});
      } else {
        entry->setAction([open_window](QPoint) { open_window(); });
      }
    };
    apply(read());
    if (windows_.state != nullptr && (is_open || unavailable)) Selector<Shown>::watch(windows_.state, entry, read, apply);
  };
  bind_window_entry(modbus_entry_, windows_.modbusHelperOpen, windows_.openModbusHelper, {});
  bind_window_entry(configurator_entry_, windows_.smokeConfiguratorOpen, windows_.openSmokeConfigurator,
                    windows_.changingIpAddress);

  open_timer_ = clock().createTimer(this);
  connect(open_timer_, &ClockTimer::timeout, this, [this] {
    // Set when the expansion begins, not when it ends, so a press or a leave during the animation
    // already treats the bar as expanded.
    expanded_ = true;
    animateTo(true);
  });

  width_animation_.setDuration(animationMs);
  connect(&width_animation_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& value) { applyProgress(value.toDouble()); });

  // As a sibling, the shadow can be drawn beyond the bar's right edge, where a child would be
  // clipped. Without a parent it becomes a child and `placeFooterAndShadow` leaves it unplaced.
  shadow_ = new SideBarShadow(parent != nullptr ? parent : this);
  shadow_->setAttribute(Qt::WA_TransparentForMouseEvents);
  static_cast<SideBarShadow*>(shadow_.data())->setStrength(0);

  if (navigation_ != nullptr) connect(navigation_, &ObservableState::changed, this, [this] { updateSelection(); });
  updateSelection();
  setFooter(new FeedbackInfo);
  // Comes last because it touches the divider, the shadow and the footer, and brings all of them
  // to the collapsed state.
  applyProgress(0);
}

SideBar::~SideBar() {
  // Children of the bar itself are left to the `QWidget` destructor.
  open_timer_->stop();
  // The shadow and the footer live beside the bar, in its parent.
  if (shadow_ && shadow_->parent() != this) delete shadow_;
  if (footer_ && footer_->parent() != this) delete footer_;
}

SideBarButton* SideBar::addEntry(const SideBarButton::Config& config) {
  auto* entry = new SideBarButton(config, hover_area_);
  entry->setObjectName(QStringLiteral("sideBarEntry_") + config.label);
  // The hover area gets no new Enter event while the pointer stays inside it. After a press has
  // closed the bar, moving onto another entry opens it again through this signal.
  connect(entry, &SideBarButton::hoverEntered, this, [this] { open(); });
  entries_.push_back(entry);
  return entry;
}

// Finds an entry by its configured label, matching case exactly and not the upper-case form that
// is painted. Returns null when there is no match.
SideBarButton* SideBar::entry(const QString& label) const {
  for (SideBarButton* entry : entries_) {
    if (entry->config().label == label) return entry;
  }
  return nullptr;
}

bool SideBar::isOpening() const { return open_timer_->isActive(); }

void SideBar::setExpandedImmediately(bool expanded) {
  // Both have to stop first; a pending timeout or a running animation would otherwise override the
  // state set here.
  open_timer_->stop();
  width_animation_.stop();
  expanded_ = expanded;
  applyProgress(expanded ? 1 : 0);
}

// Takes ownership through the parent. The widget must not be null, nor be the current footer,
// because the old one is deleted first.
void SideBar::setFooter(QWidget* footer) {
  if (footer_) delete footer_;
  footer_ = footer;
  footer->setParent(parentWidget() != nullptr ? parentWidget() : this);
  // `setParent` hides a widget, so it has to be shown again.
  footer->show();
  placeFooterAndShadow();
}

void SideBar::open() {
  // An active timer is left running, so moving across several entries does not keep postponing the
  // opening.
  if (expanded_ || open_timer_->isActive()) return;
  open_timer_->start(Milliseconds(openDelayMs));
}

void SideBar::close() {
  // Stopped even when the bar is not expanded, so that a pointer leaving before the delay is over
  // cancels the opening.
  open_timer_->stop();
  if (!expanded_) return;
  expanded_ = false;
  animateTo(false);
}

// A press beside the icons closes an expanded bar, and a press on an icon leaves it expanded. On a
// bar not yet expanded, an icon press uses `close` to stop the timer and `open` to start it again,
// so the full delay counts from the press. The screen changes in all of these cases.
void SideBar::onScreenPressed(Screen screen, bool inIconColumn) {
  if (!inIconColumn && expanded_) {
    close();
  } else if (inIconColumn && !expanded_) {
    close();
    open();
  }
  if (navigation_ != nullptr) navigation_->navigateTo(screen);
}

void SideBar::animateTo(bool expanded) {
  width_animation_.stop();
  // Starts from the current progress, so reversing midway does not jump: closing at 0.4 runs from
  // 0.4 to 0. The duration is not shortened for the smaller distance.
  width_animation_.setStartValue(progress_);
  width_animation_.setEndValue(expanded ? 1.0 : 0.0);
  width_animation_.setEasingCurve(expanded ? cubic({0.42, 0}, {1, 1}) : cubic({0, 0}, {0.58, 1}));
  width_animation_.start();
}

void SideBar::applyProgress(double progress) {
  progress_ = progress;
  const int width = collapsedWidth + static_cast<int>(std::lround((expandedWidth - collapsedWidth) * progress));
  resize(width, height());
  divider_->resize(divider_collapsed + static_cast<int>(std::lround((divider_expanded - divider_collapsed) * progress)),
                   1);
  if (shadow_) static_cast<SideBarShadow*>(shadow_.data())->setStrength(progress);
  // Called directly as well, because a resize to the same size, or of a hidden widget, brings no
  // immediate resize event.
  placeFooterAndShadow();
}

void SideBar::updateSelection() {
  if (navigation_ == nullptr) return;
  for (const auto& [entry, screen] : screen_entries_) entry->setSelected(navigation_->currentScreen() == screen);
}

void SideBar::placeFooterAndShadow() {
  if (shadow_ && shadow_->parent() != this) {
    // These are coordinates of the shared parent, so this has to run again whenever the bar moves
    // or changes size.
    shadow_->setGeometry(x() + width(), y(), shadow_width, height());
    shadow_->stackUnder(this);
  }
  if (footer_) {
    // A footer that is the bar's child is placed from the bar's own origin, a sibling from the
    // bar's position in the parent. Either way it is a square of side `collapsedWidth` in the
    // bottom left corner and does not widen with the bar.
    const QPoint origin = footer_->parent() == this ? QPoint(0, 0) : pos();
    footer_->setGeometry(origin.x(), origin.y() + height() - collapsedWidth, collapsedWidth, collapsedWidth);
    // Keeps a sibling footer above the bar, which would otherwise cover it.
    footer_->raise();
  }
}

bool SideBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == hover_area_) {
    if (event->type() == QEvent::Enter) open();
    if (event->type() == QEvent::Leave) close();
  }
  // The event is only observed; the base call lets the hover area handle it as usual.
  return QWidget::eventFilter(watched, event);
}

void SideBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), appTheme().surface);
}

void SideBar::resizeEvent(QResizeEvent* event) {
  content_->resize(expandedWidth, height());
  placeFooterAndShadow();
  QWidget::resizeEvent(event);
}

void SideBar::moveEvent(QMoveEvent* event) {
  placeFooterAndShadow();
  QWidget::moveEvent(event);
}

}  // namespace smoke_manager
