/*
 * Builds the information page and, on demand, a licence page stacked over it in the same area. The
 * information widget is made once and stays, while a licence page is made for each visit and
 * deleted after it; the guarded pointer to it tells whether one is open. The text links are
 * painted by hand and turn a press and release into a callback, which accessibility tools can
 * trigger as well. Opening the licence page waits for the event loop; closing switches back at
 * once and leaves only the deletion to the loop.
 */
#include "screens/info_screen.hpp"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "license/licenses.hpp"
#include "os/log.hpp"
#include "styles/theme.hpp"
#include "widgets/build_settings.hpp"
#include "widgets/buttons.hpp"
#include "widgets/changelog.hpp"
#include "widgets/text.hpp"

namespace smoke_manager {

namespace {

constexpr char16_t arrow_back = 0xE5C4;
const QString app_name = QStringLiteral("ZELK Rivod Aderare");

// The left alignment keeps the child at its own width instead of stretching it. The holder has no
// parent yet, so the caller has to put it into a layout that takes it over.
QWidget* indented(QWidget* child, int left = 12) {
  auto* holder = new QWidget;
  auto* line = new QHBoxLayout(holder);
  line->setContentsMargins(left, 0, 0, 0);
  line->addWidget(child, 0, Qt::AlignLeft);
  line->addStretch();
  return holder;
}

// The path goes through fromLocalFile() because a plain QUrl would read a Windows drive letter as
// the scheme of the address.
void openLogFolder() {
  // Nothing is reported when the folder does not open.
  if (const auto folder = getLogDir()) QDesktopServices::openUrl(QUrl::fromLocalFile(*folder));
}

}  // namespace

QString legalNotice() { return QStringLiteral("© Kelvarn. All rights reserved."); }

std::vector<InfoLink> infoLinks() {
  // The host is joined without a slash, so each path below has to begin with one.
  const QString site = QStringLiteral("https://") + makerSiteHost();
  return {{QStringLiteral("Main page"), site + QStringLiteral("/")},
          {QStringLiteral("Products"), site + QStringLiteral("/smoke-control-system-produkter/")},
          {QStringLiteral("Support form"), site + QStringLiteral("/support/")},
          {QStringLiteral("Order"), site + QStringLiteral("/smoke-control-system-bestallning/")}};
}

// --- the underlined links

UnderlinedTextLink::UnderlinedTextLink(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  setAccessibleName(options_.text);
  setCursor(Qt::PointingHandCursor);
  // The size is measured once, from the text in options_, so it would not follow a later change of
  // text or font.
  setFixedSize(sizeHint());
}

void UnderlinedTextLink::accessiblePress() {
  // The copy keeps the function alive while it runs, even if it destroys this link. An empty
  // action does nothing.
  const auto action = options_.onClick;
  if (action) action();
}

// Hides QWidget::font() inside this class, so that sizeHint() and paintEvent() measure and draw
// with the same underlined face.
QFont UnderlinedTextLink::font() const {
  QFont face = options_.roman ? appFont(FontFamily::roman55, TextSize::subText)
                              : appFont(FontFamily::light45, TextSize::medium);
  face.setUnderline(true);
  return face;
}

QSize UnderlinedTextLink::sizeHint() const {
  const QFontMetrics metrics(font());
  // Two pixels are added to the measured width: a text 100 pixels wide gets a link of 102.
  return {metrics.horizontalAdvance(options_.text) + 2, metrics.height()};
}

QColor UnderlinedTextLink::textColor() const {
  const Theme& theme = appTheme();
  // Pressed is tested before hovered because both are usually true during a click. A theme without
  // a valid container colour falls back to primary.
  if (pressed_) return theme.primaryContainer.isValid() ? theme.primaryContainer : theme.primary;
  if (hovered_) return theme.primary;
  return options_.idle;
}

void UnderlinedTextLink::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(font());
  painter.setPen(textColor());
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, options_.text);
}

void UnderlinedTextLink::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void UnderlinedTextLink::leaveEvent(QEvent* event) {
  hovered_ = false;
  // Dropping the press here means that a release after the pointer has left is no click.
  pressed_ = false;
  update();
  QWidget::leaveEvent(event);
}

