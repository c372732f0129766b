// The collapsible side bar: 58 pixels wide, drawn over the main area when it
// expands to 289 after the pointer has rested on it for 500 ms. Its entries
// switch the main area's screen or open a helper window of zelk-studio.
#pragma once

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <vector>

#include "state_management/main_area_navigation_state.hpp"
#include "widgets/accessibility.hpp"

namespace smoke_manager {

class ClockTimer;
class ObservableState;
class WindowControl;

// One entry: a selection mark, the icon, the label and, while hovered or
// focused, the description.
class SideBarButton final : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  struct Config {
    QString label;
    QString description;
    QChar activeGlyph;
    QChar idleGlyph;
    bool windowEntry = false;
  };

  static constexpr int rowHeight = 48;

  explicit SideBarButton(const Config& config, QWidget* parent = nullptr);

  // Absent means disabled.
  void setAction(std::function<void(QPoint position)> action);
  bool isEnabledEntry() const { return static_cast<bool>(action_); }
  void setSelected(bool selected);
  bool isSelected() const { return selected_; }
  bool isHovered() const { return hovered_; }
  // The glyph drawn now: the active one while selected, hovered or focused.
  QChar shownGlyph() const;
  QColor entryColor() const;
  const Config& config() const { return config_; }

  QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
  QAccessible::State accessibleState() const override;
  bool canPress() const override { return isEnabledEntry(); }
  void accessiblePress() override;

 signals:
  void hoverEntered();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void activate(QPoint position);

  Config config_;
  std::function<void(QPoint)> action_;
  bool selected_ = false;
  bool hovered_ = false;
  bool pressed_ = false;
};

// The two entries that open a window of zelk-studio read their open flags
// from the app state and call the controller.
struct HelperWindows {
  ObservableState* state = nullptr;  // notifies when a flag may have changed
  std::function<bool()> modbusHelperOpen{};
  std::function<void()> openModbusHelper{};
  std::function<bool()> smokeConfiguratorOpen{};
  std::function<void()> openSmokeConfigurator{};
  // While the central unit's IP address changes the configurator would get
  // an address that may no longer reach it.
  std::function<bool()> changingIpAddress{};
};

class SideBar final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int collapsedWidth = 58;
  static constexpr int expandedWidth = 289;
  static constexpr int openDelayMs = 500;
  static constexpr int animationMs = 300;

  SideBar(MainAreaNavigationState* navigation, HelperWindows windows, WindowControl* control,
          QWidget* parent = nullptr);
  ~SideBar() override;

  bool isExpanded() const { return expanded_; }
  bool isOpening() const;
  // Shows the bar at its end width at once (the gallery's scripted states).
  void setExpandedImmediately(bool expanded);
  std::vector<SideBarButton*> entries() const { return entries_; }
  SideBarButton* entry(const QString& label) const;
  // The feedback button's square at the foot of the bar, above it.
  void setFooter(QWidget* footer);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void open();
  void close();
  void onScreenPressed(Screen screen, bool inIconColumn);
  void animateTo(bool expanded);
  void applyProgress(double progress);
  void updateSelection();
  void placeFooterAndShadow();
  SideBarButton* addEntry(const SideBarButton::Config& config);

  MainAreaNavigationState* navigation_;
  HelperWindows windows_;
  QWidget* content_;
  QWidget* hover_area_;
  QWidget* divider_;
  QPointer<QWidget> shadow_;
  QPointer<QWidget> footer_;
  std::vector<SideBarButton*> entries_;
  std::vector<std::pair<SideBarButton*, Screen>> screen_entries_;
  SideBarButton* modbus_entry_ = nullptr;
  SideBarButton* configurator_entry_ = nullptr;
  ClockTimer* open_timer_;
  QVariantAnimation width_animation_;
  bool expanded_ = false;
  double progress_ = 0;  // 0 collapsed, 1 expanded
};

}  // namespace smoke_manager
