/*
 * Runs a two-digit number field that is typed into or filled from a grid of tiles. NumberField
 * passes its keys and focus changes to TypeableSingleNumberPicker, and field and tiles share one
 * NumberPickerModel, whose signal repaints both. Typing changes only the model; the owner hears
 * the number through onChanged on Enter, on a tile click or when the user leaves the field. A
 * focus loss the user did not cause stores the edit as a draft instead, which is resumed once the
 * field is visible and enabled again. Owner callbacks may destroy the picker, so code that goes on
 * after one checks a QPointer first.
 */
#include "widgets/number_picker.hpp"

#include <QApplication>
#include <QEasingCurve>
#include <QFocusEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpressionValidator>
#include <QTimer>

#include "styles/fonts.hpp"
#include "styles/theme.hpp"
#include "widgets/accessibility.hpp"
#include "widgets/cards.hpp"
#include "widgets/tooltip.hpp"
#include "window/overlay_layer.hpp"

namespace smoke_manager {

namespace {

constexpr QSize normal_size{30, 28};
constexpr QSize large_size{60, 48};
constexpr double large_text = 30;
// A fraction of the picker's width: at full swing the 30 pixel field moves 6 pixels and the 60
// pixel one 12.
constexpr double shake_amplitude = 0.2;
// Ten tiles of 24 pixels and nine gaps of 4 take 276; with 8 of padding on both sides that is 292,
// within this limit.
constexpr int grid_max_width = 294;
constexpr int grid_padding = 8;
constexpr double tile_radius = 4;
const QColor field_fill(255, 255, 255, 26);
constexpr int disabled_text_alpha = 153;

// The corner radius and the stroke widths for each state. A field with neither focus nor a shown
// error gets no stroke.
struct OutlineLook {
  double radius;
  double focused;
  double error;
  double focusedError;
};
constexpr OutlineLook normal_look{4, 2, 1, 2};
constexpr OutlineLook large_look{6, 2.5, 2, 2.5};

}  // namespace

// Pads but never cuts: 5 gives "05", 0 gives "00" and 123 stays "123". Only an absent number gives
// the empty text, so drafts can compare these texts to tell whether the owner's number is still
// the same.
QString numberPickerText(std::optional<int> number) {
  return number ? QString::number(*number).rightJustified(2, QLatin1Char('0')) : QString();
}

// The value is stored before the signal goes out, because the listeners read it back from the
// model.
void NumberPickerModel::setSelected(std::optional<int> number) {
  if (selected_ == number) return;
  selected_ = number;
  emit changed();
}

void NumberPickerModel::setDisabled(std::set<int> numbers) {
  if (disabled_ == numbers) return;
  disabled_ = std::move(numbers);
  emit changed();
}

// The text box: draws the fill and the outline itself, and hands keys and
// focus changes to the picker. Read as a text field that is invalid while it
// shows its error.
class NumberField final : public QLineEdit, public AccessibleControl {
 public:
  explicit NumberField(TypeableSingleNumberPicker* picker) : QLineEdit(picker), picker_(picker) {
    setObjectName(QStringLiteral("numberPickerField"));
    setFrame(false);
    setAlignment(Qt::AlignCenter);
    setMaxLength(2);
    // The empty text has to pass as well, so that the field can be cleared; textEdited turns it
    // into no number.
    setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d{0,2}")), this));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = this->palette();
    // The base class paints its own background after ours, and an opaque one would cover the fill
    // and outline.
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
  }

