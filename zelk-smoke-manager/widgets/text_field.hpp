// The one text input of the screens: a filled box with a floating label, an
// optional suffix, and a line under it for the helper or the error text.
#pragma once

#include <QWidget>

#include <QPointer>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "input/text_formatters.hpp"

class QLineEdit;

namespace smoke_manager {

class StandardText;

// What a field offers while the user types: the label is shown, the value
// is what the field receives.
struct Suggestions {
  std::vector<std::pair<QString, QString>> labelValuePairs;

  static Suggestions fromList(const QStringList& texts);
  // The pairs whose label, or failing that whose value, the typed text
  // matches fuzzily, in their stored order.
  std::vector<std::pair<QString, QString>> matching(const QString& typed) const;
};

class StandardTextField final : public QWidget {
  Q_OBJECT

 public:
  // Tall enough for the box and one line under it, so an error line does
  // not move what lies below.
  static constexpr int fieldHeight = 69;

  struct Options {
    QString label;
    QString helperText{};
    int width = 200;
    std::optional<bool> enabled{};
    std::vector<TextInputRule> inputRules{};
    std::function<void(const QString&)> onChanged{};
    std::function<void(const QString&)> onSubmitted{};
    std::function<std::optional<QString>()> errorText{};
    QString suffixText{};
    bool compact = false;
    bool dense = false;
    QString initialText{};
    std::optional<Suggestions> suggestions{};
  };

  // The suggestion list: 160 wide, 43 a row, at most five and a half rows.
  static constexpr int suggestionsWidth = 160;
  static constexpr double suggestionRowHeight = 43;
  static constexpr double suggestionsMaxRows = 5.5;

  explicit StandardTextField(Options options, QWidget* parent = nullptr);
  ~StandardTextField() override;

  QString text() const;
  void setText(const QString& text);
  void setEnabledState(std::optional<bool> enabled);
  // Asks the error source again; owners call it when what it reads changed.
  void refresh();
  QLineEdit* lineEdit() const { return edit_; }
  // The line under the box: the error when there is one, else the helper.
  StandardText* messageLine() const { return message_; }
  std::optional<QString> shownError() const { return shown_error_; }
  bool labelFloats() const;
  void setSuggestions(std::optional<Suggestions> suggestions);
  // The open suggestion list, or none.
  QWidget* suggestionList() const { return suggestion_list_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void onEdited(const QString& text);
  QRect boxRect() const;
  void updateSuggestions();
  void closeSuggestions();
  void chooseSuggestion(const QString& value);

  Options options_;
  QLineEdit* edit_;
  StandardText* message_;
  TextEditValue last_value_;
  std::optional<QString> shown_error_;
  QPointer<QWidget> suggestion_list_;
  bool suggestions_chosen_ = false;
  std::vector<std::pair<QString, QString>> shown_suggestions_;
};

}  // namespace smoke_manager
