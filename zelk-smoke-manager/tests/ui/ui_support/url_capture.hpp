// Captures the addresses the app hands to the system's handler.
#pragma once

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>

namespace smoke_manager::testing {

class UrlCapture final : public QObject {
  Q_OBJECT

 public:
  explicit UrlCapture(const QStringList& schemes) : schemes_(schemes) {
    // The handler is found by its name at run time, so open() must stay a slot with this spelling.
    for (const QString& scheme : schemes_) QDesktopServices::setUrlHandler(scheme, this, "open");
  }
  // Qt keeps a plain pointer to the handler, so each scheme is released before this object goes.
  ~UrlCapture() override {
    for (const QString& scheme : schemes_) QDesktopServices::unsetUrlHandler(scheme);
  }

  QList<QUrl> opened;

 public slots:
  void open(const QUrl& url) { opened << url; }

 private:
  QStringList schemes_;
};

}  // namespace smoke_manager::testing