  QAccessible::Role accessibleRole() const override { return QAccessible::EditableText; }
  QAccessible::State accessibleState() const override {
    QAccessible::State state;
    state.invalid = picker_->showsError();
    return state;
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    {
      // This painter lives in its own block so that it ends before QLineEdit::paintEvent opens
      // another on the same widget.
      QPainter painter(this);
      painter.setRenderHint(QPainter::Antialiasing);
      const OutlineLook& look = picker_->config_.large ? large_look : normal_look;
      const bool focused = hasFocus();
      const bool error = picker_->showsError();
      double outline = 0;
      QColor outline_colour = Qt::transparent;
      // An error outranks the focus: a focused field in error keeps the error colour and only
      // changes its stroke width.
      if (error) {
        outline = focused ? look.focusedError : look.error;
        outline_colour = appTheme().error;
      } else if (focused) {
        outline = look.focused;
        outline_colour = appTheme().primary;
      }
      // A stroke is centred on its path, so the box shrinks by half of it: a 2 pixel outline
      // insets by 1 and is not clipped at the edge.
      const QRectF box = QRectF(rect()).adjusted(outline / 2, outline / 2, -outline / 2, -outline / 2);
      QPainterPath shape;
      shape.addRoundedRect(box, look.radius, look.radius);
      painter.fillPath(shape, field_fill);
      if (outline > 0) {
        painter.setPen(QPen(outline_colour, outline));
        painter.drawPath(shape);
      }
    }
    QLineEdit::paintEvent(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    // Enter comes back unconsumed even though the picker has acted on it, so it still reaches the
    // base class.
    if (picker_->handleKey(event)) return;
    QLineEdit::keyPressEvent(event);
  }
  void focusInEvent(QFocusEvent* event) override {
    QLineEdit::focusInEvent(event);
    picker_->focusGained();
  }
  void focusOutEvent(QFocusEvent* event) override {
    QLineEdit::focusOutEvent(event);
    picker_->focusLost();
  }

 private:
  TypeableSingleNumberPicker* picker_;
};

namespace {

// One choice of the grid.
class SelectableNumber final : public QWidget, public AccessibleControl {
 public:
  SelectableNumber(int number, NumberPickerModel* model, std::function<void(int)> clicked)
      : number_(number), model_(model), clicked_(std::move(clicked)) {
    // The picker's tile() finds a tile by this name, so both formats must stay the same.
    setObjectName(QStringLiteral("numberTile_%1").arg(number));
    setAccessibleName(numberPickerText(number));
    setFixedSize(TypeableSingleNumberPicker::gridTile, TypeableSingleNumberPicker::gridTile);
    // A click must leave the focus in the field, because losing it closes the grid.
    setFocusPolicy(Qt::NoFocus);
    // Without this attribute Qt sends no HoverEnter and HoverLeave, which event() relies on.
    setAttribute(Qt::WA_Hover);
    connect(model_, &NumberPickerModel::changed, this, [this] {
      const bool disabled = isDisabledTile();
      // event() ignores hover changes of a disabled tile, so a HoverLeave would be missed and the
      // old highlight would return once the tile is enabled again.
      if (disabled) hovered_ = pressed_ = false;
      setCursor(disabled ? Qt::ArrowCursor : Qt::PointingHandCursor);
      update();
    });
    setCursor(isDisabledTile() ? Qt::ArrowCursor : Qt::PointingHandCursor);
  }

  // A grid closed in the picker's last moments may outlive it until its
  // deferred deletion; its tiles then take nothing.
  bool isDisabledTile() const { return !model_ || model_->disabled().contains(number_); }
  bool isSelectedTile() const { return model_ && model_->selected() == number_; }

