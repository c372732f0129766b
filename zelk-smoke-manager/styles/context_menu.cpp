#include "styles/context_menu.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "window/overlay_layer.hpp"

namespace smoke_manager {

namespace {

const QColor menu_text = QColor::fromRgba(0xFFD1D2D4);
const QColor menu_background = QColor::fromRgba(0xFF2F302F);
constexpr double card_radius = 6;
constexpr int card_padding_y = 4;
constexpr int icon_gap = 8;
constexpr int icon_pixels = 18;
constexpr int shortcut_gap = 24;
constexpr const char* menu_layer_name = "contextMenuLayer";

QColor over(const QColor& top, double alpha, const QColor& bottom) {
  return QColor::fromRgbF(top.redF() * alpha + bottom.redF() * (1 - alpha),
                          top.greenF() * alpha + bottom.greenF() * (1 - alpha),
                          top.blueF() * alpha + bottom.blueF() * (1 - alpha));
}

class ContextMenuCard final : public QWidget, public AccessibleControl {
 public:
  using QWidget::QWidget;
  QAccessible::Role accessibleRole() const override { return QAccessible::PopupMenu; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), card_radius, card_radius);
    painter.fillPath(card, menu_background);
    painter.setPen(QPen(menu_text, 1));
    painter.drawPath(card);
  }
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

// Covers the window; a press beside the menu closes it.
class ContextMenuLayer final : public QWidget {
 public:
  ContextMenuLayer() { setObjectName(QString::fromLatin1(menu_layer_name)); }
  void close() {
    hide();
    deleteLater();
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    close();
  }
};

}  // namespace

const ContextMenuButtonStyle& contextMenuButtonStyle() {
  static const ContextMenuButtonStyle style{
      .text = menu_text,
      .background = menu_background,
      .hoverBackground = over(Qt::white, 0.24, menu_background),
      .paddingX = 8,
      .paddingY = 4,
      .font = appFont(FontFamily::light45, 16),
      .disabledOpacity = 0.7,
  };
  return style;
}

ContextMenuButton::ContextMenuButton(const ContextMenuEntry& entry, std::function<void()> pressed, QWidget* parent)
    : QWidget(parent), entry_(entry), pressed_action_(std::move(pressed)) {
  setObjectName(QStringLiteral("contextMenuEntry_") + entry.label);
  setAccessibleName(entry.label);
  if (!entry.shortcut.isEmpty()) setAccessibleDescription(entry.shortcut);
  if (entry_.action) setCursor(Qt::PointingHandCursor);
}

QSize ContextMenuButton::sizeHint() const {
  const ContextMenuButtonStyle& style = contextMenuButtonStyle();
  const QFontMetrics metrics(style.font);
  const int icon = entry_.icon ? icon_pixels + icon_gap : 0;
  const int shortcut = entry_.shortcut.isEmpty() ? 0 : shortcut_gap + metrics.horizontalAdvance(entry_.shortcut);
  return {metrics.horizontalAdvance(entry_.label) + icon + shortcut + 2 * style.paddingX,
          metrics.height() + 2 * style.paddingY};
}

void ContextMenuButton::paintEvent(QPaintEvent*) {
  const ContextMenuButtonStyle& style = contextMenuButtonStyle();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!entry_.action) painter.setOpacity(style.disabledOpacity);
  painter.fillRect(rect(), hovered_ && entry_.action ? style.hoverBackground : style.background);
  painter.setPen(style.text);
  int left = style.paddingX;
  if (entry_.icon) {
    painter.setFont(appFont(FontFamily::materialIcons, icon_pixels));
    painter.drawText(QRect(left, 0, icon_pixels, height()), Qt::AlignCenter, QString(QChar(*entry_.icon)));
    left += icon_pixels + icon_gap;
  }
  painter.setFont(style.font);
  painter.drawText(rect().adjusted(left, 0, -style.paddingX, 0), Qt::AlignLeft | Qt::AlignVCenter, entry_.label);
  if (!entry_.shortcut.isEmpty()) {
    painter.drawText(rect().adjusted(left, 0, -style.paddingX, 0), Qt::AlignRight | Qt::AlignVCenter,
                     entry_.shortcut);
  }
}

void ContextMenuButton::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QWidget::enterEvent(event);
}

void ContextMenuButton::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QWidget::leaveEvent(event);
}

void ContextMenuButton::mousePressEvent(QMouseEvent* event) { event->accept(); }

void ContextMenuButton::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (!rect().contains(event->position().toPoint())) return;
  accessiblePress();
}

QAccessible::State ContextMenuButton::accessibleState() const {
  QAccessible::State state;
  state.disabled = !entry_.action;
  return state;
}

void ContextMenuButton::accessiblePress() {
  if (!entry_.action) return;
  const auto pressed = pressed_action_;
  const auto action = entry_.action;
  if (pressed) pressed();
  action();
}

QWidget* contextMenuCardBuilder(const std::vector<QWidget*>& entries) {
  auto* card = new ContextMenuCard;
  card->setObjectName(QStringLiteral("contextMenuCard"));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(1, card_padding_y, 1, card_padding_y);
  column->setSpacing(0);
  for (QWidget* entry : entries) column->addWidget(entry);
  return card;
}

QWidget* shownContextMenu(QWidget* element) {
  OverlayLayer* layer = OverlayLayer::of(element);
  for (auto* menu : layer->findChildren<ContextMenuLayer*>(QString::fromLatin1(menu_layer_name),
                                                           Qt::FindDirectChildrenOnly)) {
    if (menu->isVisible()) return menu;
  }
  return nullptr;
}

QWidget* showContextMenu(QWidget* element, QPoint position, const std::vector<ContextMenuEntry>& entries) {
  OverlayLayer* layer = OverlayLayer::of(element);
  if (auto* previous = static_cast<ContextMenuLayer*>(shownContextMenu(element))) previous->close();
  auto* menu_layer = new ContextMenuLayer;
  std::vector<QWidget*> buttons;
  for (const ContextMenuEntry& entry : entries) {
    buttons.push_back(new ContextMenuButton(entry, [menu_layer] { menu_layer->close(); }));
  }
  QWidget* card = contextMenuCardBuilder(buttons);
  card->setParent(menu_layer);
  layer->insertFullWindow(menu_layer);
  card->adjustSize();
  QPoint corner = layer->mapFromWidget(element, position);
  // Kept inside the window.
  corner.setX(std::max(0, std::min(corner.x(), layer->width() - card->width())));
  corner.setY(std::max(0, std::min(corner.y(), layer->height() - card->height())));
  card->move(corner);
  card->show();
  return menu_layer;
}

}  // namespace smoke_manager
