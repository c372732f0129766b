// The screen of the route "connect": the connection view, indented from the
// left.
#pragma once

#include <QWidget>

#include "widgets/setup/connection_form.hpp"

namespace smoke_manager {

class Connection;

class ConnectScreen final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int indent = 36;

  explicit ConnectScreen(ConnectionParts parts, QWidget* parent = nullptr);
  Connection* connection() const { return connection_; }

 private:
  Connection* connection_;
};

}  // namespace smoke_manager