  QAccessible::Role accessibleRole() const override { return QAccessible::Button; }
  QAccessible::State accessibleState() const override {
    return checkableState(isSelectedTile(), !isDisabledTile());
  }
  bool canPress() const override { return !isDisabledTile(); }
  void accessiblePress() override {
    // The click may lead the owner to destroy the picker, which deletes the grid and this tile at
    // once. The local copy keeps the running function alive until it returns.
    const auto clicked = clicked_;
    clicked(number_);
  }
  QColor tileColour() const {
    const Theme& theme = appTheme();
    // The order sets the priority: disabled hides pressed and hovered, and pressed hides hovered.
    if (isDisabledTile()) return disabledGrey;
    if (pressed_) return theme.primaryContainer;
    if (hovered_) return theme.primary;
    return theme.text;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = tileColour();
    const bool selected = isSelectedTile();
    const double border = hovered_ ? 2 : 1;
    const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    QPainterPath shape;
    shape.addRoundedRect(box, tile_radius, tile_radius);
    // A selected tile is filled with the state colour, so its label below switches to the
    // background colour to stay readable.
    if (selected) painter.fillPath(shape, colour);
    painter.setPen(QPen(colour, border));
    painter.drawPath(shape);
    QFont label = appFont(selected ? FontFamily::bold75 : FontFamily::light45, TextSize::mediumMinus);
    painter.setFont(label);
    painter.setPen(selected ? appTheme().background : colour);
    painter.drawText(rect(), Qt::AlignCenter, numberPickerText(number_));
  }
  bool event(QEvent* event) override {
    if (!isDisabledTile()) {
      if (event->type() == QEvent::HoverEnter) {
        hovered_ = true;
        update();
      } else if (event->type() == QEvent::HoverLeave) {
        hovered_ = false;
        update();
      }
    }
    return QWidget::event(event);
  }
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    if (isDisabledTile()) return;
    pressed_ = true;
    update();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    event->accept();
    const bool was_pressed = std::exchange(pressed_, false);
    update();
    // A click counts only if it was pressed here, is released inside the tile and the number was
    // not disabled in between.
    if (!was_pressed || isDisabledTile() || !rect().contains(event->position().toPoint())) return;
    const auto clicked = clicked_;
    clicked(number_);
  }

 private:
  int number_;
  QPointer<NumberPickerModel> model_;
  std::function<void(int)> clicked_;
  bool hovered_ = false;
  bool pressed_ = false;
};

// The curve swings around the start value with growing strokes before it reaches the end, also
// below zero, so the field moves to both sides.
QEasingCurve elasticIn() {
  QEasingCurve curve(QEasingCurve::InElastic);
  curve.setAmplitude(1.0);
  curve.setPeriod(0.4);
  return curve;
}

}  // namespace

TypeableSingleNumberPicker::TypeableSingleNumberPicker(Config config, QWidget* parent)
    : QWidget(parent), config_(std::move(config)), own_drafts_(EditDrafts::of(this)) {
  setObjectName(QStringLiteral("numberPicker"));
  field_ = new NumberField(this);
  setFocusProxy(field_);
  // The model is filled before its signal is connected, so the starting values notify nobody.
  model_.setSelected(config_.selectedNumber);
  model_.setDisabled(config_.disabledNumbers);
  connect(&model_, &NumberPickerModel::changed, field_, qOverload<>(&QWidget::update));
  connect(&model_, &NumberPickerModel::changed, this, &TypeableSingleNumberPicker::tellShownError);
  showText(config_.selectedNumber);
  // hideInitialError only holds back the outline; hasError still reports the fault, and a submit
  // or leaving the field reveals it.
  show_error_ = config_.hideInitialError ? false : hasError();
  // Recorded here so that tellShownError announces only later changes.
  told_error_ = showsError();
  // QLineEdit emits textEdited for the user's edits but not for setText, so showText does not loop
  // back into the model.
  connect(field_, &QLineEdit::textEdited, this, &TypeableSingleNumberPicker::textEdited);

  // Forward for 500 ms, then back for as long.
  shake_.setDuration(shakeMs);
  shake_.setStartValue(0.0);
  shake_.setEndValue(1.0);
  shake_.setEasingCurve(elasticIn());
  connect(&shake_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    shake_offset_ = value.toDouble() * shake_amplitude * width();
    // Called directly to move the field to the new offset; the handler does not use its event, so
    // null will do.
    resizeEvent(nullptr);
  });
  connect(&shake_, &QVariantAnimation::finished, this, [this] {
    // The backward run ends at offset 0, which puts the field back in place, and its own finish
    // starts nothing more.
    if (shake_.direction() == QAbstractAnimation::Forward) {
      shake_.setDirection(QAbstractAnimation::Backward);
      shake_.start();
    }
  });
  applyEnabled();
  setFixedSize(sizeHint());
  takeUpDraft();
}

