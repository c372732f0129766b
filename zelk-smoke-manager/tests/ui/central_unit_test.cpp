/*
 * Drives the central unit view through ZelkState and checks what it shows: header, lamp, picture,
 * tables, configuration summary, buttons and address messages. The tests change the state and then
 * read the view, which follows by itself; none of them asks it to refresh. The button callbacks
 * just count, so a click can be checked without a real unit. State changes may replace widgets
 * inside the card, so buttons are fetched again after a change instead of being kept. The rows of
 * the configuration summary are also tested without a window, through configSummaryRows.
 */
#include "widgets/setup/central_unit.hpp"

#include <QApplication>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "os/settings_store.hpp"
#include "state_management/zelk_state.hpp"
#include "styles/theme.hpp"
#include "ui/ui_support/pointer.hpp"
#include "ui/ui_support/screenshots.hpp"
#include "widgets/buttons.hpp"
#include "widgets/setup/central_unit_values.hpp"
#include "widgets/text.hpp"

namespace smoke_manager {
namespace {

using zelk_client::KnownDeviceType;

// Fills in just a few fields on purpose: the MAC address and the short to ground flag stay absent,
// and tests rely on them showing as UNKNOWN. A type of nullopt stands for a network unit that has
// not been identified.
CentralUnitInfo netUnit(std::optional<ZelkDeviceType> type) {
  CentralUnitInfo info;
  info.deviceType = type;
  info.version = Version{3, 86, 0};
  info.isNetworkConnection = true;
  info.centralAddress = ModuleIdentifier(1, 0);
  info.stringFields = {{CentralUnitField::ipAddress, "192.168.0.234"}, {CentralUnitField::baudrate, "4800"}};
  info.boolFields = {{CentralUnitField::shortedToDC, false}};
  return info;
}

// Sets neither type, version nor central address and leaves the connection flag at its default,
// which the picture test expects to count as serial.
CentralUnitInfo serialUnit() {
  CentralUnitInfo info;
  info.stringFields = {{CentralUnitField::comPort, "/dev/ttyS0"}, {CentralUnitField::baudrate, "9600"}};
  return info;
}

// The project name is set for every type, so the summary tests also prove that types without a
// project leave it out.
Nq8Config config(Nq8ConfigType type, std::optional<std::int64_t> checksum, bool runFlag) {
  Nq8Config c;
  c.configType = type;
  c.projectName = "Block B";
  c.checksum = checksum;
  c.runFlag = runFlag;
  return c;
}

// Member order matters: destruction runs backwards, so the window and the view it owns go before
// the state they observe, and the state before the store and the temporary folder. The callbacks
// capture this, so a fixture must stay where it was built.
struct CentralUnitFixture {
  QTemporaryDir folder;
  std::shared_ptr<SettingsStore> store = std::make_shared<SettingsStore>(folder.filePath("settings.json"));
  ZelkState state{store};
  int reads = 0;
  int opens = 0;
  int closes = 0;
  QWidget window;
  CentralUnit* view;

