#include "channel_answers.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace zelk_studio_lib::context {

ChannelAnswers::Reply ChannelAnswers::reply_to(int id) {
  // The pointer is made here, on the object's thread, and read only there.
  return [self = QPointer<ChannelAnswers>(this), id](QString reply_json) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, id, text = std::move(reply_json)] {
          if (self) self->send_from(id, text, 0);
        },
        Qt::QueuedConnection);
  };
}

void ChannelAnswers::send_from(int id, const QString& text, qsizetype from) {
  if (text.size() - from <= part_length) {
    emit answered(id, from == 0 ? text : text.mid(from));
    return;
  }
  qsizetype end = from + part_length;
  // A character of two code units stays in one part.
  if (text.at(end - 1).isHighSurrogate()) --end;
  emit answered_part(id, text.mid(from, end - from));
  QMetaObject::invokeMethod(
      this, [this, id, text, end] { send_from(id, text, end); }, Qt::QueuedConnection);
}

}  // namespace zelk_studio_lib::context
