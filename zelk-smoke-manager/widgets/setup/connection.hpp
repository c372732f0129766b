// The connection view: the form beside the central unit when the room
// allows, else above it. The one form moves between the two layouts, so its
// texts, timers and a running ping stay.
#pragma once

#include <QPointer>
#include <QWidget>

#include "widgets/setup/central_unit.hpp"
#include "widgets/setup/connection_form.hpp"

class QScrollArea;

namespace smoke_manager {

class CentralUnit;

class Connection final : public QWidget {
  Q_OBJECT

 public:
  // From this width on, the form and the central unit stand side by side.
  static constexpr double wideFrom = 960.5;
  static constexpr double dividerRoom = 48.5;

  explicit Connection(ConnectionParts parts, QWidget* parent = nullptr);

  bool isWide() const { return wide_; }
  ConnectionForm* form() const { return form_; }
  CentralUnit* centralUnit() const { return central_unit_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layOut(bool wide);

  ConnectionParts parts_;
  bool wide_ = false;
  bool laid_out_ = false;
  ConnectionForm* form_;
  QPointer<CentralUnit> central_unit_;
  QPointer<QWidget> arrangement_;
  QPointer<QScrollArea> unit_scroll_;
};

}  // namespace smoke_manager
