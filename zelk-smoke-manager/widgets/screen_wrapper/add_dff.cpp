/*
 * Collects a DFF file and the three parts that identify its module, then has the file written
 * under them. The wrapper owns the held file and takes drops over its whole area, so a drop can
 * open the dialog; the modal adds the fields, the file picker and the submit. Both work on that
 * one held file, and a change to it or to the open reason leads to refresh(), which sets up the
 * fields and buttons again from the current state. Submitting ends the form for good: a result
 * view takes its place. Free functions turn field texts into parts and back.
 */
#include "widgets/screen_wrapper/add_dff.hpp"

#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdlib>

#include "input/text_formatters.hpp"
#include "input/text_validators.hpp"
#include "os/clock.hpp"
#include "os/dff_utils.hpp"
#include "os/file_read.hpp"
#include "state_management/popup_states.hpp"
#include "state_management/zelk_state.hpp"
#include "styles/theme.hpp"
#include "widgets/buttons.hpp"
#include "widgets/cards.hpp"
#include "widgets/file_picker.hpp"
#include "widgets/file_upload_box.hpp"
#include "widgets/text.hpp"
#include "widgets/text_field.hpp"

namespace smoke_manager {

namespace {

constexpr char16_t help_filled = 0xE887;
constexpr char16_t help_outlined = 0xE8FD;
constexpr char16_t check_icon = 0xE86C;
constexpr char16_t cancel_icon = 0xE5C9;
constexpr Milliseconds success_close_delay{3000};

const QString number_or_any = QStringLiteral("* Number or \"any\"");

bool isAny(const QString& text) { return text.compare(QStringLiteral("any"), Qt::CaseInsensitive) == 0; }

// A whole number in ASCII digits with an optional sign.
std::optional<qlonglong> wholeNumber(const QString& text) {
  // The pattern is stricter than toLongLong(), which would also accept spaces around the digits.
  // It is anchored so that "a12" does not pass on its last two characters.
  static const QRegularExpression pattern{QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+"))};
  if (!pattern.match(text).hasMatch()) return std::nullopt;
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok);
  // A run of digits too long for 64 bits matches the pattern but fails here, so it counts as not a
  // number.
  return ok ? std::optional<qlonglong>(value) : std::nullopt;
}

// The error holds either a DffError or a ready text. Each DffError other than noDffDir gets the
// general write message, so a new kind that needs its own words must be added above that return.
QString failureText(const AddDffError& error) {
  if (const auto* kind = std::get_if<DffError>(&error)) {
    if (*kind == DffError::noDffDir) return QStringLiteral("There is no DFF folder: ProgramData is not set.");
    return QStringLiteral("The DFF file could not be written.");
  }
  return std::get<QString>(error);
}

StyledText* bigIcon(char16_t code, const QColor& color, const QString& meaning, QWidget* parent) {
  auto* icon = new IconText(QChar(code), {.family = FontFamily::materialIcons, .pixels = 80, .color = color}, meaning,
                            parent);
  icon->setAlignment(Qt::AlignCenter);
  return icon;
}

// One box of the help's example: the value in bold above its label.
class ExampleBox final : public QWidget {
 public:
  ExampleBox(const QString& value, const QString& label) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 4, 8, 4);
    column->setSpacing(0);
    auto* bold = new BoldText(value);
    bold->setAlignment(Qt::AlignCenter);
    column->addWidget(bold);
    auto* caption = new StandardText(label, {.size = TextSize::small});
    caption->setAlignment(Qt::AlignCenter);
    column->addWidget(caption);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor border = appTheme().onSurface;
    border.setAlpha(90);
    // The rectangle is drawn half a pixel inside the edge, so the antialiased outline is not cut
    // off by the widget's border.
    painter.setPen(QPen(border, 0.5));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
  }
};

}  // namespace

// Returns the message to show, or nothing for a valid text. The length check runs first, so its
// message wins over the general one. "GZ5" passes, while "5GZ" fails for starting with a digit and
// "gz5" for its small letters.
std::optional<QString> dffArticleError(const QString& text) {
  if (auto length = deviceTypeValidator(text)) return length;
  // The article becomes part of a file name: only what an article can be.
  static const QRegularExpression article{QRegularExpression::anchoredPattern(QStringLiteral("[A-Z][A-Z0-9]{2}"))};
  if (!article.match(text).hasMatch()) return QStringLiteral("* Invalid article ID");
  return std::nullopt;
}

