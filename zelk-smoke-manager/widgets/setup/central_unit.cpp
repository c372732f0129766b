/*
 * Builds the central unit part of the connect screen from the bus state: a lamp and header line, a
 * reading note, and a card with picture, model name, settings button and status tables.
 * CentralUnit decides whether a card exists at all; the card in turn rebuilds its own button and
 * tables when the facts that shape them change, while single values are refreshed by the cells
 * inside the tables. ConfigSummary fills the smoke control table from plain rows that
 * configSummaryRows computes without touching a widget. The shared source is ZelkState, read
 * through small lambdas that are run once for the first display and again by the watchers. The
 * free functions near the top turn types, fields and configurations into pictures and texts.
 */
#include "widgets/setup/central_unit.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include <tuple>

#include "state_management/zelk_state.hpp"
#include "styles/theme.hpp"
#include "widgets/buttons.hpp"
#include "widgets/cards.hpp"
#include "widgets/flow_layout.hpp"
#include "widgets/selector.hpp"
#include "widgets/setup/central_unit_values.hpp"
#include "widgets/setup/change_ip_field.hpp"
#include "widgets/text.hpp"
#include "widgets/tooltip.hpp"
#include "zelk/utils.hpp"

namespace smoke_manager {

namespace {

constexpr int lamp_square = 18;
constexpr int lamp_diameter = 10;
// White at alpha 61 of 255, about 24 percent, so the unlit lamp stays faintly visible.
const QColor lamp_off = QColor(255, 255, 255, 61);
constexpr int wide_indent = 18;
constexpr int reading_indent = 24;
constexpr int card_gap = 12;
constexpr int message_gap = 4;
constexpr int card_padding_x = 12;
constexpr int card_padding_y = 24;
constexpr int column_gap = 12;
constexpr int table_gap = 12;
constexpr int table_indent = 12;
constexpr int table_row_gap = 5;
constexpr int label_column_width = 205;
constexpr int dff_button_width = 300;
constexpr int refresh_button_width = 150;

const QString picture_folder = QStringLiteral(":/smoke_manager/assets/central_unit/");

// Disconnecting still counts as connected here, so the lamp and header do not change until the
// connection is really gone. The card follows a stricter rule in updateBody.
bool isConnectedLook(ZelkConnectionStatus status) {
  return status == ZelkConnectionStatus::connected || status == ZelkConnectionStatus::disconnecting;
}

// False both for a serial connection and while no information has been read, so callers that must
// tell these two apart have to check centralUnitInfo() as well.
bool isNet(const ZelkState* state) {
  const auto& info = state->centralUnitInfo();
  return info && info->isNetworkConnection;
}

// Empty in two cases: no information yet, or information whose device type was not determined.
std::optional<ZelkDeviceType> unitType(const ZelkState* state) {
  const auto& info = state->centralUnitInfo();
  return info ? info->deviceType : std::nullopt;
}

// A round lamp in a fixed square. CentralUnit keeps it as a plain QWidget pointer and casts it
// back, so whatever is stored in lamp_ must be a StatusLamp.
class StatusLamp final : public QWidget {
 public:
  explicit StatusLamp(QWidget* parent) : QWidget(parent) { setFixedSize(lamp_square, lamp_square); }
  void setColor(const QColor& color) {
    color_ = color;
    update();
  }
  QColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    // Centres the circle: (18 - 10) / 2 gives 4 pixels of free space on each side.
    const qreal inset = (lamp_square - lamp_diameter) / 2.0;
    painter.drawEllipse(QRectF(inset, inset, lamp_diameter, lamp_diameter));
  }

 private:
  QColor color_ = lamp_off;
};

}  // namespace

