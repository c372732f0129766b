/*
 * Drives the client through HTTP exchanges with a fake gateway, `api`, and checks both what a call
 * returns and which requests reached the gateway. A test scripts the answer for a route before the
 * call that uses it; without a script the reply comes from the state of the simulated bus,
 * `api.bus()`. `runTask` carries a call to its end, while `Started` leaves it running so that
 * overlapping calls can be watched. Call limits move only when a test advances `timers`, but
 * scripted delays pass in real time. An outcome is a value, a bus error read with `failure`, or an
 * exchange without a usable answer, checked with `endsLost`.
 */
#include "zelk_client/zelk.hpp"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include "support/client_fixture.hpp"

namespace zelk_client {
namespace {

using namespace std::chrono_literals;
using testing::endsLost;
using testing::failure;
using testing::FakeRoute;
using testing::runTask;
using testing::ScriptedAnswer;
using testing::Started;

class ZelkApi : public testing::ClientFixture {};

const NetworkConnectionConfig network_bus{QStringLiteral("127.0.0.5"), 1024};

TEST_F(ZelkApi, OpensANetworkBusWithTheEnquiryFirstAndTheCentralUnit) {
  // The result has two layers: the outer one says that the task ended with an answer, the inner
  // one holds either the opened bus or the exception that prevented it. Both must be checked
  // before the bus is taken out.
  auto opened = runTask(Zelk::fromConnectionConfig(network_bus, logger, server, timers));
  ASSERT_TRUE(opened && *opened);
  zelk = (*opened)->zelk;
  EXPECT_TRUE(zelk->connected());
  ASSERT_EQ(api.requests().size(), 2u);
  EXPECT_EQ(api.requests()[0].requestLine, "GET /net/127.0.0.5%3A1024/central/type-enquiry HTTP/1.1");
  EXPECT_EQ(api.requests()[1].requestLine, "GET /net/127.0.0.5%3A1024/central HTTP/1.1");
  EXPECT_EQ(api.requests()[1].header("Authorization"), "Bearer test-token");
}

TEST_F(ZelkApi, SerialBusPathIsPercentEncodedOnTheRequestLine) {
  zelk = open(SerialConnectionConfig{QStringLiteral("COM 5\\x"), 9600});
  ASSERT_TRUE(zelk);
  // Blank, backslash and the colon before the baud rate are all escaped, so `COM 5\x` at 9600
  // stays one segment: `COM%205%5Cx%3A9600`.
  EXPECT_EQ(zelk->_buildBusPath(), "serial/COM%205%5Cx%3A9600");
  runTask(zelk->getCentralUnit());
  // The requests of opening are not in this count; the single entry belongs to `getCentralUnit`.
  ASSERT_EQ(api.requests().size(), 1u);
  EXPECT_EQ(api.requests()[0].requestLine, "GET /serial/COM%205%5Cx%3A9600/central HTTP/1.1");
}

// Refusal takes both the type NQ8 and a version shaped like `1.23b`. Letter case, the blank after
// `ver` and text around the version make no difference. Without the `b`, with another type, or
// with the digits split as in `12.3b`, the bus opens.
TEST_F(ZelkApi, ForeignCentralUnitIsRefusedWithoutRelease) {
  struct Case {
    const char* type_text;
    bool refused;
  } cases[] = {
      {"NQ8 ver 1.23b", true},  {"NQ8 VER1.23B", true}, {"NQ8 x Ver 9.99b tail", true},
      {"NQ8 ver 1.23", false},  {"GZ5 ver 1.23b", false}, {"NQ8 ver 12.3b", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type_text);
    // Requests pile up across the loop, so the counts of 1 and 2 below hold only if each case
    // starts from an empty record.
    api.clearRequests();
    auto central = api.bus().central();
    central.typeText = QString::fromLatin1(c.type_text);
    api.bus().setCentral(central);
    auto opened = runTask(Zelk::fromConnectionConfig(network_bus, logger, server, timers));
    ASSERT_TRUE(opened);
    if (c.refused) {
      ASSERT_FALSE(*opened);
      EXPECT_TRUE(std::holds_alternative<QuelmarDoskCentralUnitException>(opened->error()));
      EXPECT_EQ(toString(opened->error()), "QuelmarDoskCentralUnitException: QDSU not supported");
      // One request means that the refusal came from the enquiry alone, before the central unit
      // was asked for.
      EXPECT_EQ(api.requests().size(), 1u);
    } else {
      EXPECT_TRUE(*opened);
      EXPECT_EQ(api.requests().size(), 2u);
    }
    // Unlike a failed central unit request, a refusal sends no DELETE.
    EXPECT_TRUE(api.requests(FakeRoute::disconnect).empty());
  }
  // A failed enquiry is passed over.
  api.clearRequests();
  api.script(FakeRoute::centralTypeEnquiry, {.status = 502, .body = testing::problemBody("/errors/network-error")});
  auto opened = runTask(Zelk::fromConnectionConfig(network_bus, logger, server, timers));
  EXPECT_TRUE(opened && *opened);
}

TEST_F(ZelkApi, FailedCentralUnitGivesInitErrorAndReleasesTheBus) {
  api.script(FakeRoute::central, {.status = 404, .body = testing::problemBody("/errors/silent")});
  auto opened = runTask(Zelk::fromConnectionConfig(SerialConnectionConfig{"COM5", 4800}, logger, server, timers));
  ASSERT_TRUE(opened);
  ASSERT_FALSE(*opened);
  EXPECT_EQ(std::get<InitZelkBusException>(opened->error()).error(), ZelkCommunicationError::silent);
  EXPECT_EQ(toString(opened->error()), "InitZelkBusException: ZelkCommunicationError.silent");
  // The DELETE may reach the gateway after opening has already returned its error, so it is waited
  // for before the record is read.
  ASSERT_TRUE(api.waitForRequests(2));
  // Index 1 is already the DELETE: a serial bus is opened without the type enquiry, which leaves
  // the central unit request as the first.
  EXPECT_EQ(api.requests()[1].requestLine, "DELETE /serial/COM5%3A4800 HTTP/1.1");
}

// A body whose `type` starts with `/errors/` is a problem even with status 200. The name after it
// must match exactly; a trailing blank or a capital letter gives `zelkServerError`. Without that
// prefix the body is read as a normal answer, even with status 404, and a body that is neither
// leaves the exchange lost.
TEST_F(ZelkApi, ProblemsAreKnownByContentWhateverTheStatus) {
  zelk = open();
  ASSERT_TRUE(zelk);
  struct Case {
    const char* what;
    int status;
    QByteArray body;
    // Empty means that the call succeeds, unless `lost` is set, in which case this field is not
    // looked at.
    std::optional<ZelkCommunicationError> error;
    // An answer no working gateway gives: the request fails as such.
    bool lost = false;
  } cases[] = {
      {"problem with 200", 200, testing::problemBody("/errors/double-addressing"), ZelkCommunicationError::doubleAddressing},
      {"unlisted problem", 502, R"({"type":"/errors/other"})", ZelkCommunicationError::zelkServerError},
      {"trailing blank", 404, R"({"type":"/errors/silent "})", ZelkCommunicationError::zelkServerError},
      {"letter case", 404, R"({"type":"/errors/Silent"})", ZelkCommunicationError::zelkServerError},
      {"no type, status 404", 404, R"({"device_type":"GZ5","version":"1.0"})", std::nullopt},
      {"type outside errors", 404, R"({"type":"errors/silent","device_type":"GZ5","version":null})", std::nullopt},
      {"not JSON", 200, "<html>", std::nullopt, true},
      {"key missing", 200, R"({"version":"1.0"})", std::nullopt, true},
      {"rejected token", 401, "", std::nullopt, true},
      {"malformed bus path", 404, R"("invalid bus address")", std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    api.script(FakeRoute::central, {.status = c.status, .body = c.body});
    if (c.lost) {
      // `endsLost` runs the call itself, so every case makes one call and uses up the one answer
      // scripted for it.
      EXPECT_TRUE(endsLost(zelk->getCentralUnit()));
      continue;
    }
    auto result = runTask(zelk->getCentralUnit());
    ASSERT_TRUE(result);
    EXPECT_EQ(failure(result), c.error);
  }
  const auto errors = logger->messages(LogLevel::error);
  // The newest entry comes from the last row of the table, and the response text expected below is
  // that row's body. A failing case added after it would change what `back()` returns.
  ASSERT_FALSE(errors.empty());
  EXPECT_TRUE(errors.back().startsWith("Exception parsing response from ZELK Server: "));
  EXPECT_TRUE(errors.back().endsWith(
      "\n Path: serial/COM5%3A4800/central, Method: GET, Headers: null, Body: null, Response: \"invalid bus address\""));

  // Every problem type of the gateway, in its table.
  for (auto [type, error] : {std::pair{"/errors/silent", ZelkCommunicationError::silent},
                             {"/errors/network-error", ZelkCommunicationError::networkError},
                             {"/errors/bus-shorted", ZelkCommunicationError::busShorted},
                             {"/errors/zelk-net-error", ZelkCommunicationError::zelkNetError},
                             {"/errors/invalid-reply", ZelkCommunicationError::invalidReply},
                             {"/errors/failed-sending", ZelkCommunicationError::failedSending},
                             {"/errors/central-unreachable", ZelkCommunicationError::centralUnreachable},
                             {"/errors/unknown-central-zelk-addr", ZelkCommunicationError::unknownCentralZelkAddr}}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(parseZelkCommunicationError(type), error);
  }
}

// A version that is null or cannot be parsed, such as `v2`, comes back empty and does not fail the
// call. `2.1` gets 0 as its third part.
TEST_F(ZelkApi, CentralUnitVersionMayBeAbsent) {
  zelk = open();
  ASSERT_TRUE(zelk);
  struct Case {
    QByteArray body;
    std::optional<Version> version;
  } cases[] = {
      {R"({"device_type":"NQ8","version":null})", std::nullopt},
      {R"({"device_type":"NQ8","version":"2.1"})", Version{2, 1, 0}},
      {R"({"device_type":"NQ8","version":"v2"})", std::nullopt},
  };
  for (const auto& c : cases) {
    api.script(FakeRoute::central, {.body = c.body});
    auto result = runTask(zelk->getCentralUnit());
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->first, ZelkDeviceType(KnownDeviceType::nq8));
    EXPECT_EQ((*result)->second, c.version);
  }
}

TEST_F(ZelkApi, CentralUnitRequests) {
  zelk = open(network_bus);
  ASSERT_TRUE(zelk);
  api.bus().setCentralParam(true, 12, 4321);
  // Only one flag is changed on a copy of the current state, so the type and the other values of
  // the simulated unit stay as they were.
  auto central = api.bus().central();
  central.status.shortedToAC = true;
  api.bus().setCentral(central);

  EXPECT_EQ(runTask(zelk->centralEepromRead(12)).value(), 4321);
  EXPECT_TRUE(runTask(zelk->centralEepromWrite(13, 65535)).value());
  // Called without arguments, this writes 65535 to parameter 0, as the path and body of `sent[2]`
  // show.
  EXPECT_TRUE(runTask(zelk->centralRamWrite()).value());
  // Finding nothing is a value of false, not an error. The simulated unit lies outside 0 to 5 but
  // inside 0 to 63, so the two scans differ.
  EXPECT_EQ(runTask(zelk->scanCentralUnitZelkAddr(0, 5)).value(), false);
  EXPECT_EQ(runTask(zelk->scanCentralUnitZelkAddr(0, 63)).value(), true);
  EXPECT_EQ(runTask(zelk->readBusStatus()).value(), (BusStatus{false, false, true, false}));
  EXPECT_EQ(runTask(zelk->centralEnquiry()).value(), "NQ8 V2.10");

  const auto& sent = api.requests();
  // Each of the seven calls makes one request, so the index into `sent` is the position of the
  // call above; index 3 is the first scan.
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[0].target, "/net/127.0.0.5%3A1024/central/eeprom/param/12");
  EXPECT_EQ(sent[1].requestLine, "PUT /net/127.0.0.5%3A1024/central/eeprom/param/13 HTTP/1.1");
  EXPECT_EQ(sent[1].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[1].body, R"({"data":65535})");
  EXPECT_EQ(sent[2].target, "/net/127.0.0.5%3A1024/central/ram/param/0");
  EXPECT_EQ(sent[2].body, R"({"data":65535})");
  EXPECT_EQ(sent[3].target, "/net/127.0.0.5%3A1024/central/scan/0:5");
  EXPECT_EQ(sent[5].target, "/net/127.0.0.5%3A1024/bus-status");
  for (const auto& request : sent) EXPECT_EQ(request.header("Authorization"), "Bearer test-token");

