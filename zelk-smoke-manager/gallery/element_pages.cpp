// Gallery pages of the shared screen elements: buttons in every state,
// cards and the progress ring, the choice controls, the feedback panel and
// stacked error dialogs.
#include <QApplication>
#include <QCoreApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "page_registry.hpp"
#include "styles/context_menu.hpp"
#include "styles/theme.hpp"
#include "widgets/buttons.hpp"
#include "widgets/cards.hpp"
#include "widgets/error_dialog.hpp"
#include "widgets/feedback_info.hpp"
#include "widgets/input.hpp"
#include "widgets/progress_indicator.hpp"
#include "widgets/text.hpp"
#include "window/overlay_layer.hpp"

namespace gallery {
namespace {

using namespace smoke_manager;

// Puts each shared element into a fixed look without a user at the pointer or keyboard. Hover
// comes from a synthetic enter event, which sendEvent delivers before it returns, so the event can
// live on the stack; pressed comes from setDown, and focus from a real focus request. Each
// registered lambda builds its page through makePage and returns ownership of it. Pages that need
// focus, a popup or a dialog call show() first, and some also process pending events, because
// those steps depend on a visible, laid-out window.
void hover(QWidget* widget) {
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  QCoreApplication::sendEvent(widget, &enter);
}

// Gives the page its size at once, so builders can compute positions from it before it is shown,
// as the feedback page does with height().
std::unique_ptr<QWidget> makePage(QSize size) {
  auto page = std::make_unique<QWidget>();
  page->setAutoFillBackground(true);
  page->resize(size);
  return page;
}

// A grid with row names in column 0 and the five states in columns 1 to 5. Row 0 holds the state
// names, rows 1 to 3 the text buttons, then icon, link and close buttons in rows 4 to 6.
const PageRegistration buttons_page{"buttons", [] {
  auto page = makePage({900, 420});
  auto* grid = new QGridLayout(page.get());
  grid->setContentsMargins(24, 24, 24, 24);
  grid->setHorizontalSpacing(16);
  // The loops below compare against these strings, so renaming one here without changing the
  // comparisons silently drops that state.
  const QStringList states{"rest", "hover", "pressed", "focused", "disabled"};
  for (int column = 0; column < states.size(); ++column) {
    grid->addWidget(new StandardText(states[column], {.size = TextSize::small}), 0, column + 1);
  }
  struct Kind {
    QString name;
    StandardTextButton::Options options;
  } const kinds[] = {
      {"plain", {.size = ButtonSize::small, .active = false, .outlined = false}},
      {"outlined", {.size = ButtonSize::medium, .active = false, .outlined = true}},
      {"active", {.size = ButtonSize::medium, .active = true, .outlined = false}},
  };
  // Remembered for later, since focus is requested only once the page is shown and active.
  QWidget* focused = nullptr;
  int row = 1;
  for (const Kind& kind : kinds) {
    grid->addWidget(new StandardText(kind.name, {.size = TextSize::small}), row, 0);
    for (int column = 0; column < states.size(); ++column) {
      const bool disabled = states[column] == "disabled";
      // An empty action is what makes the disabled variant; the others get a handler that does
      // nothing.
      auto* button = new StandardTextButton(kind.name == "active" ? "Stop" : "Search",
                                            disabled ? ButtonAction{} : ButtonAction{[] {}}, kind.options);
      grid->addWidget(button, row, column + 1, Qt::AlignLeft);
      if (states[column] == "hover") hover(button);
      if (states[column] == "pressed") button->setDown(true);
      // A window has one focus widget, so the outlined row alone gets it; the focused column of
      // the other two rows looks the same as rest.
      if (states[column] == "focused" && kind.name == "outlined") focused = button;
    }
    ++row;
  }
  grid->addWidget(new StandardText("icon", {.size = TextSize::small}), row, 0);
  auto* icon_rest = new StandardIconButton({FontFamily::materialIcons, icons::refresh}, [] {}, "Refresh");
  auto* icon_hover = new StandardIconButton({FontFamily::materialIcons, icons::refresh}, [] {}, "Refresh");
  hover(icon_hover);
  auto* icon_pressed = new StandardIconButton({FontFamily::materialIcons, icons::refresh}, [] {}, "Refresh");
  icon_pressed->setDown(true);
  auto* icon_disabled = new StandardIconButton({FontFamily::materialIcons, icons::refresh}, {}, "Refresh");
  grid->addWidget(icon_rest, row, 1, Qt::AlignLeft);
  grid->addWidget(icon_hover, row, 2, Qt::AlignLeft);
  grid->addWidget(icon_pressed, row, 3, Qt::AlignLeft);
  // Column 5 keeps this under the "disabled" heading. Column 4 stays empty because no icon button
  // is shown focused.
  grid->addWidget(icon_disabled, row, 5, Qt::AlignLeft);
  ++row;
  grid->addWidget(new StandardText("link", {.size = TextSize::small}), row, 0);
  auto* link_hover = new LinkButton("https://www.site.invalid/support/");
  hover(link_hover);
  grid->addWidget(new LinkButton("https://www.site.invalid/support/"), row, 1, 1, 1, Qt::AlignLeft);
  // Spans columns 2 and 3 to give the long address room, so the third link starts in column 4. The
  // headings do not describe the links beyond rest and hover.
  grid->addWidget(link_hover, row, 2, 1, 2, Qt::AlignLeft);
  grid->addWidget(new LinkButton("mailto:a@b"), row, 4, Qt::AlignLeft);
  ++row;
  grid->addWidget(new StandardText("close", {.size = TextSize::small}), row, 0);
  auto* close_hover = new CloseModalButton([] {});
  hover(close_hover);
  grid->addWidget(new CloseModalButton([] {}), row, 1, Qt::AlignLeft);
  grid->addWidget(close_hover, row, 2, Qt::AlignLeft);
  // Row is 6 here, so the empty row 7 takes the spare height and the filled rows stay packed at
  // the top.
  grid->setRowStretch(row + 1, 1);
  // The order matters: a widget gains focus only in a visible, active window, so show and
  // activation come before setFocus. The Tab reason marks the focus as coming from the keyboard,
  // which widgets can tell apart from a mouse click.
  page->show();
  QApplication::setActiveWindow(page.get());
  if (focused != nullptr) focused->setFocus(Qt::TabFocusReason);
  return page;
}};

// Form cards on the left and overlay card with rings on the right; both halves are added with
// stretch 1 and share the width equally.
const PageRegistration cards_page{"cards", [] {
  auto page = makePage({900, 520});
  auto* row = new QHBoxLayout(page.get());
  row->setContentsMargins(32, 32, 32, 32);
  row->setSpacing(32);
  auto* forms = new QVBoxLayout;
  forms->setSpacing(16);
  auto* form_child = new StandardText("Start and end of the search range");
  // The three form cards differ in one main trait each: indented child with a tooltip, disabled,
  // and plain title.
  forms->addWidget(new FormCard("Search Options", form_child,
                                {.height = 117, .indentChild = true, .disabled = false, .titleTooltip = "A tooltip",
                                 .plainTitle = false}));
  forms->addWidget(new FormCard("Display Options", new StandardText("Greyed while blocked"),
                                {.height = 117, .indentChild = false, .disabled = true, .titleTooltip = {},
                                 .plainTitle = false}));
  forms->addWidget(new FormCard("Plain title", new StandardText("Child"),
                                {.height = 90, .indentChild = false, .disabled = false, .titleTooltip = {},
                                 .plainTitle = true}));
  auto* divider = new StandardDivider(DividerAxis::horizontal, QMargins(0, 8, 0, 8));
  forms->addWidget(divider);
  forms->addStretch();
  row->addLayout(forms, 1);

  auto* overlays = new QVBoxLayout;
  overlays->setSpacing(24);
  auto* rings = new QHBoxLayout;
  // Equal minimum and maximum width pin the card to 266 pixels, while the height may grow as far
  // as Qt allows.
  rings->addWidget(new OverlayCard(new StandardText("Resetting smoke detectors..."),
                                   {.constraints = SizeConstraints{.minWidth = 266, .maxWidth = 266, .minHeight = 0,
                                                                   .maxHeight = QWIDGETSIZE_MAX},
                                    .padding = QMargins(16, 16, 16, 16),
                                    .close = [] {},
                                    .title = QString("Reset smoke detectors")}),
                   0, Qt::AlignTop);
  overlays->addLayout(rings);
  auto* ring_row = new QHBoxLayout;
  ring_row->setSpacing(24);
  // Half, empty and full, then one constructed with no value, to cover both ends of the range and
  // the case without a fraction.
  ring_row->addWidget(new StandardProgressIndicator(0.5));
  ring_row->addWidget(new StandardProgressIndicator(0.0));
  ring_row->addWidget(new StandardProgressIndicator(1.0));
  ring_row->addWidget(new StandardProgressIndicator());
  ring_row->addStretch();
  overlays->addLayout(ring_row);
  overlays->addStretch();
  row->addLayout(overlays, 1);
  return page;
}};

const PageRegistration choice_page{"choice-controls", [] {
  auto page = makePage({760, 360});
  auto* grid = new QGridLayout(page.get());
  grid->setContentsMargins(24, 24, 24, 24);
  grid->addWidget(new StandardCheckbox("Watchdog", true, [](bool) {}), 0, 0);
  auto* hovered = new StandardCheckbox("Module ID", true, [](bool) {});
  hover(hovered);
  grid->addWidget(hovered, 0, 1);
  grid->addWidget(new StandardCheckbox("PLC", false, [](bool) {}), 0, 2);
  // Checked but with an empty callback, unlike its neighbours, which have a handler that does
  // nothing.
  grid->addWidget(new StandardCheckbox("Serial No.", true, {}), 0, 3);
  // The two numbers are equal for "Auto" (1, 1) and "Disabled" (3, 3) and differ for "All" (2, 1),
  // so the row covers both cases.
  grid->addWidget(new StandardRadio("Auto", 1, 1, [](const QVariant&) {}, {}), 1, 0);
  grid->addWidget(new StandardRadio("All", 2, 1, [](const QVariant&) {}, {}), 1, 1);
  grid->addWidget(new StandardRadio("Disabled", 3, 3, {}, {}), 1, 2);
  grid->addWidget(new StandardSwitch(true, [](bool) {}), 2, 0, Qt::AlignLeft);
  grid->addWidget(new StandardSwitch(false, [](bool) {}), 2, 1, Qt::AlignLeft);
  grid->addWidget(new StandardSwitch(false, {}), 2, 2, Qt::AlignLeft);
  // Each entry pairs the number used as the value with its label. The current value is passed as
  // the number, 4800 and not "4800".
  const std::vector<StandardDropdownButton::Entry> rates{{4800, "4800"}, {9600, "9600"}, {19200, "19200"}};
  grid->addWidget(new StandardDropdownButton("Baud rate", rates, 4800, [](const QVariant&) {}), 3, 0);
  // The extra last argument is an error text, so this dropdown shows its invalid look even though
  // its value is in the list.
  grid->addWidget(new StandardDropdownButton("Serial port", {{"/dev/ttyUSB0", "/dev/ttyUSB0"}}, "/dev/ttyUSB0",
                                             [](const QVariant&) {}, "* Invalid serial port"),
                  3, 1);
  auto* open_list = new StandardDropdownButton("Baud rate", rates, 9600, [](const QVariant&) {});
  grid->addWidget(open_list, 3, 2);
  grid->setRowStretch(4, 1);
  page->show();
  // Lets the pending show and layout events run first, so the button has its final place when its
  // menu opens.
  QApplication::processEvents();
  open_list->openMenu();
  return page;
}};

const PageRegistration feedback_page{"feedback-panel", [] {
  auto page = makePage({700, 480});
  auto* feedback = new FeedbackInfo(page.get());
  // No layout manages the panel, so it is placed by hand in the bottom left corner: on a page 480
  // high its top is at 480 - 58 = 422.
  feedback->setGeometry(0, page->height() - 58, 58, 58);
  page->show();
  QApplication::processEvents();
  // Calls the slot by name, so the compiler does not check it; a button without a click slot would
  // leave the panel closed. On the same thread the call runs at once, so the click is handled
  // before the page is returned.
  QMetaObject::invokeMethod(feedback->button(), "click");
  return page;
}};

const PageRegistration error_dialogs_page{"error-dialogs", [] {
  auto page = makePage({1000, 640});
  page->show();
  QString long_trace;
  for (int i = 0; i < 60; ++i) long_trace += QStringLiteral("#%1 0x00007f00 in zelk_loop::handle (request.cpp:%2)\n").arg(i).arg(100 + i);
  showErrorDialog("An error occurred (zelk-loop)", "InternalError: Unexpected reply", long_trace, page.get());
  // Opened second on the same page while the first is still there, which gives the stack; its
  // one-line trace contrasts with the long one.
  showErrorDialog("An error occurred", "Bad state", "#0 main (main.cpp:12)", page.get());
  return page;
}};

const PageRegistration context_menu_page{"context-menu", [] {
  auto page = makePage({500, 300});
  page->show();
  // The three entries cover an icon with an action, an action without an icon, and neither. The
  // empty braces in the last one stand for a missing action.
  showContextMenu(page.get(), QPoint(40, 40),
                  {{"Open settings window", icons::info, [] {}},
                   {"Identify (blink lights)", std::nullopt, [] {}},
                   {"Reset smoke detector", std::nullopt, {}}});
  return page;
}};

}  // namespace
}  // namespace gallery
