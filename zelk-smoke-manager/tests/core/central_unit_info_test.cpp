/*
 * Checks what is read from a central unit, how its coded words become text, and how its address is
 * searched for. Tests place words in the modelled unit, run the read and compare the fields that
 * were filled. The connection decides the path: a serial one yields its own settings after a
 * single request, a network one reads the unit's parameters. A configuration from an earlier read
 * can be handed in, and the tests check when the same object comes back.
 */
#include "zelk/central_unit_info.hpp"

#include <gtest/gtest.h>

#include "support/client_fixture.hpp"
#include "zelk_client/zelk_utils.hpp"

namespace smoke_manager {
namespace {

using zelk_client::testing::FakeRoute;
using zelk_client::testing::runTask;

class CentralUnitInfoRead : public zelk_client::testing::ClientFixture {
 protected:
  void set(int parameter, std::uint16_t value) { api.bus().setCentralParam(true, parameter, value); }
  // Changes a copy of the current unit and puts it back, so its station, status and other settings
  // survive.
  void setCentral(QString article, std::optional<QString> version) {
    auto central = api.bus().central();
    central.articleId = std::move(article);
    central.version = std::move(version);
    api.bus().setCentral(central);
  }
  CentralUnitReading read(std::shared_ptr<Nq8Config> config = nullptr) {
    return *runTask(_handleReadCentralUnitInfo(*zelk, std::move(config)));
  }
};

TEST_F(CentralUnitInfoRead, SerialBusGivesPortAndBaudRateOnly) {
  zelk = open(zelk_client::SerialConnectionConfig{QStringLiteral("COM5"), 9600});
  ASSERT_TRUE(zelk);
  auto config = std::make_shared<Nq8Config>();
  auto reading = read(config);
  // Compares the whole map, so an extra field would fail as well as a missing one.
  EXPECT_EQ(reading.info.stringFields,
            (std::map<CentralUnitField, QString>{{CentralUnitField::comPort, "COM5"}, {CentralUnitField::baudrate, "9600"}}));
  EXPECT_FALSE(reading.info.isNetworkConnection);
  EXPECT_FALSE(reading.info.centralAddress);
  EXPECT_TRUE(reading.info.boolFields.empty());
  // Compares pointers: the very object handed in must come back, not an equal copy.
  EXPECT_EQ(reading.nq8Config, config);
  EXPECT_EQ(reading.info.deviceType, ZelkDeviceType(zelk_client::KnownDeviceType::nq8));
  ASSERT_EQ(api.requests().size(), 1u);
  EXPECT_EQ(api.requests()[0].route, FakeRoute::central);
}

// Two words carry the coded values here. The high byte of word 0 is the baud code, 9 for 19200.
// Word 1 holds the station in its high byte, 0x0A for 10, and the bus current in its low byte, 2
// steps of 25 mA for 50 mA.
TEST_F(CentralUnitInfoRead, NetworkBusReadings) {
  zelk = open(zelk_client::NetworkConnectionConfig{QStringLiteral("127.0.0.5"), 1024});
  ASSERT_TRUE(zelk);
  setCentral("NW7", std::nullopt);
  set(0, 0x0900);
  set(1, 0x0A02);
  // One word for each part of the MAC address, stored from parameter 26 to 31. Parts are padded to
  // two hex digits but not cut to a byte, so 0x100 shows as "100".
  const std::uint16_t mac[] = {0, 0x1B, 0xA, 0xFF, 1, 0x100};
  for (int i = 0; i < 6; ++i) set(26 + i, mac[i]);
  set(16, 0x0002);
  auto central = api.bus().central();
  central.status.doubleAddressing = true;
  api.bus().setCentral(central);

  auto reading = read();
  const auto& info = reading.info;
  EXPECT_TRUE(info.isNetworkConnection);
  EXPECT_EQ(info.stringFields.at(CentralUnitField::ipAddress), "127.0.0.5");
  EXPECT_EQ(info.stringFields.at(CentralUnitField::baudrate), "19200");
  EXPECT_EQ(info.stringFields.at(CentralUnitField::macAddress), "00:1B:0A:FF:01:100");
  EXPECT_EQ(info.stringFields.at(CentralUnitField::busCurrent), "50 mA");
  EXPECT_EQ(info.boolFields.at(CentralUnitField::doubleAddressing), true);
  EXPECT_EQ(info.boolFields.at(CentralUnitField::shortedToDC), false);
  EXPECT_TRUE(info.dhcpActive);
  ASSERT_TRUE(info.centralAddress);
  EXPECT_EQ(*info.centralAddress, ModuleIdentifier(10, 0));
  ASSERT_TRUE(info.centralAddress->presumedDevice);
  // The unit gave no version, which reads as a default Version rather than leaving the presumed
  // device out.
  EXPECT_EQ(info.centralAddress->presumedDevice->version, Version{});
  EXPECT_FALSE(info.nq8Config);
}

TEST_F(CentralUnitInfoRead, CodedValues) {
  zelk = open(zelk_client::NetworkConnectionConfig{QStringLiteral("127.0.0.5"), 1024});
  ASSERT_TRUE(zelk);
  // Each step of the code doubles the rate: 3 is 300, 5 is 300 * 4 = 1200, 9 is 300 * 64 = 19200.
  // Codes 2 and 10 lie just outside the range and give invalidValue. The low byte is filled with
  // 0xFF to show that it plays no part.
  struct Baud {
    int code;
    std::optional<int> rate;
  } bauds[] = {{2, std::nullopt}, {3, 300}, {5, 1200}, {7, 4800}, {9, 19200}, {10, std::nullopt}};
  for (const auto& c : bauds) {
    SCOPED_TRACE(c.code);
    set(0, static_cast<std::uint16_t>(c.code << 8 | 0xFF));
    auto rate = runTask(zelk_client::readCentralUnitBaudrate(*zelk));
    // The outer value says whether the task ended with a result, the inner one whether the reading
    // could be decoded.
    ASSERT_TRUE(rate);
    EXPECT_EQ(rate->has_value() ? std::optional<int>(**rate) : std::nullopt, c.rate);
    if (!c.rate) {
      EXPECT_EQ(rate->error(), ZelkCommunicationError::invalidValue);
    }
  }
  // The low byte counts steps of 25 mA up to 4, so 0xFF01 is 25 mA whatever its high byte. From 5
  // on there is no text.
  struct Current {
    std::uint16_t word;
    std::optional<QString> text;
  } currents[] = {{0x0000, QString("0 mA")}, {0xFF01, QString("25 mA")}, {0x0004, QString("100 mA")},
                  {0x0005, std::nullopt}, {0x0007, std::nullopt}};
  for (const auto& c : currents) {
    SCOPED_TRACE(c.word);
    set(1, c.word);
    auto current = runTask(zelk_client::readCentralUnitBusCurrent(*zelk));
    ASSERT_TRUE(current);
    EXPECT_EQ(current->has_value() ? std::optional<QString>(**current) : std::nullopt, c.text);
  }
  // A failed read leaves the field absent and the rest read.
  auto central = api.bus().central();
  // Word 1 carries both station and bus current, so losing it drops two fields. Word 28 is one of
  // the six MAC parts, and one lost part drops the whole address. Word 0 stays readable: 0x0500 is
  // code 5, 1200 baud.
  central.unreadableEeprom = {1, 28};
  api.bus().setCentral(central);
  set(0, 0x0500);
  auto reading = read();
  EXPECT_FALSE(reading.info.centralAddress);
  EXPECT_FALSE(reading.info.stringFields.contains(CentralUnitField::busCurrent));
  EXPECT_FALSE(reading.info.stringFields.contains(CentralUnitField::macAddress));
  EXPECT_EQ(reading.info.stringFields.at(CentralUnitField::baudrate), "1200");
}

TEST_F(CentralUnitInfoRead, ConfigurableCentralUnitKeepsAnUnchangedConfiguration) {
  zelk = open(zelk_client::NetworkConnectionConfig{QStringLiteral("127.0.0.5"), 1024});
  ASSERT_TRUE(zelk);
  setCentral("NQ8", QString("2.1.0"));
  set(65, 1);
  set(256, 0xC0DE);
  set(68, 2);
  set(1, 0x0300);
  auto first = read();
  ASSERT_TRUE(first.nq8Config);
  ASSERT_TRUE(first.info.nq8Config);
  EXPECT_EQ(first.info.nq8Config->damperModules().size(), 2u);
  EXPECT_EQ(first.info.centralAddress->presumedDevice->version, (Version{2, 1, 0}));
  auto refresh = read(first.nq8Config);
  // Nothing changed in the unit between the reads, so the refresh must return the same object;
  // callers can compare pointers to see a change.
  EXPECT_EQ(refresh.nq8Config, first.nq8Config);
  // Another type passes the configuration through unread.
  setCentral("NW7", QString("1.0"));
  // Marks where the last read begins, so that the earlier reads of parameter 256 are not counted
  // against it.
  const auto before = api.requests().size();
  auto other = read(first.nq8Config);
  EXPECT_EQ(other.nq8Config, first.nq8Config);
  for (std::size_t i = before; i < api.requests().size(); ++i) {
    EXPECT_FALSE(api.requests()[i].target.endsWith("/param/256"));
  }
}

TEST_F(CentralUnitInfoRead, AddressScanWalksTheOrder) {
  zelk = open(zelk_client::NetworkConnectionConfig{QStringLiteral("127.0.0.5"), 1024});
  ASSERT_TRUE(zelk);
  auto central = api.bus().central();
  central.station = 2;
  api.bus().setCentral(central);
  // Candidates are asked in the order given and the first hit ends the scan: 1 is not there, 2 is,
  // and 3 is not asked.
  EXPECT_EQ(runTask(_scanForCentralZelkAddr(*zelk, {1, 2, 3})).value(), 2);
  std::vector<QByteArray> asked;
  for (const auto& r : api.requests(FakeRoute::centralScan)) asked.push_back(r.target.split('/').back());
  EXPECT_EQ(asked, (std::vector<QByteArray>{"0:1", "0:2"}));

  // Answers that only mean "not here" go on; any other failure ends it.
  api.clearRequests();
  // The two scripted answers are used up by stations 5 and 6; the third question reaches the
  // modelled unit at station 2.
  api.script(FakeRoute::centralScan, {.status = 404, .body = zelk_client::testing::problemBody("/errors/silent")});
  api.script(FakeRoute::centralScan,
             {.status = 404, .body = zelk_client::testing::problemBody("/errors/unknown-central-zelk-addr")});
  EXPECT_EQ(runTask(_scanForCentralZelkAddr(*zelk, {5, 6, 2})).value(), 2);
  api.clearRequests();
  api.script(FakeRoute::centralScan, {.status = 502, .body = zelk_client::testing::problemBody("/errors/network-error")});
  // Station 2 would have answered, but the network error at station 1 ends the scan after one
  // request.
  EXPECT_EQ(runTask(_scanForCentralZelkAddr(*zelk, {1, 2, 3})).value(), std::nullopt);
  EXPECT_EQ(api.requests(FakeRoute::centralScan).size(), 1u);
  // A scan that runs out of candidates also gives no value, so the result alone does not tell this
  // from the failure above.
  EXPECT_EQ(runTask(_scanForCentralZelkAddr(*zelk, {4, 5})).value(), std::nullopt);

  // A reply that is no answer of the bus fails the scan; it never reads as "no central unit".
  api.clearRequests();
  // The body is no problem document, so the scan cannot place the failure and the task ends
  // without a result.
  api.script(FakeRoute::centralScan, {.status = 500, .body = "oops"});
  EXPECT_TRUE(zelk_client::testing::endsLost(_scanForCentralZelkAddr(*zelk, {1, 2, 3})));
  EXPECT_EQ(api.requests(FakeRoute::centralScan).size(), 1u);
}

}  // namespace
}  // namespace smoke_manager
