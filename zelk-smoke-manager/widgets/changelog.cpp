/*
 * Builds an empty fixed-width column and fills it on a later pass of the event loop, when load()
 * reads the asset, decodes it and only then creates the view. A file that does not open or holds
 * invalid UTF-8 ends load() early, so text() stays without a value and view() stays null, just as
 * they are right after construction.
 */
#include "widgets/changelog.hpp"

#include <QFile>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include "styles/fonts.hpp"
#include "styles/theme.hpp"

namespace smoke_manager {

Changelog::Changelog(QWidget* parent, QString asset) : QWidget(parent), asset_(std::move(asset)) {
  setObjectName(QStringLiteral("changelog"));
  setFixedWidth(fixedWidth);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // Loaded after construction, like an asset that arrives later; a timer of
  // an element that has gone never fires.
  QTimer::singleShot(0, this, [this] { load(); });
}

void Changelog::load() {
  QFile file(asset_);
  if (!file.open(QIODevice::ReadOnly)) return;
  QStringDecoder utf8(QStringDecoder::Utf8);
  const QString text = utf8.decode(file.readAll());
  if (utf8.hasError()) return;
  text_ = text;
  view_ = new QTextBrowser(this);
  view_->setObjectName(QStringLiteral("changelogView"));
  // Otherwise a clicked link would make the browser load its target in place of the change log.
  view_->setOpenLinks(false);
  view_->setFrameShape(QFrame::NoFrame);
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view_->setLayoutDirection(Qt::LeftToRight);
  view_->document()->setDefaultFont(appFont(FontFamily::light45, TextSize::medium));
  QPalette palette = view_->palette();
  palette.setColor(QPalette::Base, Qt::transparent);
  palette.setColor(QPalette::Text, appTheme().text);
  view_->setPalette(palette);
  view_->setMarkdown(text);
  layout()->addWidget(view_);
  view_->show();
}

}  // namespace smoke_manager
