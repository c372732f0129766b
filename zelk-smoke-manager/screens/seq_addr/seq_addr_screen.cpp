#include "screens/seq_addr/seq_addr_screen.hpp"

#include <QHBoxLayout>
#include <QMovie>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "screens/seq_addr/seq_addr_results.hpp"
#include "state_management/settings_state.hpp"
#include "state_management/zelk_state.hpp"
#include "styles/theme.hpp"
#include "widgets/address_picker.hpp"
#include "widgets/buttons.hpp"
#include "widgets/cards.hpp"
#include "widgets/text.hpp"
#include "widgets/tooltip.hpp"
#include "zelk/error_texts.hpp"
#include "zelk/seq_addr_address.hpp"
#include "zelk/utils.hpp"
#include "zelk/zelk_controller.hpp"

namespace smoke_manager {
namespace {

constexpr int address_card_height = 129;
constexpr int arrow_row_width = 146;
constexpr int start_button_width = 162;
constexpr QSize animation_size{312, 129};
constexpr int animation_radius = 8;
constexpr int info_gap = 6;
constexpr QSize info_text_size{312, 57};
constexpr int info_text_pixels = 16;
constexpr int info_line_height = 19;  // 1.2 lines of 16 px
constexpr int screen_margin = 12;
constexpr int column_gap = 12;

const QString cooldown_tooltip =
    QStringLiteral("You need to wait a few seconds before starting another addressing.");

// The groups a run may offer, and their stations.
bool isAddressingGroup(int group) { return group == 0 || (group >= 61 && group <= 63); }
bool isAddressingStation(int station) { return station >= 1 && station <= 59; }

QString bold(const QString& text) {
  return QStringLiteral("<span style=\"font-family:'75Bold'\">") + text + QStringLiteral("</span>");
}

QString denseAddress(GroupStation address) { return toAddressStr(address.first, address.second, true); }

QMovie* loadAnimation(const char* path, QObject* owner) {
  auto* movie = new QMovie(QString::fromLatin1(path), {}, owner);
  movie->setCacheMode(QMovie::CacheAll);
  return movie;
}

}  // namespace

SeqAddrActions seqAddrActionsFor(ZelkController& controller) {
  return {.startSeqAddr = [&controller](GroupStation first) { controller.startSeqAddr(first); },
          .stopSeqAddr = [&controller] { controller.stopSeqAddr(); },
          .setSeqAddrAddress = [&controller](GroupStation address) { controller.setSeqAddrAddress(address); }};
}

// The rounded area that shows the running animation, or the plain
// surface-container colour.
class SeqAddrScreen::AnimationArea final : public QWidget {
 public:
  explicit AnimationArea(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("seqAddrAnimation"));
    setFixedSize(animation_size);
  }
  QMovie* movie() const { return movie_; }
  void setMovie(QMovie* movie) {
    if (movie_ == movie) return;
    if (movie_) disconnect(movie_, nullptr, this, nullptr);
    movie_ = movie;
    if (movie_) connect(movie_, &QMovie::frameChanged, this, [this] { update(); });
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), animation_radius, animation_radius);
    painter.setClipPath(rounded);
    painter.fillRect(rect(), appTheme().surfaceContainer);
    if (movie_) painter.drawPixmap(rect(), movie_->currentPixmap());
  }

 private:
  QPointer<QMovie> movie_;
};