  // The 1 is a JSON number where a boolean is required. It is not converted, and the whole answer
  // counts as unusable.
  api.script(FakeRoute::busStatus, {.body = R"({"double_addressing":1,"shorted_to_ground":false,"shorted_to_ac":false,"shorted_to_dc":false})"});
  EXPECT_TRUE(endsLost(zelk->readBusStatus()));
  // 70000 does not fit in 16 bits, whose highest value is 65535; the read ends lost instead of
  // returning a truncated number.
  api.script(FakeRoute::centralParamGet, {.body = R"({"data":70000})"});
  EXPECT_TRUE(endsLost(zelk->centralEepromRead(1)));
}

// The flag `write_successful` decides the result. False is an ordinary value, not an error; a
// missing flag next to the written value 30 counts as done, and a flag of another type makes the
// exchange lost.
TEST_F(ZelkApi, ACentralWriteIsDoneOnlyWhenTheUnitKeptTheValue) {
  zelk = open(network_bus);
  ASSERT_TRUE(zelk);
  struct Case {
    const char* name;
    QByteArray body;
    std::optional<bool> written;  // none: an error
  } cases[] = {
      {"kept", R"({"data":30,"write_successful":true})", true},
      {"not kept", R"({"data":18,"write_successful":false})", false},
      {"no word on it", R"({"data":30})", true},
      {"not a flag", R"({"data":30,"write_successful":"no"})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    api.script(FakeRoute::centralParamPut, {.body = c.body});
    if (!c.written) {
      EXPECT_TRUE(endsLost(zelk->centralEepromWrite(66, 30)));
      continue;
    }
    const auto result = runTask(zelk->centralEepromWrite(66, 30));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, *c.written);
  }
}

TEST_F(ZelkApi, BodyWithoutCharsetIsUtf8) {
  zelk = open(network_bus);
  ASSERT_TRUE(zelk);
  // In UTF-8 `ä` and `ö` take two bytes each, in ISO-8859-1 one. Sending the same text both ways
  // shows that the declared charset is obeyed and that UTF-8 is the fallback, since a wrong choice
  // would garble the letters.
  api.script(FakeRoute::centralTypeEnquiry, {.body = QString(R"({"data":"NQ8 Växjö"})").toUtf8()});
  EXPECT_EQ(runTask(zelk->centralEnquiry()).value(), QString("NQ8 Växjö"));
  api.script(FakeRoute::centralTypeEnquiry,
             {.body = QString(R"({"data":"NQ8 Växjö"})").toLatin1(), .contentType = "application/json; charset=ISO-8859-1"});
  EXPECT_EQ(runTask(zelk->centralEnquiry()).value(), QString("NQ8 Växjö"));

  api.setSerialPorts({QString("COM3"), QString("USB Sériel")});
  EXPECT_EQ(runTask(server->getSerialPorts()).value(), (QStringList{"COM3", "USB Sériel"}));
  api.script(FakeRoute::serialPorts, {.body = R"({"ports":[]})"});
  // Calls on `server` report an unusable answer as the value `zelkServerError`, where bus calls
  // end lost. This body must not pass for an empty list of ports.
  EXPECT_EQ(runTask(server->getSerialPorts()).value(), std::unexpected(ZelkServerError::zelkServerError));
}

TEST_F(ZelkApi, ExchangesAreServedOneAtATimeInOrder) {
  zelk = open(network_bus);
  ASSERT_TRUE(zelk);
  for (int p = 1; p <= 3; ++p) api.bus().setCentralParam(true, p, static_cast<std::uint16_t>(100 + p));
  // Only the first read is scripted, with the same 101 the bus would give, so its sole effect is
  // the delay. The other two are answered from the parameters set above.
  api.script(FakeRoute::centralParamGet, {.body = R"({"data":101})", .delay = 100ms});
  Started first(zelk->centralEepromRead(1));
  Started second(zelk->centralEepromRead(2));
  Started third(zelk->centralEepromRead(3));
  // Calls that are still queued count as in flight too, although only one request can be on its
  // way.
  EXPECT_EQ(zelk->requestsInFlight(), 3);
  // The second is not sent while the first waits for its answer.
  QTest::qWait(50);
  EXPECT_EQ(api.requests().size(), 1u);
  // Calls are served in order, so once the third is done the first two are as well, and their
  // values can be read.
  ASSERT_TRUE(third.waitDone());
  EXPECT_EQ(first.value(), 101);
  EXPECT_EQ(second.value(), 102);
  EXPECT_EQ(third.value(), 103);
  std::vector<QByteArray> targets;
  for (const auto& r : api.requests()) targets.push_back(r.target.split('/').back());
  EXPECT_EQ(targets, (std::vector<QByteArray>{"1", "2", "3"}));
  EXPECT_EQ(zelk->requestsInFlight(), 0);
}

TEST_F(ZelkApi, HungExchangeTimesOutAndItsTransferLimitFreesTheLock) {
  zelk = open(network_bus);
  ASSERT_TRUE(zelk);
  api.bus().setCentralParam(true, 2, 7);
  // The script covers the first read only; the second is answered from the bus with the 7 set
  // above.
  api.script(FakeRoute::centralParamGet, {.hang = true});
  QElapsedTimer clock;
  clock.start();
  // `orLost` turns a lost call into an empty value, so its outcome can be read later through
  // `Started`.
  Started hung(testing::orLost(zelk->centralEepromRead(1)));
  Started next(testing::orLost(zelk->centralEepromRead(2)));
  ASSERT_TRUE(api.waitForRequests(1));

  // The call limit covers the wait for the lock too: both calls fail at 5 s.
  timers.advance(4999ms);
  EXPECT_FALSE(hung.done());
  timers.advance(1ms);
  ASSERT_TRUE(hung.done());
  EXPECT_FALSE(hung.value().has_value());
  ASSERT_TRUE(next.done());
  EXPECT_FALSE(next.value().has_value());

  // The hung exchange still holds the lock until its transfer limit ends it;
  // the queued one then takes place, and its answer is dropped.
  ASSERT_TRUE(api.waitForRequests(2));
  EXPECT_EQ(api.requests()[1].target, "/net/127.0.0.5%3A1024/central/eeprom/param/2");
  // A fresh call can finish only if the lock was given back after both earlier exchanges.
  Started after(zelk->centralEepromRead(2));
  ASSERT_TRUE(after.waitDone());
  EXPECT_EQ(after.value(), 7);
  // Measured in real time. The 5 s call limit passes on `timers` without any waiting, whereas the
  // transfer limit ends the hung exchange with no further advance.
  EXPECT_LT(clock.elapsed(), 3000);
  // The first logged error must be that of the hung read, so its path names parameter 1.
  EXPECT_TRUE(logger->messages(LogLevel::error).front().startsWith("Exception while communicating with ZELK Server: "));
  EXPECT_TRUE(logger->messages(LogLevel::error).front().endsWith(
      "\n Path: net/127.0.0.5%3A1024/central/eeprom/param/1, Method: GET, Headers: null, Body: null"));
}

// A bus error of a working gateway is the operation's value; an exchange
// that fails is no answer of the bus at all.
TEST_F(ZelkApi, AnExchangeThatFailsIsNeverABusAnswer) {
  zelk = open(network_bus);
  ASSERT_TRUE(zelk);
  api.script(FakeRoute::centralParamGet, {.status = 404, .body = testing::problemBody("/errors/silent")});
  EXPECT_EQ(failure(runTask(zelk->centralEepromRead(1))), ZelkCommunicationError::silent);
  // A well-formed problem with status 200 stays a bus answer even when it names a server error;
  // only an unreadable reply is lost.
  api.script(FakeRoute::centralParamGet, {.body = testing::problemBody("/errors/zelk-server-error")});
  EXPECT_EQ(failure(runTask(zelk->centralEepromRead(1))), ZelkCommunicationError::zelkServerError);

  // Longer than anything the log shows of a reply.
  api.script(FakeRoute::centralParamGet, {.status = 502, .body = QByteArray(4096, '<')});
  EXPECT_TRUE(endsLost(zelk->centralEepromRead(1)));
  // The reply is valid JSON, but its `data` is text that does not hold the bytes of a message.
  api.script(FakeRoute::message, {.body = R"({"data":"no bytes"})"});
  EXPECT_TRUE(endsLost(zelk->enquiry(ModuleIdentifier(5, 0))));

  // A closed client sends nothing more.
  const auto sent = api.requests().size();
  server->disconnect();
  EXPECT_TRUE(endsLost(zelk->centralEepromWrite(8, 1)));
  EXPECT_TRUE(endsLost(zelk->extendedTypeEnquiry(ModuleIdentifier(5, 0))));
  EXPECT_EQ(api.requests().size(), sent);
}

TEST_F(ZelkApi, CloseWaitsForRequestsInFlightAndSendsOneDelete) {
  zelk = open();
  ASSERT_TRUE(zelk);
  // The trailing 2 lets the delayed answer serve both calls. As they run one after the other, the
  // second is still open when the first ends, which leaves time for the checks in between.
  api.script(FakeRoute::central, {.body = R"({"device_type":"NQ8","version":null})", .delay = 100ms}, 2);
  Started first(zelk->getCentralUnit());
  Started second(zelk->getCentralUnit());
  // The pointer is passed as a parameter and not captured: a coroutine keeps its parameters in its
  // frame, while captures live in the lambda object, which is gone after this statement although
  // the task still runs.
  Started close([](std::shared_ptr<Zelk> z) -> QCoro::Task<bool> {
    co_await z->closeConnection();
    co_return true;
  }(zelk));
  // The state changes as soon as closing begins, not when the DELETE has been answered.
  EXPECT_FALSE(zelk->connected());

  // Refused at once, without traffic.
  auto late = runTask(zelk->getCentralUnit());
  // After closing the bus a call returns the value `disconnected`; after `server->disconnect()` it
  // ends lost instead.
  EXPECT_EQ(failure(late), ZelkCommunicationError::disconnected);

  ASSERT_TRUE(first.waitDone());
  EXPECT_TRUE(first.value());
  EXPECT_FALSE(close.done());
  // The second call is still open here, so the DELETE must be held back.
  EXPECT_TRUE(api.requests(FakeRoute::disconnect).empty());
  ASSERT_TRUE(close.waitDone());
  EXPECT_TRUE(second.done());
  ASSERT_EQ(api.requests().size(), 3u);
  EXPECT_EQ(api.requests()[2].requestLine, "DELETE /serial/COM5%3A4800 HTTP/1.1");
  // Gives a second DELETE time to show up before the count is checked again.
  QTest::qWait(50);
  EXPECT_EQ(api.requests().size(), 3u);
}

TEST_F(ZelkApi, CloseCompletesWhenTheDeleteHangs) {
  zelk = open();
  ASSERT_TRUE(zelk);
  api.script(FakeRoute::disconnect, {.hang = true});
  Started close([](std::shared_ptr<Zelk> z) -> QCoro::Task<bool> {
    co_await z->closeConnection();
    co_return true;
  }(zelk));
  // The DELETE has to be on its way before time is moved, so that the limit being tested is that
  // of the hanging request.
  ASSERT_TRUE(api.waitForRequests(1));
  EXPECT_FALSE(close.done());
  // Closing waits at most 200 ms of `timers` for the answer, then completes without it.
  timers.advance(200ms);
  EXPECT_TRUE(close.done());
}

TEST_F(ZelkApi, DisconnectEndsOpenExchanges) {
  api.script(FakeRoute::serialPorts, {.hang = true});
  Started ports(server->getSerialPorts());
  // Makes sure that the disconnect hits an exchange the gateway has already received, not one
  // still to be sent.
  ASSERT_TRUE(api.waitForRequests(1));
  server->disconnect();
  ASSERT_TRUE(ports.waitDone(1000ms));
  EXPECT_EQ(ports.value(), std::unexpected(ZelkServerError::zelkServerError));
  EXPECT_FALSE(runTask(server->getSerialPorts()).value());
  // The second call failed without reaching the gateway, so the count stays at the one hung
  // request.
  EXPECT_EQ(api.requests().size(), 1u);
}

}  // namespace
}  // namespace zelk_client
