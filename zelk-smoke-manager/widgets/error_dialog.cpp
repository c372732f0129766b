/*
 * Shows an error in a card on a dimmed layer that fills the window. showErrorDialog() builds the
 * layer, hands it to the window's OverlayLayer and gives it the focus; from then on the dialog
 * runs by itself. The layer's resizeEvent() gives the card its place and size, and both OK and a
 * press beside the card end in close(). Callers get a pointer that dangles after closing unless
 * they guard it, for instance with a QPointer.
 */
#include "widgets/error_dialog.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QTextDocument>
#include <QTextEdit>
#include <QVBoxLayout>

#include "styles/fonts.hpp"
#include "styles/theme.hpp"
#include "widgets/buttons.hpp"
#include "widgets/text.hpp"
#include "window/overlay_layer.hpp"

namespace smoke_manager {

namespace {

const QColor dim_colour(0, 0, 0, 0x8A);
constexpr int dialog_width = 560;
constexpr int window_inset_x = 40;
constexpr int window_inset_y = 24;
constexpr int dialog_padding = 24;
constexpr double dialog_radius = 4;

class ErrorDialogCard final : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), dialog_radius, dialog_radius);
    painter.fillPath(card, appTheme().surfaceContainer);
  }
  // An ignored press would travel on to the parent layer, whose handler closes the dialog.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
};

// The dimmed background with the dialog centred on it.
class ErrorDialogLayer final : public QWidget {
 public:
  // Gone from sight at once; deleted once the click that closed it is over.
  void close() {
    hide();
    deleteLater();
  }

  ErrorDialogLayer(const QString& title, const QString& error, const QString& stackTrace) {
    setObjectName(QStringLiteral("errorDialog"));
    card_ = new ErrorDialogCard(this);
    card_->setObjectName(QStringLiteral("errorDialogCard"));
    auto* column = new QVBoxLayout(card_);
    // The bottom margin is half the others, 12 instead of 24.
    column->setContentsMargins(dialog_padding, dialog_padding, dialog_padding, dialog_padding / 2);
    column->setSpacing(16);
    auto* heading = new StandardText(title, {.size = TextSize::large}, card_);
    heading->setObjectName(QStringLiteral("errorDialogTitle"));
    column->addWidget(heading);

    // A read-only text box scrolls by itself and breaks long tokens (stack
    // frames, paths) anywhere, where a label would cut them off.
    text_ = new QTextEdit(card_);
    text_->setObjectName(QStringLiteral("errorDialogText"));
    text_->setReadOnly(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text_->setFont(appFont(FontFamily::light45, TextSize::medium));
    QPalette palette = text_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, appTheme().text);
    text_->setPalette(palette);
    text_->viewport()->setAutoFillBackground(false);
    text_->document()->setDocumentMargin(0);
    // Set as plain text, so angle brackets in an error or a stack frame appear as they are and are
    // not read as markup.
    text_->setPlainText(error + QStringLiteral("\n\n") + stackTrace);
    column->addWidget(text_, 1);

    auto* ok = new StandardTextButton(QStringLiteral("OK"), [this] { close(); }, {}, card_);
    ok->setObjectName(QStringLiteral("errorDialogOk"));
    column->addWidget(ok, 0, Qt::AlignRight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), dim_colour);
  }
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    close();
  }
  void resizeEvent(QResizeEvent*) override {
    // Leaves at least 40 pixels on each side: a window 1000 wide gives a card of 560, one 600 wide
    // gives 520.
    const int width = std::min(dialog_width, this->width() - 2 * window_inset_x);
    const int max_height = height() - 2 * window_inset_y;
    // As high as the text wants, within the window; the text scrolls beyond.
    const int chrome = card_->sizeHint().height() - text_->sizeHint().height();
    QTextDocument* document = text_->document();
    // The document's height depends on its width, so the width is set before the height is read.
    // The scroll bar's width is taken off even when no bar is needed, so that the estimate still
    // holds when one appears.
    document->setTextWidth(width - 2 * dialog_padding - text_->verticalScrollBar()->sizeHint().width());
    const int wanted = chrome + static_cast<int>(document->size().height()) + 4;
    // In a window 700 high the limit is 652. A card that wants 800 gets 652 and starts at y = 24,
    // and the text box, the one stretching item, gives up the difference.
    const int card_height = std::min(wanted, max_height);
    card_->setGeometry((this->width() - width) / 2, (height() - card_height) / 2, width, card_height);
  }

 private:
  ErrorDialogCard* card_;
  QTextEdit* text_;
};

}  // namespace

QWidget* showErrorDialog(const QString& title, const QString& error, const QString& stackTrace, QWidget* context) {
  OverlayLayer* layer = OverlayLayer::of(context);
  auto* dialog = new ErrorDialogLayer(title, error, stackTrace);
  layer->insertFullWindow(dialog);
  dialog->setFocus();
  return dialog;
}

}  // namespace smoke_manager