SeqAddrScreen::SeqAddrScreen(Parts parts, QWidget* parent)
    : QWidget(parent),
      state_(parts.state),
      settings_(parts.settings),
      column_widths_(parts.columnWidths),
      actions_(std::move(parts.actions)),
      info_status_(state_->seqAddrStatus() == ProcessStatus::ongoing ? SeqAddrInfoStatus::waiting
                                                                     : SeqAddrInfoStatus::notAddressing),
      cooldown_timer_(clock().createTimer(this)),
      expiry_timer_(clock().createTimer(this)) {
  setObjectName(QStringLiteral("seqAddrScreen"));
  // A module addressed before the screen opened is no news.
  if (const auto& last = state_->lastSeqAddrResultId()) {
    if (const auto info = state_->getSeqAddrResult(*last)) addressed_time_seen_ = info->addressedAt;
  }
  // Loaded ahead, so that they show without delay; they go with the screen.
  addressing_start_movie_ = loadAnimation(seq_addr_animations::addressingStart, this);
  module_addressed_movie_ = loadAnimation(seq_addr_animations::moduleAddressed, this);
  waiting_movie_ = loadAnimation(seq_addr_animations::waiting, this);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(screen_margin, screen_margin, screen_margin, screen_margin);
  column->setSpacing(column_gap);
  auto* top = new QHBoxLayout;
  top->setSpacing(column_gap);
  column->addLayout(top);

  // Left: the address card above the start button.
  auto* left = new QVBoxLayout;
  left->setSpacing(column_gap);
  auto* card_content = new QWidget;
  auto* card_column = new QVBoxLayout(card_content);
  card_column->setContentsMargins(0, 0, 0, 0);
  card_column->setSpacing(2);
  picker_ = new AddressPicker(settings_, {}, card_content);
  picker_->setAddressName(QStringLiteral("Address"));
  picker_->setObjectName(QStringLiteral("seqAddrAddress"));
  card_column->addWidget(picker_, 0, Qt::AlignHCenter);
  auto* arrows = new QWidget(card_content);
  arrows->setFixedWidth(arrow_row_width);
  auto* arrow_row = new QHBoxLayout(arrows);
  arrow_row->setContentsMargins(0, 0, 0, 0);
  previous_ = new StandardTextButton(QStringLiteral("⮜"), {}, {.size = ButtonSize::small}, arrows);
  previous_->setObjectName(QStringLiteral("seqAddrPrevious"));
  previous_->setAccessibleName(QStringLiteral("Previous address"));
  new CursorPositionTooltip(previous_, QStringLiteral("Previous address"));
  next_ = new StandardTextButton(QStringLiteral("⮞"), {}, {.size = ButtonSize::small}, arrows);
  next_->setObjectName(QStringLiteral("seqAddrNext"));
  next_->setAccessibleName(QStringLiteral("Next address"));
  new CursorPositionTooltip(next_, QStringLiteral("Next address"));
  arrow_row->addWidget(previous_);
  arrow_row->addStretch();
  arrow_row->addWidget(next_);
  card_column->addWidget(arrows, 0, Qt::AlignHCenter);
  address_card_ = new FormCard(QStringLiteral("Address"), card_content, {.height = address_card_height});
  address_card_->setObjectName(QStringLiteral("seqAddrAddressCard"));
  address_card_->setFixedWidth(start_button_width + 60);
  left->addWidget(address_card_);
  start_ = new StandardTextButton(QStringLiteral("Start"), {}, {.size = ButtonSize::medium});
  start_->setObjectName(QStringLiteral("seqAddrStart"));
  start_->setFixedWidth(start_button_width);
  start_tooltip_ = new CursorPositionTooltip(start_, QString());
  left->addWidget(start_, 0, Qt::AlignHCenter);
  left->addStretch();
  top->addLayout(left);

  // Right: the animation over the instruction.
  auto* panel = new QVBoxLayout;
  panel->setSpacing(info_gap);
  animation_area_ = new AnimationArea(this);
  panel->addWidget(animation_area_);
  info_text_ = new StyledText(QString(), {.family = FontFamily::light45, .pixels = info_text_pixels});
  info_text_->setObjectName(QStringLiteral("seqAddrInfoText"));
  info_text_->setTextFormat(Qt::RichText);
  info_text_->setWordWrap(true);
  info_text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  info_text_->setFixedSize(info_text_size);
  panel->addWidget(info_text_);
  panel->addStretch();
  top->addLayout(panel);
  top->addStretch();

  results_ = new QWidget(this);
  results_->setObjectName(QStringLiteral("seqAddrResults"));
  auto* results_column = new QVBoxLayout(results_);
  results_column->setContentsMargins(0, 0, 0, 0);
  results_column->addWidget(new SeqAddrResults(state_, column_widths_, results_));
  column->addWidget(results_, 1);

  waiting_movie_->start();
  handleCooldown();
  redrawControls();
  redrawInfoPanel();
  connect(state_, &ObservableState::changed, this, [this] { handleZelkState(); });
}

SeqAddrScreen::~SeqAddrScreen() {
  // Stop observing first; the animations go with the screen.
  disconnect(state_, nullptr, this, nullptr);
}

QMovie* SeqAddrScreen::shownAnimation() const { return animation_area_->movie(); }

bool SeqAddrScreen::canEditAddress() const {
  return !state_->isBlocked() || state_->seqAddrStatus() == ProcessStatus::ongoing;
}