// A type listed in the switch decides the picture alone, whatever net says: nq8 gives nq8.png at
// width 316 on either kind of connection. The net flag matters only when no listed type matched.
CentralUnitPicture centralUnitPicture(const std::optional<ZelkDeviceType>& type, bool net) {
  if (type && type->known()) {
    switch (*type->known()) {
      case zelk_client::KnownDeviceType::nw6: return {picture_folder + "nw6.png", 140};
      case zelk_client::KnownDeviceType::nw7: return {picture_folder + "nw7.png", 140};
      case zelk_client::KnownDeviceType::nq8: return {picture_folder + "nq8.png", 316};
      case zelk_client::KnownDeviceType::y65: return {picture_folder + "y65.png", 290};
      case zelk_client::KnownDeviceType::u58: return {picture_folder + "u58.png", 171};
      default: break;
    }
  }
  // A type the card does not know shows as unknown on its kind of bus.
  if (net || type) return {picture_folder + "net_unknown.png", 140};
  // Reached only when there is neither a device type nor a network connection.
  return {picture_folder + "com_unknown.png", 171};
}

// nw6 and nw7 share one name here although they have separate pictures. Other recognised types
// fall back to their own display name, and a type that known() does not recognise reads the same
// as no type at all.
QString centralUnitModelName(const std::optional<ZelkDeviceType>& type) {
  if (!type) return QStringLiteral("UNKNOWN DEVICE");
  if (const auto known = type->known()) {
    switch (*known) {
      case zelk_client::KnownDeviceType::nw6:
      case zelk_client::KnownDeviceType::nw7: return QStringLiteral("ZK:BRYTVEL");
      case zelk_client::KnownDeviceType::nq8: return QStringLiteral("ZK:VORQAN");
      case zelk_client::KnownDeviceType::y65: return QStringLiteral("ZK:OSKVA");
      case zelk_client::KnownDeviceType::u58: return QStringLiteral("U58");
      default: return type->getDisplayName();
    }
  }
  return QStringLiteral("UNKNOWN DEVICE");
}

// The switch has no default case, so a compiler that checks enum switches can point out a newly
// added field without a label. A value outside the enum ends at the null string below.
QString centralUnitFieldLabel(CentralUnitField field) {
  switch (field) {
    case CentralUnitField::comPort: return QStringLiteral("Com Port");
    case CentralUnitField::baudrate: return QStringLiteral("Baudrate");
    case CentralUnitField::ipAddress: return QStringLiteral("IP Address");
    case CentralUnitField::macAddress: return QStringLiteral("MAC Address");
    case CentralUnitField::busCurrent: return QStringLiteral("Bus current");
    case CentralUnitField::zelkAddress: return QStringLiteral("ZELK Address");
    case CentralUnitField::shortedToDC: return QStringLiteral("Shorted to +24V DC");
    case CentralUnitField::shortedToAC: return QStringLiteral("Shorted to +24V AC (G)");
    case CentralUnitField::shortedToGround: return QStringLiteral("Shorted to ground (G0)");
    case CentralUnitField::doubleAddressing: return QStringLiteral("Double addressing on bus");
  }
  return {};
}

