#pragma once

// The one way a page's answers cross its window's web channel. The channel
// writes each message whole in one turn of the GUI thread, which serves every
// window and command: a file of megabytes or a form's JSON would hold them
// all. So a call carries an id and its answer comes back as signals with that
// id: `answered_part` for all but the last part of a long one, one part a
// turn, then `answered`. The text joined is the JSON of {"ok": value} or
// {"error": message}.
//
// A page numbers its calls afresh in every document it shows (each reload or
// navigation), so an id alone does not name a call: each caller in a
// document first takes a number of its own (`caller`), its calls carry it and
// their answers come back with it. An answer is sent only while its caller's
// document is the page's: the answers of a document that has gone, whole or
// what is left of them, are dropped.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace zelk_studio_lib::context {

class ChannelAnswers : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  // The longest part. The channel carries some megabytes a second on the GUI
  // thread: a part takes a small fraction of a second. On its way the channel
  // copies a part some seven times over (its JSON values, the message text,
  // the transport's copy); below 128 KiB none of these copies is a memory
  // mapping of its own, whose making and unmapping, with the address space's
  // flush on every core, cost the GUI thread far more than the copy.
  static constexpr qsizetype part_length = 32 * 1024;

  // A number no caller of this page has had, for a caller of the document
  // shown now.
  Q_INVOKABLE int caller();

  // The page has begun to show another document, or shows none (its
  // renderer ended): the callers so far are gone, and so are their answers.
  // On this object's thread.
  void new_document();

  // Sends the answer to call `id` of `caller`, made on any thread (a pool
  // thread, for a file). It is dropped if this object has gone meanwhile,
  // or the caller's document.
  using Reply = std::function<void(QString reply_json)>;
  // Made on this object's thread, when the call comes in. The call is
  // carried out whatever its caller: a document that has gone may have
  // written a file, and the file is written.
  Reply reply_to(int caller, int id);

  // An answer's text in the parts it is sent in, in order: all but the last
  // `part_length` code units long, or one shorter where a character of two
  // code units would be cut.
  static std::vector<QString> parts_of(QString text);

 signals:
  void answered_part(int caller, int id, const QString& part);
  void answered(int caller, int id, const QString& reply_json);

 private:
  // A caller of the document shown now.
  bool current(int caller) const { return caller >= first_current_ && caller < next_caller_; }
  struct Parts {
    std::vector<QString> texts;
    std::size_t sent = 0;
  };
  // Sends the next part now, the rest on later turns.
  void send_next(int caller, int id, const std::shared_ptr<Parts>& parts);

  int next_caller_ = 1;
  // The first caller of the document shown now.
  int first_current_ = 1;
};

}  // namespace zelk_studio_lib::context
