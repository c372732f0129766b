/*
 * Derives the icon, its colour, the texts and the cursor from the state the owner passes in and
 * from whether the pointer is over the box. The constructor, setState and the hover events store
 * their input and then call refresh, which pushes the derived values into the child labels and
 * asks for a repaint. The border goes its own way: an animation moves border_opacity_, which
 * paintEvent reads.
 */
#include "widgets/file_upload_box.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "styles/theme.hpp"
#include "widgets/text.hpp"

namespace smoke_manager {

namespace {

constexpr char16_t upload_file_icon = 0xE9FC;
constexpr char16_t file_icon = 0xE24D;
constexpr qreal box_radius = 8;

}  // namespace

FileUploadBox::FileUploadBox(State state, QWidget* parent) : QWidget(parent), state_(std::move(state)) {
  setObjectName(QStringLiteral("fileUploadBox"));
  setAccessibleName(QStringLiteral("Select file"));
  // 250 by 224 plus 12 on each side makes the widget 274 by 248. The margin is part of the widget,
  // so it takes clicks too.
  setFixedSize(sizeHint());
  setAttribute(Qt::WA_Hover);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(margin, margin, margin, margin);
  column->setSpacing(0);
  column->addStretch(2);
  icon_ = new IconText(QChar(iconCode()), {.family = FontFamily::materialIcons, .pixels = iconSize}, {}, this);
  icon_->setObjectName(QStringLiteral("fileUploadIcon"));
  icon_->setAlignment(Qt::AlignCenter);
  column->addWidget(icon_, 0, Qt::AlignHCenter);
  name_ = new StandardText(QString(), {.size = TextSize::medium}, this);
  name_->setObjectName(QStringLiteral("fileUploadName"));
  name_->setAlignment(Qt::AlignCenter);
  column->addWidget(name_);
  column->addStretch(1);
  status_ = new StandardText(QString(), {.size = TextSize::medium}, this);
  status_->setObjectName(QStringLiteral("fileUploadStatus"));
  status_->setAlignment(Qt::AlignCenter);
  column->addWidget(status_);
  column->addStretch(1);

  border_.setDuration(borderAnimationMs);
  connect(&border_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    border_opacity_ = value.toDouble();
    update();
  });
  // Set outright, so a box created during a drag has its border from the first paint.
  border_opacity_ = state_.dragging ? 1 : 0;
  refresh();
}

void FileUploadBox::setState(State state) {
  const bool was_dragging = state_.dragging;
  state_ = std::move(state);
  // Fades from the opacity reached so far, so a drag that ends early makes no jump: at 0.4 the
  // border goes from 0.4 to 0. Other state changes leave a running fade alone.
  if (state_.dragging != was_dragging) {
    border_.stop();
    border_.setStartValue(border_opacity_);
    border_.setEndValue(state_.dragging ? 1.0 : 0.0);
    border_.start();
  }
  refresh();
}

// With a file named and nothing going on this is false until the pointer enters; hovering then
// brings back the upload icon and "Select file".
bool FileUploadBox::invitesChoice() const {
  return state_.reading || state_.selecting || hovered_ || state_.dragging || !state_.fileName;
}

QString FileUploadBox::statusText() const {
  if (!invitesChoice()) return {};
  if (state_.reading) return QStringLiteral("Reading file...");
  if (state_.selecting) return QStringLiteral("Selecting file...");
  return QStringLiteral("Select file");
}

QString FileUploadBox::fileNameText() const { return state_.fileName.value_or(QString()); }

char16_t FileUploadBox::iconCode() const { return invitesChoice() ? upload_file_icon : file_icon; }

QColor FileUploadBox::iconColor() const {
  // A drag highlights the icon even during reading; hovering does so only while a click would be
  // taken.
  const bool highlighted = state_.dragging || (hovered_ && takesClicks());
  return invitesChoice() && highlighted ? appTheme().primary : appTheme().icon;
}

void FileUploadBox::refresh() {
  icon_->setGlyph(QChar(iconCode()));
  icon_->setColor(iconColor());
  name_->setText(fileNameText());
  status_->setText(statusText());
  setCursor(hovered_ && takesClicks() ? Qt::PointingHandCursor : Qt::ArrowCursor);
  update();
}

void FileUploadBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(boxRect()), box_radius, box_radius);
  const QColor fill = appTheme().surfaceContainer.isValid() ? appTheme().surfaceContainer : appTheme().surface;
  painter.fillPath(path, fill);
  if (border_opacity_ > 0) {
    QColor border = appTheme().primary;
    border.setAlphaF(static_cast<float>(border_opacity_));
    painter.setPen(QPen(border, 1));
    QPainterPath edge;
    // Half a pixel inwards, so the 1 pixel pen stays inside the filled box.
    edge.addRoundedRect(QRectF(boxRect()).adjusted(0.5, 0.5, -0.5, -0.5), box_radius, box_radius);
    painter.drawPath(edge);
  }
}

void FileUploadBox::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  refresh();
  QWidget::enterEvent(event);
}

void FileUploadBox::leaveEvent(QEvent* event) {
  hovered_ = false;
  refresh();
  QWidget::leaveEvent(event);
}

void FileUploadBox::accessiblePress() {
  // Copied first, since the action may call setState and replace state_.select while it runs.
  const ButtonAction select = state_.select;
  if (select) select();
}

void FileUploadBox::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && takesClicks() &&
      state_.select) {
    // The owner may pass a new state (and action) from inside the call.
    const ButtonAction select = state_.select;
    select();
  }
  event->accept();
}

}  // namespace smoke_manager
