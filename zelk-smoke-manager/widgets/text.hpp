// The text styles: every text of the screens is drawn through one of them,
// so the program shares one ladder of sizes and one family of weights.
#pragma once

#include <QColor>
#include <QLabel>

#include <optional>

#include "styles/fonts.hpp"
#include "widgets/accessibility.hpp"

namespace smoke_manager {

enum class TextOverflow { clip, ellipsis };

struct TextStyle {
  FontFamily family = FontFamily::light45;
  double pixels = 16;
  std::optional<QColor> color{};  // the theme's text colour when absent
  bool italic = false;
  bool underline = false;
  bool selectable = false;
  TextOverflow overflow = TextOverflow::clip;
};

// One text in one style. Selectable texts offer the standard selection menu
// (copy, select all).
class StyledText : public QLabel {
  Q_OBJECT

 public:
  StyledText(const QString& text, const TextStyle& style, QWidget* parent = nullptr);

  const TextStyle& style() const { return style_; }
  void setStyle(const TextStyle& style);
  void setColor(std::optional<QColor> color);
  QColor color() const;

  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TextStyle style_;
};

struct StandardTextOptions {
  TextSize size = TextSize::medium;
  std::optional<QColor> color{};
  bool italic = false;
  bool underline = false;
  bool selectable = false;
};
class StandardText final : public StyledText {
  Q_OBJECT
 public:
  explicit StandardText(const QString& text, const StandardTextOptions& options = {}, QWidget* parent = nullptr);
};

struct MediumTextOptions {
  TextSize size = TextSize::medium;
  std::optional<QColor> color{};
  TextOverflow overflow = TextOverflow::clip;
  bool italic = false;
};
class MediumText final : public StyledText {
  Q_OBJECT
 public:
  explicit MediumText(const QString& text, const MediumTextOptions& options = {}, QWidget* parent = nullptr);
};

struct BoldTextOptions {
  TextSize size = TextSize::medium;
  std::optional<QColor> color{};
  TextOverflow overflow = TextOverflow::clip;
  bool underline = false;
};
class BoldText final : public StyledText {
  Q_OBJECT
 public:
  explicit BoldText(const QString& text, const BoldTextOptions& options = {}, QWidget* parent = nullptr);
};

class ThinText final : public StyledText {
  Q_OBJECT
 public:
  ThinText(const QString& text, TextSize size, std::optional<QColor> color = {}, QWidget* parent = nullptr);
};

class RomanText final : public StyledText {
  Q_OBJECT
 public:
  RomanText(const QString& text, TextSize size, std::optional<QColor> color = {}, bool underline = false,
            QWidget* parent = nullptr);
};

// A card or group title: always in capitals.
class FatTitleText final : public StyledText {
  Q_OBJECT
 public:
  FatTitleText(const QString& text, bool accented, bool disabled = false, QWidget* parent = nullptr);
  void setDisabledLook(bool disabled);

 private:
  void restyle();
  bool accented_;
  bool disabled_;
};

class StandardCondensedText final : public StyledText {
  Q_OBJECT
 public:
  explicit StandardCondensedText(const QString& text, QWidget* parent = nullptr);
};

class BoldCondensedObliqueText final : public StyledText {
  Q_OBJECT
 public:
  explicit BoldCondensedObliqueText(const QString& text, std::optional<QColor> color = {}, QWidget* parent = nullptr);
};

// Command output.
class TerminalText final : public StyledText {
  Q_OBJECT
 public:
  explicit TerminalText(const QString& text, QWidget* parent = nullptr);
};

// A glyph of an icon font. Assistive technology reads it as a picture with
// its meaning for a name, or passes over it when it only decorates (no
// name), instead of reading the glyph's private character.
class IconText final : public StyledText, public AccessibleControl {
  Q_OBJECT
 public:
  IconText(QChar glyph, const TextStyle& style, const QString& meaning = {}, QWidget* parent = nullptr);
  void setGlyph(QChar glyph, const QString& meaning = {});

  QAccessible::Role accessibleRole() const override { return QAccessible::Graphic; }
};

// The text inside tooltips: dark on the light tooltip box.
class TooltipText final : public StyledText {
  Q_OBJECT
 public:
  explicit TooltipText(const QString& text, QWidget* parent = nullptr);
};

}  // namespace smoke_manager
