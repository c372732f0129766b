#include "channel_answers.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <utility>

namespace zelk_studio_lib::context {

std::vector<QString> ChannelAnswers::parts_of(QString text) {
  std::vector<QString> parts;
  if (text.size() <= part_length) {
    parts.push_back(std::move(text));
    return parts;
  }
  parts.reserve(static_cast<std::size_t>(text.size() / part_length + 1));
  for (qsizetype from = 0; from < text.size();) {
    qsizetype end = std::min(from + part_length, text.size());
    // A character of two code units stays in one part.
    if (end < text.size() && text.at(end - 1).isHighSurrogate()) --end;
    parts.push_back(text.mid(from, end - from));
    from = end;
  }
  return parts;
}

int ChannelAnswers::caller() { return next_caller_++; }

void ChannelAnswers::new_document() { first_current_ = next_caller_; }

ChannelAnswers::Reply ChannelAnswers::reply_to(int caller, int id) {
  // The pointer is made here, on the object's thread, and read only there.
  return [self = QPointer<ChannelAnswers>(this), caller, id](QString reply_json) {
    // Cut where the text was made, mostly a pool thread: the GUI thread then
    // holds and frees one part a turn, never the whole text of megabytes,
    // whose release costs as much as its making.
    auto parts = std::make_shared<Parts>(parts_of(std::exchange(reply_json, QString())));
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, caller, id, parts] {
          if (self) self->send_next(caller, id, parts);
        },
        Qt::QueuedConnection);
  };
}

void ChannelAnswers::send_next(int caller, int id, const std::shared_ptr<Parts>& parts) {
  // Asked before every part: the document may go between two of them.
  if (!current(caller)) return;
  // Taken out, so that a part sent is freed in its own turn.
  const QString part = std::exchange(parts->texts[parts->sent++], QString());
  if (parts->sent == parts->texts.size()) {
    emit answered(caller, id, part);
    return;
  }
  emit answered_part(caller, id, part);
  QMetaObject::invokeMethod(
      this, [this, caller, id, parts] { send_next(caller, id, parts); }, Qt::QueuedConnection);
}

}  // namespace zelk_studio_lib::context
