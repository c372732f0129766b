/*
 * Wraps a frameless line editor in a hand-painted box and keeps the message line and a suggestion
 * list in the overlay layer in step with it. A user edit goes through onEdited: the input rules
 * turn it into the accepted value, the owner hears of it, then the error source is asked again and
 * the suggestions are matched anew. Text set through setText skips both the rules and the owner's
 * callback. The accepted value stays in last_value_ as the base for judging the next edit, so code
 * that changes the text must store it there too.
 */
#include "widgets/text_field.hpp"

#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

#include "styles/fonts.hpp"
#include "styles/theme.hpp"
#include "widgets/cards.hpp"
#include "widgets/text.hpp"
#include "window/overlay_layer.hpp"

namespace smoke_manager {

namespace {

constexpr int box_height = 45;
constexpr int compact_box_height = 40;
constexpr qreal box_radius = 4;
const QColor box_fill = QColor(255, 255, 255, 26);
const QColor disabled_text = QColor::fromRgba(0xFF929292);
constexpr int padding_x = 12;
constexpr int dense_padding_x = 4;
constexpr int message_offset = 4;
constexpr int suggestion_padding = 12;
constexpr int suggestions_card_padding = 2;
constexpr qreal suggestions_radius = 6;

// One row of the suggestion list. It takes no focus, so a click on it
// leaves the keyboard focus in the field.
class SuggestionRow final : public QWidget, public AccessibleControl {
 public:
  SuggestionRow(const QString& label, std::function<void()> choose) : label_(label), choose_(std::move(choose)) {
    setObjectName(QStringLiteral("suggestion_") + label);
    setAccessibleName(label);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(StandardTextField::suggestionsWidth, static_cast<int>(StandardTextField::suggestionRowHeight));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
  }
  QString label() const { return label_; }

  QAccessible::Role accessibleRole() const override { return QAccessible::ListItem; }
  bool canPress() const override { return true; }
  void accessiblePress() override {
    // The callback closes the list this row belongs to, so it runs from a local copy that does not
    // depend on the row's member.
    const auto choose = choose_;
    choose();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
      QPainterPath path;
      path.addRoundedRect(QRectF(rect()), suggestions_radius, suggestions_radius);
      painter.fillPath(path, QColor(255, 255, 255, 31));
    }
    painter.setFont(appFont(FontFamily::light45, TextSize::medium));
    painter.setPen(appTheme().text);
    painter.drawText(rect().adjusted(suggestion_padding, 0, -suggestion_padding, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     label_);
  }
  bool event(QEvent* event) override {
    // The highlight in paintEvent depends on underMouse(), so entering and leaving must each
    // trigger a repaint.
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
    return QWidget::event(event);
  }
  // Accepting the press makes this row the receiver of the matching release, which is where the
  // choice is made.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    // A release outside the row cancels the choice, so the user can press, drag away and let go.
    if (rect().contains(event->position().toPoint())) {
      const auto choose = choose_;
      choose();
    }
  }

 private:
  QString label_;
  std::function<void()> choose_;
};

}  // namespace

// Each text serves as both label and value, for lists where what is shown is also what is entered.
Suggestions Suggestions::fromList(const QStringList& texts) {
  Suggestions suggestions;
  for (const QString& text : texts) suggestions.labelValuePairs.emplace_back(text, text);
  return suggestions;
}

std::vector<std::pair<QString, QString>> Suggestions::matching(const QString& typed) const {
  std::vector<std::pair<QString, QString>> shown;
  for (const auto& pair : labelValuePairs) {
    if (fuzzyMatch(typed, pair.first) || fuzzyMatch(typed, pair.second)) shown.push_back(pair);
  }
  return shown;
}