// Without onChanged the field counts as disabled, so the clearFocus below takes the draft branch
// of focusLost, unless a move of the user's own is under way. The grid goes first because its
// tiles and callbacks point into this picker.
TypeableSingleNumberPicker::~TypeableSingleNumberPicker() {
  // Nothing is reported while the field goes away.
  config_.onChanged = {};
  delete grid_;
  // Given up while this is whole, not by the base class later: the focus
  // loss keeps an edit in progress for the field made in this one's place.
  if (field_->hasFocus()) field_->clearFocus();
}

// Looked up at each use, because setConfig may bring a different draft slot.
EditDrafts* TypeableSingleNumberPicker::drafts() const {
  return config_.draft.drafts ? config_.draft.drafts.data() : own_drafts_;
}

QSize TypeableSingleNumberPicker::sizeHint() const { return config_.large ? large_size : normal_size; }

// The presence of onChanged alone decides whether the field takes input. Called after each change
// of config_.
void TypeableSingleNumberPicker::applyEnabled() {
  const bool enabled = static_cast<bool>(config_.onChanged);
  field_->setReadOnly(!enabled);
  field_->setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
  if (enabled) {
    field_->setCursor(Qt::PointingHandCursor);
  } else {
    field_->unsetCursor();
    // config_ already lacks onChanged here, so outside a user's move this focus loss keeps the
    // typing as a draft and reports nothing.
    if (field_->hasFocus()) field_->clearFocus();
  }
  QFont text_font = config_.large ? appFont(FontFamily::light45, large_text) : appFont(FontFamily::light45, TextSize::medium);
  field_->setFont(text_font);
  // Starting from the field's present palette preserves the transparent base set in its
  // constructor.
  QPalette palette = field_->palette();
  QColor text = appTheme().text;
  if (!enabled) text.setAlpha(disabled_text_alpha);
  palette.setColor(QPalette::Text, text);
  field_->setPalette(palette);
  field_->update();
}

// last_shown_ holds the owner's number, not the typed one. If the owner holds 5 and the user has
// typed 7, a redraw with 5 leaves the 7 alone, while a redraw with 8 replaces text and model.
void TypeableSingleNumberPicker::setConfig(Config config) {
  const bool size_changed = config.large != config_.large;
  const std::optional<int> shown_before = last_shown_;
  config_ = std::move(config);
  // Only a value that changed since it was last shown replaces the text, so
  // digits being typed survive a redraw of the owner for another reason.
  if (config_.selectedNumber != shown_before) {
    showText(config_.selectedNumber);
    field_->selectAll();
  }
  if (config_.selectedNumber != model_.selected() || config_.disabledNumbers != model_.disabled()) {
    // The same test as for the text, so that model and text are replaced together or not at all.
    if (config_.selectedNumber != shown_before) model_.setSelected(config_.selectedNumber);
    model_.setDisabled(config_.disabledNumbers);
    setShowError(hasError());
  }
  applyEnabled();
  if (size_changed) setFixedSize(sizeHint());
  if (isDisabledField()) closeTheGrid();
  // The shown error also depends on the offered numbers and on onChanged, which can change without
  // a signal from the model.
  tellShownError();
  takeUpDraft();
}

// Leaves the model alone; callers keep it in step themselves.
void TypeableSingleNumberPicker::showText(std::optional<int> number) {
  last_shown_ = number;
  field_->setText(numberPickerText(number));
}

// Judges the typed number in the model, not the owner's. With 1 to 10 offered, 12 and an empty
// field are errors, as is 4 while it is disabled. A disabled field has none.
bool TypeableSingleNumberPicker::hasError() const {
  if (!config_.onChanged) return false;
  const std::optional<int> selected = model_.selected();
  if (!selected) return true;
  if (std::find(config_.numbers.begin(), config_.numbers.end(), *selected) == config_.numbers.end()) return true;
  return model_.disabled().contains(*selected);
}

