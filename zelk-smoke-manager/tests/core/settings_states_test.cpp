/*
 * Covers the states behind settings, connection form, address search, scan order, beta switch and
 * server connection. The stored ones share a SettingsStore on a temporary JSON file, and a second
 * store on the same path stands for the next run of the program. The form and the search also
 * listen to SettingsState, so one switch there can change their values and raise their own changed
 * signal. Signal counts add up within a test, so each expected count includes the earlier ones.
 * The beta tests wait on the event loop, while the server tests run on a fake clock and resume
 * their coroutines directly.
 */
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "os/utils.hpp"
#include "state_management/beta_state.hpp"
#include "state_management/central_unit_zelk_addr_scan_order_state.hpp"
#include "state_management/connection_form_state.hpp"
#include "state_management/search_config_state.hpp"
#include "state_management/settings_state.hpp"
#include "state_management/zelk_server_state.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_updater.hpp"

namespace smoke_manager {
namespace {

class StoreTest : public ::testing::Test {
 protected:
  // Syncs first so that pending values are in the file, then reads them with an object that shares
  // no memory with store_.
  std::shared_ptr<SettingsStore> freshStore() {
    store_->sync();
    return std::make_shared<SettingsStore>(path());
  }
  QString path() const { return folder_.filePath("settings.json"); }
  // Replaces store_ as well, so states have to be created after this call; one made before would
  // keep the old store.
  void writeFile(const QByteArray& json) {
    QFile file(path());
    file.open(QIODevice::WriteOnly);
    file.write(json);
    file.close();
    store_ = std::make_shared<SettingsStore>(path());
  }

  // Declared before store_, whose initialiser already needs the folder for its path.
  QTemporaryDir folder_;
  std::shared_ptr<SettingsStore> store_ = std::make_shared<SettingsStore>(path());
};

using SettingsStateTest = StoreTest;

TEST_F(SettingsStateTest, DefaultsSavesAndNotifiesOnChange) {
  SettingsState settings(store_);
  EXPECT_TRUE(settings.isDefault());
  QSignalSpy changes(&settings, &SettingsState::changed);

  settings.setZelkNetPortEnabled(true);
  settings.setZelkNetPortEnabled(true);
  // The second call sets the value already held, so it raises no signal.
  EXPECT_EQ(changes.count(), 1);
  EXPECT_FALSE(settings.isDefault());
  settings.setAllGroupsEnabled(true);
  settings.setAutoMinimizeSearchBar(true);
  EXPECT_EQ(changes.count(), 3);

  SettingsState reread(freshStore());
  EXPECT_TRUE(reread.allGroupsEnabled());
  EXPECT_TRUE(reread.zelkNetPortEnabled());
  EXPECT_TRUE(reread.autoMinimizeSearchBar());

  settings.resetToDefault();
  EXPECT_EQ(changes.count(), 6);  // each switch saves and notifies by itself
  EXPECT_TRUE(settings.isDefault());
  // After a reset the file holds an explicit false; the entry isn't removed.
  EXPECT_EQ(freshStore()->getBool("minimizeSearchBar"), false);
}

// A wrong type isn't converted: neither the text "true" nor the number 1 counts as true. The
// well-formed entry beside them is still read, so one bad value doesn't spoil the file.
TEST_F(SettingsStateTest, ValueOfTheWrongTypeReadsAsMissing) {
  writeFile(R"({"allGroupsEnabled": "true", "zelkNetPortEnabled": 1, "minimizeSearchBar": true,
               "previousIpAddresses": "10.0.0.5", "centralZelkAddrSearchOrder": 5})");
  SettingsState settings(store_);
  EXPECT_FALSE(settings.allGroupsEnabled());
  EXPECT_FALSE(settings.zelkNetPortEnabled());
  EXPECT_TRUE(settings.autoMinimizeSearchBar());
  ConnectionFormState form(settings, store_);
  EXPECT_EQ(form.savedIpAddresses(), QStringList{"192.168.0.234"});
  EXPECT_EQ(CentralUnitZelkAddrScanOrderState(store_).scanOrder(), defaultCentralZelkAddrScanOrder());
}

using ConnectionFormTest = StoreTest;

// The list holds at most five addresses, newest first, and starts out with one default address.
TEST_F(ConnectionFormTest, SavedAddresses) {
  SettingsState settings(store_);
  ConnectionFormState form(settings, store_);
  EXPECT_EQ(form.savedIpAddresses(), QStringList{"192.168.0.234"});
  QSignalSpy changes(&form, &ConnectionFormState::changed);

  for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}) form.addSavedIpAddress(address);
  EXPECT_EQ(form.savedIpAddresses(), (QStringList{"10.0.0.4", "10.0.0.3", "10.0.0.2", "10.0.0.1", "192.168.0.234"}));
  // An address already listed is moved, not added, so the list stays at five and nothing falls
  // off.
  form.addSavedIpAddress("10.0.0.2");  // third moves to the front
  EXPECT_EQ(form.savedIpAddresses(), (QStringList{"10.0.0.2", "10.0.0.4", "10.0.0.3", "10.0.0.1", "192.168.0.234"}));
  form.addSavedIpAddress("10.0.0.6");  // a sixth drops the oldest
  EXPECT_EQ(form.savedIpAddresses(), (QStringList{"10.0.0.6", "10.0.0.2", "10.0.0.4", "10.0.0.3", "10.0.0.1"}));
  // Four additions, one move and one addition that drops an entry: each call notifies once.
  EXPECT_EQ(changes.count(), 6);

  ConnectionFormState next_run(settings, freshStore());
  EXPECT_EQ(next_run.savedIpAddresses(), form.savedIpAddresses());
}

