// The 20 pixel strip along the bottom of the window that says what the bus
// side is doing: one message at a time, chosen by InfoBarModel. It slides in
// from below, slides out when nothing is left, and takes no room while
// hidden. The moving strip is drawn as a sibling of the bar's slot, so the
// bounce of the device-window message may rise over the area above.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "widgets/info_bar/info_bar_model.hpp"

#include "widgets/accessibility.hpp"

namespace smoke_manager {

class AddDffState;
class StyledText;
class UnitAnimation;
class ZelkController;
class ZelkState;

struct InfoBarActions {
  std::function<void()> stopSeqAddr{};
  std::function<void()> stopSearch{};
  std::function<void()> stopIdentifying{};
  std::function<void()> closeDffs{};
  std::function<void()> addDffFile{};
};

InfoBarActions infoBarActionsFor(ZelkController& controller, AddDffState& addDff);

// The underlined action text at the right end of the bar.
class InfoBarTextButton final : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  InfoBarTextButton(QWidget* parent = nullptr);
  void setMessage(const QString& text, std::function<void()> action, QColor textColour, bool monoColour);
  QString text() const;
  bool hasAction() const { return static_cast<bool>(action_); }
  QColor shownColour() const;

  QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
  bool canPress() const override { return hasAction(); }
  void accessiblePress() override;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void restyle();

  StyledText* label_;
  std::function<void()> action_;
  QColor text_colour_;
  bool mono_colour_ = false;
  bool hovered_ = false;
  bool pressed_ = false;
};

class InfoBar final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int barHeight = 20;
  static constexpr int actionRightInset = 12;

  InfoBar(ZelkState* state, AddDffState* addDff, InfoBarActions actions, QWidget* parent = nullptr);
  ~InfoBar() override;

  QSize sizeHint() const override { return {0, barHeight}; }

  InfoBarMode mode() const { return model_->mode(); }
  // What the strip shows now (empty while it slides out), cut at its end
  // when longer than the bar.
  QString shownText() const;
  QColor barColour() const { return bar_colour_; }
  InfoBarTextButton* actionButton() const { return button_; }
  // How far the strip stands below its place; negative while it bounces
  // above it.
  int stripOffset() const;
  QWidget* strip() const { return strip_; }

 protected:
  bool event(QEvent* event) override;

 private:
  void onStateChanged();
  void rebuild();
  void showMessage(const InfoBarMessage& message);
  void placeStrip();
  std::function<void()> actionOf(const std::optional<InfoBarAction>& action) const;

  ZelkState* state_;
  AddDffState* add_dff_;
  InfoBarActions actions_;
  InfoBarModel* model_;
  UnitAnimation* slide_;
  UnitAnimation* bounce_;
  QPointer<QWidget> strip_;
  StyledText* text_ = nullptr;
  InfoBarTextButton* button_ = nullptr;
  QColor bar_colour_;
  InfoBarMessage shown_;
  bool sliding_out_ = false;
};

}  // namespace smoke_manager