// Only permits the outline; showsError also needs a present error. Once permitted, the outline
// goes as soon as the typing becomes valid and returns if it turns invalid again.
void TypeableSingleNumberPicker::setShowError(bool show) {
  if (show_error_ == show) return;
  show_error_ = show;
  field_->update();
  tellShownError();
}

void TypeableSingleNumberPicker::tellShownError() {
  if (showsError() == told_error_) return;
  told_error_ = showsError();
  QAccessible::State changed;
  // Marks which state changed, not its new value: it is set for a field that turns valid as well.
  changed.invalid = true;
  notifyAccessibleState(field_, changed);
}

// "07" and "7" both give 7, and an empty text gives no number. The owner is not told yet.
void TypeableSingleNumberPicker::textEdited(const QString& text) {
  bool ok = false;
  const int number = text.toInt(&ok);
  model_.setSelected(ok ? std::optional<int>(number) : std::nullopt);
}

bool TypeableSingleNumberPicker::handleKey(QKeyEvent* event) {
  // Escape does not undo the typing: the focus is cleared, and focusLost reports the number as on
  // any other leaving, even an invalid one.
  if (event->key() == Qt::Key_Escape) {
    submitByUser(true);
    return true;
  }
  // The separators act as Tab between address parts: a colon after "05" moves on, while an invalid
  // number shakes and keeps the focus.
  if (config_.jumpToNext && (event->text() == QStringLiteral(":") || event->key() == Qt::Key_Minus)) {
    submitByUser(false);
    return true;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // The owner hears the value and runs its Enter action before the focus
    // moves on.
    const bool valid = !hasError();
    // An invalid number shakes first, yet the owner still hears it and the Enter action still
    // runs. A valid one is submitted last, and the focus loss then reports it a second time.
    if (!valid) submit(false);
    // Copied up front, since the callbacks may replace config_ through setConfig or destroy this
    // picker.
    const auto on_changed = config_.onChanged;
    const auto on_enter = config_.onEnterPressed;
    const std::optional<int> selected = model_.selected();
    QPointer<TypeableSingleNumberPicker> self(this);
    // The Enter action may hide this field (a search started rebuilds the
    // bar): that ends the edit.
    users_move_ = true;
    if (on_changed) on_changed(selected);
    if (self && on_enter) on_enter();
    if (self && valid) submit(false);
    if (self) users_move_ = false;
    // Not consumed: the key goes on to the parents.
    return false;
  }
  return false;
}

void TypeableSingleNumberPicker::submitByUser(bool escIntent) {
  QPointer<TypeableSingleNumberPicker> self(this);
  // Tells focusLost that a field hidden or disabled by this move was left on purpose, so the
  // number is reported and not kept as a draft.
  users_move_ = true;
  submit(escIntent);
  if (self) users_move_ = false;
}

void TypeableSingleNumberPicker::submit(bool escIntent) {
  if (escIntent) {
    field_->clearFocus();
    return;
  }
  if (hasError()) {
    setShowError(true);
    // Stopping first makes a repeated submit restart the shake from the beginning, even during its
    // backward half.
    shake_.stop();
    shake_.setDirection(QAbstractAnimation::Forward);
    shake_.start();
    return;
  }
  if (config_.jumpToNext) {
    moveFocusOn();
  } else {
    field_->clearFocus();
  }
}

// The focus chain is circular, so the walk ends back at the field if nothing else takes Tab focus.
// Hidden, disabled and click-only widgets are passed over, as are the grid's tiles.
void TypeableSingleNumberPicker::moveFocusOn() {
  QWidget* next = field_->nextInFocusChain();
  while (next != nullptr && next != field_ &&
         !(next->isVisible() && next->isEnabled() && (next->focusPolicy() & Qt::TabFocus))) {
    next = next->nextInFocusChain();
  }
  if (next != nullptr && next != field_) {
    next->setFocus(Qt::TabFocusReason);
  } else {
    field_->clearFocus();
  }
}