void UnderlinedTextLink::mousePressEvent(QMouseEvent* event) {
  // A press of another button clears the flag, so it also cancels a left press still held.
  // Accepting the event keeps it from going on to the parent widget.
  pressed_ = event->button() == Qt::LeftButton;
  update();
  event->accept();
}

void UnderlinedTextLink::mouseReleaseEvent(QMouseEvent* event) {
  // Read before pressed_ is cleared below. A release outside the rectangle, after dragging off the
  // link, does not count.
  const bool clicked = pressed_ && rect().contains(event->position().toPoint());
  pressed_ = false;
  update();
  event->accept();
  if (clicked && options_.onClick) {
    // The action runs last and from a copy: it may delete this link, so nothing after the call may
    // touch a member or the event.
    const auto action = options_.onClick;
    action();
  }
}

// --- the licence page

LicensePage::LicensePage(const QString& version, std::function<void()> back, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("licensePage"));
  // Has to stay ahead of the registeredLicenses() loop below. It runs again for every licence page
  // that is made.
  addLicenses();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(InfoScreen::leftInset, 12, 24, 12);
  column->setSpacing(8);
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  auto* back_button = new StandardIconButton({FontFamily::materialIcons, arrow_back}, std::move(back),
                                             QStringLiteral("Back"));
  back_button->setObjectName(QStringLiteral("licenseBack"));
  top->addWidget(back_button);
  top->addWidget(new StandardText(QStringLiteral("Licenses"), {.size = TextSize::large}));
  top->addStretch();
  column->addLayout(top);
  column->addWidget(new StandardText(app_name + QStringLiteral(" - v") + version, {.size = TextSize::medium}));
  column->addWidget(new RomanText(legalNotice(), TextSize::subText));

  auto* list = new QWidget;
  auto* entries = new QVBoxLayout(list);
  entries->setContentsMargins(0, 0, 12, 0);
  entries->setSpacing(12);
  for (const LicenseEntry& entry : registeredLicenses()) {
    entries->addWidget(new FatTitleText(entry.packages, false));
    auto* text = new StandardText(entry.text, {.size = TextSize::small, .selectable = true});
    text->setWordWrap(true);
    entries->addWidget(text);
  }
  entries->addStretch();
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("licenseList"));
  scroll->setFrameShape(QFrame::NoFrame);
  // The list follows the width of the viewport and the licence texts wrap to it, which is why the
  // horizontal bar can be off.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(list);
  // Qt's setWidget() turns background filling on for the list, so switching it off has to come
  // after that call.
  scroll->viewport()->setAutoFillBackground(false);
  list->setAutoFillBackground(false);
  column->addWidget(scroll, 1);
}

// --- the screen