// Builds the editor first, then the message line, since the calls at the end use both. The last
// step already runs the errorText callback, so whatever it reads must be ready before the field is
// constructed.
StandardTextField::StandardTextField(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  const int height = options_.compact ? compact_box_height : fieldHeight;
  setFixedSize(options_.width, height);
  edit_ = new QLineEdit(this);
  // The label is drawn by the field, not by a label widget.
  edit_->setAccessibleName(options_.label);
  edit_->setFrame(false);
  edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
  edit_->setFont(appFont(FontFamily::light45, TextSize::medium));
  edit_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
  // No platform typing help: the rules decide what the text becomes.
  edit_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  edit_->installEventFilter(this);
  const int padding = options_.dense ? dense_padding_x : padding_x;
  const QRect box = boxRect();
  // The suffix is painted by the field, so the editor is narrowed by its width plus one padding as
  // a gap; otherwise typed text would run under it.
  const int suffix_width = options_.suffixText.isEmpty()
                               ? 0
                               : QFontMetrics(edit_->font()).horizontalAdvance(options_.suffixText) + padding;
  // The editor takes the lower part of the box and leaves the top for the floating label. For a
  // 200 wide normal field without suffix or dense padding it starts at x 12, y 45 / 2 - 4 = 18,
  // and is 176 wide and 22 high.
  edit_->setGeometry(box.left() + padding, box.top() + box.height() / 2 - 4, box.width() - 2 * padding - suffix_width,
                     box.height() / 2);
  // Set before the signals are connected, so the initial text does not count as a change.
  edit_->setText(options_.initialText);
  last_value_ = TextEditValue::withCaretAtEnd(options_.initialText);
  connect(edit_, &QLineEdit::textEdited, this, &StandardTextField::onEdited);
  connect(edit_, &QLineEdit::textChanged, this, [this] { updateSuggestions(); });
  message_ = new StandardText(QString(), {.size = TextSize::small, .color = appTheme().hint}, this);
  message_->move(padding, box.bottom() + message_offset);
  message_->setVisible(false);
  setEnabledState(options_.enabled);
  refresh();
}

// The list sits in the overlay layer and not under this field, so it would outlive the field if it
// were not deleted here. The QPointer is null when the list is already gone, and deleting null
// does nothing.
StandardTextField::~StandardTextField() { delete suggestion_list_; }

void StandardTextField::setSuggestions(std::optional<Suggestions> suggestions) {
  options_.suggestions = std::move(suggestions);
  updateSuggestions();
}

// Brings the list in line with the current text, focus and visibility; it is called after anything
// that may change one of them. No match, or a condition not met, closes the list.
void StandardTextField::updateSuggestions() {
  std::vector<std::pair<QString, QString>> shown;
  if (options_.suggestions && edit_->hasFocus() && isVisible() && !suggestions_chosen_) {
    shown = options_.suggestions->matching(edit_->text());
  }
  if (shown.empty()) {
    closeSuggestions();
    return;
  }
  // With unchanged matches the open list is kept, so its scroll position survives the keystroke.
  if (suggestion_list_ && shown == shown_suggestions_) return;
  closeSuggestions();
  shown_suggestions_ = shown;

  auto* rows = new QWidget;
  rows->setObjectName(QStringLiteral("suggestionRows"));
  auto* column = new QVBoxLayout(rows);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  for (const auto& [label, value] : shown) {
    // The value is captured by copy because the pairs in shown are gone by the time a row is
    // clicked.
    column->addWidget(new SuggestionRow(label, [this, value = value] { chooseSuggestion(value); }));
  }
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("suggestionScroll"));
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setFrameShape(QFrame::NoFrame);
  // The rows must already be in the layout here: the scroll area takes the widget's size from its
  // size hint at this point.
  scroll->setWidget(rows);
  scroll->viewport()->setAutoFillBackground(false);
  // Has to follow setWidget, which turns background filling on for the widget it receives.
  rows->setAutoFillBackground(false);
  scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const double rows_height = suggestionRowHeight * static_cast<double>(shown.size());
  const double max_height = suggestionRowHeight * suggestionsMaxRows;
  const bool scrolls = rows_height > max_height;
  // Beyond five and a half rows the bar is always there, so the user sees
  // that the list goes on.
  scroll->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  const int bar = scrolls ? scroll->verticalScrollBar()->sizeHint().width() : 0;
  // The bar's width is added outside the rows, so they keep their full width. Six rows need 258
  // pixels, are capped at 43 * 5.5 = 236.5 and give a height of 237; three rows give 129 and no
  // bar.
  scroll->setFixedSize(suggestionsWidth + bar, static_cast<int>(std::ceil(std::min(rows_height, max_height))));

  auto* card = new OverlayCard(scroll, {.padding = QMargins(suggestions_card_padding, suggestions_card_padding,
                                                            suggestions_card_padding, suggestions_card_padding)});
  card->setObjectName(QStringLiteral("suggestionList"));
  card->setFocusPolicy(Qt::NoFocus);
  OverlayLayer* layer = OverlayLayer::of(this);
  layer->insert(card);
  card->adjustSize();
  // QRect::bottom() is the last row inside the box, so one more puts the card directly under it: y
  // 45 for a normal field, 40 for a compact one. The open card covers the message line.
  card->move(layer->mapFromWidget(this, QPoint(0, boxRect().bottom() + 1)));
  suggestion_list_ = card;
}

