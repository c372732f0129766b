#include "widgets/text_field.hpp"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include "styles/fonts.hpp"
#include "styles/theme.hpp"
#include "widgets/text.hpp"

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

}  // namespace

StandardTextField::StandardTextField(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  const int height = options_.compact ? compact_box_height : fieldHeight;
  setFixedSize(options_.width, height);
  edit_ = new QLineEdit(this);
  edit_->setFrame(false);
  edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
  edit_->setFont(appFont(FontFamily::light45, TextSize::medium));
  edit_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
  // No platform typing help: the rules decide what the text becomes.
  edit_->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
  edit_->installEventFilter(this);
  const int padding = options_.dense ? dense_padding_x : padding_x;
  const QRect box = boxRect();
  const int suffix_width = options_.suffixText.isEmpty()
                               ? 0
                               : QFontMetrics(edit_->font()).horizontalAdvance(options_.suffixText) + padding;
  edit_->setGeometry(box.left() + padding, box.top() + box.height() / 2 - 4, box.width() - 2 * padding - suffix_width,
                     box.height() / 2);
  edit_->setText(options_.initialText);
  last_value_ = TextEditValue::withCaretAtEnd(options_.initialText);
  connect(edit_, &QLineEdit::textEdited, this, &StandardTextField::onEdited);
  message_ = new StandardText(QString(), {.size = TextSize::small, .color = appTheme().hint}, this);
  message_->move(padding, box.bottom() + message_offset);
  message_->setVisible(false);
  setEnabledState(options_.enabled);
  refresh();
}

QRect StandardTextField::boxRect() const {
  return {0, 0, width(), options_.compact ? compact_box_height : box_height};
}

QString StandardTextField::text() const { return edit_->text(); }

void StandardTextField::setText(const QString& text) {
  edit_->setText(text);
  last_value_ = TextEditValue::withCaretAtEnd(text);
  refresh();
}

void StandardTextField::setEnabledState(std::optional<bool> enabled) {
  options_.enabled = enabled;
  const bool on = enabled.value_or(true);
  edit_->setEnabled(on);
  QPalette palette = edit_->palette();
  palette.setColor(QPalette::Text, on ? appTheme().text : disabled_text);
  palette.setColor(QPalette::Disabled, QPalette::Text, disabled_text);
  edit_->setPalette(palette);
  update();
}

void StandardTextField::refresh() {
  shown_error_ = options_.errorText ? options_.errorText() : std::nullopt;
  const QString line = shown_error_.value_or(options_.compact ? QString() : options_.helperText);
  message_->setText(line);
  message_->setColor(shown_error_ ? std::optional<QColor>(appTheme().error) : std::optional<QColor>(appTheme().hint));
  message_->adjustSize();
  // A compact field has no room under the box: only the box shows.
  message_->setVisible(!options_.compact && !line.isEmpty());
  update();
}

bool StandardTextField::labelFloats() const { return edit_->hasFocus() || !edit_->text().isEmpty(); }

void StandardTextField::onEdited(const QString& text) {
  TextEditValue proposed{text, edit_->selectionStart() >= 0 ? edit_->selectionStart() : edit_->cursorPosition(),
                         edit_->cursorPosition()};
  if (edit_->selectionStart() >= 0) proposed.selectionEnd = edit_->selectionStart() + edit_->selectedText().size();
  const TextEditValue result = applyInputRules(options_.inputRules, last_value_, proposed);
  if (result.text != text) {
    edit_->setText(result.text);
  }
  if (result.selectionStart != result.selectionEnd) {
    edit_->setSelection(static_cast<int>(result.selectionStart),
                        static_cast<int>(result.selectionEnd - result.selectionStart));
  } else {
    edit_->setCursorPosition(static_cast<int>(result.selectionEnd));
  }
  last_value_ = result;
  if (options_.onChanged) options_.onChanged(result.text);
  refresh();
}

bool StandardTextField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_) {
    if (event->type() == QEvent::KeyPress) {
      const auto* key = static_cast<QKeyEvent*>(event);
      if (key->key() == Qt::Key_Escape) {
        edit_->clearFocus();
        return true;
      }
      if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        if (options_.onSubmitted) options_.onSubmitted(edit_->text());
        return true;
      }
    } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
      update();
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
    painter.drawText(QRect(inner.left(), edit_->geometry().top(), inner.width(), edit_->height()),
                     Qt::AlignRight | Qt::AlignVCenter, options_.suffixText);
  }
}

}  // namespace smoke_manager