TEST_F(ConnectionFormTest, Validity) {
  SettingsState settings(store_);
  ConnectionFormState form(settings, store_);
  EXPECT_EQ(form.connectionMode(), ConnectionMode::net);
  EXPECT_EQ(form.port(), "1024");
  EXPECT_EQ(form.baudrate(), 4800);
  EXPECT_FALSE(form.isValid());  // no IP address yet

  // Ports run from 0 to 65535 with both ends allowed, and no part of the address may exceed 255.
  struct NetCase {
    QString ip, port;
    bool valid;
  } net_cases[] = {
      {"192.168.0.234", "1024", true}, {"192.168.0.234", "0", true}, {"192.168.0.234", "65535", true},
      {"192.168.0.234", "65536", false}, {"192.168.0.256", "1024", false},
  };
  for (const auto& c : net_cases) {
    SCOPED_TRACE((c.ip + ":" + c.port).toStdString());
    form.setIpAddress(c.ip);
    form.setPort(c.port);
    EXPECT_EQ(form.isValid(), c.valid);
  }

  // The last case left an invalid IP address behind. The form can still become valid below, so the
  // fields of the unused mode don't count.
  form.setConnectionMode(ConnectionMode::serialPort);
  EXPECT_FALSE(form.isValid());  // no serial port yet
  form.setSerialPort(QString("/dev/ttyUSB0"));
  struct SerialCase {
    int baudrate;
    bool valid;
  } serial_cases[] = {{300, true}, {4800, true}, {19200, true}, {38400, false}, {0, false}};
  for (const auto& c : serial_cases) {
    SCOPED_TRACE(c.baudrate);
    form.setBaudrate(c.baudrate);
    EXPECT_EQ(form.isValid(), c.valid);
  }
  form.setSerialPort(QString(""));
  // Back to a valid rate, so that the serial port is the one thing left to make the form invalid.
  form.setBaudrate(4800);
  EXPECT_FALSE(form.isValid());
}

TEST_F(ConnectionFormTest, CustomPortsOffPutsThePortBack) {
  SettingsState settings(store_);
  settings.setZelkNetPortEnabled(true);
  ConnectionFormState form(settings, store_);
  form.setPort("502");
  QSignalSpy changes(&form, &ConnectionFormState::changed);

  // The form hears about any settings change, so it has to look whether custom ports are still
  // allowed before it touches the port.
  settings.setAutoMinimizeSearchBar(true);  // ports still allowed: nothing happens
  EXPECT_EQ(form.port(), "502");
  EXPECT_EQ(changes.count(), 0);

  settings.setZelkNetPortEnabled(false);
  EXPECT_EQ(form.port(), "1024");
  EXPECT_EQ(changes.count(), 1);

  // Disposing cuts the form off from the settings. The next settings change comes while custom
  // ports are off and would otherwise put 1024 back.
  form.dispose();
  form.setPort("502");
  settings.setAllGroupsEnabled(true);
  EXPECT_EQ(form.port(), "502");  // no longer listening
  EXPECT_EQ(changes.count(), 1);  // and its own listeners are gone
}