// An empty variant is valid and stands for 0 in dffPartsFromInputs(). A sign is accepted here too:
// "-3" passes and later becomes 3.
std::optional<QString> dffVariantError(const QString& text) {
  if (text.isEmpty() || isAny(text) || wholeNumber(text)) return std::nullopt;
  return number_or_any;
}

// Unlike the variant, an empty option is refused, since it is neither "any" nor a number. The
// accepted range is 0 to 999 inclusive: "-1" and "1000" each get their own message, and "004"
// passes as 4.
std::optional<QString> dffOptionError(const QString& text) {
  if (isAny(text)) return std::nullopt;
  const auto number = wholeNumber(text);
  if (!number) return number_or_any;
  if (*number < 0) return QStringLiteral("* Must be positive");
  if (*number > 999) return QStringLiteral("* Must be 3 digits");
  return std::nullopt;
}

// Expects texts that have passed the validators; a text that is no number would silently become 0.
// An empty optional means "any", so variant "" gives 0, "any" gives no value and "-3" gives 3.
// Option "004" gives 4, as the conversion is decimal despite the leading zeros. The version stays
// unset.
DffParts dffPartsFromInputs(const QString& article, const QString& variant, const QString& option) {
  DffParts parts{.article = article, .variant = {}, .option = {}, .version = {}};
  if (variant.isEmpty()) {
    parts.variant = 0;
  } else if (!isAny(variant)) {
    parts.variant = std::llabs(wholeNumber(variant).value_or(0));
  }
  if (!isAny(option)) parts.option = wholeNumber(option).value_or(0);
  return parts;
}

// The way back, used to prefill the fields: no variant gives "any", 0 gives an empty text and 1
// gives "1", while option 4 is padded to "004". A typed variant "0" therefore comes back as an
// empty field.
DffInputs dffInputsFor(const DffParts& parts) {
  DffInputs inputs{.article = parts.article, .variant = {}, .option = {}};
  if (!parts.variant) {
    inputs.variant = QStringLiteral("any");
  } else if (*parts.variant != 0) {
    inputs.variant = QString::number(*parts.variant);
  }
  inputs.option = parts.option ? QString::number(*parts.option).rightJustified(3, u'0') : QStringLiteral("any");
  return inputs;
}

QString droppedFileName(const QString& path) {
  // Either kind of slash may separate the folders, and the last one of both counts. With no slash
  // both searches give -1, so the cut starts at 0 and the whole text is the name.
  const qsizetype cut = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  return path.mid(cut + 1);
}

// --- the wrapper

AddDff::AddDff(AddDffState* addDff, ZelkState* state, QWidget* child, QWidget* parent)
    : BaseScreenOverlayWrapper(
          child,
          [this, addDff, state] { return new AddDffModal(addDff, state, &file_, dragging_, reading_); }, parent),
      add_dff_(addDff) {
  setObjectName(QStringLiteral("addDffOverlay"));
  // The wrapper takes the drops rather than the upload box, which does not exist while the dialog
  // is closed or its help is open.
  setAcceptDrops(true);
  const auto apply = [this] {
    // The held file goes whenever the dialog closes.
    if (add_dff_->openReason() == OpenReason::closed) file_.setDffFile(std::nullopt);
    setOpen(add_dff_->openReason() != OpenReason::closed);
  };
  connect(add_dff_, &ObservableState::changed, this, apply);
  // The open reason may already be set when the wrapper is built, so it is applied once without
  // waiting for a change.
  apply();
}

// The flags are kept here as well as in the modal, because a modal built later gets its starting
// values from them. With the dialog closed the overlay is null, the cast gives null and only the
// stored flags change.
void AddDff::setTransfer(bool dragging, bool reading) {
  dragging_ = dragging;
  reading_ = reading;
  if (auto* modal = qobject_cast<AddDffModal*>(overlay())) modal->setTransfer(dragging_, reading_);
}