InfoScreen::InfoScreen(QWidget* parent) : QWidget(parent), version_(appVersion()) {
  setObjectName(QStringLiteral("infoScreen"));
  // The licence page lies over the information in the same place.
  auto* stack = new QStackedLayout(this);
  info_ = new QWidget;
  stack->addWidget(info_);
  auto* outer = new QHBoxLayout(info_);
  outer->setContentsMargins(leftInset, 12, 0, 0);
  auto* column_holder = new QWidget;
  // The change log under it keeps 12 pixels on its left.
  column_holder->setMinimumWidth(columnWidth);
  outer->addWidget(column_holder);
  outer->addStretch();
  auto* column = new QVBoxLayout(column_holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Title row, aligned at its bottom edge.
  auto* title_row = new QHBoxLayout;
  title_row->setSpacing(12);
  auto* icon = new QLabel;
  icon->setObjectName(QStringLiteral("infoProgramIcon"));
  const QPixmap picture(QStringLiteral(":/smoke_manager/assets/program_icons/icon.png"));
  // The height follows the width: a picture of 136 by 136 becomes 68 by 68. One that does not load
  // leaves the label empty.
  if (!picture.isNull()) icon->setPixmap(picture.scaledToWidth(68, Qt::SmoothTransformation));
  // The row aligns at the bottom, so this margin lifts the picture 11 pixels above the row's lower
  // edge.
  icon->setContentsMargins(0, 0, 0, 11);
  title_row->addWidget(icon, 0, Qt::AlignBottom);
  auto* title_column = new QVBoxLayout;
  title_column->setSpacing(2);
  title_ = new StandardText(app_name + QStringLiteral(" - v") + version_, {.size = TextSize::large});
  title_->setObjectName(QStringLiteral("infoTitle"));
  title_column->addWidget(title_);
  auto* notice_line = new QHBoxLayout;
  notice_line->setSpacing(4);
  notice_line->addWidget(new RomanText(legalNotice(), TextSize::subText));
  // The callback captures the screen, which owns the link through its layouts, so the pointer is
  // valid whenever the link is clicked.
  auto* license_link = new UnderlinedTextLink({.text = QStringLiteral("License information"),
                                               .roman = true,
                                               .idle = appTheme().onSurface,
                                               .onClick = [this] { showLicensePage(); }});
  license_link->setObjectName(QStringLiteral("licenseInformation"));
  notice_line->addWidget(license_link);
  notice_line->addStretch();
  title_column->addLayout(notice_line);
  title_row->addLayout(title_column);
  title_row->addStretch();
  column->addLayout(title_row);

  column->addSpacing(24);
  column->addWidget(new FatTitleText(QStringLiteral("LINKS"), false));
  auto* links_row = new QWidget;
  auto* links_line = new QHBoxLayout(links_row);
  links_line->setContentsMargins(12, 4, 0, 0);
  auto* addresses = new QVBoxLayout;
  auto* labels = new QVBoxLayout;
  // Each turn adds one widget to both columns, which is what pairs the nth address with the nth
  // label. A link added to one column alone would shift the rest.
  for (const InfoLink& link : infoLinks()) {
    auto* button = new LinkButton(link.address);
    button->setObjectName(QStringLiteral("infoLink"));
    addresses->addWidget(button, 0, Qt::AlignLeft);
    auto* label = new StandardText(link.label, {.size = TextSize::medium});
    label->setObjectName(QStringLiteral("infoLinkLabel"));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    labels->addWidget(label, 0, Qt::AlignRight);
  }
  links_line->addLayout(addresses);
  links_line->addStretch();
  links_line->addLayout(labels);
  column->addWidget(links_row);

  column->addSpacing(12);
  column->addWidget(new FatTitleText(QStringLiteral("LOGS"), false));
  auto* logs = new UnderlinedTextLink({.text = QStringLiteral("Open logs folder"),
                                       .roman = false,
                                       .idle = appTheme().secondary,
                                       .onClick = openLogFolder});
  logs->setObjectName(QStringLiteral("openLogsFolder"));
  column->addWidget(indented(logs));

  column->addSpacing(12);
  column->addWidget(new FatTitleText(QStringLiteral("CHANGELOG"), false));
  changelog_ = new Changelog;
  auto* changelog_holder = new QHBoxLayout;
  changelog_holder->setContentsMargins(12, 12, 0, 12);
  changelog_holder->addWidget(changelog_);
  changelog_holder->addStretch();
  // The stretch gives the change log the height that the fixed parts above leave over.
  column->addLayout(changelog_holder, 1);
}

void InfoScreen::showLicensePage() {
  if (license_page_) return;
  // Not from inside the link's own click.
  QTimer::singleShot(0, this, [this] {
    // Two clicks can queue two calls before either has run; the second then finds the page made by
    // the first. The screen is the timer's context, so a queued call is dropped if the screen is
    // destroyed.
    if (license_page_) return;
    license_page_ = new LicensePage(version_, [this] { closeLicensePage(); }, this);
    // The cast relies on the constructor having installed a QStackedLayout; another kind of layout
    // there would break this and closeLicensePage().
    auto* stack = static_cast<QStackedLayout*>(layout());
    stack->addWidget(license_page_);
    stack->setCurrentWidget(license_page_);
  });
}

void InfoScreen::closeLicensePage() {
  if (!license_page_) return;
  static_cast<QStackedLayout*>(layout())->setCurrentWidget(info_);
  license_page_->hide();
  // The page's own back button leads here, so the page must outlive the running click handler.
  // Clearing the pointer at once lets a new page open before the old one is deleted.
  license_page_->deleteLater();
  license_page_ = nullptr;
}

}  // namespace smoke_manager
