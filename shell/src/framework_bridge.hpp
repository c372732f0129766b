#pragma once

// The framework operations that a page may call over the web channel, under
// the app's permission rules. Every call answers {"ok": value} or
// {"error": message}; the front end's module turns an error into a rejection.
// A call that works on the GUI thread returns its answer; one that reads the
// disk takes its caller's number and an `id` and answers later, the
// channel's bounded way (channel_answers.hpp), whatever the size of the file.

#include <QJsonObject>
#include <QJsonValue>
#include <QPointer>
#include <QString>

#include <functional>
#include <string_view>
#include <vector>

#include "channel_answers.hpp"

class QDialog;

namespace zelk_studio_lib::window {
class StudioWindow;
}

namespace zelk_studio_lib::context {

class FrameworkBridge : public ChannelAnswers {
  Q_OBJECT
 public:
  // A page prepared ahead of its window has none until it is attached.
  explicit FrameworkBridge(QObject* parent);
  ~FrameworkBridge() override;
  void attach(window::StudioWindow* window);

  // Window control.
  Q_INVOKABLE QJsonObject windowClose();
  Q_INVOKABLE QJsonObject windowDestroy();
  Q_INVOKABLE QJsonObject windowListenCloseRequested(bool listen);
  Q_INVOKABLE QJsonObject windowMinimize();
  Q_INVOKABLE QJsonObject windowUnminimize();
  Q_INVOKABLE QJsonObject windowMaximize();
  Q_INVOKABLE QJsonObject windowUnmaximize();
  Q_INVOKABLE QJsonObject windowToggleMaximize();
  Q_INVOKABLE QJsonObject windowShow();
  Q_INVOKABLE QJsonObject windowStartDragging();
  Q_INVOKABLE QJsonObject windowSetTitle(const QString& title);
  // The picture is read and made small off the GUI thread.
  Q_INVOKABLE void windowSetIcon(int caller, int id, const QString& path);
  Q_INVOKABLE QJsonObject windowSetResizable(bool resizable);
  Q_INVOKABLE QJsonObject windowSetClosable(bool closable);
  Q_INVOKABLE QJsonObject windowSetSize(double width, double height);
  Q_INVOKABLE QJsonObject windowState();
  Q_INVOKABLE QJsonObject windowLabel();
  // The page has drawn its first screen.
  Q_INVOKABLE QJsonObject windowDrawn();

  // Dialogs. Each opens over its window and answers once the user has
  // chosen, later, as a file call does: no loop of its own runs meanwhile,
  // which would hold the web engine's work, the page's answers among it.
  // A page without a window has nobody to ask.
  Q_INVOKABLE void dialogMessage(int caller, int id, const QString& title, const QString& text, const QString& kind);
  Q_INVOKABLE void dialogAsk(int caller, int id, const QString& title, const QString& text);
  Q_INVOKABLE void dialogConfirm(int caller, int id, const QString& title, const QString& text);
  // A message box with the given buttons; answers the chosen button's text, or the last one on Escape.
  Q_INVOKABLE void dialogMessageButtons(int caller, int id, const QString& title, const QString& text,
                                        const QString& kind, const QStringList& buttons);
  Q_INVOKABLE void dialogOpen(int caller, int id, const QJsonObject& options);
  Q_INVOKABLE void dialogSave(int caller, int id, const QJsonObject& options);

  // Ends every open dialog as its Cancel, answered so, for a window or a
  // document that goes without waiting for its user. Each dialog is gone
  // when this returns.
  void end_dialogs(std::string_view why);
  bool dialogs_open() const { return !dialogs_.empty(); }

  // Files (no removal, renaming, copying or truncating by design). Every
  // call goes through the shell's one file reader on a pool thread: the
  // answer follows when it is done, and no window waits for it meanwhile.
  Q_INVOKABLE void fsExists(int caller, int id, const QString& path);
  Q_INVOKABLE void fsReadFile(int caller, int id, const QString& path);
  Q_INVOKABLE void fsReadTextFile(int caller, int id, const QString& path);
  Q_INVOKABLE void fsWriteFile(int caller, int id, const QString& path, const QString& base64);
  Q_INVOKABLE void fsWriteTextFile(int caller, int id, const QString& path, const QString& text);
  Q_INVOKABLE void fsReadDir(int caller, int id, const QString& path);
  Q_INVOKABLE void fsMkdir(int caller, int id, const QString& path, bool recursive);

  // Paths, logging, OS information, opener.
  Q_INVOKABLE QJsonObject resourceDir();
  Q_INVOKABLE QJsonObject log(int level, const QString& message, const QString& location);
  Q_INVOKABLE QJsonObject osType();
  Q_INVOKABLE QJsonObject openerOpenUrl(const QString& url);
  // The item is looked for on a pool thread, as a file call's path is.
  Q_INVOKABLE void openerRevealItemInDir(int caller, int id, const QString& path);

 signals:
  // The window was asked to close and the page listens: it decides.
  void closeRequested();
  // The window's size or its maximised state changed.
  void resized();

 private:
  // Shows `dialog` over the window, its one owner until it has answered
  // with what `answer` makes of its result.
  void show_dialog(int caller, int id, QDialog* dialog, const char* kind, std::function<QJsonObject(int)> answer);

  QPointer<window::StudioWindow> window_;
  // The dialogs open now, in the order they were opened.
  std::vector<QPointer<QDialog>> dialogs_;
  // Asked for before a window was attached too.
  bool close_listened_ = false;
};

}  // namespace zelk_studio_lib::context
