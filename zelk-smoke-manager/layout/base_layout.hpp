// The fixed frame of every screen: the title bar over the main area,
// indented by the collapsed side bar's width; the side bar over them at the
// left edge; the info bar across the full width at the bottom.
#pragma once

#include <QPointer>
#include <QWidget>

#include "layout/main_area_navigator.hpp"
#include "widgets/navigation_controls.hpp"

namespace smoke_manager {

class TitleBar;
class WindowControl;

struct BaseLayoutParts {
  MainAreaNavigationState* navigation = nullptr;
  HelperWindows windows{};
  WindowControl* windowControl = nullptr;
  ScreenFactory screens = buildPlaceholderScreen;
  // Wraps the navigator in the dialog wrappers; the navigator alone when
  // absent.
  std::function<QWidget*(QWidget* navigator, QWidget* parent)> wrapNavigator{};
};

class BaseLayout final : public QWidget {
  Q_OBJECT

 public:
  explicit BaseLayout(const BaseLayoutParts& parts, QWidget* parent = nullptr);

  TitleBar* titleBar() const { return title_bar_; }
  SideBar* sideBar() const { return side_bar_; }
  MainAreaNavigator* navigator() const { return navigator_; }
  // The info bar: as high as it wants while visible, no room while hidden.
  void setInfoBar(QWidget* infoBar);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void arrange();

  QWidget* column_;
  TitleBar* title_bar_;
  MainAreaNavigator* navigator_;
  SideBar* side_bar_;
  QPointer<QWidget> info_bar_;
};

}  // namespace smoke_manager