void StandardTextField::closeSuggestions() {
  shown_suggestions_.clear();
  if (!suggestion_list_) return;
  // A row may be handling the click that closes the list.
  suggestion_list_->hide();
  suggestion_list_->deleteLater();
  suggestion_list_ = nullptr;
}

void StandardTextField::chooseSuggestion(const QString& value) {
  // Closed until the next edit, though the chosen value matches itself.
  suggestions_chosen_ = true;
  // This emits textChanged, which runs updateSuggestions at once; the flag has to be set before
  // it, or the list would be built again for the chosen value.
  setText(value);
  closeSuggestions();
  if (options_.onChanged) options_.onChanged(value);
}

QRect StandardTextField::boxRect() const {
  return {0, 0, width(), options_.compact ? compact_box_height : box_height};
}

QString StandardTextField::text() const { return edit_->text(); }

void StandardTextField::setText(const QString& text) {
  edit_->setText(text);
  // Without this the next edit would be compared with the text from before the call.
  last_value_ = TextEditValue::withCaretAtEnd(text);
  refresh();
}

// An absent value counts as enabled.
void StandardTextField::setEnabledState(std::optional<bool> enabled) {
  options_.enabled = enabled;
  const bool on = enabled.value_or(true);
  edit_->setEnabled(on);
  QPalette palette = edit_->palette();
  palette.setColor(QPalette::Text, on ? appTheme().text : disabled_text);
  // The line above sets the colour for all palette groups, so the disabled group is set again
  // after it.
  palette.setColor(QPalette::Disabled, QPalette::Text, disabled_text);
  edit_->setPalette(palette);
  update();
}

// Recomputes the error and passes it to the message line, the accessible description and the label
// colour.
void StandardTextField::refresh() {
  shown_error_ = options_.errorText ? options_.errorText() : std::nullopt;
  // An error always wins over the helper. A compact field drops the helper but keeps the error
  // here, because the description still carries it although the message line stays hidden.
  const QString line = shown_error_.value_or(options_.compact ? QString() : options_.helperText);
  message_->setText(line);
  // Setting the description notifies assistive technology, so an unchanged line is not set again.
  if (edit_->accessibleDescription() != line) edit_->setAccessibleDescription(line);
  message_->setColor(shown_error_ ? std::optional<QColor>(appTheme().error) : std::optional<QColor>(appTheme().hint));
  message_->adjustSize();
  // A compact field has no room under the box: only the box shows.
  message_->setVisible(!options_.compact && !line.isEmpty());
  update();
}

bool StandardTextField::labelFloats() const { return edit_->hasFocus() || !edit_->text().isEmpty(); }

