/*
 * Tests the change of the central unit's IP address, from parsing the text to undoing a change
 * that failed halfway. The fixture keeps a modelled central unit behind a fake API: a test sets
 * its EEPROM values and faults, runs the handler, and compares the recorded writes, the values
 * left in the unit and the error. The handler sets bit 15 of EEPROM 0 if it is clear, writes the
 * four numbers to EEPROM 8 to 11 and then commands the unit through RAM 0. After a failure the old
 * numbers go back first, and EEPROM 0 last if it was changed.
 */
#include "zelk/ip_address_change.hpp"

#include <gtest/gtest.h>

#include "support/client_fixture.hpp"

namespace smoke_manager {
namespace {

using zelk_client::testing::FakeRoute;
using zelk_client::testing::runTask;
using zelk_loop_messages::ChangeIpAddressRequest;

// A number may have leading zeros but at most three digits: 010 passes and 0004 does not, although
// its value would fit. Signs, spaces and a trailing newline are refused.
TEST(IpAddressText, OnlyFourNumbersUpTo255) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"127.0.0.5", true}, {"010.000.0.255", true}, {"256.0.0.1", false}, {"1.2.3", false},
      {"1.2.3.4.5", false}, {"1..3.4", false}, {"1.2.3.4 ", false}, {"1.2.3.-4", false},
      {"1.2.3.0004", false}, {"1.2.3.4\n", false}, {"a.b.c.d", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parseIpv4Address(QString::fromLatin1(c.text)).has_value(), c.valid);
  }
  EXPECT_EQ(parseIpv4Address("127.0.0.5"), (std::array<std::uint16_t, 4>{127, 0, 0, 5}));
}

class IpAddressChange : public zelk_client::testing::ClientFixture {
 protected:
  void SetUp() override {
    zelk = open(zelk_client::NetworkConnectionConfig{QStringLiteral("127.0.0.9"), 1024});
    ASSERT_TRUE(zelk);
    setEeprom(8, 192);
    setEeprom(9, 168);
    setEeprom(10, 0);
    setEeprom(11, 122);
  }
  // Changes the model directly, past its faults and without a request, so it never shows up in
  // writes(). The first argument selects the EEPROM.
  void setEeprom(int parameter, std::uint16_t value) { api.bus().setCentralParam(true, parameter, value); }
  std::uint16_t eeprom(int parameter) { return api.bus().central().eeprom[parameter]; }
  // Edits a copy of the unit and puts it back whole. A fault set this way stays for later runs
  // until a test empties its list.
  void change(std::function<void(zelk_client::testing::ModelCentral&)> fault) {
    auto central = api.bus().central();
    fault(central);
    api.bus().setCentral(central);
  }
  // The error answered, none on success; a failure carries no address.
  std::optional<ChangeIpAddressError> run(QString text) {
    failed = runTask(_handleChangeIpAddress(ChangeIpAddressRequest{std::move(text)}, *zelk, *logger)).value();
    if (!failed) return std::nullopt;
    EXPECT_FALSE(failed->ipAddress);
    return failed->error;
  }
  // The parameters whose old value the last failed run could not confirm.
  std::vector<int> unconfirmed() const { return failed ? failed->unconfirmedWriteBacks : std::vector<int>{}; }
  // The parameters written, in order, as "E8=127" or "R0=65535".
  std::vector<QString> writes() {
    std::vector<QString> found;
    // Segment 4 of the target names the memory and segment 6 the parameter, and a body of
    // {"data":127} is cut to 127. Writes that the unit refused or ignored are listed too, as these
    // are requests and not results.
    for (const auto& r : api.requests(FakeRoute::centralParamPut)) {
      const auto segments = r.target.split('/');
      found.push_back(QString(segments[4] == "eeprom" ? "E" : "R") + segments[6] + "=" +
                      QString::fromUtf8(r.body).remove("{\"data\":").remove('}'));
    }
    return found;
  }

  std::optional<zelk_loop_messages::ChangeIpAddressFailedResponse> failed;
};

TEST_F(IpAddressChange, WritesTheNumbersAndCommandsTheCentralUnit) {
  setEeprom(0, 0x0102);
  EXPECT_EQ(run("127.0.0.5"), std::nullopt);
  // 0x0102 is 258, and bit 15 adds 32768, which gives 33026. The command to RAM 0 must come after
  // all four numbers.
  EXPECT_EQ(writes(), (std::vector<QString>{"E0=33026", "E8=127", "E9=0", "E10=0", "E11=5", "R0=65535"}));

  // Bit 15 already set: the first write is EEPROM 8.
  api.clearRequests();
  EXPECT_EQ(run("127.0.0.6"), std::nullopt);
  EXPECT_EQ(writes().front(), "E8=127");
}

// The old numbers are read before the first new one is written, so an unreadable EEPROM 11 stops
// the run before E8. A refused request counts as a communication error, while a write that is
// answered but not kept counts as a write error.
TEST_F(IpAddressChange, FailuresBeforeAnyNumberWriteNothingOfIt) {
  struct Case {
    const char* what;
    std::function<void(zelk_client::testing::ModelCentral&)> fault;
    ChangeIpAddressError error;
  } cases[] = {
      {"settings unreadable", [](auto& c) { c.unreadableEeprom = {0}; }, ChangeIpAddressError::communication},
      {"settings unwritable", [](auto& c) { c.unwritableEeprom = {0}; }, ChangeIpAddressError::communication},
      {"bit 15 not taken", [](auto& c) { c.ignoredEepromWrites = {0}; }, ChangeIpAddressError::write},
      {"old number unreadable", [](auto& c) { c.unreadableEeprom = {11}; }, ChangeIpAddressError::communication},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    api.clearRequests();
    setEeprom(0, 0x0102);
    // Faults outlast a case, so all three lists are emptied before the next fault is set.
    change([](auto& central) { central.unreadableEeprom = central.unwritableEeprom = central.ignoredEepromWrites = {}; });
    change(c.fault);
    EXPECT_EQ(run("127.0.0.5"), c.error);
    for (const auto& w : writes()) EXPECT_TRUE(w.startsWith("E0="));
    // Bit 15, set for the change, is cleared again.
    EXPECT_EQ(eeprom(0), 0x0102);
  }
  api.clearRequests();
  // Text that does not parse gets the communication error before any request is sent.
  EXPECT_EQ(run("127.0.0.256"), ChangeIpAddressError::communication);
  EXPECT_TRUE(api.requests().empty());
}