void TypeableSingleNumberPicker::focusGained() {
  if (!resuming_) {
    // After the press that brought the focus, which would place the cursor.
    QTimer::singleShot(0, field_, [this] { field_->selectAll(); });
    // Selecting everything lets the next digit replace the old number; a resumed edit skips this
    // to keep its cursor.
    field_->selectAll();
  }
  if (!grid_) openTheGrid();
}

void TypeableSingleNumberPicker::focusLost() {
  // Hidden or disabled under the typing (the app turned busy, a card is
  // built anew): not the user's leaving, so nothing is reported to an owner
  // who may not take it now, and the text stays as typed.
  if (!users_move_ && (isDisabledField() || !field_->isVisible())) {
    closeTheGrid();
    keepDraft();
    return;
  }
  // The user has left, so an older draft must not come back over the number reported now.
  drafts()->drop(draftName());
  // Comes before the report, because the owner's callback may destroy this picker.
  closeTheGrid();
  reportLeaving();
}

// Rewrites the text in its two-digit form, so a typed "5" becomes "05", then hands the number over
// whether valid or not.
void TypeableSingleNumberPicker::reportLeaving() {
  setShowError(hasError());
  showText(model_.selected());
  // showText has just recorded the typed number; setConfig needs the owner's here to notice when
  // that changes.
  last_shown_ = config_.selectedNumber;
  if (!config_.onChanged) return;
  const auto on_changed = config_.onChanged;
  QPointer<TypeableSingleNumberPicker> self(this);
  on_changed(model_.selected());
  // The owner redraws at once with what it took. A value it refused would
  // otherwise stay in the field while the owner holds another, and no redraw
  // of the owner's unchanged value would bring that back.
  if (self && !field_->hasFocus()) showOwnersNumber();
}

void TypeableSingleNumberPicker::keepDraft() {
  EditDraft draft = EditDraft::of(*field_);
  draft.noteFocusLeftTo(QApplication::focusWidget());
  // The owner's number the typing began from: a draft for another number
  // (the owner moved on meanwhile) is not taken up.
  draft.origin = numberPickerText(config_.selectedNumber);
  drafts()->keep(draftName(), draft);
}

void TypeableSingleNumberPicker::takeUpDraft() {
  const auto draft = drafts()->find(draftName());
  if (!draft) return;
  // If typing began at "05" and the owner now holds 8, the draft is dropped and the 8 stays.
  if (draft->origin != numberPickerText(config_.selectedNumber)) {
    drafts()->drop(draftName());
    return;
  }
  // Shown also while the field is disabled, greyed, so the typing is seen
  // to wait.
  if (field_->text() != draft->text) {
    // Uses setText and not showText, so last_shown_ stays the owner's number. Since setText emits
    // no textEdited, the model is updated by hand. The draft stays stored until resumeEdit takes
    // it.
    field_->setText(draft->text);
    textEdited(draft->text);
  }
  if (!isDisabledField()) scheduleResume();
}

void TypeableSingleNumberPicker::scheduleResume() {
  // A field made anew is shown after its owner's build; see showEvent.
  if (resume_scheduled_ || !isVisible()) return;
  // One pending resume is enough, and the zero timer runs it after the current redraw is done.
  resume_scheduled_ = true;
  QTimer::singleShot(0, this, [this] {
    resume_scheduled_ = false;
    resumeEdit();
  });
}

void TypeableSingleNumberPicker::resumeEdit() {
  const auto draft = drafts()->find(draftName());
  // Checked again because the field may have been disabled, hidden or focused since the timer was
  // set. The draft then stays stored.
  if (!draft || isDisabledField() || !isVisible() || field_->hasFocus()) return;
  if (draft->origin != numberPickerText(config_.selectedNumber)) return;
  drafts()->drop(draftName());
  draft->restoreInto(*field_);
  textEdited(field_->text());
  if (draft->mayTakeFocusBack()) {
    // Keeps focusGained from selecting everything, which would lose the restored cursor.
    resuming_ = true;
    field_->setFocus(Qt::OtherFocusReason);
    resuming_ = false;
    return;
  }
  // The user went on elsewhere while the field took no input: that was
  // leaving it, which reports the typed number.
  reportLeaving();
}