void SeqAddrScreen::handleZelkState() {
  handleCooldown();
  std::optional<TimePoint> addressed;
  if (const auto& last = state_->lastSeqAddrResultId()) {
    if (const auto info = state_->getSeqAddrResult(*last)) addressed = info->addressedAt;
  }
  const bool ongoing = state_->seqAddrStatus() == ProcessStatus::ongoing;
  if (addressed && addressed != addressed_time_seen_) {
    addressed_time_seen_ = addressed;
    setInfoStatus(SeqAddrInfoStatus::moduleAddressed);
  } else if (info_status_ == SeqAddrInfoStatus::notAddressing && ongoing) {
    setInfoStatus(SeqAddrInfoStatus::addressingStart);
  } else if (info_status_ != SeqAddrInfoStatus::notAddressing && !ongoing) {
    setInfoStatus(SeqAddrInfoStatus::notAddressing);
  }
  redrawControls();
  redrawInfoText();
}

void SeqAddrScreen::handleCooldown() {
  const std::optional<TimePoint> end = state_->seqAddrCooldownEnd();
  if (end == cooldown_end_seen_) return;
  cooldown_timer_->stop();
  const TimePoint now = clock().now();
  if (!end || *end <= now) {
    cooldown_ = false;
  } else {
    cooldown_ = true;
    disconnect(cooldown_timer_, nullptr, this, nullptr);
    connect(cooldown_timer_, &ClockTimer::timeout, this, [this] {
      cooldown_ = false;
      redrawControls();
    });
    cooldown_timer_->start(std::chrono::ceil<Milliseconds>(*end - now));
  }
  cooldown_end_seen_ = end;
}

void SeqAddrScreen::setInfoStatus(SeqAddrInfoStatus status) {
  info_status_ = status;
  redrawInfoPanel();
}

void SeqAddrScreen::expireInfoStatus() {
  expiry_timer_->stop();
  disconnect(expiry_timer_, nullptr, this, nullptr);
  if (info_status_ == SeqAddrInfoStatus::addressingStart) {
    connect(expiry_timer_, &ClockTimer::timeout, this, [this] {
      if (info_status_ == SeqAddrInfoStatus::addressingStart) setInfoStatus(SeqAddrInfoStatus::waiting);
    });
    expiry_timer_->start(addressingStartShownFor);
  } else if (info_status_ == SeqAddrInfoStatus::moduleAddressed) {
    connect(expiry_timer_, &ClockTimer::timeout, this, [this] {
      if (info_status_ == SeqAddrInfoStatus::moduleAddressed) setInfoStatus(SeqAddrInfoStatus::waiting);
    });
    expiry_timer_->start(moduleAddressedShownFor);
  }
}

void SeqAddrScreen::redrawInfoPanel() {
  // The two short animations start from their first frame each time: a
  // stopped movie starts from the beginning.
  const auto restart = [](QMovie* movie) {
    movie->stop();
    movie->start();
  };
  switch (info_status_) {
    case SeqAddrInfoStatus::addressingStart:
      restart(addressing_start_movie_);
      animation_area_->setMovie(addressing_start_movie_);
      break;
    case SeqAddrInfoStatus::moduleAddressed:
      restart(module_addressed_movie_);
      animation_area_->setMovie(module_addressed_movie_);
      break;
    case SeqAddrInfoStatus::waiting:
      // It runs on all the time, so it follows the others without a gap.
      animation_area_->setMovie(waiting_movie_);
      break;
    case SeqAddrInfoStatus::notAddressing: animation_area_->setMovie(nullptr); break;
  }
  drawn_address_.reset();
  redrawInfoText();
  expireInfoStatus();
}