// Runs for user edits only, as textEdited is not emitted by setText; correcting the text below
// therefore does not call this method again.
void StandardTextField::onEdited(const QString& text) {
  suggestions_chosen_ = false;
  // selectionStart() is -1 without a selection; then both ends of the proposed selection are the
  // cursor position.
  TextEditValue proposed{text, edit_->selectionStart() >= 0 ? edit_->selectionStart() : edit_->cursorPosition(),
                         edit_->cursorPosition()};
  if (edit_->selectionStart() >= 0) proposed.selectionEnd = edit_->selectionStart() + edit_->selectedText().size();
  const TextEditValue result = applyInputRules(options_.inputRules, last_value_, proposed);
  // Setting the text clears the editor's undo history and moves the cursor, so it is done only
  // when a rule really changed something. The cursor or selection is then put where the rules want
  // it.
  if (result.text != text) {
    edit_->setText(result.text);
  }
  if (result.selectionStart != result.selectionEnd) {
    // setSelection takes a start and a length: a result from 2 to 5 becomes start 2, length 3.
    edit_->setSelection(static_cast<int>(result.selectionStart),
                        static_cast<int>(result.selectionEnd - result.selectionStart));
  } else {
    edit_->setCursorPosition(static_cast<int>(result.selectionEnd));
  }
  // Stored before the owner is told, so that a setText call made from inside onChanged is not
  // overwritten by the older result.
  last_value_ = result;
  if (options_.onChanged) options_.onChanged(result.text);
  // Comes after onChanged, so the error source can read state the owner has just updated.
  refresh();
  updateSuggestions();
}

bool StandardTextField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_) {
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Escape) {
        edit_->clearFocus();
        closeSuggestions();
        // Escape and Enter are consumed here, so neither the editor nor a parent widget acts on
        // them as well.
        return true;
      }
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        if (options_.onSubmitted) options_.onSubmitted(edit_->text());
        return true;
      }
    } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
      // Coming back to the field lifts the block left by an earlier choice, so the list may open
      // again.
      if (event->type() == QEvent::FocusIn) suggestions_chosen_ = false;
      update();
      // After the focus change is complete: hasFocus() still answers for
      // the old state inside the event.
      QMetaObject::invokeMethod(this, [this] { updateSuggestions(); }, Qt::QueuedConnection);
    } else if (event->type() == QEvent::Hide) {
      // The list is not a child of the field and would stay on screen when the field or one of its
      // parents is hidden.
      closeSuggestions();
    }
  }
  return QWidget::eventFilter(watched, event);
}

void StandardTextField::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRect box = boxRect();
  QPainterPath path;
  path.addRoundedRect(QRectF(box), box_radius, box_radius);
  painter.fillPath(path, box_fill);
  const bool enabled = options_.enabled.value_or(true);
  const int padding = options_.dense ? dense_padding_x : padding_x;
  const QRect inner = box.adjusted(padding, 0, -padding, 0);
  if (labelFloats()) {
    painter.setFont(appFont(FontFamily::light45, TextSize::small));
    // The error colour goes before the disabled colour, and only the floating label shows it; an
    // empty field without focus keeps the hint colour.
    painter.setPen(shown_error_ ? appTheme().error : (enabled ? appTheme().hint : disabled_text));
    painter.drawText(QRect(inner.left(), box.top() + 3, inner.width(), 16), Qt::AlignLeft | Qt::AlignVCenter,
                     options_.label);
  } else {
    painter.setFont(appFont(FontFamily::light45, TextSize::medium));
    painter.setPen(enabled ? appTheme().hint : disabled_text);
    painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, options_.label);
  }
  if (!options_.suffixText.isEmpty()) {
    painter.setFont(appFont(FontFamily::light45, TextSize::medium));
    painter.setPen(enabled ? appTheme().hint : disabled_text);
    // Uses the editor's own vertical band, so the suffix lines up with the typed text and not with
    // the middle of the box.
    painter.drawText(QRect(inner.left(), edit_->geometry().top(), inner.width(), edit_->height()),
                     Qt::AlignRight | Qt::AlignVCenter, options_.suffixText);
  }
}

}  // namespace smoke_manager
