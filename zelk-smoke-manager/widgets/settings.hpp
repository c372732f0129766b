// The settings screen's content: the three saved switches, the beta switch
// where beta releases are allowed, the way into the add-DFF and CFG upload
// dialogs, and "Reset all". It holds no setting itself; each row watches
// only the value it shows.
#pragma once

#include <QWidget>

#include <functional>

#include "widgets/accessibility.hpp"

namespace smoke_manager {

class AddDffState;
class BetaState;
class SettingsState;
class StandardTextButton;
class UploadCfgState;
class ZelkState;

struct SettingsParts {
  SettingsState* settings = nullptr;
  AddDffState* addDff = nullptr;
  BetaState* beta = nullptr;
  UploadCfgState* uploadCfg = nullptr;
  ZelkState* state = nullptr;
};

// The arrow that folds the advanced section: up while open, down while
// closed; primary while the pointer is over it.
class SettingsExpandButton final : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  SettingsExpandButton(bool open, std::function<void()> onTap, QWidget* parent = nullptr);
  void setOpen(bool open);
  QColor iconColor() const;
  QSize sizeHint() const override { return {28, 28}; }

  QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
  QAccessible::State accessibleState() const override;
  bool canPress() const override { return static_cast<bool>(on_tap_); }
  void accessiblePress() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool open_;
  std::function<void()> on_tap_;
  bool hovered_ = false;
  bool pressed_ = false;
};

class Settings final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int columnWidth = 512;

  explicit Settings(const SettingsParts& parts, QWidget* parent = nullptr);

  bool advancedIsOpen() const { return advanced_open_; }

 private:
  QWidget* buildExperimental();
  void toggleAdvanced();

  SettingsParts parts_;
  bool advanced_open_;
  QWidget* experimental_;
  QWidget* advanced_rows_;
  SettingsExpandButton* expand_;
};

}  // namespace smoke_manager
