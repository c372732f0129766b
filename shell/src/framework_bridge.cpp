#include "framework_bridge.hpp"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QThreadPool>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <expected>
#include <filesystem>
#include <memory>

#include <zelk/log.hpp>

#include "zelk_studio_lib/context.hpp"
#include "zelk_studio_lib/files.hpp"
#include "zelk_studio_lib/log.hpp"
#include "zelk_studio_lib/window.hpp"

namespace zelk_studio_lib::context {
namespace {

// A window's icon is drawn at most this large.
constexpr int largest_icon = 256;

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

// The text of an answer, made where the answer is: off the GUI thread for
// the file calls, whose answers may be megabytes.
QString json_text(const QJsonObject& answer) {
  return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}
QString json_text(QString text) { return text; }

// Runs `work` (giving the answer, or its text) on a pool thread and replies
// with it.
template <typename Work>
void off_the_gui_thread(ChannelAnswers::Reply reply, Work work) {
  QThreadPool::globalInstance()->start([reply = std::move(reply), work = std::move(work)]() mutable {
    QString text;
    try {
      text = json_text(work());
    } catch (const std::exception& error) {
      text = json_text(failure(QString::fromStdString(error.what())));
    }
    reply(std::move(text));
  });
}

// Runs `look` (the disk's part) on a pool thread, then `act` with what it
// found on the GUI thread, where widgets may be touched; replies with act's
// answer.
template <typename Look, typename Act>
void off_then_on_the_gui_thread(ChannelAnswers::Reply reply, Look look, Act act) {
  QThreadPool::globalInstance()->start(
      [reply = std::move(reply), look = std::move(look), act = std::move(act)]() mutable {
        QMetaObject::invokeMethod(
            qApp,
            [reply = std::move(reply), act = std::move(act), found = look()]() mutable { reply(json_text(act(found))); },
            Qt::QueuedConnection);
      });
}

std::filesystem::path local_path(const QString& path) { return std::filesystem::path(path.toStdString()); }

QString text_of(const std::string& message) { return QString::fromStdString(message); }

auto logger() { return zelk::log::target("zelk_studio_lib::window"); }

}  // namespace

FrameworkBridge::FrameworkBridge(QObject* parent) : ChannelAnswers(parent) {}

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

void FrameworkBridge::windowSetIcon(int caller, int id, const QString& path) {
  // Decoded and made small on the pool: a picture of megabytes would hold
  // every window while it is decoded.
  const auto read = [path]() -> std::expected<QImage, QString> {
    auto bytes = files::read_file(local_path(path));
    if (!bytes) return std::unexpected("cannot read the icon " + path + ": " + text_of(bytes.error()));
    QImage picture;
    if (!picture.loadFromData(QByteArrayView(bytes->data(), static_cast<qsizetype>(bytes->size())))) {
      return std::unexpected("cannot read the icon " + path);
    }
    if (picture.width() > largest_icon || picture.height() > largest_icon) {
      picture = picture.scaled(largest_icon, largest_icon, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return picture;
  };
  const auto set = [window = window_](const std::expected<QImage, QString>& picture) {
    if (!window) return failure("the window is gone");
    if (!picture) return failure(picture.error());
    window->setWindowIcon(QIcon(QPixmap::fromImage(*picture)));
    return ok();
  };
  off_then_on_the_gui_thread(reply_to(caller, id), read, set);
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

void FrameworkBridge::show_dialog(int caller, int id, QDialog* dialog, const char* kind,
                                  std::function<QJsonObject(int)> answer) {
  dialogs_.emplace_back(dialog);
  dialog->setObjectName(QString::fromLatin1(kind));
  connect(dialog, &QDialog::finished, this,
          [this, dialog, reply = reply_to(caller, id), answer = std::move(answer)](int result) {
            const auto open = std::find(dialogs_.begin(), dialogs_.end(), dialog);
            if (open == dialogs_.end()) return;
            dialogs_.erase(open);
            reply(json_text(answer(result)));
            // Not inside its own signal; end_dialogs deletes it at once.
            dialog->deleteLater();
            if (window_) window_->dialog_answered(dialog);
          });
  logger()->info("Window {} asks its user ({} dialog)", window_->label(), kind);
  window_->dialog_opened(dialog);
  // Modal to its window alone, and without a loop of its own.
  dialog->open();
}

void FrameworkBridge::end_dialogs(std::string_view why) {
  const auto open = dialogs_;
  for (const auto& dialog : open) {
    if (!dialog) continue;
    logger()->info("Window {} ends its {} dialog as its Cancel: {}", window_ ? window_->label() : std::string("?"),
                   dialog->objectName().toStdString(), why);
    // Answers through `finished`, as the user's Cancel would.
    dialog->reject();
    delete dialog.data();
  }
  dialogs_.clear();
}

FrameworkBridge::~FrameworkBridge() { end_dialogs("the page is gone"); }

namespace {

QMessageBox* message_box(QWidget* parent, const QString& title, const QString& text, const QString& kind,
                         QMessageBox::StandardButtons buttons) {
  return new QMessageBox(kind == "error"     ? QMessageBox::Critical
                         : kind == "warning" ? QMessageBox::Warning
                         : kind == "question" ? QMessageBox::Question
                                             : QMessageBox::Information,
                         title, text, buttons, parent);
}

// What the page reads of a standard button's choice: true for the first
// button, false for the other or none (the dialog was ended).
std::function<QJsonObject(int)> chose(QMessageBox* box, QMessageBox::StandardButton yes) {
  return [box, yes](int) { return ok(box->clickedButton() == box->button(yes)); };
}

}  // namespace

#define ZELK_DIALOG_WINDOW_OR_FAIL                                        \
  if (!window_) {                                                         \
    reply_to(caller, id)(json_text(failure("the window is gone")));       \
    return;                                                               \
  }

void FrameworkBridge::dialogMessage(int caller, int id, const QString& title, const QString& text,
                                    const QString& kind) {
  ZELK_DIALOG_WINDOW_OR_FAIL;
  auto* box = message_box(window_, title, text, kind, QMessageBox::Ok);
  show_dialog(caller, id, box, "message", [](int) { return ok(); });
}

void FrameworkBridge::dialogAsk(int caller, int id, const QString& title, const QString& text) {
  ZELK_DIALOG_WINDOW_OR_FAIL;
  auto* box = message_box(window_, title, text, "question", QMessageBox::Yes | QMessageBox::No);
  show_dialog(caller, id, box, "question", chose(box, QMessageBox::Yes));
}

void FrameworkBridge::dialogConfirm(int caller, int id, const QString& title, const QString& text) {
  ZELK_DIALOG_WINDOW_OR_FAIL;
  auto* box = message_box(window_, title, text, "question", QMessageBox::Ok | QMessageBox::Cancel);
  show_dialog(caller, id, box, "confirmation", chose(box, QMessageBox::Ok));
}

void FrameworkBridge::dialogMessageButtons(int caller, int id, const QString& title, const QString& text,
                                           const QString& kind, const QStringList& buttons) {
  ZELK_DIALOG_WINDOW_OR_FAIL;
  if (buttons.isEmpty()) {
    reply_to(caller, id)(json_text(failure("dialogMessageButtons: no buttons")));
    return;
  }
  auto* box = message_box(window_, title, text, kind, QMessageBox::NoButton);
  QList<QAbstractButton*> added;
  for (const QString& label : buttons) added.append(box->addButton(label, QMessageBox::AcceptRole));
  box->setEscapeButton(added.last());
  // A dialog that is ended, or left by Escape, answers its last button.
  show_dialog(caller, id, box, "message with buttons", [box, added, buttons](int) {
    const qsizetype chosen = added.indexOf(box->clickedButton());
    return ok(chosen < 0 ? buttons.last() : buttons[chosen]);
  });
}

void FrameworkBridge::dialogOpen(int caller, int id, const QJsonObject& options) {
  ZELK_DIALOG_WINDOW_OR_FAIL;
  const bool directory = options.value("directory").toBool();
  const bool multiple = options.value("multiple").toBool();
  auto* dialog = new QFileDialog(window_, options.value("title").toString(), options.value("defaultPath").toString(),
                                 directory ? QString() : dialog_filter(options));
  dialog->setFileMode(directory ? QFileDialog::Directory : multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  if (directory) dialog->setOption(QFileDialog::ShowDirsOnly);
  show_dialog(caller, id, dialog, directory ? "directory" : "open-file", [dialog, multiple](int result) {
    const QStringList chosen = result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
    if (chosen.isEmpty()) return ok();
    return ok(multiple ? QJsonValue(QJsonArray::fromStringList(chosen)) : QJsonValue(chosen.first()));
  });
}

void FrameworkBridge::dialogSave(int caller, int id, const QJsonObject& options) {
  ZELK_DIALOG_WINDOW_OR_FAIL;
  auto* dialog = new QFileDialog(window_, options.value("title").toString(), options.value("defaultPath").toString(),
                                 dialog_filter(options));
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  show_dialog(caller, id, dialog, "save-file", [dialog](int result) {
    const QStringList chosen = result == QDialog::Accepted ? dialog->selectedFiles() : QStringList();
    return chosen.isEmpty() ? ok() : ok(chosen.first());
  });
}

void FrameworkBridge::fsExists(int caller, int id, const QString& path) {
  off_the_gui_thread(reply_to(caller, id), [path] { return ok(files::exists(local_path(path))); });
}

void FrameworkBridge::fsReadFile(int caller, int id, const QString& path) {
  off_the_gui_thread(reply_to(caller, id), [path]() -> QString {
    auto bytes = files::read_file(local_path(path));
    if (!bytes) return json_text(failure(text_of(bytes.error())));
    // Base64 needs no escapes: the answer's text is written as it is, with
    // no copy of megabytes more.
    QByteArray text = QByteArrayLiteral(R"({"ok":")");
    text += QByteArray::fromRawData(bytes->data(), static_cast<qsizetype>(bytes->size())).toBase64();
    text += QByteArrayLiteral(R"("})");
    return QString::fromLatin1(text);
  });
}

void FrameworkBridge::fsReadTextFile(int caller, int id, const QString& path) {
  off_the_gui_thread(reply_to(caller, id), [path] {
    auto text = files::read_text_file(local_path(path));
    if (!text) return failure(text_of(text.error()));
    return ok(QString::fromStdString(*text));
  });
}

void FrameworkBridge::fsWriteFile(int caller, int id, const QString& path, const QString& base64) {
  off_the_gui_thread(reply_to(caller, id), [path, base64] {
    const QByteArray bytes = QByteArray::fromBase64(base64.toLatin1());
    auto written = files::write_file(local_path(path), std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return written ? ok() : failure(text_of(written.error()));
  });
}

void FrameworkBridge::fsWriteTextFile(int caller, int id, const QString& path, const QString& text) {
  off_the_gui_thread(reply_to(caller, id), [path, text] {
    const QByteArray bytes = text.toUtf8();
    auto written = files::write_file(local_path(path), std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    return written ? ok() : failure(text_of(written.error()));
  });
}

void FrameworkBridge::fsReadDir(int caller, int id, const QString& path) {
  off_the_gui_thread(reply_to(caller, id), [path] {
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

void FrameworkBridge::fsMkdir(int caller, int id, const QString& path, bool recursive) {
  off_the_gui_thread(reply_to(caller, id), [path, recursive] {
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

void FrameworkBridge::openerRevealItemInDir(int caller, int id, const QString& path) {
  const auto look = [path] { return files::exists(local_path(path)); };
  const auto reveal = [path](bool found) {
    if (!found) return failure("No such file: " + path);
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()))) {
      return failure("Failed to reveal " + path);
    }
    return ok();
  };
  off_then_on_the_gui_thread(reply_to(caller, id), look, reveal);
}

}  // namespace zelk_studio_lib::context
