// The change log: the app's markdown asset, 512 wide, in a view whose
// vertical scroll bar is always shown. It loads once per element.
#pragma once

#include <QPointer>
#include <QTextBrowser>
#include <QWidget>

#include <optional>

namespace smoke_manager {

class Changelog final : public QWidget {
  Q_OBJECT

 public:
  static constexpr int fixedWidth = 512;
  static QString defaultAsset() { return QStringLiteral(":/smoke_manager/assets/changelog.md"); }

  explicit Changelog(QWidget* parent = nullptr, QString asset = defaultAsset());

  // None until loaded, and when the asset cannot be read.
  const std::optional<QString>& text() const { return text_; }
  QTextBrowser* view() const { return view_; }

 private:
  void load();

  QString asset_;
  std::optional<QString> text_;
  QPointer<QTextBrowser> view_;
};

}  // namespace smoke_manager
