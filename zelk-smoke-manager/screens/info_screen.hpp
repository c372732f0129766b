// The screen of the route "info": name and version, the way to the licence
// texts, the maker's web links, the log folder and the change log. The
// licence page replaces it inside the main area until its back control.
#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

#include "widgets/accessibility.hpp"

namespace smoke_manager {

class Changelog;
class StandardText;

// Underlined text that reacts to the pointer: the container colour while
// pressed, primary while hovered, `idle` otherwise.
class UnderlinedTextLink final : public QWidget, public AccessibleControl {
  Q_OBJECT

 public:
  struct Options {
    QString text;
    bool roman = false;  // the subText roman face, else the medium standard one
    QColor idle;
    std::function<void()> onClick;
  };

  explicit UnderlinedTextLink(Options options, QWidget* parent = nullptr);
  QColor textColor() const;
  QString text() const { return options_.text; }
  QSize sizeHint() const override;

  QAccessible::Role accessibleRole() const override { return QAccessible::Link; }
  bool canPress() const override { return static_cast<bool>(options_.onClick); }
  void accessiblePress() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QFont font() const;

  Options options_;
  bool hovered_ = false;
  bool pressed_ = false;
};

// The legal notice of the information screen and the licence page.
QString legalNotice();

// The addresses of the four links, in their order: main page, products,
// support form, order.
struct InfoLink {
  QString label;
  QString address;
};
std::vector<InfoLink> infoLinks();

class LicensePage final : public QWidget {
  Q_OBJECT

 public:
  LicensePage(const QString& version, std::function<void()> back, QWidget* parent = nullptr);
};

class InfoScreen final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int columnWidth = 512;
  static constexpr int leftInset = 36;

  explicit InfoScreen(QWidget* parent = nullptr);

  QString version() const { return version_; }
  StandardText* title() const { return title_; }
  Changelog* changelog() const { return changelog_; }
  LicensePage* licensePage() const { return license_page_; }
  void showLicensePage();
  void closeLicensePage();

 private:
  QString version_;
  QWidget* info_;
  StandardText* title_;
  Changelog* changelog_;
  QPointer<LicensePage> license_page_;
};

}  // namespace smoke_manager
