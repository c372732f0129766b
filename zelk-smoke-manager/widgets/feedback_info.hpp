// The round feedback button at the foot of the side bar and the panel it
// opens: the feedback address to copy, and a new mail to it.
#pragma once

#include <QPointer>
#include <QWidget>

namespace smoke_manager {

class StandardTextButton;

class FeedbackInfo final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int buttonSide = 40;
  static constexpr int panelWidth = 400;

  explicit FeedbackInfo(QWidget* parent = nullptr);
  ~FeedbackInfo() override;

  bool isPanelOpen() const { return panel_layer_ != nullptr; }
  QWidget* panel() const;
  QWidget* button() const { return button_; }

 private:
  void open();
  void close();

  QWidget* button_;
  QPointer<QWidget> panel_layer_;
};

}  // namespace smoke_manager