void SeqAddrScreen::redrawInfoText() {
  const GroupStation next = state_->seqAddrAddress();
  std::optional<TimePoint> last_time;
  std::optional<GroupStation> last_address;
  if (const auto& last = state_->lastSeqAddrResultId()) {
    if (const auto info = state_->getSeqAddrResult(*last)) {
      last_time = info->addressedAt;
      last_address = GroupStation{info->group, info->station};
    }
  }
  const std::optional<ZelkCommunicationError> waiting_for = state_->seqAddrWaitingFor();
  // No hand pressing a module while nothing is offered.
  if (info_status_ == SeqAddrInfoStatus::addressingStart || info_status_ == SeqAddrInfoStatus::waiting) {
    QMovie* const pressing =
        info_status_ == SeqAddrInfoStatus::addressingStart ? addressing_start_movie_ : waiting_movie_;
    animation_area_->setMovie(waiting_for ? nullptr : pressing);
  }
  if (drawn_address_ == next && drawn_last_result_ == last_time && drawn_waiting_for_ == waiting_for) return;
  drawn_address_ = next;
  drawn_last_result_ = last_time;
  drawn_waiting_for_ = waiting_for;
  QString body;
  switch (info_status_) {
    case SeqAddrInfoStatus::addressingStart:
    case SeqAddrInfoStatus::waiting:
      // Nothing is offered meanwhile: a module pressed now takes nothing.
      if (waiting_for) {
        body = (*waiting_for == ZelkCommunicationError::zelkServerError
                    ? QStringLiteral("Waiting for zelk-studio to answer again.")
                    : QStringLiteral("Waiting for the bus to answer (") + communicationErrorShortText(*waiting_for) +
                          QStringLiteral(").")) +
               QStringLiteral(" Press no module until it does; the next address is ") + bold(denseAddress(next)) +
               QStringLiteral(".");
        break;
      }
      body = QStringLiteral("All connected modules should blink. Press for ") + bold(QStringLiteral("1 second")) +
             QStringLiteral(" to take address ") + bold(denseAddress(next)) + QStringLiteral(", or<br>") +
             bold(QStringLiteral("3 seconds")) + QStringLiteral(" to also perform function test.");
      break;
    case SeqAddrInfoStatus::moduleAddressed:
      body = QStringLiteral("Module successfully addressed: ") +
             (last_address ? bold(denseAddress(*last_address)) : QString());
      break;
    case SeqAddrInfoStatus::notAddressing:
      body = QStringLiteral("Choose the desired start address and then press start. Further instructions will follow.");
      break;
  }
  // A line 1.2 times the text size, as a fixed height: Qt's percentages
  // scale the font's own line spacing instead.
  info_text_->setText(QStringLiteral("<div style=\"line-height:%1px; -qt-line-height-type:fixed\">").arg(info_line_height) + body +
                      QStringLiteral("</div>"));
}

void SeqAddrScreen::redrawControls() {
  const bool editable = canEditAddress();
  const GroupStation address = state_->seqAddrAddress();
  address_card_->setDisabledLook(!editable);

  AddressPicker::Config config{
      .group = address.first,
      .station = address.second,
      .groupEditable = true,
      .stationJumpsToNext = false,
      .large = true,
      .autoFocus = AddressPickerAutoFocus::none,
      .hideInitialError = false,
  };
  for (int group = 1; group <= 60; ++group) config.disabledGroups.insert(group);
  for (const int group : {0, 61, 62, 63}) config.disabledStations[group] = {60, 61, 62, 63};
  if (editable) {
    config.onGroupChanged = [this](std::optional<int> group) {
      if (group && isAddressingGroup(*group)) actions_.setSeqAddrAddress({*group, state_->seqAddrAddress().second});
    };
    config.onStationChanged = [this](std::optional<int> station) {
      if (station && isAddressingStation(*station)) {
        actions_.setSeqAddrAddress({state_->seqAddrAddress().first, *station});
      }
    };
  }
  picker_->setConfig(std::move(config));

  const auto step = [&](std::optional<GroupStation> to) -> ButtonAction {
    if (!editable || !to) return {};
    return [this, target = *to] { actions_.setSeqAddrAddress(target); };
  };
  previous_->setAction(step(previousSeqAddrAddress(address.first, address.second)));
  next_->setAction(step(nextSeqAddrAddress(address.first, address.second)));

  const ProcessStatus status = state_->seqAddrStatus();
  const bool running = status == ProcessStatus::ongoing || status == ProcessStatus::stopping;
  QString tooltip;
  if (state_->isBlocked() && !running) {
    start_->setLabel(QStringLiteral("Start"));
    start_->setAction({});
  } else if (status == ProcessStatus::stopping) {
    start_->setLabel(QStringLiteral("Stop"));
    start_->setAction({});
  } else if (status == ProcessStatus::ongoing) {
    start_->setLabel(QStringLiteral("Stop"));
    start_->setAction([this] { actions_.stopSeqAddr(); });
  } else if (cooldown_) {
    start_->setLabel(QStringLiteral("Start"));
    start_->setAction({});
    tooltip = cooldown_tooltip;
  } else {
    start_->setLabel(QStringLiteral("Start"));
    start_->setAction([this] { actions_.startSeqAddr(state_->seqAddrAddress()); });
  }
  start_tooltip_->setText(tooltip);
}

}  // namespace smoke_manager
