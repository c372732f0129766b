#include "framework_bridge.hpp"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QWindow>

#include <zelk/log.hpp>

#include "zelk_studio_lib/context.hpp"
#include "zelk_studio_lib/log.hpp"
#include "zelk_studio_lib/window.hpp"

namespace zelk_studio_lib::context {
namespace {

QJsonObject ok(const QJsonValue& value = QJsonValue()) { return QJsonObject{{"ok", value}}; }
QJsonObject failure(const QString& message) { return QJsonObject{{"error", message}}; }

QString dialog_filter(const QJsonObject& options) {
  QStringList parts;
  for (const auto& entry : options.value("filters").toArray()) {
    const auto filter = entry.toObject();
    QStringList patterns;
    for (const auto& ext : filter.value("extensions").toArray()) patterns << "*." + ext.toString();
    parts << filter.value("name").toString() + " (" + patterns.join(' ') + ")";
  }
  return parts.join(";;");
}

}  // namespace

FrameworkBridge::FrameworkBridge(QObject* parent) : QObject(parent) {}

void FrameworkBridge::attach(window::StudioWindow* window) {
  window_ = window;
  connect(window, &window::StudioWindow::close_requested, this, &FrameworkBridge::closeRequested);
  connect(window, &window::StudioWindow::resized, this, &FrameworkBridge::resized);
  window->set_close_listened(close_listened_);
}

#define ZELK_WINDOW_OR_FAIL \
  if (!window_) return failure("the window is gone")

QJsonObject FrameworkBridge::windowClose() {
  ZELK_WINDOW_OR_FAIL;
  if (!window_->closable()) return failure("The window is not closable now");
  // Deferred: the page gets its answer before the window may go away.
  QMetaObject::invokeMethod(window_, [w = window_] { if (w) w->request_close(); }, Qt::QueuedConnection);
  return ok();
}

QJsonObject FrameworkBridge::windowDestroy() {
  ZELK_WINDOW_OR_FAIL;
  QMetaObject::invokeMethod(window_, [w = window_] { if (w) w->destroy_window(); }, Qt::QueuedConnection);
  return ok();
}

QJsonObject FrameworkBridge::windowListenCloseRequested(bool listen) {
  // A prepared page listens from its start, before it has a window.
  close_listened_ = listen;
  if (window_) window_->set_close_listened(listen);
  return ok();
}

QJsonObject FrameworkBridge::windowMinimize() {
  ZELK_WINDOW_OR_FAIL;
  window_->showMinimized();
  return ok();
}

QJsonObject FrameworkBridge::windowUnminimize() {
  ZELK_WINDOW_OR_FAIL;
  if (window_->isMinimized()) window_->showNormal();
  return ok();
}

QJsonObject FrameworkBridge::windowMaximize() {
  ZELK_WINDOW_OR_FAIL;
  if (window_->maximumSize() != window_->minimumSize()) window_->showMaximized();
  return ok();
}

QJsonObject FrameworkBridge::windowUnmaximize() {
  ZELK_WINDOW_OR_FAIL;
  if (window_->isMaximized()) window_->showNormal();
  return ok();
}

QJsonObject FrameworkBridge::windowToggleMaximize() {
  ZELK_WINDOW_OR_FAIL;
  return window_->isMaximized() ? windowUnmaximize() : windowMaximize();
}

QJsonObject FrameworkBridge::windowShow() {
  ZELK_WINDOW_OR_FAIL;
  window_->show();
  return ok();
}

QJsonObject FrameworkBridge::windowStartDragging() {
  ZELK_WINDOW_OR_FAIL;
  if (auto* handle = window_->windowHandle(); handle == nullptr || !handle->startSystemMove()) {
    return failure("dragging is not supported here");
  }
  return ok();
}

QJsonObject FrameworkBridge::windowSetTitle(const QString& title) {
  ZELK_WINDOW_OR_FAIL;
  window_->setWindowTitle(title);
  return ok();
}

QJsonObject FrameworkBridge::windowSetIcon(const QString& path) {
  ZELK_WINDOW_OR_FAIL;
  QIcon icon(path);
  if (icon.isNull()) return failure("cannot read the icon " + path);
  window_->setWindowIcon(icon);
  return ok();
}

QJsonObject FrameworkBridge::windowSetResizable(bool resizable) {
  ZELK_WINDOW_OR_FAIL;
  if (resizable) {
    window_->setMinimumSize(0, 0);
    window_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  } else {
    window_->setFixedSize(window_->size());
  }
  return ok();
}

QJsonObject FrameworkBridge::windowSetClosable(bool closable) {
  ZELK_WINDOW_OR_FAIL;
  window_->set_closable(closable);
  return ok();
}

QJsonObject FrameworkBridge::windowSetSize(double width, double height) {
  ZELK_WINDOW_OR_FAIL;
  window_->resize_within_work_area({width, height});
  return ok();
}

QJsonObject FrameworkBridge::windowState() {
  ZELK_WINDOW_OR_FAIL;
  return ok(QJsonObject{
      {"title", window_->windowTitle()},
      {"maximized", window_->isMaximized()},
      {"minimized", window_->isMinimized()},
      {"visible", window_->isVisible()},
      {"focused", window_->isActiveWindow()},
      {"resizable", window_->minimumSize() != window_->maximumSize()},
      {"closable", window_->closable()},
      {"width", window_->width()},
      {"height", window_->height()},
      {"scaleFactor", window_->devicePixelRatioF()},
  });
}

QJsonObject FrameworkBridge::windowLabel() {
  ZELK_WINDOW_OR_FAIL;
  return ok(QString::fromStdString(window_->label()));
}

QJsonObject FrameworkBridge::windowDrawn() {
  ZELK_WINDOW_OR_FAIL;
  window_->page_drawn();
  return ok();
}

QJsonObject FrameworkBridge::dialogMessage(const QString& title, const QString& text, const QString& kind) {
  QMessageBox box(kind == "error" ? QMessageBox::Critical
                  : kind == "warning" ? QMessageBox::Warning
                                      : QMessageBox::Information,
                  title, text, QMessageBox::Ok, window_);
  box.exec();
  return ok();
}

QJsonObject FrameworkBridge::dialogAsk(const QString& title, const QString& text) {
  return ok(QMessageBox::question(window_, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes);
}

QJsonObject FrameworkBridge::dialogConfirm(const QString& title, const QString& text) {
  return ok(QMessageBox::question(window_, title, text, QMessageBox::Ok | QMessageBox::Cancel) ==
            QMessageBox::Ok);
}

QJsonObject FrameworkBridge::dialogMessageButtons(const QString& title, const QString& text, const QString& kind,
                                                  const QStringList& buttons) {
  if (buttons.isEmpty()) return failure("dialogMessageButtons: no buttons");
  QMessageBox box(kind == "error" ? QMessageBox::Critical
                  : kind == "warning" ? QMessageBox::Warning
                                      : QMessageBox::Information,
                  title, text, QMessageBox::NoButton, window_);
  QList<QAbstractButton*> added;
  for (const QString& label : buttons) added.append(static_cast<QAbstractButton*>(box.addButton(label, QMessageBox::AcceptRole)));
  box.setEscapeButton(added.last());
  box.exec();
  const qsizetype chosen = added.indexOf(box.clickedButton());
  return ok(chosen < 0 ? buttons.last() : buttons[chosen]);
}

QJsonObject FrameworkBridge::dialogOpen(const QJsonObject& options) {
  const QString title = options.value("title").toString();
  const QString start = options.value("defaultPath").toString();
  if (options.value("directory").toBool()) {
    const QString dir = QFileDialog::getExistingDirectory(window_, title, start);
    return ok(dir.isEmpty() ? QJsonValue() : QJsonValue(dir));
  }
  if (options.value("multiple").toBool()) {
    const QStringList files = QFileDialog::getOpenFileNames(window_, title, start, dialog_filter(options));
    return ok(files.isEmpty() ? QJsonValue() : QJsonValue(QJsonArray::fromStringList(files)));
  }
  const QString file = QFileDialog::getOpenFileName(window_, title, start, dialog_filter(options));
  return ok(file.isEmpty() ? QJsonValue() : QJsonValue(file));
}

QJsonObject FrameworkBridge::dialogSave(const QJsonObject& options) {
  const QString file = QFileDialog::getSaveFileName(window_, options.value("title").toString(),
                                                    options.value("defaultPath").toString(),
                                                    dialog_filter(options));
  return ok(file.isEmpty() ? QJsonValue() : QJsonValue(file));
}

QJsonObject FrameworkBridge::fsExists(const QString& path) { return ok(QFileInfo::exists(path)); }

QJsonObject FrameworkBridge::fsReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return failure(file.errorString());
  return ok(QString::fromLatin1(file.readAll().toBase64()));
}

QJsonObject FrameworkBridge::fsReadTextFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return failure(file.errorString());
  const QByteArray bytes = file.readAll();
  const QString text = QString::fromUtf8(bytes);
  if (text.toUtf8() != bytes) return failure("stream did not contain valid UTF-8");
  return ok(text);
}

