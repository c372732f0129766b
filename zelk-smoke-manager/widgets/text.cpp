/*
 * Draws the application's text labels, each a QLabel whose font, colour and selectability come
 * from one TextStyle. The subclasses mostly just fill in a TextStyle and hand it to the StyledText
 * constructor, which applies it through setStyle and, from there, setColor. The resolved colour
 * lives in the widget's palette, where both QLabel's own painting and the eliding branch of
 * paintEvent find it. Theme colours are read when a style or colour is applied, so a label keeps
 * its colour until one is applied again.
 */
#include "widgets/text.hpp"

#include <QPainter>

#include "styles/theme.hpp"

namespace smoke_manager {

// Plain text format keeps QLabel from guessing at rich text: a string such as "<b>x</b>" shows its
// tags literally.
StyledText::StyledText(const QString& text, const TextStyle& style, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  setStyle(style);
}

// Replaces the whole style, so a field left out of `style` falls back to its TextStyle default and
// does not keep its earlier value.
void StyledText::setStyle(const TextStyle& style) {
  style_ = style;
  QFont styled = appFont(style.family, style.pixels);
  styled.setItalic(style.italic);
  styled.setUnderline(style.underline);
  setFont(styled);
  setColor(style.color);
  setTextInteractionFlags(style.selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                           : Qt::NoTextInteraction);
  // Selection needs a cursor shape of its own; plain texts take their
  // parent's (a button's hand cursor).
  if (!style.selectable) unsetCursor();
  // The minimum width also depends on style_.overflow, which QLabel knows nothing about, so the
  // layout has to be told to ask again.
  updateGeometry();
  update();
}

// An empty colour stays empty in style_ but resolves to the theme's text colour in the palette.
// The disabled group gets the same colour, so disabling the widget does not grey its text.
void StyledText::setColor(std::optional<QColor> color) {
  style_.color = color;
  QPalette palette = this->palette();
  const QColor shown = color.value_or(appTheme().text);
  palette.setColor(QPalette::WindowText, shown);
  palette.setColor(QPalette::Text, shown);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, shown);
  palette.setColor(QPalette::Disabled, QPalette::Text, shown);
  setPalette(palette);
}

// Returns the colour in use, even where style_.color is empty.
QColor StyledText::color() const { return palette().color(QPalette::WindowText); }

// An eliding label on one line reports a minimum width of zero, so a layout may squeeze it below
// its text's width. Without this the text would hold its full width and never be cut.
QSize StyledText::minimumSizeHint() const {
  if (style_.overflow == TextOverflow::ellipsis && !wordWrap()) {
    return {0, QLabel::minimumSizeHint().height()};
  }
  return QLabel::minimumSizeHint();
}

// Elides only when painting; text() stays whole. With 80 px of room, a 120 px text is cut with "…"
// at the right, while one of exactly 80 px goes to QLabel, as does wrapped text.
void StyledText::paintEvent(QPaintEvent* event) {
  const QRect area = contentsRect();
  if (style_.overflow != TextOverflow::ellipsis || wordWrap() ||
      fontMetrics().horizontalAdvance(text()) <= area.width()) {
    QLabel::paintEvent(event);
    return;
  }
  QPainter painter(this);
  painter.setPen(color());
  painter.setFont(font());
  painter.drawText(area, static_cast<int>(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
}

StandardText::StandardText(const QString& text, const StandardTextOptions& options, QWidget* parent)
    : StyledText(text,
                 {.family = FontFamily::light45,
                  .pixels = textSizePixels(options.size),
                  .color = options.color,
                  .italic = options.italic,
                  .underline = options.underline,
                  .selectable = options.selectable},
                 parent) {}

MediumText::MediumText(const QString& text, const MediumTextOptions& options, QWidget* parent)
    : StyledText(text,
                 {.family = FontFamily::medium65,
                  .pixels = textSizePixels(options.size),
                  .color = options.color,
                  .italic = options.italic,
                  .overflow = options.overflow},
                 parent) {}

BoldText::BoldText(const QString& text, const BoldTextOptions& options, QWidget* parent)
    : StyledText(text,
                 {.family = FontFamily::bold75,
                  .pixels = textSizePixels(options.size),
                  .color = options.color,
                  .underline = options.underline,
                  .overflow = options.overflow},
                 parent) {}

ThinText::ThinText(const QString& text, TextSize size, std::optional<QColor> color, QWidget* parent)
    : StyledText(text, {.family = FontFamily::thin35, .pixels = textSizePixels(size), .color = color}, parent) {}

RomanText::RomanText(const QString& text, TextSize size, std::optional<QColor> color, bool underline,
                     QWidget* parent)
    : StyledText(text,
                 {.family = FontFamily::roman55, .pixels = textSizePixels(size), .color = color, .underline = underline},
                 parent) {}

// Upper-casing happens here only, so a later setText shows its string as given. The base starts
// with an empty style because accented_ and disabled_, which restyle reads, are not set until it
// is built.
FatTitleText::FatTitleText(const QString& text, bool accented, bool disabled, QWidget* parent)
    : StyledText(text.toUpper(), {}, parent), accented_(accented), disabled_(disabled) {
  restyle();
}

void FatTitleText::setDisabledLook(bool disabled) {
  disabled_ = disabled;
  restyle();
}

// Accent alone picks the weight; accent and disabled together pick the colour. Accented and
// disabled gives heavy85 in primaryContainer; neither gives medium65 with no colour, which
// setColor turns into the theme's text colour.
void FatTitleText::restyle() {
  const Theme& theme = appTheme();
  TextStyle title{.family = accented_ ? FontFamily::heavy85 : FontFamily::medium65,
                  .pixels = textSizePixels(TextSize::mediumMinus)};
  if (accented_) {
    title.color = disabled_ ? theme.primaryContainer : theme.primary;
  } else if (disabled_) {
    title.color = disabledGrey;
  }
  setStyle(title);
}

StandardCondensedText::StandardCondensedText(const QString& text, QWidget* parent)
    : StyledText(text,
                 {.family = FontFamily::lightCondensed47,
                  .pixels = textSizePixels(TextSize::mediumPlus),
                  .selectable = true},
                 parent) {}

BoldCondensedObliqueText::BoldCondensedObliqueText(const QString& text, std::optional<QColor> color,
                                                   QWidget* parent)
    : StyledText(text,
                 {.family = FontFamily::boldCondensedOblique77,
                  .pixels = textSizePixels(TextSize::medium),
                  .color = color},
                 parent) {}

TerminalText::TerminalText(const QString& text, QWidget* parent)
    : StyledText(text,
                 {.family = FontFamily::terminal, .pixels = textSizePixels(TextSize::small), .selectable = true},
                 parent) {}

TooltipText::TooltipText(const QString& text, QWidget* parent)
    : StyledText(text,
                 {.family = FontFamily::bold75, .pixels = textSizePixels(TextSize::tiny), .color = appTheme().surface},
                 parent) {}

// The accessible name lets a screen reader speak the meaning, since the glyph itself says nothing.
IconText::IconText(QChar glyph, const TextStyle& style, const QString& meaning, QWidget* parent)
    : StyledText(QString(glyph), style, parent) {
  setAccessibleName(meaning);
}

// Glyph and meaning change together, or assistive tools would go on announcing the old icon.
void IconText::setGlyph(QChar glyph, const QString& meaning) {
  setText(QString(glyph));
  setAccessibleName(meaning);
}

}  // namespace smoke_manager