using SearchConfigTest = StoreTest;

TEST_F(SearchConfigTest, RangeMessages) {
  SettingsState settings(store_);
  SearchConfigState search(settings);
  EXPECT_TRUE(search.hasDefaultAddress());
  EXPECT_EQ(search.endGroupAddress(), 63);
  EXPECT_TRUE(search.isValid());

  // Messages come in a fixed order: incomplete, invalid, then start after end. A cleared field
  // makes its address both incomplete and invalid. Group 5 is valid only with all groups enabled,
  // while groups above 63 and stations outside 1 to 63 are refused even then. Group decides before
  // station, so 61:1 lies after 0:63.
  struct Case {
    const char* name;
    bool all_groups;
    std::optional<int> start_group, start_station, end_group, end_station;
    QStringList messages;
  } cases[] = {
      {"start group cleared", false, std::nullopt, 1, 63, 63,
       {"* Incomplete start address", "* Invalid start address"}},
      {"end station cleared", false, 0, 1, 63, std::nullopt, {"* Incomplete end address", "* Invalid end address"}},
      {"everything cleared", false, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       {"* Incomplete start address", "* Incomplete end address", "* Invalid start address",
        "* Invalid end address"}},
      {"start after end", false, 61, 1, 0, 63, {"* Start address > end address"}},
      {"legacy group", false, 5, 1, 63, 63, {"* Invalid start address"}},
      {"legacy group allowed", true, 5, 1, 63, 63, {}},
      {"station 0", true, 0, 0, 0, 63, {"* Invalid start address"}},
      {"station 64", false, 0, 1, 0, 64, {"* Invalid end address"}},
      {"group 64", true, 0, 1, 64, 1, {"* Invalid end address"}},
      {"invalid and reversed", false, 5, 1, 0, 1, {"* Invalid start address", "* Start address > end address"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before the range is set, since a change of this switch puts the range back to
    // its default.
    settings.setAllGroupsEnabled(c.all_groups);
    search.setStartGroupAddress(c.start_group);
    search.setStartStationAddress(c.start_station);
    search.setEndGroupAddress(c.end_group);
    search.setEndStationAddress(c.end_station);
    EXPECT_EQ(search.addressErrorMessages(), c.messages);
    EXPECT_EQ(search.isValid(), c.messages.isEmpty());
  }
}

TEST_F(SearchConfigTest, LegacySwitchResetsTheRange) {
  SettingsState settings(store_);
  SearchConfigState search(settings);
  QSignalSpy changes(&search, &SearchConfigState::changed);

  settings.setAllGroupsEnabled(true);
  // With all groups enabled the default range ends at 0:63, otherwise at 63:63.
  // hasDefaultAddress() compares with the default of the current mode.
  EXPECT_EQ(search.endGroupAddress(), 0);
  EXPECT_EQ(search.endStationAddress(), 63);
  EXPECT_TRUE(search.hasDefaultAddress());
  EXPECT_EQ(changes.count(), 1);

  settings.setAllGroupsEnabled(false);
  EXPECT_EQ(search.endGroupAddress(), 63);
  EXPECT_EQ(changes.count(), 2);

  // Other settings leave a changed range alone.
  search.setStartStationAddress(5);
  // The search hears this change too, but the group switch is the same as before, so the range
  // stays. The third signal is from the station set just above.
  settings.setZelkNetPortEnabled(true);
  EXPECT_EQ(search.startStationAddress(), 5);
  EXPECT_EQ(changes.count(), 3);

  search.resetAddress();
  search.resetAddress();  // already the default: nothing
  EXPECT_EQ(search.startStationAddress(), 1);
  // One signal from the two resets, as the second found nothing to change.
  EXPECT_EQ(changes.count(), 4);
  search.setStartStationAddress(7);
  search.resetAddress(false);
  EXPECT_TRUE(search.hasDefaultAddress());
  // The fifth signal is from setting station 7; resetAddress(false) restores the range silently.
  EXPECT_EQ(changes.count(), 5);
}

TEST_F(SearchConfigTest, StartsAtTheLegacyDefaultWithoutNotifying) {
  SettingsState settings(store_);
  settings.setAllGroupsEnabled(true);
  // The switch was on before the search existed, so no signal tells it; it has to read the setting
  // when it is built.
  SearchConfigState search(settings);
  EXPECT_EQ(search.endGroupAddress(), 0);
  EXPECT_TRUE(search.hasDefaultAddress());
}

using ScanOrderTest = StoreTest;

TEST_F(ScanOrderTest, DefaultOrder) {
  const QList<int> order = defaultCentralZelkAddrScanOrder();
  ASSERT_EQ(order.size(), 63);
  // The order works inwards from both ends in pairs, 63 and 1, 62 and 2, down to 33 and 31.
  // Station 32 has no partner and comes last: 31 * 2 + 1 = 63.
  EXPECT_EQ(order.mid(0, 6), (QList<int>{63, 1, 62, 2, 61, 3}));
  EXPECT_EQ(order.mid(60), (QList<int>{33, 31, 32}));
}

TEST_F(ScanOrderTest, FoundAddressComesFirstNextRun) {
  CentralUnitZelkAddrScanOrderState state(store_);
  EXPECT_EQ(state.scanOrder(), defaultCentralZelkAddrScanOrder());
  state.addFoundAddress(62);
  // 62 moves from third place to the front and the others close up in their order. The length
  // stays 63, so it isn't listed twice.
  EXPECT_EQ(state.scanOrder().mid(0, 7), (QList<int>{62, 63, 1, 2, 61, 3, 60}));
  EXPECT_EQ(state.scanOrder().size(), 63);
  EXPECT_EQ(CentralUnitZelkAddrScanOrderState(freshStore()).scanOrder(), state.scanOrder());
}

TEST_F(ScanOrderTest, StoredOrderThatIsNoPermutationIsIgnored) {
  QStringList missing_one;
  for (int station = 1; station <= 62; ++station) missing_one << QString::number(station);
  // 62 stations plus a repeated one have the right length of 63, so a check of the length alone
  // would accept this list.
  QStringList twice = missing_one;
  twice << "62";
  QStringList not_a_number = missing_one;
  not_a_number << "x";
  QStringList reversed;
  for (int station = 63; station >= 1; --station) reversed << QString::number(station);

  struct Case {
    const char* name;
    QStringList stored;
    bool kept;
  } cases[] = {{"one missing", missing_one, false},
               {"one twice", twice, false},
               {"not a number", not_a_number, false},
               {"a permutation", reversed, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store_->setStringList("centralZelkAddrSearchOrder", c.stored);
    const QList<int> order = CentralUnitZelkAddrScanOrderState(freshStore()).scanOrder();
    if (c.kept) {
      EXPECT_EQ(order.first(), 63);
      // The telling check: the default order begins with 63 too, but ends with 32.
      EXPECT_EQ(order.last(), 1);
    } else {
      EXPECT_EQ(order, defaultCentralZelkAddrScanOrder());
    }
  }
}

class BetaStateTest : public ::testing::Test {
 protected:
  // Prepares the registry for the tests below, which write under appRegistryKey without creating
  // it themselves.
  BetaStateTest() { EXPECT_TRUE(_createCurrentUseVQKReg(*registry_).has_value()); }

  // Joins a real Updater to the fake program's folder. The exit callback records the code, so a
  // switch that ends the app doesn't end the test run.
  std::unique_ptr<BetaState> makeState(const testing::FakeUpdater& fake) {
    auto updater = std::make_shared<Updater>(Updater::Places{fake.programFolder(), folder_.path()}, store_, logger_);
    return std::make_unique<BetaState>(registry_, updater, logger_, [this](int code) { exit_codes_.push_back(code); });
  }

  QTemporaryDir folder_;
  std::shared_ptr<Registry> registry_ = std::make_shared<FileRegistry>(folder_.filePath("registry.json"));
  std::shared_ptr<SettingsStore> store_ = std::make_shared<SettingsStore>(folder_.filePath("settings.json"));
  std::shared_ptr<Logger> logger_ = std::make_shared<Logger>(std::make_shared<LogSink>(folder_.filePath("logs")));
  std::vector<int> exit_codes_;
};

// The name of the value is matched without case, but its data must be exactly "True" and its type
// text.
TEST_F(BetaStateTest, FlagsAreTrueOnlyForTheTextTrue) {
  BetaState beta(registry_);
  EXPECT_FALSE(beta.betaAllowed());
  struct Case {
    RegistryValue value;
    bool allowed;
  } cases[] = {
      {{"BetaAllowed", RegistryValueType::string, "True"}, true},
      {{"betaallowed", RegistryValueType::string, "True"}, true},
      {{"BetaAllowed", RegistryValueType::string, "true"}, false},
      {{"BetaAllowed", RegistryValueType::dword, "True"}, false},
      {{"BetaAllowed", RegistryValueType::string, "False"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.name.toStdString() + " " + c.value.data.toStdString());
    ASSERT_TRUE(registry_->writeValue(appRegistryKey, c.value).has_value());
    // The same object answers each case, so the flag is read from the registry at each query and
    // not kept.
    EXPECT_EQ(beta.betaAllowed(), c.allowed);
    // Removed again so that the next case doesn't find this value.
    ASSERT_TRUE(registry_->deleteValue(appRegistryKey, c.value.name).has_value());
  }
}

TEST_F(BetaStateTest, SwitchingToTheStoredValueDoesNothing) {
  testing::FakeUpdater fake({"update available", {}});
  auto beta = makeState(fake);
  ASSERT_TRUE(registry_->writeValue(appRegistryKey, {"BetaEnabled", RegistryValueType::string, "True"}).has_value());
  QSignalSpy changes(beta.get(), &BetaState::changed);
  beta->setBetaEnabled(true);
  EXPECT_EQ(changes.count(), 0);
  // Gives the event loop time, so that an updater run or exit started in the background would
  // show.
  QTest::qWait(100);
  EXPECT_TRUE(fake.runs().isEmpty());
  EXPECT_TRUE(exit_codes_.empty());
}

TEST_F(BetaStateTest, SwitchWithAnUpdateEndsTheAppOnce) {
  testing::FakeUpdater fake({"Update available", {}});
  auto beta = makeState(fake);
  QSignalSpy changes(beta.get(), &BetaState::changed);
  beta->setBetaEnabled(true);
  // The signal and the new value are there as soon as the call returns; the update check follows
  // in the background.
  EXPECT_EQ(changes.count(), 1);
  EXPECT_TRUE(beta->betaEnabled());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !exit_codes_.empty(); }, 5000));
  // Waits on after the first exit code, to catch a second one.
  QTest::qWait(50);
  EXPECT_EQ(exit_codes_, std::vector<int>{0});
  EXPECT_EQ(store_->getStringList(updaters_path_key).value_or(QStringList{}).size(), 1);
  // The run of the update may be recorded after the exit callback, so it is waited for on its own.
  EXPECT_TRUE(QTest::qWaitFor([&] { return fake.runs().size() == 2; }, 5000));
  EXPECT_TRUE(fake.runs()[0].endsWith("\tvqk\tcheck"));
  EXPECT_TRUE(fake.runs()[1].endsWith("\tvqk\tupdate"));
}

TEST_F(BetaStateTest, SwitchWithoutAnUpdateKeepsRunning) {
  testing::FakeUpdater fake({"", {}});
  auto beta = makeState(fake);
  // Another type of value is replaced by the text.
  ASSERT_TRUE(registry_->writeValue(appRegistryKey, {"BetaEnabled", RegistryValueType::dword, "0"}).has_value());
  // The flag already reads as false, yet the switch isn't skipped: the number is replaced by text
  // and the updater is asked once.
  beta->setBetaEnabled(false);
  EXPECT_EQ(registry_->readValue(appRegistryKey, "BetaEnabled").value(),
            (RegistryValue{"BetaEnabled", RegistryValueType::string, "False"}));
  EXPECT_TRUE(QTest::qWaitFor([&] { return fake.runs().size() == 1; }, 5000));
  QTest::qWait(100);
  EXPECT_TRUE(exit_codes_.empty());
  // The updater's path is stored when an update is started, not for a check alone.
  EXPECT_FALSE(store_->getStringList(updaters_path_key).has_value());
}

TEST(ZelkServerState, WaitersResumeWithTheFirstConnection) {
  testing::FakeClock clock;
  zelk_client::Lifetime lifetime;
  zelk_server_state::ZelkServerState state(lifetime);
  std::vector<std::shared_ptr<zelk_client::ZelkServerConnection>> received;
  // The coroutine runs until it has to wait and then returns. Its captures live in this lambda
  // object, which must therefore outlast the waits.
  auto wait = [&]() -> QCoro::Task<> { received.push_back(co_await state.getConnection(std::chrono::seconds{10})); };
  wait();
  wait();
  EXPECT_TRUE(received.empty());

  auto first = zelk_client::ZelkServerConnection::create("127.0.0.1:1", "token", nullptr, lifetime);
  state.setConnection(first);
  // setConnection() resumes both waiters before it returns, so no event loop has to run here.
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], first);
  EXPECT_EQ(received[1], first);

  auto second = zelk_client::ZelkServerConnection::create("127.0.0.1:2", "token", nullptr, lifetime);
  state.setConnection(second);
  wait();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[2], second);  // at once, the one held now
}