// The number of rows depends on the configuration: one without any configuration, two (Type and
// Status) for the type none, five for a running simple one, and eight for a running smokeEdit or
// smokeConfig one. ConfigSummary::show has to cope with these changes in length.
std::vector<ConfigSummaryRow> configSummaryRows(const std::optional<Nq8Config>& config) {
  if (!config) return {{.label = QStringLiteral("Type"), .value = std::nullopt, .hasValue = false}};
  std::vector<ConfigSummaryRow> rows;
  QString type;
  switch (config->configType) {
    case Nq8ConfigType::none: type = QStringLiteral("No configuration"); break;
    case Nq8ConfigType::simple: type = QStringLiteral("Simple configuration"); break;
    case Nq8ConfigType::smokeEdit: type = QStringLiteral("Zazir Irurud"); break;
    case Nq8ConfigType::smokeConfig: type = QStringLiteral("Zaroz Ovaravavodiv"); break;
  }
  rows.push_back({QStringLiteral("Type"), type});
  if (config->configType == Nq8ConfigType::smokeEdit || config->configType == Nq8ConfigType::smokeConfig) {
    rows.push_back({QStringLiteral("Project name"), config->projectName});
    // Stays empty when the configuration carries no checksum, and the cell then reads "UNKNOWN"
    // instead of a false row of zeros.
    std::optional<QString> checksum;
    if (config->checksum) {
      // Eight upper-case hex digits, padded on the left: 0x1a2b becomes "00001A2B".
      checksum = QString::number(static_cast<qulonglong>(*config->checksum), 16).toUpper().rightJustified(8, u'0');
    }
    rows.push_back({QStringLiteral("Checksum"), checksum});
  }
  const bool finished = config->finishedReading();
  // The counts are listed only for a running configuration. When runFlag is not set the summary
  // goes straight to the status row.
  if (config->configType != Nq8ConfigType::none && config->runFlag) {
    const auto count = [finished](std::size_t n) {
      // Marks a count as provisional while modules are still coming in: 12 reads "12 (reading)"
      // and becomes plain "12" once reading has finished.
      return QString::number(n) + (finished ? QString() : QStringLiteral(" (reading)"));
    };
    rows.push_back({QStringLiteral("Fire cells"), count(config->fireCellDamperModules.size())});
    rows.push_back({QStringLiteral("Damper modules"), count(config->damperModules().size())});
    rows.push_back({QStringLiteral("IO modules"), count(config->ioModules().size())});
  }
  QString status;
  // A failed read is tested first, so it wins over runFlag. Otherwise a configuration that was
  // running but could not be read to its end would stay at "Reading config...".
  if (config->failedToFinish) {
    status = QStringLiteral("Failed to read config");
  } else if (config->runFlag) {
    status = finished ? QStringLiteral("Running") : QStringLiteral("Reading config...");
  } else {
    status = QStringLiteral("🔴 Not running");
  }
  rows.push_back({QStringLiteral("Status"), status});
  return rows;
}

// --- configuration summary

ConfigSummary::ConfigSummary(ZelkState* state, QWidget* parent) : QWidget(parent) {
  grid_ = new QGridLayout(this);
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setHorizontalSpacing(0);
  grid_->setVerticalSpacing(table_row_gap);
  grid_->setColumnMinimumWidth(0, label_column_width);
  // Returns a copy, so shown_ can later be compared with a fresh reading. Missing unit information
  // and a unit without a configuration both give an empty result.
  const auto read = [state]() -> std::optional<Nq8Config> {
    const auto& info = state->centralUnitInfo();
    return info ? info->nq8Config : std::nullopt;
  };
  // Shown once without a comparison, so the table has its first row even when there is no
  // configuration yet. This also means rebuildCount() is 1 after construction.
  show(read());
  // Only isDifferent decides: the configuration has no plain equality.
  connect(state, &ZelkState::changed, this, [this, read] {
    std::optional<Nq8Config> config = read();
    if (Nq8Config::isDifferent(config, shown_)) show(config);
  });
}

// Brings the widgets in line with the new rows while reusing what is there. labels_ and cells_ are
// kept at equal length, and index i in both is grid row i; anything that adds or removes a row
// must touch both.
void ConfigSummary::show(const std::optional<Nq8Config>& config) {
  ++rebuilds_;
  shown_ = config;
  const std::vector<ConfigSummaryRow> rows = configSummaryRows(config);
  // Rows are kept by position, so a row whose value changed flashes.
  while (labels_.size() > rows.size()) {
    // Surplus rows are taken from the end, so the remaining ones keep their grid rows. Deleting a
    // widget also takes it out of its layout.
    delete labels_.back();
    delete cells_.back();
    labels_.pop_back();
    cells_.pop_back();
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Because the surplus is gone and i rises by one, this is true exactly for rows beyond the
    // existing ones. Going from two rows to five creates widgets for i = 2, 3 and 4.
    if (i == labels_.size()) {
      auto* label = new StandardText(rows[i].label, {.size = TextSize::mediumPlus, .selectable = true}, this);
      auto* cell = new CentralUnitValueCell(this);
      grid_->addWidget(label, static_cast<int>(i), 0);
      grid_->addWidget(cell, static_cast<int>(i), 1, Qt::AlignLeft);
      labels_.push_back(label);
      cells_.push_back(cell);
    }
    labels_[i]->setText(rows[i].label);
    // The value is set even when the cell is about to be hidden. The cell so remembers "no value"
    // for a missing configuration, and the first real type that arrives counts as a change.
    cells_[i]->setValue({.kind = CentralUnitValue::Kind::text, .text = rows[i].value});
    cells_[i]->setVisible(rows[i].hasValue);
  }
}