void AddDff::dragEnterEvent(QDragEnterEvent* event) {
  // Files only: text dragged inside the window opens nothing.
  if (event->mimeData() == nullptr || !event->mimeData()->hasUrls()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // Opens a closed dialog, and also turns one opened from a DFF error into a manual one, which
  // unlocks its fields. This comes before setTransfer(), so that the modal exists when the drag
  // flag is passed on.
  if (add_dff_->openReason() != OpenReason::manual) add_dff_->setOpenReason(OpenReason::manual);
  setTransfer(true, reading_);
}

// Qt sends moves only to a widget that accepted the drag when it entered, so the test for files is
// not repeated.
void AddDff::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void AddDff::dragLeaveEvent(QDragLeaveEvent* event) {
  event->accept();
  setTransfer(false, reading_);
}

void AddDff::dropEvent(QDropEvent* event) {
  setTransfer(false, reading_);
  event->acceptProposedAction();
  // One read at a time: a second drop during a read is ignored.
  if (reading_) return;
  const QList<QUrl> urls = event->mimeData() != nullptr ? event->mimeData()->urls() : QList<QUrl>{};
  // Exactly one local file is taken. Several files at once, or a web link, which also arrives as a
  // URL, leave the held file as it was.
  if (urls.size() != 1 || !urls.front().isLocalFile()) return;
  const QString path = urls.front().toLocalFile();
  const QString name = droppedFileName(path);
  // The comparison ignores case, so "A.DFF" is accepted as well as "a.dff".
  if (!name.toLower().endsWith(QStringLiteral(".dff"))) return;
  setTransfer(dragging_, true);
  // Read after this event, so the box can show that it reads.
  QTimer::singleShot(0, this, [this, path, name] {
    auto bytes = readRegularFile(path);
    // The reading flag is cleared whether or not the read worked. If it failed, the file held
    // before stays in place.
    setTransfer(dragging_, false);
    if (bytes) file_.setDffFile(DffFile{name, std::move(*bytes)});
  });
}

// --- the card's content

AddDffModal::AddDffModal(AddDffState* addDff, ZelkState* state, DffFileState* file, bool dragging, bool reading,
                         QWidget* parent)
    : QWidget(parent), add_dff_(addDff), file_(file), dragging_(dragging), reading_(reading) {
  setObjectName(QStringLiteral("addDffModal"));
  // Must come before the buildField() calls, which take the texts stored here as the fields'
  // initial contents.
  if (const auto& target = state->dffErrorTarget()) {
    const DffInputs inputs = dffInputsFor(*target);
    fields_[0].text = inputs.article;
    fields_[1].text = inputs.variant;
    fields_[2].text = inputs.option;
  }

  body_ = new QWidget;
  // The fields, the box and the buttons need a little more than the height.
  body_->setFixedWidth(bodySize.width());
  body_->setMinimumHeight(bodySize.height());
  auto* body_column = new QVBoxLayout(body_);
  body_column->setContentsMargins(0, 12, 0, 12);
  body_column->setSpacing(0);

  // The form has its own widget inside the body, so showResult() can remove it whole while the
  // card with its title stays.
  form_ = new QWidget(body_);
  auto* column = new QVBoxLayout(form_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* inputs = new QHBoxLayout;
  inputs->setSpacing(12);
  inputs->addWidget(buildField(0, QStringLiteral("Article ID"), QString(), dffArticleError, true));
  inputs->addWidget(buildField(1, QStringLiteral("Variant"), QStringLiteral("Number, \"\" or \"any\""),
                               dffVariantError, false));
  inputs->addWidget(buildField(2, QStringLiteral("Option"), QStringLiteral("Number or \"any\""), dffOptionError,
                               false));
  help_holder_ = new QWidget;
  auto* help_line = new QHBoxLayout(help_holder_);
  help_line->setContentsMargins(0, 0, 0, 0);
  inputs->addWidget(help_holder_, 0, Qt::AlignTop);
  inputs->addStretch();
  column->addLayout(inputs);
  // This layout has to stay the second item of the form's column, because rebuildMiddle() finds it
  // by index 1.
  auto* middle_holder = new QVBoxLayout;
  middle_holder->setContentsMargins(0, 0, 0, 0);
  column->addLayout(middle_holder);
  column->addStretch();
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  buttons->addStretch();
  // Both buttons start without an action; refresh() gives them theirs according to the state.
  cancel_ = new StandardTextButton(QStringLiteral("Cancel"), {}, {.size = ButtonSize::medium});
  cancel_->setObjectName(QStringLiteral("addDffCancel"));
  cancel_->setFixedWidth(100);
  submit_ = new StandardTextButton(QStringLiteral("Submit"), {}, {.size = ButtonSize::medium, .outlined = true});
  submit_->setObjectName(QStringLiteral("addDffSubmit"));
  submit_->setFixedWidth(100);
  buttons->addWidget(cancel_);
  buttons->addWidget(submit_);
  column->addLayout(buttons);
  body_column->addWidget(form_);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(new OverlayCard(body_, {.constraints = {},
                                           .padding = QMargins(12, 12, 12, 12),
                                           .close = [addDff] { addDff->setOpenReason(OpenReason::closed); },
                                           .title = QStringLiteral("Add DFF file to ZELK Rivod Aderare")}));

  // Locked while opened from a DFF error.
  connect(add_dff_, &ObservableState::changed, this, [this] { refresh(); });
  connect(file_, &ObservableState::changed, this, [this] { refresh(); });
  // In this order refresh() finds the new upload box and can fill it with the file's name and the
  // flags.
  rebuildMiddle();
  refresh();
}

// Fills the entry at this index and wires its callbacks by index, so text, error flag and widget
// stay together. The check runs each time the field asks for its error, against the text stored at
// that moment.
StandardTextField* AddDffModal::buildField(int index, const QString& label, const QString& helper,
                                           std::optional<QString> (*check)(const QString&), bool upperCase) {
  Field& entry = fields_[index];
  std::vector<TextInputRule> rules;
  if (upperCase) rules.emplace_back(formatDeviceTypeEdit);
  entry.field = new StandardTextField(
      {.label = label,
       .helperText = helper,
       .width = fieldWidth,
       .inputRules = std::move(rules),
       .onChanged =
           [this, index](const QString& text) {
             fields_[index].text = text;
             refresh();
           },
       .onSubmitted = {},
       .errorText = [this, index, check]() -> std::optional<QString> {
         // No message is given until the field has lost the focus once, so a field does not
         // complain while it is first being filled in.
         return fields_[index].showError ? check(fields_[index].text) : std::nullopt;
       },
       .initialText = entry.text});
  // Setting the maximum length cuts a longer prefilled text: "1234" becomes "123". The text is
  // read back so that the checks and the submit use what the field shows.
  if (index > 0) {
    entry.field->lineEdit()->setMaxLength(3);
    entry.text = entry.field->text();
  }
  entry.field->lineEdit()->installEventFilter(this);
  return entry.field;
}

// The first loss of focus turns a field's errors on for the rest of the form's life, and the
// refresh shows one at once. The null test covers the time after showResult() has cleared the
// field pointers. The base call lets the event go on to the line edit.
bool AddDffModal::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) {
    for (Field& entry : fields_) {
      if (entry.field != nullptr && watched == entry.field->lineEdit() && !entry.showError) {
        entry.showError = true;
        entry.field->refresh();
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

QWidget* AddDffModal::buildHelp() {
  auto* help = new QWidget;
  help->setObjectName(QStringLiteral("addDffHelp"));
  auto* column = new QVBoxLayout(help);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  column->addWidget(new FatTitleText(QStringLiteral("HELP"), true));
  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(12, 0, 0, 0);
  texts->setSpacing(4);
  for (const char* line : {"A DFF file is the status / advanced settings for a module.",
                           "ZELK Rivod Aderare needs the technical identification for the module which should use "
                           "the added DFF file.",
                           "This information is usually found in the DFF file name or written on the module.",
                           "Below is an example of how to parse the standard ZK:PELQA module:"}) {
    auto* text = new StandardText(QString::fromUtf8(line), {.size = TextSize::small});
    text->setWordWrap(true);
    texts->addWidget(text);
  }
  auto* example = new QHBoxLayout;
  example->setSpacing(6);
  // With the separators between them, the three boxes read GZ5-1_004.
  example->addWidget(new ExampleBox(QStringLiteral("GZ5"), QStringLiteral("Article ID")));
  example->addWidget(new BoldText(QStringLiteral("-")));
  example->addWidget(new ExampleBox(QStringLiteral("1"), QStringLiteral("Variant")));
  example->addWidget(new BoldText(QStringLiteral("_")), 0, Qt::AlignBottom);
  example->addWidget(new ExampleBox(QStringLiteral("004"), QStringLiteral("Option")));
  example->addStretch();
  texts->addSpacing(6);
  texts->addLayout(example);
  column->addLayout(texts);
  return help;
}

// Swaps the help and the upload box in the same place. Nothing is lost by dropping the box, as the
// chosen file lives in the wrapper. The new box starts empty, so a caller has to run refresh()
// afterwards.
void AddDffModal::rebuildMiddle() {
  if (middle_) {
    middle_->hide();
    middle_->deleteLater();
  }
  auto* holder = qobject_cast<QVBoxLayout*>(form_->layout()->itemAt(1)->layout());
  // Stays null while the help is open, which is how refresh() knows that there is no box to
  // update.
  box_ = nullptr;
  if (help_open_) {
    middle_ = buildHelp();
    holder->addWidget(middle_);
    middle_->show();
  } else {
    box_ = new FileUploadBox({});
    middle_ = box_;
    holder->addWidget(box_, 0, Qt::AlignHCenter);
    box_->show();
  }
}

// Makes a new button on each refresh, since both its icon and its action depend on the state.
// While a file is being chosen, read or written the action stays empty, so the middle part cannot
// be swapped during that time.
void AddDffModal::rebuildHelpButton() {
  const bool busy = selecting_ || reading_ || submitting_;
  ButtonAction toggle;
  if (!busy) {
    toggle = [this] {
      // Not from inside the button's own click: it is replaced below.
      QTimer::singleShot(0, this, [this] {
        help_open_ = !help_open_;
        rebuildMiddle();
        refresh();
      });
    };
  }
  if (help_button_) {
    help_button_->hide();
    help_button_->deleteLater();
  }
  help_button_ = new StandardIconButton({FontFamily::materialIcons, help_open_ ? help_filled : help_outlined},
                                        std::move(toggle), QStringLiteral("Help"));
  help_button_->setObjectName(QStringLiteral("addDffHelpButton"));
  help_holder_->layout()->addWidget(help_button_);
  help_button_->show();
}

// Asks the validators directly and not the showError flags, so Submit stays without an action for
// a bad field even before its message appears.
bool AddDffModal::canSubmit() const {
  return !submitting_ && file_->dffFile().has_value() && !dffArticleError(fields_[0].text) &&
         !dffVariantError(fields_[1].text) && !dffOptionError(fields_[2].text);
}

void AddDffModal::refresh() {
  // Once a submit has its result the form is about to go or gone, and the pointers below may be
  // null. The signals of both states keep calling this, so it has to stop here.
  if (succeeded_ || failure_) return;
  // The fields can be edited only in a dialog opened by hand. Opened from a DFF error, they stay
  // fixed on the parts of the module that caused it.
  const bool editable = add_dff_->openReason() == OpenReason::manual;
  for (Field& entry : fields_) entry.field->setEnabledState(editable);
  rebuildHelpButton();
  if (box_) {
    std::optional<QString> name;
    if (file_->dffFile()) name = file_->dffFile()->name;
    box_->setState({.dragging = dragging_,
                    .reading = reading_,
                    .selecting = selecting_,
                    .select = [this] { pickDffFile(); },
                    .fileName = name});
  }
  // There is no Cancel during the write, just as canSubmit() withholds Submit.
  cancel_->setAction(submitting_ ? ButtonAction{}
                                 : ButtonAction{[this] { add_dff_->setOpenReason(OpenReason::closed); }});
  submit_->setAction(canSubmit() ? ButtonAction{[this] { submit(); }} : ButtonAction{});
}

void AddDffModal::setTransfer(bool dragging, bool reading) {
  dragging_ = dragging;
  reading_ = reading;
  refresh();
}

void AddDffModal::pickDffFile() {
  selecting_ = true;
  refresh();
  // The picker may answer after this widget has been deleted. The guarded pointer then reads null,
  // where a plain this would dangle.
  const QPointer<AddDffModal> self(this);
  filePicker().pickFile(this, {QStringLiteral("dff"), QStringLiteral("DFF")},
                        [self](std::optional<PickedFile> picked) {
                          // A file chosen after the dialog was closed is dropped.
                          if (!self) return;
                          self->selecting_ = false;
                          // Without a picked file, or with one that cannot be read, the file held
                          // before stays. The selecting flag has been cleared by then in either
                          // case, so the form is usable again.
                          if (picked) {
                            if (auto bytes = readRegularFile(picked->path)) {
                              self->file_->setDffFile(DffFile{picked->name, std::move(*bytes)});
                            }
                          }
                          self->refresh();
                        });
}

void AddDffModal::submit() {
  // Has to run before submitting_ is set, as canSubmit() is false from then on. It also ensures
  // that a file is held, which the dereference in the write call relies on, and that the texts are
  // valid for the conversion.
  if (!canSubmit()) return;
  const DffParts parts = dffPartsFromInputs(fields_[0].text, fields_[1].text.toLower(), fields_[2].text);
  submitting_ = true;
  // Takes the actions off the buttons before the write starts.
  refresh();
  const auto written = addDffFile(parts, file_->dffFile()->content);
  submitting_ = false;
  if (written) {
    // A success closes the dialog by itself after 3000 milliseconds; a failure stays up until the
    // dialog is closed.
    succeeded_ = true;
    AddDffState* add_dff = add_dff_;
    singleShot(success_close_delay, this, [add_dff] { add_dff->setOpenReason(OpenReason::closed); });
  } else {
    failure_ = failureText(written.error());
  }
  // Not from inside the Submit button's own click: the form goes.
  QTimer::singleShot(0, this, [this] { showResult(); });
}

// Works in one direction only: nothing leads back from the result to the form. Another try means
// closing the dialog and opening it again, which builds a new modal.
void AddDffModal::showResult() {
  form_->hide();
  form_->deleteLater();
  box_ = nullptr;
  auto* result = new QWidget(body_);
  result->setObjectName(succeeded_ ? QStringLiteral("addDffSuccess") : QStringLiteral("addDffFailure"));
  auto* column = new QVBoxLayout(result);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addStretch();
  if (succeeded_) {
    column->addWidget(bigIcon(check_icon, appTheme().primary, QStringLiteral("Success"), result));
    auto* text = new StandardText(QStringLiteral("DFF file added successfully"), {.size = TextSize::medium}, result);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text);
    column->addStretch();
  } else {
    column->addWidget(bigIcon(cancel_icon, appTheme().error, QStringLiteral("Failure"), result));
    auto* title = new StandardText(QStringLiteral("Failed to add DFF file"), {.size = TextSize::medium}, result);
    title->setObjectName(QStringLiteral("addDffFailureTitle"));
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    // submit() sets either succeeded_ or failure_ before it schedules this, so the reason is
    // present in this branch.
    auto* reason = new StandardText(*failure_, {.size = TextSize::small}, result);
    reason->setObjectName(QStringLiteral("addDffFailureReason"));
    reason->setAlignment(Qt::AlignCenter);
    reason->setWordWrap(true);
    column->addWidget(reason);
    column->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    // The earlier Cancel button goes with the form, so the failure view makes its own under the
    // same object name.
    cancel_ = new StandardTextButton(QStringLiteral("Cancel"),
                                     [this] { add_dff_->setOpenReason(OpenReason::closed); },
                                     {.size = ButtonSize::medium}, result);
    cancel_->setObjectName(QStringLiteral("addDffCancel"));
    cancel_->setFixedWidth(100);
    buttons->addWidget(cancel_);
    column->addLayout(buttons);
  }
  body_->layout()->addWidget(result);
  result->show();
  // The fields were children of the form that is being deleted. Clearing the pointers keeps the
  // event filter from using them afterwards.
  for (Field& entry : fields_) entry.field = nullptr;
  submit_ = nullptr;
}

}  // namespace smoke_manager
