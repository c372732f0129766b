// The set-watchdog dialog: the form that asks for the seconds, the progress
// while the bus worker sets every damper module, and the result.
#pragma once

#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>

#include "state_management/zelk_state.hpp"
#include "widgets/buttons.hpp"
#include "widgets/progress_indicator.hpp"
#include "widgets/text.hpp"
#include "widgets/text_field.hpp"
#include "widgets/screen_wrapper.hpp"

namespace smoke_manager {

class SetWatchdogState;

// "* Input a number", "* Must be positive", "* Cannot be greater than 63", or
// none for 0 to 63.
std::optional<QString> validateWatchdogTime(const QString& text);

struct WatchdogResult {
  bool failure = false;
  QStringList lines;
  friend bool operator==(const WatchdogResult&, const WatchdogResult&) = default;
};

// What a finished run reads, from the text entered, the modules set and the
// failure recorded.
WatchdogResult watchdogResult(const QString& entered, int count, const std::optional<SetWatchdogErrorInfo>& error);

class SetWatchdogOverlay final : public BaseScreenOverlayWrapper {
  Q_OBJECT

 public:
  SetWatchdogOverlay(SetWatchdogState* dialog, ZelkState* state, std::function<void(int seconds)> setAllWatchdogs,
                     QWidget* child, QWidget* parent = nullptr);
};

class SetWatchdogModal final : public QWidget {
  Q_OBJECT

 public:
  static constexpr QSize bodySize{480, 344};

  SetWatchdogModal(SetWatchdogState* dialog, ZelkState* state, std::function<void(int)> setAllWatchdogs,
                   QWidget* parent = nullptr);

  StandardTextField* input() const { return input_; }
  StandardTextButton* setButton() const { return set_button_; }
  StandardProgressIndicator* progress() const { return progress_; }
  StandardText* progressText() const { return progress_text_; }
  QStringList resultLines() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  QWidget* buildForm();
  QWidget* buildProgress();
  QWidget* buildFinished();
  void refreshForm();
  void refreshProgress();

  SetWatchdogState* dialog_;
  ZelkState* state_;
  std::function<void(int)> set_all_;
  QString text_;
  bool show_error_ = false;
  QPointer<QWidget> card_;
  QPointer<StandardTextField> input_;
  QPointer<StandardTextButton> set_button_;
  QPointer<StandardProgressIndicator> progress_;
  QPointer<StandardText> progress_text_;
  QPointer<QWidget> result_;
};

}  // namespace smoke_manager
