#include "layout/base_layout.hpp"

#include <QEvent>
#include <QVBoxLayout>

#include "widgets/window.hpp"

namespace smoke_manager {

BaseLayout::BaseLayout(const BaseLayoutParts& parts, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("baseLayout"));
  column_ = new QWidget(this);
  auto* column = new QVBoxLayout(column_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  title_bar_ = new TitleBar(parts.windowControl, column_);
  column->addWidget(title_bar_);
  navigator_ = new MainAreaNavigator(parts.navigation, parts.screens, column_);
  QWidget* main_area = parts.wrapNavigator ? parts.wrapNavigator(navigator_, column_) : navigator_;
  column->addWidget(main_area, 1);

  side_bar_ = new SideBar(parts.navigation, parts.windows, parts.windowControl, this);
  side_bar_->raise();
  // Holding the focus itself keeps the window from handing it to the first
  // side bar entry at start; a click on an empty spot takes it back here.
  setFocusPolicy(Qt::ClickFocus);
  setFocus();
  arrange();
}

void BaseLayout::setInfoBar(QWidget* infoBar) {
  delete info_bar_;
  info_bar_ = infoBar;
  // A bar that hid itself (nothing to say yet) stays hidden and takes no
  // room; setParent() would hide any other.
  const bool hid_itself =
      infoBar->testAttribute(Qt::WA_WState_ExplicitShowHide) && infoBar->testAttribute(Qt::WA_WState_Hidden);
  infoBar->setParent(this);
  infoBar->installEventFilter(this);
  if (!hid_itself) infoBar->show();
  arrange();
}

void BaseLayout::resizeEvent(QResizeEvent* event) {
  arrange();
  QWidget::resizeEvent(event);
}

bool BaseLayout::eventFilter(QObject* watched, QEvent* event) {
  if (watched == info_bar_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide ||
                               event->type() == QEvent::LayoutRequest)) {
    arrange();
  }
  return QWidget::eventFilter(watched, event);
}

void BaseLayout::arrange() {
  const int info_height =
      info_bar_ && info_bar_->isVisibleTo(this) ? info_bar_->sizeHint().expandedTo(info_bar_->minimumSize()).height() : 0;
  const int main_height = height() - info_height;
  column_->setGeometry(SideBar::collapsedWidth, 0, width() - SideBar::collapsedWidth, main_height);
  side_bar_->setGeometry(0, 0, side_bar_->width(), main_height);
  if (info_bar_) info_bar_->setGeometry(0, main_height, width(), info_height);
}

}  // namespace smoke_manager
