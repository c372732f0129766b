// The 28-pixel indicator column at the left of a module row: one small
// picture for what goes on with the module (settings window open,
// identification blink, function test running or just ended), cancellable
// from the picture where the row offers a cancel.
#pragma once

#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>

#include "widgets/module_table/row_source.hpp"

class QMovie;

namespace smoke_manager {

class CursorPositionTooltip;

namespace module_table_pictures {
inline const QString dff = QStringLiteral(":/smoke_manager/assets/module_table/dff.png");
inline const QString identifyGz6 = QStringLiteral(":/smoke_manager/assets/module_table/identify_gz6.gif");
inline const QString identifyGz5 = QStringLiteral(":/smoke_manager/assets/module_table/identify_gz5.gif");
inline const QString functionTest = QStringLiteral(":/smoke_manager/assets/module_table/function_test.gif");
inline const QString functionTestSuccess =
    QStringLiteral(":/smoke_manager/assets/module_table/function_test_success.gif");
inline const QString functionTestFail = QStringLiteral(":/smoke_manager/assets/module_table/function_test_fail.gif");
inline const QString cancelOverlay = QStringLiteral(":/smoke_manager/assets/module_table/cancel_overlay.png");
}  // namespace module_table_pictures

// Pictures and running animations shared by every row, keyed by path.
// Dropping an animation makes the next user start it from its first frame.
class PictureCache final {
 public:
  static PictureCache& instance();
  // A running animation, owned by the application object.
  QMovie* movie(const QString& path);
  const QImage& image(const QString& path);
  void drop(const QString& path);
  bool holds(const QString& path) const;

 private:
  std::map<QString, QPointer<QMovie>> movies_;
  std::map<QString, QImage> images_;
};

// What the column shows: a picture, its tooltip, and the cancel when one is
// offered.
struct RowPrefixChoice {
  QString picture;
  QString text;
  std::optional<ModuleCapabilities::Action> cancel;
  QString cancelText;
};

class RowPrefix final : public QWidget {
  Q_OBJECT

 public:
  RowPrefix(const RowSource* source, ModuleCapabilities* capabilities, QWidget* parent);
  ~RowPrefix() override;

  // Reads the source again; rebuilds when `force` or its selection changed.
  void refresh(bool force);
  // None: the column is empty.
  const std::optional<RowPrefixChoice>& choice() const { return choice_; }
  bool isHovered() const { return hovered_; }
  bool showsCancel() const;
  std::optional<FunctionTestStatus> rememberedStatus() const { return remembered_; }
  CursorPositionTooltip* tooltip() const { return tooltip_.get(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  struct Selection {
    bool dffOpen = false;
    bool identifying = false;
    std::optional<FunctionTestStatus> functionTest;
    std::optional<ZelkDeviceType> deviceType;
    friend bool operator==(const Selection&, const Selection&) = default;
  };
  Selection select() const;
  void rebuild();
  void resetGifs();
  void setMovie(QMovie* movie);

  const RowSource* source_;
  ModuleCapabilities* capabilities_;
  Selection selection_;
  std::optional<FunctionTestStatus> remembered_;
  std::optional<RowPrefixChoice> choice_;
  bool hovered_ = false;
  QPointer<QMovie> movie_;
  std::unique_ptr<CursorPositionTooltip> tooltip_;
  QString tooltip_text_;
};

}  // namespace smoke_manager
