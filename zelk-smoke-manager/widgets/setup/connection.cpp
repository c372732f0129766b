/*
 * Arranges the connection form and the central unit side by side or one above the other, depending
 * on the width. A resize that crosses the limit rebuilds the whole arrangement: the form is taken
 * out and put into the new one, while the central unit is deleted and made anew. Within the wide
 * layout a resize only adjusts how wide the unit's scroll area may get. The guarded pointers turn
 * null with the widgets they name, which the rebuild and the resize rely on.
 */
#include "widgets/setup/connection.hpp"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

#include "widgets/cards.hpp"
#include "widgets/setup/central_unit.hpp"

namespace smoke_manager {

namespace {

constexpr int divider_margin = 24;
constexpr int bottom_space = 12;

QScrollArea* verticalScroll(QWidget* content) {
  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  scroll->setWidget(content);
  return scroll;
}

// The room of the central unit beside the form and the divider.
int unitWidth(int available) {
  // Rounded down, so the half pixel in `dividerRoom` costs a whole one: 500 px left beside the
  // form give floor(451.5) = 451. A window too narrow for both gives 0.
  return std::max(0, static_cast<int>(std::floor(available - ConnectionForm::formWidth - Connection::dividerRoom)));
}

}  // namespace

Connection::Connection(ConnectionParts parts, QWidget* parent) : QWidget(parent), parts_(std::move(parts)) {
  setObjectName(QStringLiteral("connection"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  form_ = new ConnectionForm(parts_, this);
  layOut(width() >= wideFrom);
}

void Connection::resizeEvent(QResizeEvent* event) {
  // The limit is 960.5, so 960 px gives the column and 961 px the row.
  const bool wide = event->size().width() >= wideFrom;
  if (wide != wide_ || !laid_out_) layOut(wide);
  if (unit_scroll_) unit_scroll_->setMaximumWidth(unitWidth(event->size().width()));
  QWidget::resizeEvent(event);
}

void Connection::layOut(bool wide) {
  wide_ = wide;
  laid_out_ = true;
  // The form leaves the old arrangement before that goes.
  form_->setParent(this);
  form_->hide();
  delete arrangement_;
  // Already deleted with the arrangement that held it; the pointer is then null and this does
  // nothing.
  delete central_unit_;

  central_unit_ = new CentralUnit(parts_.state, parts_.actions, wide);
  if (wide) {
    auto* row_widget = new QWidget;
    auto* row = new QHBoxLayout(row_widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* form_column = new QWidget;
    auto* form_layout = new QVBoxLayout(form_column);
    form_layout->setContentsMargins(0, 0, 0, bottom_space);
    form_layout->addWidget(form_);
    form_layout->addStretch();
    auto* form_scroll = verticalScroll(form_column);
    form_scroll->setFixedWidth(ConnectionForm::formWidth);
    row->addWidget(form_scroll);
    row->addWidget(new StandardDivider(DividerAxis::vertical, QMargins(divider_margin, 0, divider_margin, 0)));
    auto* unit_scroll = verticalScroll(central_unit_);
    unit_scroll->setMaximumWidth(unitWidth(width()));
    unit_scroll_ = unit_scroll;
    row->addWidget(unit_scroll, 1);
    arrangement_ = row_widget;
  } else {
    auto* column_widget = new QWidget;
    auto* column = new QVBoxLayout(column_widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(form_, 0, Qt::AlignLeft);
    column->addWidget(new StandardDivider(DividerAxis::horizontal, QMargins(0, divider_margin, 0, divider_margin)));
    column->addWidget(central_unit_);
    column->addSpacing(bottom_space);
    column->addStretch();
    arrangement_ = verticalScroll(column_widget);
  }
  layout()->addWidget(arrangement_);
  // The explicit hide() above would otherwise keep the form hidden in its new parent.
  form_->show();
}

}  // namespace smoke_manager
