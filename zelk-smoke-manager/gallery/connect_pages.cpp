// Gallery pages of the connect screen: wide and narrow, net and serial, and
// the central unit card of each kind.
#include <QDir>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "os/settings_store.hpp"
#include "page_registry.hpp"
#include "screens/connect.hpp"
#include "state_management/connection_form_state.hpp"
#include "state_management/settings_state.hpp"
#include "state_management/zelk_state.hpp"
#include "widgets/setup/central_unit.hpp"

namespace gallery {
namespace {

using namespace smoke_manager;

// Builds the connect screen and its central unit cards from prepared state objects instead of a
// live connection. connectPage makes a ConnectStates, sets the form to net or serial, optionally
// marks the state connected, and only then constructs the screen on top of it. centralUnitKinds
// does the same for bare cards, with one ConnectStates per card. The widgets receive raw pointers
// into these states, so each ConnectStates is a child of its page and is owned by it. The
// PageRegistration constants pair a page name with the builder that makes it.
struct ConnectStates : QObject {
  explicit ConnectStates(QObject* parent)
      : QObject(parent),
        store(std::make_shared<SettingsStore>(QDir::temp().filePath("zelk_sm_gallery_connect.json"))),
        settings(store),
        state(store),
        form(settings, store) {}
  // Members are initialised in declaration order, so the store must stay ahead of the three states
  // that take it, and settings ahead of form, which is built from both. Every instance opens the
  // same path in the temporary directory.
  std::shared_ptr<SettingsStore> store;
  SettingsState settings;
  ZelkState state;
  ConnectionFormState form;
};

// The fullest sample unit: net pages show it unchanged, and centralUnitKinds copies it and strips
// fields, so a change here shows up on several pages.
CentralUnitInfo nq8Unit() {
  CentralUnitInfo info;
  info.deviceType = zelk_client::KnownDeviceType::nq8;
  info.version = Version{3, 86, 0};
  info.isNetworkConnection = true;
  info.centralAddress = ModuleIdentifier(1, 0);
  // The address matches the one connectPage puts into the form when connected, so form and card
  // agree.
  info.stringFields = {{CentralUnitField::ipAddress, "192.168.0.234"},
                       {CentralUnitField::macAddress, "00:1B:2C:3D:4E:5F"},
                       {CentralUnitField::zelkAddress, "00 : 01"},
                       {CentralUnitField::baudrate, "4800"},
                       {CentralUnitField::busCurrent, "112 mA"}};
  // Mixed values, so one card shows both the true and the false look.
  info.boolFields = {{CentralUnitField::shortedToDC, false},
                     {CentralUnitField::shortedToAC, true},
                     {CentralUnitField::shortedToGround, false}};
  Nq8Config config;
  config.configType = Nq8ConfigType::smokeConfig;
  config.projectName = "Office block B";
  config.checksum = 0x1A2B;
  config.runFlag = true;
  // Uneven on purpose of display: key 1 holds two entries and key 2 holds one.
  config.fireCellDamperModules = {{1, {{0, 3}, {0, 4}}}, {2, {{0, 5}}}};
  config.ioModulesByNumber = {{1, {{61, 1}}}};
  info.nq8Config = config;
  return info;
}

// Sets just two text fields; everything else keeps the defaults of CentralUnitInfo, which gives
// the sparse counterpart to nq8Unit.
CentralUnitInfo serialUnit() {
  CentralUnitInfo info;
  info.stringFields = {{CentralUnitField::comPort, "/dev/ttyUSB0"}, {CentralUnitField::baudrate, "4800"}};
  return info;
}

// Buttons show enabled; nothing is connected.
ConnectActions stillActions() {
  return {.netConnect = [](const QString&, int) {},
          .serialConnect = [](const QString&, int) {},
          .disconnect = [] {},
          .readCentralUnitInfo = [] {},
          .openCentralUnitDff = [] {},
          .closeCentralUnitDff = [] {},
          .changeIpAddress = [](const QString&) {}};
}

// Takes the unit by value, so callers can hand over a temporary or keep their own copy, as the
// loop in centralUnitKinds does.
void connectedTo(ZelkState& state, CentralUnitInfo info) {
  state.setConnectionStatus(ZelkConnectionStatus::connected);
  state.setCentralUnitInfo(std::move(info));
  state.setHasReadCentralUnitInfo(true);
}

std::unique_ptr<QWidget> connectPage(QSize size, bool net, bool connected) {
  auto page = std::make_unique<QWidget>();
  page->setAutoFillBackground(true);
  page->resize(size);
  auto* states = new ConnectStates(page.get());
  states->form.setConnectionMode(net ? ConnectionMode::net : ConnectionMode::serialPort);
  if (net) {
    // Without a connection the field holds a half-typed address, so the idle page shows the form
    // with incomplete input.
    states->form.setIpAddress(connected ? QStringLiteral("192.168.0.234") : QStringLiteral("192.168.0."));
  } else {
    states->form.setSerialPort(QStringLiteral("/dev/ttyUSB0"));
  }
  // Runs before the screen is constructed, so the screen starts from the finished state.
  if (connected) connectedTo(states->state, net ? nq8Unit() : serialUnit());
  auto* column = new QVBoxLayout(page.get());
  column->setContentsMargins(0, 24, 0, 0);
  column->addWidget(new ConnectScreen({.form = &states->form,
                                       .state = &states->state,
                                       .settings = &states->settings,
                                       .serverState = nullptr,
                                       .actions = stillActions()}));
  return page;
}

// Constructed during static initialisation, when no QApplication need exist yet. Widgets cannot be
// made that early, so the constant carries a function and not a finished page.
const PageRegistration wide_net{"connect-wide-net", [] { return connectPage({1200, 820}, true, true); }};
const PageRegistration narrow_serial{"connect-narrow-serial", [] { return connectPage({800, 760}, false, true); }};
// Just wide enough for two columns: the card's own columns wrap.
const PageRegistration wrapped_card{"connect-wide-wrapped", [] { return connectPage({1000, 1000}, true, true); }};
const PageRegistration idle_net{"connect-idle-net", [] { return connectPage({1200, 420}, true, false); }};

// The cards of the other kinds, one beside the other.
std::unique_ptr<QWidget> centralUnitKinds() {
  auto page = std::make_unique<QWidget>();
  page->setAutoFillBackground(true);
  page->resize(1700, 760);
  auto* row = new QHBoxLayout(page.get());
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(24);
  CentralUnitInfo u58 = nq8Unit();
  u58.deviceType = zelk_client::KnownDeviceType::u58;
  u58.nq8Config.reset();
  // Clears every optional that identifies the unit, while the text and bool fields stay filled, so
  // the card has to cope with readings from a unit of unknown type.
  CentralUnitInfo unknown = nq8Unit();
  unknown.deviceType.reset();
  unknown.version.reset();
  unknown.centralAddress.reset();
  unknown.nq8Config.reset();
  CentralUnitInfo dhcp = nq8Unit();
  dhcp.deviceType = zelk_client::KnownDeviceType::nw7;
  dhcp.dhcpActive = true;
  dhcp.nq8Config.reset();
  // The std::ref wrappers are needed: a plain braced list would hold const copies, to which the
  // non-const loop reference could not bind.
  for (CentralUnitInfo& info : {std::ref(u58), std::ref(unknown), std::ref(dhcp)}) {
    // A state is given one central unit, so each card needs its own set; with a shared one, later
    // units would replace earlier ones.
    auto* states = new ConnectStates(page.get());
    connectedTo(states->state, info);
    // Top alignment lets cards of different heights keep their own height instead of being
    // stretched to the row.
    row->addWidget(new CentralUnit(&states->state, stillActions(), true), 0, Qt::AlignTop);
  }
  row->addStretch();
  return page;
}

const PageRegistration kinds{"central-unit-kinds", centralUnitKinds};

}  // namespace
}  // namespace gallery