TEST_F(IpAddressChange, LaterFailureWritesTheOldNumbersBack) {
  // With bit 15 already set, EEPROM 0 is neither written nor written back, so the lists below hold
  // only the numbers.
  setEeprom(0, 0x8000);
  // The third number is answered but not kept: its read-back differs.
  change([](auto& c) { c.ignoredEepromWrites = {10}; });
  setEeprom(10, 7);
  EXPECT_EQ(run("127.0.1.5"), ChangeIpAddressError::write);
  // The number that failed is written back as well, since its write was attempted. E11 was never
  // reached and is left alone.
  EXPECT_EQ(writes(), (std::vector<QString>{"E8=127", "E9=0", "E10=1", "E8=192", "E9=168", "E10=7"}));
  EXPECT_EQ(eeprom(8), 192);
  EXPECT_EQ(eeprom(9), 168);
  EXPECT_EQ(eeprom(10), 7);
  EXPECT_EQ(eeprom(11), 122);
  // The write-back of E10 was ignored too, but the parameter reads 7, its old value, and that is
  // what counts as confirmed.
  EXPECT_TRUE(unconfirmed().empty());

  // A failed write: written back too, and a failed write-back is logged.
  api.clearRequests();
  change([](auto& c) {
    c.ignoredEepromWrites = {};
    c.unwritableEeprom = {9};
  });
  EXPECT_EQ(run("127.0.1.5"), ChangeIpAddressError::communication);
  EXPECT_EQ(eeprom(8), 192);
  EXPECT_EQ(logger->messages(zelk_client::LogLevel::error).back(),
            "Could not write back EEPROM parameter 9 of the central unit: ZelkCommunicationError.silent");
  // The refused number never took: it reads its old value.
  EXPECT_TRUE(unconfirmed().empty());
}

TEST_F(IpAddressChange, AFailureAfterSettingBit15ClearsItAgainAfterTheNumbers) {
  setEeprom(0, 0x0102);
  change([](auto& c) { c.unwritableEeprom = {10}; });
  EXPECT_EQ(run("127.0.1.5"), ChangeIpAddressError::communication);
  // E10 refused its new number and still gets its write-back. Last comes EEPROM 0: 33026 without
  // bit 15 is 258, the old 0x0102.
  EXPECT_EQ(writes(), (std::vector<QString>{"E0=33026", "E8=127", "E9=0", "E10=1", "E8=192", "E9=168", "E10=0",
                                            "E0=258"}));
  EXPECT_EQ(eeprom(0), 0x0102);
  EXPECT_EQ(eeprom(8), 192);
  EXPECT_EQ(eeprom(9), 168);
  EXPECT_TRUE(unconfirmed().empty());
}

TEST_F(IpAddressChange, AWriteBackThatTheUnitDoesNotKeepIsReported) {
  struct Case {
    const char* what;
    // Given in place of the model's answer, so the write-back never reaches the unit and EEPROM 9
    // keeps the 0 of the new address.
    zelk_client::testing::ScriptedAnswer writeBackOf9;
    const char* logged;
  } cases[] = {
      {"answered but not kept", {.body = R"({"data":0,"write_successful":false})"},
       "Could not confirm the write-back of 168 to EEPROM parameter 9 of the central unit: it holds 0"},
      {"refused while the new number stays", {404, zelk_client::testing::problemBody("/errors/silent")},
       "Could not write back EEPROM parameter 9 of the central unit: ZelkCommunicationError.silent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    api.clearRequests();
    // The case before leaves the new 0 in EEPROM 9, so the whole old address is set again.
    for (auto [parameter, value] : {std::pair{0, 0x8000}, {8, 192}, {9, 168}, {10, 0}, {11, 122}}) {
      setEeprom(parameter, static_cast<std::uint16_t>(value));
    }
    change([](auto& central) { central.unwritableEeprom = {11}; });
    // E8, E9, E10, E11 (refused), E8 back; then E9's write-back.
    api.script(FakeRoute::centralParamPut, {.fromModel = true}, 5);
    api.script(FakeRoute::centralParamPut, c.writeBackOf9);
    EXPECT_EQ(run("127.0.1.5"), ChangeIpAddressError::communication);
    EXPECT_EQ(eeprom(9), 0);
    const auto errors = logger->messages(zelk_client::LogLevel::error);
    // The log is searched rather than read from its end, because other errors may follow, such as
    // the refused write-back of E11.
    EXPECT_NE(std::find(errors.begin(), errors.end(), c.logged), errors.end());
    // E11 refused the new number and kept its old one: only E9 is named,
    // for the info bar.
    EXPECT_EQ(eeprom(11), 122);
    EXPECT_EQ(unconfirmed(), std::vector<int>{9});
  }
}

}  // namespace
}  // namespace smoke_manager
