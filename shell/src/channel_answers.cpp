#include "channel_answers.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

namespace zelk_studio_lib::context {

int ChannelAnswers::caller() { return next_caller_++; }

void ChannelAnswers::new_document() { first_current_ = next_caller_; }

ChannelAnswers::Reply ChannelAnswers::reply_to(int caller, int id) {
  // The pointer is made here, on the object's thread, and read only there.
  return [self = QPointer<ChannelAnswers>(this), caller, id](QString reply_json) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, caller, id, text = std::move(reply_json)] {
          if (self) self->send_from(caller, id, text, 0);
        },
        Qt::QueuedConnection);
  };
}

void ChannelAnswers::send_from(int caller, int id, const QString& text, qsizetype from) {
  // Asked before every part: the document may go between two of them.
  if (!current(caller)) return;
  if (text.size() - from <= part_length) {
    emit answered(caller, id, from == 0 ? text : text.mid(from));
    return;
  }
  qsizetype end = from + part_length;
  // A character of two code units stays in one part.
  if (text.at(end - 1).isHighSurrogate()) --end;
  emit answered_part(caller, id, text.mid(from, end - from));
  QMetaObject::invokeMethod(
      this, [this, caller, id, text, end] { send_from(caller, id, text, end); }, Qt::QueuedConnection);
}

}  // namespace zelk_studio_lib::context
