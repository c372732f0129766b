#include "framework_bridge.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonArray>
#include <QMessageBox>
#include <QPixmap>
#include <QPromise>
#include <QPushButton>
#include <QThreadPool>
#include <QUrl>
#include <QWindow>

#include <filesystem>
#include <memory>

#include <zelk/log.hpp>

#include "zelk_studio_lib/context.hpp"
#include "zelk_studio_lib/files.hpp"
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

// Runs `work` (giving the answer) on a pool thread; the page gets the answer
// when it is done.
template <typename Work>
QFuture<QJsonObject> off_the_gui_thread(Work work) {
  auto promise = std::make_shared<QPromise<QJsonObject>>();
  promise->start();
  QFuture<QJsonObject> future = promise->future();
  QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
    QJsonObject answer;
    try {
      answer = work();
    } catch (const std::exception& error) {
      answer = failure(QString::fromStdString(error.what()));
    }
    promise->addResult(std::move(answer));
    promise->finish();
  });
  return future;
}

// Runs `look` (the disk's part) on a pool thread, then `act` with what it
// found on the GUI thread, where widgets may be touched; the page gets act's
// answer.
template <typename Look, typename Act>
QFuture<QJsonObject> off_then_on_the_gui_thread(Look look, Act act) {
  auto promise = std::make_shared<QPromise<QJsonObject>>();
  promise->start();
  QFuture<QJsonObject> future = promise->future();
  QThreadPool::globalInstance()->start([promise, look = std::move(look), act = std::move(act)]() mutable {
    QMetaObject::invokeMethod(qApp, [promise, act = std::move(act), found = look()]() mutable {
      promise->addResult(act(found));
      promise->finish();
    }, Qt::QueuedConnection);
  });
  return future;
}

std::filesystem::path local_path(const QString& path) { return std::filesystem::path(path.toStdString()); }

QString text_of(const std::string& message) { return QString::fromStdString(message); }

}  // namespace

FrameworkBridge::FrameworkBridge(QObject* parent) : QObject(parent) {
  // The web channel answers a future once it is done; it knows the type
  // only when it is registered.
  static const int future_type = qRegisterMetaType<QFuture<QJsonObject>>();
  (void)future_type;
}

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

QFuture<QJsonObject> FrameworkBridge::windowSetIcon(const QString& path) {
  const auto read = [path] { return files::read_file(local_path(path)); };
  const auto set = [window = window_, path](const std::expected<std::string, std::string>& bytes) {
    QPixmap picture;
    if (!window) return failure("the window is gone");
    if (!bytes) return failure("cannot read the icon " + path + ": " + text_of(bytes.error()));
    if (!picture.loadFromData(reinterpret_cast<const uchar*>(bytes->data()), static_cast<uint>(bytes->size()))) {
      return failure("cannot read the icon " + path);
    }
    window->setWindowIcon(QIcon(picture));
    return ok();
  };
  return off_then_on_the_gui_thread(read, set);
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

QFuture<QJsonObject> FrameworkBridge::fsExists(const QString& path) {
  return off_the_gui_thread([path] { return ok(files::exists(local_path(path))); });
}

QFuture<QJsonObject> FrameworkBridge::fsReadFile(const QString& path) {
  return off_the_gui_thread([path] {
    auto bytes = files::read_file(local_path(path));
    if (!bytes) return failure(text_of(bytes.error()));
    return ok(QString::fromLatin1(QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size())).toBase64()));
  });
}

QFuture<QJsonObject> FrameworkBridge::fsReadTextFile(const QString& path) {
  return off_the_gui_thread([path] {
    auto text = files::read_text_file(local_path(path));
    if (!text) return failure(text_of(text.error()));
    return ok(QString::fromStdString(*text));
  });
}

QFuture<QJsonObject> FrameworkBridge::fsWriteFile(const QString& path, const QString& base64) {
  return off_the_gui_thread([path, base64] {
    const QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
    auto written = files::write_file(local_path(path), std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return written ? ok() : failure(text_of(written.error()));
  });
}

QFuture<QJsonObject> FrameworkBridge::fsWriteTextFile(const QString& path, const QString& text) {
  return off_the_gui_thread([path, text] {
    const QByteArray bytes = text.toUtf8();
    auto written = files::write_file(local_path(path), std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return written ? ok() : failure(text_of(written.error()));
  });
}

QFuture<QJsonObject> FrameworkBridge::fsReadDir(const QString& path) {
  return off_the_gui_thread([path] {
    auto entries = files::read_dir(local_path(path));
    if (!entries) return failure(text_of(entries.error()));
    QJsonArray listed;
    for (const auto& entry : *entries) {
      listed.append(QJsonObject{{"name", QString::fromStdString(entry.name)},
                                {"isDirectory", entry.is_directory},
                                {"isFile", entry.is_file},
                                {"isSymlink", entry.is_symlink}});
    }
    return ok(listed);
  });
}

QFuture<QJsonObject> FrameworkBridge::fsMkdir(const QString& path, bool recursive) {
  return off_the_gui_thread([path, recursive] {
    auto made = files::make_dir(local_path(path), recursive);
    return made ? ok() : failure(text_of(made.error()));
  });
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

QFuture<QJsonObject> FrameworkBridge::openerRevealItemInDir(const QString& path) {
  const auto look = [path] { return files::exists(local_path(path)); };
  const auto reveal = [path](bool found) {
    if (!found) return failure("No such file: " + path);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()))) {
      return failure("Failed to reveal " + path);
    }
    return ok();
  };
  return off_then_on_the_gui_thread(look, reveal);
}

}  // namespace zelk_studio_lib::context
