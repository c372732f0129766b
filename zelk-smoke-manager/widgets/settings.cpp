/*
 * Builds the settings column: titled groups of rows, each with a label, a control and a tooltip,
 * over state objects owned elsewhere. Controls write straight to those objects, and Selector
 * watches bring changes back, so a switch or button also follows changes made in other places.
 * Selector does not report the value it starts with, so each control gets its first value or
 * action by hand before its watch is set up. The experimental block is replaced as a whole when
 * its flags change, while the advanced rows are built once and only shown or hidden.
 */
#include "widgets/settings.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "state_management/beta_state.hpp"
#include "state_management/popup_states.hpp"
#include "state_management/settings_state.hpp"
#include "state_management/zelk_state.hpp"
#include "styles/theme.hpp"
#include "widgets/buttons.hpp"
#include "widgets/input.hpp"
#include "widgets/selector.hpp"
#include "widgets/text.hpp"
#include "widgets/tooltip.hpp"

namespace smoke_manager {

namespace {

// Private-use code points, which give arrows only in the icon font that paintEvent selects.
constexpr char16_t arrow_up = 0xE316;
constexpr char16_t arrow_down = 0xE313;
constexpr int section_gap = 24;

QWidget* categoryTitle(const QString& text) {
  auto* title = new FatTitleText(text, true);
  title->setObjectName(QStringLiteral("settingsCategory"));
  return title;
}

// Label on the left, the control at the right end, the whole row under one
// cursor tooltip.
QWidget* settingRow(const QString& label, QWidget* control, const QString& tooltip) {
  // Widgets here are created without a parent; adding them to a layout that is installed on a
  // widget makes that widget their owner.
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(12, 6, 0, 6);
  line->setSpacing(0);
  auto* text = new StandardText(label);
  text->setObjectName(QStringLiteral("settingLabel"));
  line->addWidget(text);
  line->addStretch();
  line->addWidget(control);
  // Read out with the row's label: a bare switch by it, a button after it.
  if (control->accessibleName().isEmpty()) {
    control->setAccessibleName(label);
  } else {
    control->setAccessibleDescription(label);
  }
  row->setAttribute(Qt::WA_Hover);
  new CursorPositionTooltip(row, tooltip);
  return row;
}

// A toggle row whose switch follows one value.
QWidget* toggleRow(const QString& name, const QString& label, const QString& tooltip, ObservableState* source,
                   std::function<bool()> value, std::function<void(bool)> onChange) {
  // value is called here for the starting position and moved into the watch afterwards, so these
  // two steps cannot change places. The toggle is the context of the connection, so the watch ends
  // when the toggle is deleted.
  auto* toggle = new StandardSwitch(value(), std::move(onChange));
  toggle->setObjectName(name);
  Selector<bool>::watch(source, toggle, std::move(value), [toggle](const bool& on) { toggle->setValue(on); });
  return settingRow(label, toggle, tooltip);
}

}  // namespace

SettingsExpandButton::SettingsExpandButton(bool open, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent), open_(open), on_tap_(std::move(onTap)) {
  setObjectName(QStringLiteral("settingsExpandButton"));
  setFixedSize(sizeHint());
  setCursor(Qt::PointingHandCursor);
}

// Changes only the picture and the accessible state and does not call on_tap_, so toggleAdvanced
// can call it from within a tap. The expanded flag in changed marks which state changed, not its
// new value: it is set when closing too.
void SettingsExpandButton::setOpen(bool open) {
  open_ = open;
  update();
  QAccessible::State changed;
  changed.expanded = true;
  notifyAccessibleState(this, changed);
}

QAccessible::State SettingsExpandButton::accessibleState() const {
  QAccessible::State state;
  state.expandable = true;
  state.expanded = open_;
  state.collapsed = !open_;
  return state;
}

// Calls a local copy, so the function object stays alive for the whole call even if the callback
// destroys this button.
void SettingsExpandButton::accessiblePress() {
  const auto on_tap = on_tap_;
  if (on_tap) on_tap();
}

QColor SettingsExpandButton::iconColor() const { return hovered_ ? appTheme().primary : appTheme().onSurface; }

void SettingsExpandButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The pressed background is the onSurface colour at alpha 30 of 255, about 12 percent, painted
  // first so that the arrow lies on top.
  if (pressed_) {
    QPainterPath ink;
    ink.addRoundedRect(QRectF(rect()), 6, 6);
    QColor fill = appTheme().onSurface;
    fill.setAlpha(30);
    painter.fillPath(ink, fill);
  }
  painter.setFont(appFont(FontFamily::materialIcons, 24));
  painter.setPen(iconColor());
  painter.drawText(rect(), Qt::AlignCenter, QString(QChar(open_ ? arrow_up : arrow_down)));
}

void SettingsExpandButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void SettingsExpandButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  // Dropping the press as well removes the background and keeps a later release from counting as a
  // tap.
  pressed_ = false;
  update();
  QWidget::leaveEvent(event);
}

void SettingsExpandButton::mousePressEvent(QMouseEvent* event) {
  // Pressing another button while the left one is held sets this to false, so the left release
  // that follows is no tap.
  pressed_ = event->button() == Qt::LeftButton;
  update();
  event->accept();
}

void SettingsExpandButton::mouseReleaseEvent(QMouseEvent* event) {
  // Must be worked out before pressed_ is cleared. A press that is dragged off and released at x =
  // -1 fails the rect test and does nothing.
  const bool tapped = pressed_ && rect().contains(event->position().toPoint());
  pressed_ = false;
  update();
  event->accept();
  // Runs last, when the button's own state is already reset, and nothing after it touches a
  // member.
  if (tapped && on_tap_) on_tap_();
}

// The advanced group starts open when legacy addresses are enabled, so an active setting there is
// visible at once. This is read only at construction: switching the setting later neither opens
// nor closes the group. The pointers in parts are used without a null check, so they must be set
// and must outlive the widget.
Settings::Settings(const SettingsParts& parts, QWidget* parent)
    : QWidget(parent), parts_(parts), advanced_open_(parts.settings->allGroupsEnabled()) {
  setObjectName(QStringLiteral("settings"));
  setFixedWidth(columnWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  SettingsState* settings = parts_.settings;

  column->addWidget(categoryTitle(QStringLiteral("CONNECT")));
  column->addWidget(toggleRow(
      QStringLiteral("customPortsSwitch"), QStringLiteral("Enable custom ZELK net ports"),
      QStringLiteral("Allows connection to central units on ports other than 1024"), settings,
      [settings] { return settings->zelkNetPortEnabled(); },
      [settings](bool on) { settings->setZelkNetPortEnabled(on); }));

  column->addSpacing(section_gap);
  column->addWidget(categoryTitle(QStringLiteral("SEARCH")));
  column->addWidget(toggleRow(
      QStringLiteral("minimizeSearchSwitch"), QStringLiteral("Automatically minimize Search Options"),
      QStringLiteral("Search Options gets closed when showing many search results"), settings,
      [settings] { return settings->autoMinimizeSearchBar(); },
      [settings](bool on) { settings->setAutoMinimizeSearchBar(on); }));

  AddDffState* add_dff = parts_.addDff;
  auto* add_dff_button = new StandardTextButton(QStringLiteral("Open"), {}, {.outlined = true});
  add_dff_button->setObjectName(QStringLiteral("addDffOpen"));
  // Works out the button's action from the current state: an empty one while the popup is open for
  // whatever reason, else one that opens it manually. With closed it gives the opener; after a
  // click openReason is no longer closed, and the watch below sets the empty action.
  const auto add_dff_action = [add_dff]() -> ButtonAction {
    if (add_dff->openReason() != OpenReason::closed) return {};
    return [add_dff] { add_dff->setOpenReason(OpenReason::manual); };
  };
  add_dff_button->setAction(add_dff_action());
  Selector<OpenReason>::watch(
      add_dff, add_dff_button, [add_dff] { return add_dff->openReason(); },
      [add_dff_button, add_dff_action](const OpenReason&) { add_dff_button->setAction(add_dff_action()); });
  column->addWidget(settingRow(QStringLiteral("Add DFF file to ZELK Rivod Aderare"), add_dff_button,
                               QStringLiteral("Make status / advanced settings available for more modules by "
                                              "including a DFF file manually")));

  // This holder keeps its place in the column, so a replaced block appears in the same position
  // between SEARCH and ADVANCED.
  experimental_ = new QWidget;
  experimental_->setObjectName(QStringLiteral("experimentalBlock"));
  auto* experimental_column = new QVBoxLayout(experimental_);
  experimental_column->setContentsMargins(0, 0, 0, 0);
  experimental_column->setSpacing(0);
  experimental_column->addWidget(buildExperimental());
  column->addWidget(experimental_);
  BetaState* beta = parts_.beta;
  using BetaFlags = std::pair<bool, bool>;
  // Both flags are watched as one pair. The beta switch has no watch of its own: a change of
  // betaEnabled reaches it because the new block is built with the current value.
  Selector<BetaFlags>::watch(
      beta, experimental_, [beta] { return BetaFlags{beta->betaAllowed(), beta->betaEnabled()}; },
      [this](const BetaFlags&) {
        // takeAt hands over the layout item without deleting its widget, so both are released
        // here. The widget has to be fetched from the item before the item is deleted.
        QLayoutItem* old = experimental_->layout()->takeAt(0);
        if (old != nullptr) {
          // The switch that reported the change may still be on the stack.
          old->widget()->hide();
          old->widget()->deleteLater();
          delete old;
        }
        QWidget* block = buildExperimental();
        experimental_->layout()->addWidget(block);
        // Qt does not show a child at once when it is added to an already visible parent, hence
        // the explicit call.
        block->show();
      });

  column->addSpacing(section_gap);
  auto* advanced_title = new QHBoxLayout;
  advanced_title->setSpacing(12);
  const QString advanced = QStringLiteral("ADVANCED (NOT RECOMMENDED)");
  advanced_title->addWidget(categoryTitle(advanced));
  // toggleAdvanced needs advanced_rows_, which is created further down. That works because the
  // callback runs on a tap and not during construction.
  expand_ = new SettingsExpandButton(advanced_open_, [this] { toggleAdvanced(); });
  expand_->setAccessibleName(advanced);
  advanced_title->addWidget(expand_);
  advanced_title->addStretch();
  column->addLayout(advanced_title);

  advanced_rows_ = new QWidget;
  advanced_rows_->setObjectName(QStringLiteral("advancedRows"));
  auto* advanced_column = new QVBoxLayout(advanced_rows_);
  advanced_column->setContentsMargins(0, 0, 0, 0);
  advanced_column->setSpacing(0);
  advanced_column->addWidget(toggleRow(
      QStringLiteral("legacyAddressesSwitch"), QStringLiteral("Enable legacy addresses 01:XX-60:XX"),
      QStringLiteral("Not recommended, 01:XX-60:XX cannot be used in smoke control systems"), settings,
      [settings] { return settings->allGroupsEnabled(); },
      [settings](bool on) { settings->setAllGroupsEnabled(on); }));

  UploadCfgState* upload = parts_.uploadCfg;
  ZelkState* state = parts_.state;
  auto* cfg_button = new StandardTextButton(QStringLiteral("Open"), {}, {.outlined = true});
  cfg_button->setObjectName(QStringLiteral("uploadCfgOpen"));
  // Writing needs a connected unit and a popup that is not open yet; if either condition fails,
  // the action is empty.
  const auto cfg_action = [upload, state]() -> ButtonAction {
    if (upload->isOpen() || state->connectionStatus() != ZelkConnectionStatus::connected) return {};
    return [upload] { upload->open(); };
  };
  cfg_button->setAction(cfg_action());
  const auto refresh_cfg = [cfg_button, cfg_action] { cfg_button->setAction(cfg_action()); };
  using CfgView = std::pair<bool, ZelkConnectionStatus>;
  // Reads both sources, so whichever one notifies, the action is worked out from the full picture.
  // The two watches below each keep their own last value: after the popup opens, the upload watch
  // refreshes at once, and the next notification from state refreshes once more with the same
  // outcome.
  const auto cfg_view = [upload, state] { return CfgView{upload->isOpen(), state->connectionStatus()}; };
  Selector<CfgView>::watch(upload, cfg_button, cfg_view, [refresh_cfg](const CfgView&) { refresh_cfg(); });
  Selector<CfgView>::watch(state, cfg_button, cfg_view, [refresh_cfg](const CfgView&) { refresh_cfg(); });
  advanced_column->addWidget(settingRow(QStringLiteral("Write CFG file to zelk unit"), cfg_button,
                                        QStringLiteral("Used to reset ZK:VORQAN smoke configuration to default.\n"
                                                       "Only use this feature if you know what you are doing.")));
  advanced_rows_->setVisible(advanced_open_);
  column->addWidget(advanced_rows_);

  column->addSpacing(36);
  // The tooltip sits on a holder: a disabled button gets no pointer events.
  auto* reset_holder = new QWidget;
  reset_holder->setAttribute(Qt::WA_Hover);
  auto* reset_line = new QHBoxLayout(reset_holder);
  reset_line->setContentsMargins(0, 0, 0, 0);
  auto* reset = new StandardTextButton(QStringLiteral("Reset all"), {}, {.size = ButtonSize::medium, .outlined = true});
  reset->setObjectName(QStringLiteral("resetAll"));
  reset->setFixedWidth(200);
  reset_line->addWidget(reset);
  auto* reset_tooltip = new CursorPositionTooltip(reset_holder, QString());
  reset_tooltip->setObjectName(QStringLiteral("resetAllTooltip"));
  // Sets action and explanation together so that they cannot disagree. With is_default true the
  // button gets an empty action and the text says that everything is at its default; with false it
  // gets the reset and the matching text. After a reset the watch on isDefault leads back here.
  const auto apply_default = [settings, reset, reset_tooltip](bool is_default) {
    reset->setAction(is_default ? ButtonAction{} : ButtonAction{[settings] { settings->resetToDefault(); }});
    const QString text = is_default ? QStringLiteral("All settings are set to their default value")
                                    : QStringLiteral("Resets all settings to their default value");
    reset->setProperty("tooltipText", text);
    reset_tooltip->setText(text);
  };
  apply_default(settings->isDefault());
  Selector<bool>::watch(
      settings, reset, [settings] { return settings->isDefault(); },
      [apply_default](const bool& is_default) { apply_default(is_default); });
  column->addWidget(reset_holder, 0, Qt::AlignHCenter);
  // Takes up the spare height, so the rows stay together at the top.
  column->addStretch();
}

// Returns a widget in either case, empty if beta is not allowed, so the holder's layout has an
// item for the watch to take out. The gap and the title belong to the block and therefore
// disappear with it.
QWidget* Settings::buildExperimental() {
  auto* block = new QWidget;
  auto* column = new QVBoxLayout(block);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  BetaState* beta = parts_.beta;
  if (!beta->betaAllowed()) return block;
  column->addSpacing(section_gap);
  column->addWidget(categoryTitle(QStringLiteral("EXPERIMENTAL")));
  auto* toggle = new StandardSwitch(beta->betaEnabled(), [beta](bool on) { beta->setBetaEnabled(on); });
  toggle->setObjectName(QStringLiteral("betaSwitch"));
  column->addWidget(settingRow(QStringLiteral("Enable beta releases"), toggle, QString()));
  return block;
}

// Only shows or hides the rows. The legacy address setting keeps its value when the group is
// closed.
void Settings::toggleAdvanced() {
  advanced_open_ = !advanced_open_;
  expand_->setOpen(advanced_open_);
  advanced_rows_->setVisible(advanced_open_);
}

}  // namespace smoke_manager
