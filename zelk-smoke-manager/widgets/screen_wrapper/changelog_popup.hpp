// The outermost dialog: the latest changes, shown once on the first start
// after an installation.
#pragma once

#include "widgets/screen_wrapper.hpp"

namespace smoke_manager {

class ChangelogPopupState;

class ChangelogPopup final : public BaseScreenOverlayWrapper {
  Q_OBJECT

 public:
  static constexpr int bodyHeight = 500;

  ChangelogPopup(ChangelogPopupState* popup, QWidget* child, QWidget* parent = nullptr);
};

}  // namespace smoke_manager