QJsonObject FrameworkBridge::fsWriteFile(const QString& path, const QString& base64) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return failure(file.errorString());
  const QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
  if (file.write(bytes) != bytes.size()) return failure(file.errorString());
  return ok();
}

QJsonObject FrameworkBridge::fsWriteTextFile(const QString& path, const QString& text) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return failure(file.errorString());
  const QByteArray bytes = text.toUtf8();
  if (file.write(bytes) != bytes.size()) return failure(file.errorString());
  return ok();
}

QJsonObject FrameworkBridge::fsReadDir(const QString& path) {
  QDir dir(path);
  if (!dir.exists()) return failure("No such directory: " + path);
  QJsonArray entries;
  for (const QFileInfo& info : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
    entries.append(QJsonObject{{"name", info.fileName()},
                               {"isDirectory", info.isDir()},
                               {"isFile", info.isFile()},
                               {"isSymlink", info.isSymLink()}});
  }
  return ok(entries);
}

QJsonObject FrameworkBridge::fsMkdir(const QString& path, bool recursive) {
  const bool made = recursive ? QDir().mkpath(path) : QDir().mkdir(path);
  return made ? ok() : failure("Cannot make the directory " + path);
}

QJsonObject FrameworkBridge::resourceDir() { return ok(resource_dir()); }

QJsonObject FrameworkBridge::log(int level, const QString& message, const QString& location) {
  // Levels as the front end numbers them: 1 trace ... 5 error.
  static constexpr spdlog::level::level_enum levels[] = {spdlog::level::trace, spdlog::level::debug,
                                                         spdlog::level::info, spdlog::level::warn,
                                                         spdlog::level::err};
  const auto index = std::clamp(level, 1, 5) - 1;
  // The record's source is "webview" and the caller's location, when given.
  zelk_studio_lib::log::frontend_record(levels[index], location.toStdString(), message.toStdString());
  return ok();
}

QJsonObject FrameworkBridge::osType() { return ok(QStringLiteral("linux")); }

QJsonObject FrameworkBridge::openerOpenUrl(const QString& url) {
  const QUrl parsed(url);
  if (!opener_allowed(parsed)) return failure("Not allowed to open url " + url);
  if (!QDesktopServices::openUrl(parsed)) return failure("Failed to open url " + url);
  return ok();
}

QJsonObject FrameworkBridge::openerRevealItemInDir(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists()) return failure("No such file: " + path);
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(info.absolutePath()))) {
    return failure("Failed to reveal " + path);
  }
  return ok();
}

}  // namespace zelk_studio_lib::context