// Compares the text as well as the model: "5" and "05" are the same number but not the same
// display. After a refused 7 with the owner at 5, the field returns to "05".
void TypeableSingleNumberPicker::showOwnersNumber() {
  if (model_.selected() == config_.selectedNumber && field_->text() == numberPickerText(config_.selectedNumber)) {
    return;
  }
  showText(config_.selectedNumber);
  model_.setSelected(config_.selectedNumber);
  setShowError(hasError());
}

void TypeableSingleNumberPicker::openTheGrid() {
  if (isDisabledField()) return;
  auto* tiles = new QWidget;
  auto* grid = new QGridLayout(tiles);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(gridGap);
  int index = 0;
  for (const int number : config_.numbers) {
    // Tiles fill row by row in the order of the offered numbers: index 12 lands in row 1, column
    // 2, both counted from 0.
    grid->addWidget(new SelectableNumber(number, &model_, [this](int chosen) { tileClicked(chosen); }),
                    index / gridColumns, index % gridColumns);
    ++index;
  }
  auto* card = new OverlayCard(tiles, {.constraints = SizeConstraints{.minWidth = 0, .maxWidth = grid_max_width,
                                                                      .minHeight = 0, .maxHeight = QWIDGETSIZE_MAX},
                                       .padding = QMargins(grid_padding, grid_padding, grid_padding, grid_padding),
                                       .close = {},
                                       .title = {}});
  card->setObjectName(QStringLiteral("numberPickerGrid"));
  // The overlay's callback leaves the field just as Escape does, so the typed number is reported.
  grid_ = buildFollowerModalOverlay([this] { submitByUser(true); }, this, card);
  OverlayLayer::of(this)->insertFullWindow(grid_);
}

void TypeableSingleNumberPicker::closeTheGrid() {
  if (!grid_) return;
  // Closed from inside one of its tiles' clicks: deleted once that is over.
  grid_->hide();
  grid_->deleteLater();
  // Cleared at once, so a new grid can open while the old one still waits for its deletion.
  grid_ = nullptr;
}

// Null while no grid is open, and for a number that is not offered.
QWidget* TypeableSingleNumberPicker::tile(int number) const {
  return grid_ ? grid_->findChild<QWidget*>(QStringLiteral("numberTile_%1").arg(number)) : nullptr;
}

// Model and text are set before the owner hears the number, so a redraw from inside its callback
// compares against the picked one. The submit then moves the focus, which reports it once more.
void TypeableSingleNumberPicker::tileClicked(int number) {
  model_.setSelected(number);
  showText(number);
  QPointer<TypeableSingleNumberPicker> self(this);
  users_move_ = true;
  if (config_.onChanged) {
    const auto on_changed = config_.onChanged;
    on_changed(number);
    if (!self) return;
  }
  submit(false);
  if (self) users_move_ = false;
}

bool TypeableSingleNumberPicker::eventFilter(QObject* watched, QEvent* event) {
  return QWidget::eventFilter(watched, event);
}

void TypeableSingleNumberPicker::resizeEvent(QResizeEvent*) {
  // Only the field shifts during a shake; the picker keeps its own geometry, so the surrounding
  // layout stays still.
  field_->setGeometry(static_cast<int>(std::lround(shake_offset_)), 0, width(), height());
}

void TypeableSingleNumberPicker::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A field built anew takes up its draft while still hidden, when scheduleResume refuses; this is
  // where the resume is finally set going.
  if (!isDisabledField() && drafts()->find(draftName())) scheduleResume();
  // Happens once per picker. A field that is disabled when shown does not use it up, so a later
  // show can still take the focus.
  if (config_.autofocus && !autofocus_done_ && !isDisabledField()) {
    autofocus_done_ = true;
    QTimer::singleShot(0, field_, [this] { field_->setFocus(Qt::OtherFocusReason); });
  }
}

}  // namespace smoke_manager