// Three results are possible: no value when the label is not in the table, an empty string when
// the row exists but its cell is hidden, and otherwise the text on display, which may be
// "UNKNOWN".
std::optional<QString> ConfigSummary::shownValue(const QString& label) const {
  for (std::size_t i = 0; i < labels_.size(); ++i) {
    if (labels_[i]->text() == label) return cells_[i]->isVisibleTo(this) ? cells_[i]->text()->text() : QString();
  }
  return std::nullopt;
}

// --- card

CentralUnitCard::CentralUnitCard(ZelkState* state, ConnectActions actions, bool net, QWidget* parent)
    : QWidget(parent), state_(state), actions_(std::move(actions)) {
  // The net argument is used once, to decide whether the settings button is set up at all. The
  // card does not add or drop that watcher later, so a change of connection kind needs a new card,
  // which CentralUnit::rebuildCard provides.
  setObjectName(QStringLiteral("centralUnitCard"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new BaseCard(nullptr, this);
  outer->addWidget(card);
  auto* padded = new QWidget;
  auto* padding = new QVBoxLayout(padded);
  padding->setContentsMargins(card_padding_x, card_padding_y, card_padding_x, card_padding_y);
  // The flow lays out its items only; the card's inner space lies around it.
  auto* content = new QWidget(padded);
  auto* flow = new FlowLayout(column_gap, content);
  padding->addWidget(content);
  card->setChild(padded);

  auto* left = new QWidget(content);
  left_ = new QVBoxLayout(left);
  left_->setContentsMargins(0, 0, 0, 0);
  left_->setSpacing(card_gap);
  picture_ = new QLabel(left);
  picture_->setObjectName(QStringLiteral("centralUnitPicture"));
  left_->addWidget(picture_, 0, Qt::AlignLeft | Qt::AlignTop);
  // The stretch keeps the picture at the top when the right column is taller. The settings button
  // is later inserted between the two.
  left_->addStretch();
  flow->addWidget(left);

  auto* right = new QWidget(content);
  status_ = new QVBoxLayout(right);
  status_->setContentsMargins(0, 0, 0, 0);
  status_->setSpacing(0);
  auto* title_row = new QHBoxLayout;
  title_row->setSpacing(8);
  model_name_ = new ThinText(QString(), TextSize::massive, appTheme().primary, right);
  model_name_->setObjectName(QStringLiteral("centralUnitModel"));
  version_ = new ThinText(QString(), TextSize::medium, std::nullopt, right);
  version_->setObjectName(QStringLiteral("centralUnitVersion"));
  title_row->addWidget(model_name_, 0, Qt::AlignBottom);
  title_row->addWidget(version_, 0, Qt::AlignBottom);
  title_row->addStretch();
  status_->addLayout(title_row);
  status_->addSpacing(card_gap);
  flow->addWidget(right);

  const auto picture = [state] { return centralUnitPicture(unitType(state), isNet(state)); };
  const auto show_picture = [this](const CentralUnitPicture& shown) {
    const QPixmap image(shown.path);
    // A pixmap that failed to load is passed on unscaled, because scaling a null pixmap makes Qt
    // print a warning. The fixed width below still reserves the space, so the layout does not
    // jump.
    picture_->setPixmap(image.isNull() ? image : image.scaledToWidth(shown.width, Qt::SmoothTransformation));
    picture_->setFixedWidth(shown.width);
  };
  show_picture(picture());
  Selector<CentralUnitPicture>::watch(state, this, picture, show_picture);

  using Title = std::pair<std::optional<ZelkDeviceType>, std::optional<Version>>;
  // Pairs type and version so that one watcher covers the whole title row. Without unit
  // information both halves are empty, which gives "UNKNOWN DEVICE" and no version.
  const auto title = [state]() -> Title {
    const auto& info = state->centralUnitInfo();
    if (!info) return {};
    return {info->deviceType, info->version};
  };
  const auto show_title = [this](const Title& shown) {
    model_name_->setText(centralUnitModelName(shown.first));
    // The version text quotes the article id of the type as well, so it needs both values. With
    // one of them missing the label is hidden rather than half filled.
    const bool both = shown.first && shown.second;
    version_->setVisible(both);
    if (both) version_->setText("(" + shown.first->articleId() + " Ver " + shown.second->toString() + ")");
  };
  show_title(title());
  Selector<Title>::watch(state, this, title, show_title);

  if (net) {
    using DffLook = std::tuple<bool, bool, bool>;
    // Gathers what the button depends on: whether this unit's DFF is open, whether its bus address
    // is known, and whether pressing is allowed. An open DFF of any device keeps pressing allowed
    // even while the state is blocked.
    const auto dff_look = [state]() -> DffLook {
      const auto& info = state->centralUnitInfo();
      return {state->dffIsOpen(CurrentCentralUnit{}), info && info->centralAddress.has_value(),
              !state->isBlocked() || state->anyDffOpen()};
    };
    // Replaces the button instead of changing it, since label, look and action all depend on the
    // same three values. Without a known address the old button goes and no new one is made, so
    // dffButton() is then null.
    const auto show_dff = [this, left](const DffLook& look) {
      const auto [open, addressKnown, allowed] = look;
      // The old button may be the one whose press led here.
      if (dff_button_) {
        // Deletion is postponed because the button may still be inside its own press handling.
        // Until the event loop removes it, hiding keeps it from showing next to its successor.
        dff_button_->hide();
        dff_button_->deleteLater();
        dff_button_ = nullptr;
      }
      if (!addressKnown) return;
      // The action stays empty when the DFF is closed and opening is not allowed. Closing is
      // tested first, so an open DFF can be closed whatever the third value says.
      ButtonAction action;
      if (open) {
        action = actions_.closeCentralUnitDff;
      } else if (allowed) {
        action = actions_.openCentralUnitDff;
      }
      dff_button_ = new StandardTextButton(
          open ? QStringLiteral("Close status / advanced settings") : QStringLiteral("Status / advanced settings"),
          std::move(action), {.size = ButtonSize::medium, .active = open, .outlined = true}, left);
      dff_button_->setObjectName(QStringLiteral("centralUnitDffButton"));
      dff_button_->setFixedWidth(dff_button_width);
      // Index 1 lies just under the picture and above the stretch. An old button waiting for
      // deletion is pushed down to index 2, where it takes no room because it is hidden.
      left_->insertWidget(1, dff_button_, 0, Qt::AlignLeft);
    };
    show_dff(dff_look());
    Selector<DffLook>::watch(state, this, dff_look, show_dff);
  }

  using StatusLook = std::tuple<bool, bool, bool>;
  // These three facts decide which tables exist, not what they contain. A change from nw6 to nw7
  // on the same connection leaves the tuple as it is, and the tables with it; a new bus current is
  // handled by its own FieldValue.
  const auto status_look = [state]() -> StatusLook {
    const auto type = unitType(state);
    return {state->centralUnitInfo().has_value(), isNet(state),
            type && type->known() == zelk_client::KnownDeviceType::nq8};
  };
  const auto show_status = [this](const StatusLook& look) {
    buildStatus(std::get<0>(look), std::get<1>(look), std::get<2>(look));
  };
  show_status(status_look());
  Selector<StatusLook>::watch(state, this, status_look, show_status);
}

// Returns a table that has no parent yet; the caller must put it into a layout, which takes over
// ownership. The rows follow the order of the given fields.
QWidget* CentralUnitCard::buildTable(const QString& title, const std::vector<CentralUnitField>& fields) {
  auto* table = new QWidget;
  table->setObjectName(QStringLiteral("centralUnitTable"));
  auto* column = new QVBoxLayout(table);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(table_row_gap);
  auto* heading = new BoldText(title, {.size = TextSize::mediumMinus}, table);
  heading->setObjectName(QStringLiteral("centralUnitTableTitle"));
  column->addWidget(heading);
  auto* rows = new QGridLayout;
  rows->setContentsMargins(table_indent, 0, 0, 0);
  rows->setHorizontalSpacing(0);
  rows->setVerticalSpacing(table_row_gap);
  rows->setColumnMinimumWidth(0, label_column_width);
  int row = 0;
  for (const CentralUnitField field : fields) {
    const QString label = centralUnitFieldLabel(field);
    // The fault fields have long labels, so they use the condensed font to suit the fixed label
    // column.
    const bool condensed = field == CentralUnitField::shortedToDC || field == CentralUnitField::shortedToAC ||
                           field == CentralUnitField::shortedToGround || field == CentralUnitField::doubleAddressing;
    QWidget* label_text = condensed ? static_cast<QWidget*>(new StandardCondensedText(label, table))
                                    : new StandardText(label, {.size = TextSize::mediumPlus, .selectable = true}, table);
    rows->addWidget(label_text, row, 0);
    // The IP address is the one field that can be edited, so it gets a widget with the change
    // action. The casts here and above give both branches of the conditional the same pointer
    // type.
    QWidget* value = field == CentralUnitField::ipAddress
                         ? static_cast<QWidget*>(new ChangeIpAddressField(state_, actions_.changeIpAddress, table))
                         : new FieldValue(state_, field, table);
    // Each value is named after its field, for example by toString(ipAddress), so it can be found
    // in the widget tree without counting rows.
    value->setObjectName(QStringLiteral("centralUnitValue_") + toString(field));
    rows->addWidget(value, row, 1, Qt::AlignLeft);
    ++row;
  }
  column->addLayout(rows);
  return table;
}

// Throws away the whole block of tables and builds the one that suits the connection. A serial
// connection gets a single table and no refresh button, so refreshButton() is null there; a
// network connection gets three tables, and a fourth for an nq8.
void CentralUnitCard::buildStatus(bool hasInfo, bool net, bool nq8) {
  // The refresh button is a child of this widget and dies with it, so both pointers are cleared
  // before the early return. Otherwise refreshButton() and tableTitles() could reach deleted
  // widgets while no information is available.
  delete status_part_;
  status_part_ = nullptr;
  refresh_button_ = nullptr;
  if (!hasInfo) return;
  status_part_ = new QWidget;
  auto* column = new QVBoxLayout(status_part_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(table_gap);
  if (!net) {
    column->addWidget(
        buildTable(QStringLiteral("GENERAL STATUS"), {CentralUnitField::comPort, CentralUnitField::baudrate}));
  } else {
    column->addWidget(
        buildTable(QStringLiteral("NETWORK STATUS"), {CentralUnitField::ipAddress, CentralUnitField::macAddress}));
    // The baudrate appears here for network units and under the general status for serial ones.
    // The two branches exclude each other, so no value name occurs twice in the card.
    column->addWidget(buildTable(QStringLiteral("ZELK STATUS"), {CentralUnitField::zelkAddress,
                                                                CentralUnitField::baudrate,
                                                                CentralUnitField::busCurrent}));
    column->addWidget(buildTable(QStringLiteral("ERROR STATUS ON ZELK BUS"),
                                 {CentralUnitField::shortedToDC, CentralUnitField::shortedToAC,
                                  CentralUnitField::shortedToGround}));
    // Built by hand rather than with buildTable, because its rows come from the configuration and
    // change in number. The heading has the same object name, so tableTitles() finds it too.
    if (nq8) {
      auto* table = new QWidget;
      auto* table_column = new QVBoxLayout(table);
      table_column->setContentsMargins(0, 0, 0, 0);
      table_column->setSpacing(table_row_gap);
      auto* heading = new BoldText(QStringLiteral("SMOKE CONTROL CONFIG"), {.size = TextSize::mediumMinus}, table);
      heading->setObjectName(QStringLiteral("centralUnitTableTitle"));
      table_column->addWidget(heading);
      auto* summary = new ConfigSummary(state_, table);
      summary->setObjectName(QStringLiteral("configSummary"));
      // The same indent as the grid in buildTable, so the labels of all tables line up.
      summary->setContentsMargins(table_indent, 0, 0, 0);
      table_column->addWidget(summary);
      column->addWidget(table);
    }
    refresh_button_ = new StandardTextButton(QStringLiteral("Refresh status"), {},
                                             {.size = ButtonSize::small, .active = false, .outlined = true},
                                             status_part_);
    refresh_button_->setObjectName(QStringLiteral("refreshCentralUnit"));
    refresh_button_->setFixedWidth(refresh_button_width);
    new CursorPositionTooltip(refresh_button_, QStringLiteral("Reload configuration and status"));
    column->addWidget(refresh_button_, 0, Qt::AlignLeft);
    // The lambda keeps this particular button rather than reading the member, which is cleared and
    // replaced on each rebuild.
    StandardTextButton* refresh = refresh_button_;
    const auto enable = [refresh, this](bool blocked) {
      refresh->setAction(blocked ? ButtonAction{} : actions_.readCentralUnitInfo);
    };
    enable(state_->isBlocked());
    // The button itself is given as the context, not the card. buildStatus may run many times
    // during the life of a card, and a watcher tied to the card would outlive its button and call
    // setAction on a deleted one.
    Selector<bool>::watch(
        state_, refresh_button_, [state = state_] { return state->isBlocked(); }, enable);
  }
  // Here the new block gets its parent and owner. The layout has held just the title row and a
  // spacing so far, so the tables land below them.
  status_->addWidget(status_part_);
}

QStringList CentralUnitCard::tableTitles() const {
  QStringList titles;
  if (!status_part_) return titles;
  // The search goes through nested children, so it reaches the headings inside each table. The
  // shared object name keeps other bold texts out.
  for (const auto* title : status_part_->findChildren<BoldText*>(QStringLiteral("centralUnitTableTitle"))) {
    titles << title->text();
  }
  return titles;
}

// --- view

CentralUnit::CentralUnit(ZelkState* state, ConnectActions actions, bool wide, QWidget* parent)
    : QWidget(parent), state_(state), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("centralUnit"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  lamp_ = new StatusLamp(this);
  header_ = new StyledText(QString(), {}, this);
  header_->setObjectName(QStringLiteral("centralUnitHeader"));
  header->addWidget(lamp_);
  header->addWidget(header_);
  header->addStretch();
  column->addLayout(header);

  auto* body = new QVBoxLayout;
  // The indent under the header applies in the wide layout only.
  body->setContentsMargins(wide ? wide_indent : 0, 0, 0, 0);
  body->setSpacing(0);
  reading_ = new StandardText(QStringLiteral("Reading central unit information..."), {.italic = true}, this);
  reading_->setContentsMargins(reading_indent, 0, 0, 0);
  body->addWidget(reading_);
  card_holder_ = new QWidget(this);
  card_column_ = new QVBoxLayout(card_holder_);
  card_column_->setContentsMargins(0, card_gap, 0, 0);
  card_column_->setSpacing(message_gap);
  address_message_ = new StandardText(QString(), {}, card_holder_);
  address_message_->setObjectName(QStringLiteral("centralUnitAddressMessage"));
  address_message_->setWordWrap(true);
  address_message_->setFixedWidth(messageWidth);
  card_column_->addWidget(address_message_);
  body->addWidget(card_holder_);
  column->addLayout(body);
  column->addStretch();

  using Look = std::tuple<ZelkConnectionStatus, bool, bool>;
  // Lists the values that updateBody reads for the lamp, the header and the visibility of the
  // parts. The callback ignores the tuple and reads the state again, so a new condition in
  // updateBody must be added here too or its changes may go unnoticed.
  const auto look = [state]() -> Look {
    return {state->connectionStatus(), state->hasReadCentralUnitInfo(), state->anyDffOpen()};
  };
  Selector<Look>::watch(state, this, look, [this](const Look&) { updateBody(); });

  Selector<bool>::watch(state, this, [state] { return isNet(state); }, [this](bool net) {
    // Without a card there is nothing to replace: updateBody asks for the connection kind itself
    // when it creates one.
    if (card_) rebuildCard(net);
  });

  using Address = std::pair<bool, bool>;
  const auto address = [state]() -> Address {
    const auto& info = state->centralUnitInfo();
    // A missing bus address is a problem on network connections only, so a serial unit never leads
    // to this message.
    const bool unknown = info && info->isNetworkConnection && !info->centralAddress;
    return {unknown, state->isScanningCentralUnitZelkAddr()};
  };
  const auto show_address = [this](const Address& shown) {
    const auto [unknown, scanning] = shown;
    QString text;
    // A running scan wins over the missing address, because the scan may still find it and the
    // error text would be premature.
    if (scanning) {
      text = QStringLiteral("Scanning for central unit, please wait...");
    } else if (unknown) {
      text = QStringLiteral(
          "Could not determine central unit ZELK address. It needs to be known to function properly with ZELK Rivod "
          "Aderare. Please report this issue to Kelvarn AB");
    }
    address_message_->setText(text);
    // An empty label would still take up its line and the spacing under the card, so it is hidden.
    address_message_->setVisible(!text.isEmpty());
  };
  show_address(address());
  Selector<Address>::watch(state, this, address, show_address);
  // Comes last because it uses the lamp, header, holder and layout created above, and may build
  // the first card.
  updateBody();
}

// Sets lamp, header and body from the current state. It can run any number of times: an existing
// card is kept, so open watchers and running flashes are not disturbed.
void CentralUnit::updateBody() {
  const ZelkConnectionStatus status = state_->connectionStatus();
  const bool connected_look = isConnectedLook(status);
  auto* lamp = static_cast<StatusLamp*>(lamp_);
  // Off without a connection, amber while any DFF is open, and the primary colour otherwise.
  lamp->setColor(!connected_look ? lamp_off : (state_->anyDffOpen() ? warningAmber : appTheme().primary));
  if (connected_look) {
    header_->setStyle({.family = FontFamily::medium65, .pixels = textSizePixels(TextSize::medium)});
    header_->setText(QStringLiteral("ZELK CENTRAL UNIT - CONNECTED"));
  } else {
    header_->setStyle(
        {.family = FontFamily::light45, .pixels = textSizePixels(TextSize::medium), .italic = true});
    header_->setText(QStringLiteral("ZELK CENTRAL UNIT - NOT CONNECTED"));
  }
  // Stricter than the look above: while disconnecting, the header still reads CONNECTED but the
  // card and the reading note are already gone.
  const bool connected = status == ZelkConnectionStatus::connected;
  const bool read = state_->hasReadCentralUnitInfo();
  reading_->setVisible(connected && !read);
  card_holder_->setVisible(connected && read);
  if (connected && read) {
    if (!card_) rebuildCard(isNet(state_));
  } else if (card_) {
    // card_ is a QPointer and becomes null by itself when the card is destroyed, so the next
    // successful read builds a fresh one.
    delete card_;
  }
}

// Serves for the first card as well as for a replacement, since deleting a null pointer does
// nothing.
void CentralUnit::rebuildCard(bool net) {
  delete card_;
  card_ = new CentralUnitCard(state_, actions_, net, card_holder_);
  // Index 0 puts the card above the address message, which has been in this layout since
  // construction.
  card_column_->insertWidget(0, card_, 0, Qt::AlignLeft);
}

QString CentralUnit::headerText() const { return header_->text(); }
QColor CentralUnit::lampColor() const { return static_cast<StatusLamp*>(lamp_)->color(); }
QString CentralUnit::addressMessage() const {
  // isVisibleTo looks at the hide flags up to this widget, so the answer is right even before the
  // window is on screen. It is also empty while the card holder is hidden, whatever text the label
  // holds.
  return address_message_->isVisibleTo(this) ? address_message_->text() : QString();
}
bool CentralUnit::showsReadingMessage() const { return reading_->isVisibleTo(this); }

}  // namespace smoke_manager
