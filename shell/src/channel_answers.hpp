#pragma once

// The one way a page's answers cross its window's web channel. The channel
// writes each message whole in one turn of the GUI thread, which serves every
// window and command: a file of megabytes or a form's JSON would hold them
// all. So a call carries an id and its answer comes back as signals with that
// id: `answered_part` for all but the last part of a long one, one part a
// turn, then `answered`. The text joined is the JSON of {"ok": value} or
// {"error": message}.

#include <QObject>
#include <QString>

#include <functional>

namespace zelk_studio_lib::context {

class ChannelAnswers : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // The longest part. The channel carries some megabytes a second on the GUI
  // thread: a part takes a small fraction of a second.
  static constexpr qsizetype part_length = 256 * 1024;

  // Sends the answer to call `id`, made on any thread (a pool thread, for a
  // file). It is dropped if this object has gone meanwhile.
  using Reply = std::function<void(QString reply_json)>;
  // Made on this object's thread, when the call comes in.
  Reply reply_to(int id);

 signals:
  void answered_part(int id, const QString& part);
  void answered(int id, const QString& reply_json);

 private:
  // Sends the answer from `from` on: one part now, the rest on later turns.
  void send_from(int id, const QString& text, qsizetype from);
};

}  // namespace zelk_studio_lib::context
