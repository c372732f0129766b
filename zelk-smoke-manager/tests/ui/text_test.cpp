/*
 * Checks that the bundled fonts really load at the expected size and that the text widgets take
 * the right font, colour and selection behaviour. The font tests ask QFontInfo, which describes
 * the font Qt resolved rather than the one requested, so a silent fallback is noticed. The widget
 * tests compare with the theme's own colours where it defines them.
 */
#include <QApplication>
#include <QFontInfo>
#include <QWidget>

#include <gtest/gtest.h>

#include "styles/fonts.hpp"
#include "styles/theme.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/text.hpp"

namespace smoke_manager {
namespace {

TEST(Fonts, BundledFamiliesAreRegisteredAndResolved) {
  // Nothing below means much without the fonts, as each family would then resolve to a substitute.
  ASSERT_TRUE(registerAppFonts());
  for (const auto family : {FontFamily::thin35, FontFamily::light45, FontFamily::lightCondensed47,
                            FontFamily::roman55, FontFamily::medium65, FontFamily::bold75,
                            FontFamily::boldCondensedOblique77, FontFamily::heavy85, FontFamily::terminal, FontFamily::materialIcons,
                            FontFamily::navigationIcons, FontFamily::statusBitIcons}) {
    SCOPED_TRACE(familyName(family).toStdString());
    EXPECT_EQ(QFontInfo(appFont(family, 16)).family(), familyName(family));
  }
}

TEST(Fonts, FractionalSizesKeepTheirPixels) {
  for (const auto size : {TextSize::small, TextSize::mediumPlus, TextSize::massive}) {
    SCOPED_TRACE(static_cast<int>(size));
    // QFontInfo reports whole pixels, so a fractional size may be off by up to half a pixel; the
    // tiny extra allows for floating-point error at exactly half.
    EXPECT_NEAR(QFontInfo(appFont(FontFamily::light45, size)).pixelSize(), textSizePixels(size), 0.5 + 1e-9);
  }
}

TEST(FatTitleText, CapitalisesAndPicksColourAndWeight) {
  const Theme& theme = appTheme();
  // Accent alone chooses the weight; the colour depends on both flags, with a separate disabled
  // colour for accented titles.
  struct Case {
    bool accented;
    bool disabled;
    QColor color;
    QString family;
  } const cases[] = {
      {true, true, theme.primaryContainer, "85Heavy"},
      {true, false, theme.primary, "85Heavy"},
      {false, true, disabledGrey, "65Medium"},
      {false, false, theme.text, "65Medium"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "accented " << c.accented << " disabled " << c.disabled);
    FatTitleText title("Search Options", c.accented, c.disabled);
    EXPECT_EQ(title.text(), "SEARCH OPTIONS");
    EXPECT_EQ(title.color(), c.color);
    EXPECT_EQ(title.font().family(), c.family);
  }
}

TEST(TextStyles, SelectableTextsOfferSelection) {
  StandardText plain("a");
  StandardText selectable("b", {.selectable = true});
  TerminalText terminal("ping output");
  StandardCondensedText condensed("c");
  EXPECT_EQ(plain.textInteractionFlags(), Qt::NoTextInteraction);
  // StandardText has to be asked for selection, while the terminal and condensed texts offer it by
  // themselves.
  for (const QLabel* label : {static_cast<QLabel*>(&selectable), static_cast<QLabel*>(&terminal),
                              static_cast<QLabel*>(&condensed)}) {
    EXPECT_TRUE(label->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    // QLabel offers copy and select-all in its default context menu.
    EXPECT_EQ(label->contextMenuPolicy(), Qt::DefaultContextMenu);
  }
  EXPECT_EQ(TooltipText("t").color(), appTheme().surface);
}

}  // namespace
}  // namespace smoke_manager
