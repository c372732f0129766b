// Gallery pages of the window frame: title bar, side bar and main area, and
// the text styles.
#include <QCoreApplication>
#include <QEnterEvent>
#include <QVBoxLayout>
#include <QWidget>

#include "gallery_support.hpp"
#include "layout/base_layout.hpp"
#include "page_registry.hpp"
#include "styles/theme.hpp"
#include "widgets/text.hpp"
#include "window/overlay_layer.hpp"

namespace gallery {
namespace {

using namespace smoke_manager;

// Composes the window frame from prepared state, and separately lists the text styles. framePage
// makes the navigation state and helper window flags, sets them, and builds a BaseLayout on them
// with placeholder screens and a stand-still window control, so no real screen or window is
// driven. The objects it creates are children of the page, which owns them. The registrations
// differ just in the arguments they pass: screen, side bar width, flags and hovered entry. The
// text styles page uses none of this.
constexpr QSize window_size{1338, 743};

// The hovered label has an effect only when expanded is true; for a collapsed side bar it is
// ignored.
std::unique_ptr<QWidget> framePage(bool expanded, Screen screen, bool modbusOpen, bool changingIpAddress = false,
                                   const QString& hovered = QStringLiteral("Search & Manage")) {
  auto page = std::make_unique<QWidget>();
  page->resize(window_size);
  page->setAutoFillBackground(true);
  auto* navigation = new MainAreaNavigationState(page.get());
  // Navigation and flags get their values before BaseLayout is constructed, so the frame starts
  // out on the wanted screen.
  navigation->navigateTo(screen);
  auto* flags = new HelperWindowFlags(page.get());
  flags->modbusHelperOpen = modbusOpen;
  flags->changingIpAddress = changingIpAddress;
  auto* layout = new BaseLayout({.navigation = navigation,
                                 .windows = flags->windows(),
                                 .windowControl = new StillWindowControl(page.get()),
                                 .screens = buildPlaceholderScreen,
                                 .wrapNavigator = {}},
                                page.get());
  // The frame is a plain child and no Qt layout sizes it, so it is stretched over the page by
  // hand, here 1338 by 743. It would not follow a later resize of the page through this call.
  layout->setGeometry(page->rect());
  layout->sideBar()->setExpandedImmediately(expanded);
  if (expanded) {
    // The pointer rests on an entry.
    QEnterEvent enter(QPointF(100, 20), QPointF(100, 20), QPointF(100, 20));
    // The entry is looked up by its visible label, so the text passed in must match a side bar
    // entry exactly; rewording an entry means changing it here too.
    QCoreApplication::sendEvent(layout->sideBar()->entry(hovered), &enter);
    // Repeated after the enter event, so the side bar ends up fully expanded whatever the event
    // set going.
    layout->sideBar()->setExpandedImmediately(true);
  }
  OverlayLayer::of(page.get());
  return page;
}

const PageRegistration window_page{"window", [] { return framePage(false, Screen::connect, false); }};
// Passes no label, so the default entry, "Search & Manage", is the hovered one.
const PageRegistration side_bar_page{"side-bar-expanded", [] { return framePage(true, Screen::search, true); }};
// While the central unit's IP address changes, the configurator entry is
// disabled: under the pointer it lights up neither its glyph nor its text.
const PageRegistration side_bar_ip_change_page{"side-bar-ip-change", [] {
  // The fourth argument sets changingIpAddress, and the label picks the entry to hover.
  return framePage(true, Screen::connect, false, true, QStringLiteral("Zaroz Ovaravavodiv"));
}};

const PageRegistration text_styles_page{"text-styles", [] {
  auto page = std::make_unique<QWidget>();
  page->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(page.get());
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(6);
  // Runs through the sizes from tiny to massive. A size added to TextSize has to be added to this
  // list by hand to appear.
  for (const TextSize size : {TextSize::tiny, TextSize::subText, TextSize::small, TextSize::mediumMinus,
                              TextSize::medium, TextSize::mediumPlus, TextSize::large, TextSize::massive}) {
    // The pixel number in the label comes from textSizePixels, so the sample text follows when a
    // size changes.
    column->addWidget(new StandardText(QStringLiteral("StandardText %1 px: The quick brown fox").arg(textSizePixels(size)),
                                       {.size = size}));
  }
  column->addWidget(new StandardText(QStringLiteral("StandardText italic, underlined, secondary"),
                                     {.size = TextSize::medium, .color = appTheme().secondary, .italic = true,
                                      .underline = true}));
  column->addWidget(new MediumText(QStringLiteral("MediumText 65Medium")));
  column->addWidget(new BoldText(QStringLiteral("BoldText 75Bold")));
  column->addWidget(new ThinText(QStringLiteral("ThinText 35Thin"), TextSize::large));
  column->addWidget(new RomanText(QStringLiteral("RomanText 55Roman"), TextSize::medium));
  // The first flag is the accent and the second is disabled, which defaults to off; the four lines
  // cover all combinations.
  column->addWidget(new FatTitleText(QStringLiteral("Fat title accented"), true));
  column->addWidget(new FatTitleText(QStringLiteral("Fat title accented disabled"), true, true));
  column->addWidget(new FatTitleText(QStringLiteral("Fat title plain"), false));
  column->addWidget(new FatTitleText(QStringLiteral("Fat title plain disabled"), false, true));
  column->addWidget(new StandardCondensedText(QStringLiteral("StandardCondensedText 47LightCondensed")));
  column->addWidget(new BoldCondensedObliqueText(QStringLiteral("ZELK RIVOD ADERARE"), appTheme().primary));
  column->addWidget(new TerminalText(QStringLiteral("Reply from 127.0.0.1: bytes=32 time<1ms TTL=128")));
  // The tooltip style gets its own filled box, since its text is meant to be read against the
  // tooltip background and not the page.
  auto* tooltip_box = new QWidget;
  tooltip_box->setAutoFillBackground(true);
  // Works on a copy of the palette, which takes effect only through setPalette. The Window colour
  // is painted because autoFillBackground is on; without it the box would stay transparent.
  QPalette box_palette = tooltip_box->palette();
  box_palette.setColor(QPalette::Window, appTheme().onSurface);
  tooltip_box->setPalette(box_palette);
  auto* tooltip_row = new QVBoxLayout(tooltip_box);
  tooltip_row->setContentsMargins(4, 4, 4, 4);
  tooltip_row->addWidget(new TooltipText(QStringLiteral("TooltipText on the tooltip box")));
  // Left alignment keeps the box as wide as its text instead of filling the column.
  column->addWidget(tooltip_box, 0, Qt::AlignLeft);
  // Takes the spare height, so the samples keep their 6 pixel spacing instead of spreading over
  // the page.
  column->addStretch();
  page->resize(720, 760);
  return page;
}};

}  // namespace
}  // namespace gallery
