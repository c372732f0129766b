/*
 * Places the connection view in a column that fills the screen except for the left indent; Qt's
 * parent ownership deletes it.
 */
#include "screens/connect.hpp"

#include <QVBoxLayout>

#include "widgets/setup/connection.hpp"

namespace smoke_manager {

ConnectScreen::ConnectScreen(ConnectionParts parts, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("connectScreen"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(indent, 0, 0, 0);
  connection_ = new Connection(std::move(parts), this);
  column->addWidget(connection_);
}

}  // namespace smoke_manager