// Every wait ends: with the connection, with none when the start failed or
// no start comes, or with none at its limit. A wait that finds none asks
// for a start first.
TEST(ZelkServerState, AWaitWithoutAConnectionAsksForAStartAndEnds) {
  struct Case {
    const char* name;
    // Whether a start may come, as the one asked answers.
    bool startComes;
    // What happens next: the start fails, or the time passes the limit.
    bool startFails;
    bool getsNone;
  } cases[] = {
      {"no start comes", false, false, true},
      {"the start fails", true, true, true},
      {"nothing comes in time", true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Handed to nothing here, yet it drives the time limit of the wait below.
    testing::FakeClock clock;
    zelk_client::Lifetime lifetime;
    zelk_server_state::ZelkServerState state(lifetime);
    int asked = 0;
    state.setOnNeeded([&] {
      // The count shows that a wait asks for a start once; the returned value tells the wait
      // whether a start may come.
      ++asked;
      return c.startComes;
    });
    // Two levels: no value means the wait is still going on, while a held null means it ended
    // without a connection.
    std::optional<std::shared_ptr<zelk_client::ZelkServerConnection>> received;
    auto wait = [&]() -> QCoro::Task<> { received = co_await state.getConnection(std::chrono::seconds{10}); };
    wait();
    EXPECT_EQ(asked, 1);
    // When no start can come, the wait has already ended with none, without any time passing.
    if (c.startComes) {
      // One millisecond short of the ten seconds, so the wait must still be open. The failing
      // start ends it here, and the timeout case needs the last millisecond.
      clock.advance(std::chrono::milliseconds{9999});
      EXPECT_FALSE(received.has_value());
      if (c.startFails) {
        state.startFailed();
      } else {
        clock.advance(std::chrono::milliseconds{1});
      }
    }
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(*received, nullptr);
    // A timer left behind would still fire after its wait was over.
    EXPECT_EQ(clock.activeTimers(), 0) << "the limit goes with the wait";
  }
}

TEST(ZelkServerState, WaitersAreCancelledWhenTheLifetimeEnds) {
  testing::FakeClock clock;
  // Ended by hand below while the state still exists, so the wait is cut short by the lifetime and
  // not by the state's destructor.
  auto lifetime = std::make_unique<zelk_client::Lifetime>();
  zelk_server_state::ZelkServerState state(*lifetime);
  bool cancelled = false;
  auto wait = [&]() -> QCoro::Task<> {
    try {
      co_await state.getConnection(std::chrono::seconds{10});
    } catch (const zelk_client::Cancelled&) {
      cancelled = true;
    }
  };
  wait();
  lifetime->end();
  // end() resumes the waiter with the exception before it returns, so the flag is already set.
  EXPECT_TRUE(cancelled);
}

}  // namespace
}  // namespace smoke_manager