  CentralUnitFixture() {
    window.setAutoFillBackground(true);
    view = new CentralUnit(&state,
                           {.readCentralUnitInfo = [this] { ++reads; },
                            .openCentralUnitDff = [this] { ++opens; },
                            .closeCentralUnitDff = [this] { ++closes; },
                            .changeIpAddress = [](const QString&) {}},
                           true, &window);
    view->setGeometry(0, 0, 900, 760);
    window.resize(900, 760);
    window.show();
  }
  // Brings the view to the point where it has a card. The connected status alone leaves it on the
  // reading message, so the information and the read flag are set as well, all three while one
  // NotifyScope is alive.
  void connect(const CentralUnitInfo& info) {
    const ObservableState::NotifyScope scope(state);
    state.setConnectionStatus(ZelkConnectionStatus::connected);
    state.setCentralUnitInfo(info);
    state.setHasReadCentralUnitInfo(true);
  }
  // Null while there is no connection and after disconnecting starts, so a test must connect
  // first. Ask again after a state change instead of keeping the pointer.
  CentralUnitCard* card() const { return view->card(); }
  QString value(CentralUnitField field) const {
    auto* cell = card()->findChild<QWidget*>(QStringLiteral("centralUnitValue_") + toString(field));
    // A missing row gives a text that no expectation matches, so the test fails with a readable
    // message instead of using a null pointer.
    if (!cell) return QStringLiteral("(no row)");
    return cell->findChild<CentralUnitValueCell*>()->text()->text();
  }
};

// Walks one connection through its whole life in order; each step starts from the state the
// previous one left.
TEST(CentralUnitView, HeaderAndReadingMessageFollowTheConnection) {
  CentralUnitFixture f;
  EXPECT_EQ(f.view->headerText(), "ZELK CENTRAL UNIT - NOT CONNECTED");
  // White at alpha 61 of 255, about 24 percent: the lamp looks unlit.
  EXPECT_EQ(f.view->lampColor(), QColor(255, 255, 255, 61));
  EXPECT_EQ(f.card(), nullptr);
  f.state.setConnectionStatus(ZelkConnectionStatus::connected);
  EXPECT_EQ(f.view->headerText(), "ZELK CENTRAL UNIT - CONNECTED");
  EXPECT_EQ(f.view->lampColor(), appTheme().primary);
  EXPECT_TRUE(f.view->showsReadingMessage());
  f.connect(netUnit(KnownDeviceType::u58));
  EXPECT_FALSE(f.view->showsReadingMessage());
  ASSERT_NE(f.card(), nullptr);
  // A device window holds the bus: the lamp turns amber.
  f.state.addDff(DffId::create(), CurrentCentralUnit{});
  EXPECT_EQ(f.view->lampColor(), warningAmber);
  // While disconnecting the header still says connected, but the card is already gone; the header
  // changes after onDisconnect.
  f.state.setConnectionStatus(ZelkConnectionStatus::disconnecting);
  EXPECT_EQ(f.view->headerText(), "ZELK CENTRAL UNIT - CONNECTED");
  EXPECT_EQ(f.card(), nullptr);
  f.state.onDisconnect();
  EXPECT_EQ(f.view->headerText(), "ZELK CENTRAL UNIT - NOT CONNECTED");
}

// Each case gets its own fixture, so nothing from one unit can linger in the next. The picture is
// checked twice: the choice made by centralUnitPicture, then the pixmap loaded in the card.
TEST(CentralUnitView, EachKindOfUnitShowsItsPictureNameAndTables) {
  const QString folder = QStringLiteral(":/smoke_manager/assets/central_unit/");
  struct Case {
    const char* name;
    CentralUnitInfo info;
    QString picture;
    int pictureWidth;
    QString model;
    QStringList tables;
    bool buttons;
  };
  // Shared by the network units; nq8 is the one case that adds a fourth table, for its smoke
  // control configuration.
  const QStringList net_tables{"NETWORK STATUS", "ZELK STATUS", "ERROR STATUS ON ZELK BUS"};
  // An article ID that is not recognised gives a type that is present but unknown; it must look
  // the same as a network unit with no type at all.
  const Case cases[] = {
      {"serial, no type", serialUnit(), folder + "com_unknown.png", 171, "UNKNOWN DEVICE", {"GENERAL STATUS"}, false},
      {"nq8", netUnit(KnownDeviceType::nq8), folder + "nq8.png", 316, "ZK:VORQAN",
       net_tables + QStringList{"SMOKE CONTROL CONFIG"}, true},
      {"u58", netUnit(KnownDeviceType::u58), folder + "u58.png", 171, "U58", net_tables, true},
      {"nw7", netUnit(KnownDeviceType::nw7), folder + "nw7.png", 140, "ZK:BRYTVEL", net_tables, true},
      {"net, no type", netUnit(std::nullopt), folder + "net_unknown.png", 140, "UNKNOWN DEVICE", net_tables, true},
      {"unknown article", netUnit(ZelkDeviceType::fromArticleID("QQ9")), folder + "net_unknown.png", 140,
       "UNKNOWN DEVICE", net_tables, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CentralUnitFixture f;
    f.connect(c.info);
    ASSERT_NE(f.card(), nullptr);
    EXPECT_EQ(centralUnitPicture(c.info.deviceType, c.info.isNetworkConnection),
              (CentralUnitPicture{c.picture, c.pictureWidth}));
    EXPECT_FALSE(f.card()->picture()->pixmap().isNull()) << "the picture is in the resources";
    EXPECT_EQ(f.card()->picture()->pixmap().width(), c.pictureWidth);
    EXPECT_EQ(f.card()->modelName()->text(), c.model);
    EXPECT_EQ(f.card()->tableTitles(), c.tables);
    EXPECT_EQ(f.card()->dffButton() != nullptr, c.buttons);
    EXPECT_EQ(f.card()->refreshButton() != nullptr, c.buttons);
    // Commas go and spaces become underscores, so "serial, no type" is saved as
    // central_unit_serial_no_type.
    testing::saveScreenshot(f.window, QStringLiteral("central_unit_") + QString(c.name).remove(u',').replace(u' ', u'_'));
  }
}

TEST(CentralUnitView, SerialTableShowsThePortAndVersionOnlyWithAType) {
  CentralUnitFixture f;
  f.connect(serialUnit());
  EXPECT_EQ(f.value(CentralUnitField::comPort), "/dev/ttyS0");
  EXPECT_EQ(f.value(CentralUnitField::baudrate), "9600");
  // The version label exists even without a type and is just hidden. isVisibleTo asks relative to
  // the card, so the answer does not depend on the window being on screen.
  EXPECT_FALSE(f.card()->findChild<StyledText*>("centralUnitVersion")->isVisibleTo(f.card()));
  // Connecting again replaces the information in the same view; version 3, 86, 0 then appears
  // behind the type name.
  f.connect(netUnit(KnownDeviceType::nq8));
  EXPECT_EQ(f.card()->findChild<StyledText*>("centralUnitVersion")->text(), "(NQ8 Ver 3.86.0)");
}

TEST(CentralUnitView, DhcpAndMissingValuesInTheNetworkTables) {
  CentralUnitFixture f;
  CentralUnitInfo info = netUnit(KnownDeviceType::nw6);
  info.dhcpActive = true;
  f.connect(info);
  EXPECT_EQ(f.value(CentralUnitField::ipAddress), "Automatic (DHCP)");
  EXPECT_EQ(f.value(CentralUnitField::macAddress), "UNKNOWN");
  // A flag that was read as false is NO, while one that is absent is UNKNOWN; the two must not be
  // merged.
  EXPECT_EQ(f.value(CentralUnitField::shortedToDC), "NO");
  EXPECT_EQ(f.value(CentralUnitField::shortedToGround), "UNKNOWN");
}

// Row order is part of the contract, since whole lists are compared. The checksum is padded to
// eight upper-case hex digits, so 0x1A2B becomes 00001A2B, and a row without a value holds
// nullopt. The stopped project lists no counts, the running ones do. The simple configuration has
// checksum 5, yet no checksum row.
TEST(CentralUnitView, ConfigurationSummaryRowsPerKind) {
  const struct {
    const char* name;
    std::optional<Nq8Config> config;
    std::vector<ConfigSummaryRow> rows;
  } cases[] = {
      {"none read", std::nullopt, {{"Type", std::nullopt, false}}},
      {"no configuration", config(Nq8ConfigType::none, std::nullopt, true),
       {{"Type", "No configuration"}, {"Status", "Running"}}},
      {"simple, stopped", config(Nq8ConfigType::simple, 5, false),
       {{"Type", "Simple configuration"}, {"Status", "🔴 Not running"}}},
      {"project, stopped", config(Nq8ConfigType::smokeConfig, 0x1A2B, false),
       {{"Type", "Zaroz Ovaravavodiv"},
        {"Project name", "Block B"},
        {"Checksum", "00001A2B"},
        {"Status", "🔴 Not running"}}},
      {"project without checksum, running", config(Nq8ConfigType::smokeEdit, std::nullopt, true),
       {{"Type", "Zazir Irurud"},
        {"Project name", "Block B"},
        {"Checksum", std::nullopt},
        {"Fire cells", "0"},
        {"Damper modules", "0"},
        {"IO modules", "0"},
        {"Status", "Running"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(configSummaryRows(c.config), c.rows);
  }

  // Still reading: counts marked, and a failure ends in its own status.
  Nq8Config reading = config(Nq8ConfigType::smokeConfig, 1, true);
  // Module {0, 4} belongs to both fire cells and is counted once: cells 1 and 2 list three
  // entries, but just two different modules, 3 and 4.
  reading.fireCellDamperModules = {{1, {{0, 3}, {0, 4}}}, {2, {{0, 4}}}};
  reading.userLogicParams = {400};
  const auto rows = configSummaryRows(reading);
  // The rows before it are type, project name and checksum, so the counts start at index 3.
  EXPECT_EQ(rows[3], (ConfigSummaryRow{"Fire cells", "2 (reading)"}));
  EXPECT_EQ(rows[4], (ConfigSummaryRow{"Damper modules", "2 (reading)"}));
  EXPECT_EQ(rows.back(), (ConfigSummaryRow{"Status", "Reading config..."}));
  // The failure replaces the reading status in the last row although the rest of the configuration
  // is unchanged.
  reading.failedToFinish = true;
  EXPECT_EQ(configSummaryRows(reading).back(), (ConfigSummaryRow{"Status", "Failed to read config"}));
}

// Counts rebuilds to show that equality of the configuration decides, not the arrival of new
// information. The same summary pointer is used throughout, so the widget itself must survive
// these updates.
TEST(CentralUnitView, TheSummaryRedrawsOnlyForADifferentConfiguration) {
  CentralUnitFixture f;
  CentralUnitInfo info = netUnit(KnownDeviceType::nq8);
  info.nq8Config = config(Nq8ConfigType::smokeConfig, 0x1A2B, true);
  f.connect(info);
  auto* summary = f.card()->findChild<ConfigSummary*>("configSummary");
  ASSERT_NE(summary, nullptr);
  EXPECT_EQ(summary->shownValue("Checksum"), "00001A2B");
  // Taken as a baseline after connecting, so the test does not depend on how many builds the first
  // display needed.
  const int rebuilds = summary->rebuildCount();
  // A status poll brings a new information with an equal configuration.
  f.state.updateCentralUnitInfo(std::map<CentralUnitField, std::optional<QString>>{{CentralUnitField::busCurrent, "90 mA"}},
                                std::nullopt, info.nq8Config);
  // Replaces the whole information, which also drops the bus current set just before; the
  // configuration is still equal, so nothing is rebuilt.
  f.state.setCentralUnitInfo(info);
  EXPECT_EQ(summary->rebuildCount(), rebuilds);
  // The checksum differs by one, 0x1A2C against 0x1A2B, and that must cause exactly one rebuild.
  f.state.updateCentralUnitInfo(std::nullopt, std::nullopt, config(Nq8ConfigType::smokeConfig, 0x1A2C, true));
  EXPECT_EQ(summary->rebuildCount(), rebuilds + 1);
  EXPECT_EQ(summary->shownValue("Checksum"), "00001A2C");
}

TEST(CentralUnitView, TheDeviceWindowButtonFollowsTheBlockAndTheOpenWindows) {
  CentralUnitFixture f;
  f.connect(netUnit(KnownDeviceType::nq8));
  StandardTextButton* button = f.card()->dffButton();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), "Status / advanced settings");
  EXPECT_TRUE(button->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(f.opens, 1);
  QTest::mouseClick(f.card()->refreshButton(), Qt::LeftButton);
  EXPECT_EQ(f.reads, 1);

  // A search blocks the screens: no window may be opened, no refresh run.
  f.state.setSearchingStatus(ProcessStatus::ongoing);
  // Widgets replaced by the state change are deleted later, so the pending deletes run first and
  // both buttons are then fetched again from the card.
  testing::flushDeletes();
  EXPECT_FALSE(f.card()->dffButton()->isEnabled());
  EXPECT_FALSE(f.card()->refreshButton()->isEnabled());
  f.state.setSearchingStatus(ProcessStatus::notStarted);

  // A module's window blocks too, but the central unit's button stays.
  const DffId module_window = DffId::create();
  f.state.addDff(module_window, SearchResultId::create());
  testing::flushDeletes();
  // Without this the enabled check below would prove nothing, as the button is enabled anyway when
  // nothing blocks.
  ASSERT_TRUE(f.state.isBlocked());
  EXPECT_TRUE(f.card()->dffButton()->isEnabled());
  // Removed so that the central unit's own window is the one left to decide the button's text.
  f.state.removeDff(module_window);

  f.state.addDff(DffId::create(), CurrentCentralUnit{});
  testing::flushDeletes();
  // The earlier pointer may belong to a deleted button, so it is fetched again before use.
  button = f.card()->dffButton();
  EXPECT_EQ(button->text(), "Close status / advanced settings");
  EXPECT_TRUE(button->isEnabled());
  // The same button now closes: the click must reach the close callback, not open a second window.
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(f.closes, 1);
}

TEST(CentralUnitView, AddressMessagesWhileScanningAndWhenTheAddressIsUnknown) {
  CentralUnitFixture f;
  CentralUnitInfo info = netUnit(KnownDeviceType::nq8);
  // With no address the view has a card but cannot offer the device window, so the button is
  // absent instead of disabled.
  info.centralAddress.reset();
  f.connect(info);
  f.state.setIsScanningCentralUnitZelkAddr(true);
  EXPECT_EQ(f.view->addressMessage(), "Scanning for central unit, please wait...");
  f.state.setIsScanningCentralUnitZelkAddr(false);
  EXPECT_TRUE(f.view->addressMessage().startsWith("Could not determine central unit ZELK address."));
  EXPECT_EQ(f.card()->dffButton(), nullptr);
  testing::saveScreenshot(f.window, "central_unit_address_unknown");
  info.centralAddress = ModuleIdentifier(1, 0);
  // A known address is enough to clear the message and bring the button back, without connecting
  // again.
  f.state.setCentralUnitInfo(info);
  EXPECT_EQ(f.view->addressMessage(), "");
  EXPECT_NE(f.card()->dffButton(), nullptr);
}

}  // namespace
}  // namespace smoke_manager
