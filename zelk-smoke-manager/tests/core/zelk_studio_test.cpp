#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <string_view>

#include "support/client_fixture.hpp"
#include "support/run_task.hpp"
#include "support/studio_link_fixture.hpp"
#include "zelk_client/zelk.hpp"
#include "zelk_studio/zelk_studio.hpp"

namespace studio_link_test {
namespace {

using zelk_client::ModuleIdentifier;
using zelk_client::NetworkConnectionConfig;
using zelk_client::SerialConnectionConfig;

const std::string greeting = "zelk-studio-cli/1";

using StudioLink = StudioLinkFixture;

TEST_F(StudioLink, SendsTheGreetingFirstAndThenTheCommandLinesOfEachRequest) {
  struct Case {
    bool beta;
    std::string suffix;
  } cases[] = {{false, ""}, {true, " --allow-unreleased"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.beta);
    SetUp();
    beta_ = c.beta;
    responses_.clear();
    // The configurator stays open after the exit; the fake then ends by itself.
    script("lifetime 3000\n");
    start();
    ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
    const DffId module = DffId::create();
    const DffId central = DffId::create();
    const DffId serial = DffId::create();
    send(OpenDffRequest{module, "/forms/GZ5 unit.dff", ModuleIdentifier(5, 1), NetworkConnectionConfig{"127.0.0.5", 1024}});
    ASSERT_TRUE(waitFor<DffOpenedResponse>(1));
    send(OpenDffRequest{central, "/forms/NQ8.dff", CurrentCentralUnit{}, NetworkConnectionConfig{"127.0.0.6", 502}});
    ASSERT_TRUE(waitFor<DffOpenedResponse>(2));
    send(OpenDffRequest{serial, "C:\\forms\\J14.dff", ModuleIdentifier(12, 63), SerialConnectionConfig{"/dev/ttyUSB0", 9600}});
    ASSERT_TRUE(waitFor<DffOpenedResponse>(3));
    send(UploadCfgRequest{GroupStation{2, 7}, "/cfg/a.cfg", SerialConnectionConfig{"COM3", 4800}});
    // Taken before the next request arrives: queued requests go last first.
    ASSERT_TRUE(waitForLine(R"(cfg "/cfg/a.cfg" --zelk-addr 2:7 --serial "COM3" --baud 4800)" + c.suffix));
    send(OpenSmokeConfiguratorRequest{NetworkConnectionConfig{"127.0.0.5", 1024}});
    ASSERT_TRUE(waitFor<SmokeConfiguratorOpenedResponse>());
    send(OpenModbusHelperRequest{});
    ASSERT_TRUE(waitFor<ModbusHelperOpenedResponse>());
    send(CloseDffRequest{serial});
    ASSERT_TRUE(waitFor<DffClosedResponse>());
    send(ExitRequest{});
    ASSERT_TRUE(handle_.waitForEnd(10s));
    ASSERT_TRUE(waitForLine("server stop"));

    const std::vector<std::string> expected = {
        "# start",
        greeting,
        "",
        R"(dff "/forms/GZ5 unit.dff" --zelk-addr 1:5 --net "127.0.0.5:1024")" + c.suffix,
        R"(dff "/forms/NQ8.dff" --central --net "127.0.0.6:502")" + c.suffix,
        R"(dff "C:\forms\J14.dff" --zelk-addr 63:12 --serial "/dev/ttyUSB0" --baud 9600)" + c.suffix,
        R"(cfg "/cfg/a.cfg" --zelk-addr 2:7 --serial "COM3" --baud 4800)" + c.suffix,
        R"(smoke-configurator --net "127.0.0.5:1024")" + c.suffix,
        "modbus-helper" + c.suffix,
        "window close 3",
        // The exit closes the Modbus helper, the CFG window and the DFF
        // windows, but not the configurator.
        "window close 6",
        "window close 4",
        "window close 1",
        "window close 2",
        "server stop",
    };
    EXPECT_EQ(commands(), expected);
    for (const auto& line : lines()) EXPECT_NE(line, "window list --allow-unreleased");
    TearDown();
  }
}

TEST_F(StudioLink, ReportsEachStartFailureWithTheProgramAndItsCauseAndGoesOn) {
  const QString program = QStringLiteral(ZELK_SM_FAKE_STUDIO_FOLDER) + "/zelk-studio/zelk-studio";
  const std::string noLine = "Failed to get ZELK Studio CLI server socket address: " + program.toStdString();
  struct Case {
    const char* name;
    std::string script;
    std::string error;
  } cases[] = {
      // The only case that waits out the start-line limit.
      {"no start line", "no-start-line\nlifetime 3000\n", noLine + " printed no start line within 500 ms"},
      {"exit before a line", "start-exit 7\n", noLine + " exited with code 7: fake zelk-studio failed to start"},
      {"not JSON", "start-line hello\n", "ZELK Studio start line is not a JSON object: hello"},
      {"a key missing", R"(start-line {"cli_server":"{cli}","zelk_server":"127.0.0.1:1"})" "\n",
       "ZELK Studio start line has no text auth_token"},
      {"a key not text", R"(start-line {"cli_server":"{cli}","zelk_server":"127.0.0.1:1","auth_token":5})" "\n",
       "ZELK Studio start line has no text auth_token"},
      {"three parts", R"(start-line {"cli_server":"127.0.0.1:5:6","zelk_server":"127.0.0.1:1","auth_token":"t"})" "\n",
       "Pattern matching error"},
      {"port not a number",
       R"(start-line {"cli_server":"127.0.0.1:x","zelk_server":"127.0.0.1:1","auth_token":"t"})" "\n",
       "Invalid port in ZELK Studio start line: x"},
      {"command server elsewhere",
       R"(start-line {"cli_server":"10.1.2.3:4000","zelk_server":"127.0.0.1:1","auth_token":"t"})" "\n",
       "ZELK Studio start line names a host that is not on this machine"},
      {"API elsewhere",
       R"(start-line {"cli_server":"{cli}","zelk_server":"192.168.0.9:80","auth_token":"t"})" "\n",
       "ZELK Studio start line names a host that is not on this machine"},
      {"invalid UTF-8", "start-line {\\xff}\n", "ZELK Studio start line is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    responses_.clear();
    // Short where the line never comes; elsewhere long enough for a slow start of the fake.
    settings_.startLineTimeout = std::string_view(c.name) == "no start line" ? 500ms : 5000ms;
    script(c.script);
    start();
    ASSERT_TRUE(waitFor<ZelkStudioStartFailedResponse>());
    EXPECT_EQ(last<ZelkStudioStartFailedResponse>()->error.toStdString(), c.error);
    // The link goes on, without an API to announce.
    QTest::qWait(50);
    EXPECT_TRUE(handle_.running());
    EXPECT_EQ(count<ZelkServerAddressResponse>(responses_), 0);
    EXPECT_EQ(count<ZelkStudioError>(responses_), 0);
    TearDown();
  }
}

TEST_F(StudioLink, NamesAMissingOrUnusableProgramAndTriesAgainAtTheNextNeed) {
  QTemporaryDir programFolder;
  settings_.programFolder = programFolder.path();
  const QString program = programFolder.filePath("zelk-studio/zelk-studio");
  const std::string noLine = "Failed to get ZELK Studio CLI server socket address: " + program.toStdString();
  start();
  ASSERT_TRUE(waitFor<ZelkStudioStartFailedResponse>());
  EXPECT_EQ(last<ZelkStudioStartFailedResponse>()->error.toStdString(), noLine + " was not found");
  EXPECT_TRUE(lines().empty());

  // A window asked for meanwhile fails at once instead of waiting.
  ASSERT_TRUE(QDir().mkpath(programFolder.filePath("zelk-studio")));
  QFile plain(program);
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  const DffId dff = DffId::create();
  send(OpenDffRequest{dff, "/f/a.dff", ModuleIdentifier(1, 1), NetworkConnectionConfig{"127.0.0.5", 1024}});
  ASSERT_TRUE(waitFor<DffErrorResponse>());
  EXPECT_EQ(last<DffErrorResponse>()->error, DffError::failedToOpen);
  ASSERT_TRUE(waitFor<ZelkStudioStartFailedResponse>(2));
  EXPECT_EQ(last<ZelkStudioStartFailedResponse>()->error.toStdString(), noLine + " is not executable");

  // The program is there now: the controller's need starts it.
  ASSERT_TRUE(QFile::remove(program));
  ASSERT_TRUE(QFile::link(QStringLiteral(ZELK_SM_FAKE_STUDIO_FOLDER) + "/zelk-studio/zelk-studio", program));
  send(StartZelkStudioRequest{});
  ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
  EXPECT_EQ(count<ZelkStudioStartFailedResponse>(responses_), 2);
  EXPECT_EQ(starts(), 1);
  // Asked again while it runs, nothing more is started.
  send(StartZelkStudioRequest{});
  ASSERT_TRUE(waitForLine("window list"));
  QTest::qWait(300);
  EXPECT_EQ(starts(), 1);
  EXPECT_EQ(count<ZelkServerAddressResponse>(responses_), 1);
}

TEST_F(StudioLink, BoundsTheChildsErrorFileAndNamesItsLastLine) {
  // Grown past the size of the logs by earlier children.
  QDir().mkpath(settings_.logDirectory);
  const QString errors = QDir(settings_.logDirectory).filePath("zelk-studio-stderr.log");
  {
    QFile file(errors);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(log_rotation_size, 'x') + "\nan old line\n");
  }
  script("start-exit 2\n");
  start();
  ASSERT_TRUE(waitFor<ZelkStudioStartFailedResponse>());
  EXPECT_TRUE(last<ZelkStudioStartFailedResponse>()->error.endsWith("exited with code 2: fake zelk-studio failed to start"))
      << last<ZelkStudioStartFailedResponse>()->error.toStdString();
  EXPECT_LT(QFileInfo(errors).size(), 100);
  EXPECT_EQ(QDir(settings_.logDirectory).entryList({"zelk-studio-stderr-*.log"}, QDir::Files).size(), 1);
}

TEST_F(StudioLink, RefusesAGreetingSettingBeforeStartingTheChild) {
  ::setenv("ZELK_CLI_GREETING", "too-short", 1);
  start();
  ASSERT_TRUE(waitFor<ZelkStudioStartFailedResponse>());
  EXPECT_EQ(last<ZelkStudioStartFailedResponse>()->error.toStdString(),
            "ZELK_CLI_GREETING must be exactly 17 ASCII characters, but it is 9 bytes long");
  EXPECT_TRUE(lines().empty());
}

TEST_F(StudioLink, ALinkThatDiesDuringACommandEndsTheHandOverAndStartsAgainAtTheNextNeed) {
  // The first child ends when it is asked for the Modbus helper, while the
  // CFG window has the bus; the next one cannot start.
  script("exit-on modbus-helper\n");
  start();
  ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
  joinLoopChannel();
  send(UploadCfgRequest{CurrentCentralUnit{}, "/cfg/a.cfg", NetworkConnectionConfig{"127.0.0.5", 1024}});
  ASSERT_TRUE(waitForLine(R"(cfg "/cfg/a.cfg" --central --net "127.0.0.5:1024")"));
  script("start-exit 1\n");
  send(OpenModbusHelperRequest{});

  // The helper's request is answered; the CFG window is reported gone to
  // the loop worker, which waits for it; the cause reaches the controller.
  ASSERT_TRUE(waitFor<ModbusHelperClosedResponse>());
  ASSERT_TRUE(QTest::qWaitFor([&] { return count<UploadCfgClosedResponse>(loopResponses_) == 1; }, 10000));
  ASSERT_TRUE(waitFor<ZelkStudioStartFailedResponse>());
  EXPECT_TRUE(last<ZelkStudioStartFailedResponse>()->error.contains("exited with code 1"));
  EXPECT_EQ(count<ZelkStudioError>(responses_), 0);
  EXPECT_TRUE(handle_.running());
  // Down, the link starts nothing by itself.
  const int startsWhenDown = starts();
  QTest::qWait(600);
  EXPECT_EQ(starts(), startsWhenDown);

  // The next window starts zelk-studio again, and its API is announced.
  script("");
  const DffId dff = DffId::create();
  send(OpenDffRequest{dff, "/f/a.dff", ModuleIdentifier(1, 1), NetworkConnectionConfig{"127.0.0.5", 1024}});
  ASSERT_TRUE(waitFor<DffOpenedResponse>());
  EXPECT_EQ(count<ZelkServerAddressResponse>(responses_), 2);
  EXPECT_EQ(count<ZelkServerAddressResponse>(loopResponses_), 1);
}

TEST_F(StudioLink, UsesASetGreeting) {
  ::setenv("ZELK_CLI_GREETING", "other-greeting-17", 1);
  start();
  ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
  ASSERT_TRUE(waitForLine("window list"));
  EXPECT_EQ(lines().at(1), "other-greeting-17");
}

TEST_F(StudioLink, ReportsWindowsTheUserClosedToTheControllerAndTheLoopWorker) {
  // Window 1 closes after a poll has listed it, window 2 before any poll.
  script("user-close 1 700\nuser-close 2 0\n");
  start();
  ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
  joinLoopChannel();
  const DffId listed = DffId::create();
  const DffId unlisted = DffId::create();
  send(OpenDffRequest{listed, "/f/a.dff", ModuleIdentifier(1, 1), NetworkConnectionConfig{"127.0.0.5", 1024}});
  ASSERT_TRUE(waitFor<DffOpenedResponse>());
  send(OpenDffRequest{unlisted, "/f/b.dff", ModuleIdentifier(2, 1), NetworkConnectionConfig{"127.0.0.5", 1024}});
  ASSERT_TRUE(waitFor<DffClosedResponse>(2, 5s));
  // The loop worker's copy travels on its own channel and may come later.
  ASSERT_TRUE(QTest::qWaitFor([&] { return count<DffClosedResponse>(loopResponses_) >= 2; }, 5000));
  for (const auto* responses : {&responses_, &loopResponses_}) {
    std::vector<std::int64_t> closed;
    for (const auto& response : *responses) {
      if (const auto* dff = std::get_if<DffClosedResponse>(&response)) closed.push_back(dff->dffId.value());
    }
    EXPECT_EQ(closed, (std::vector<std::int64_t>{unlisted.value(), listed.value()}));
  }
}

TEST_F(StudioLink, ReportsSingleWindowsClosedAndARefusedOneAtOnce) {
  script("user-close 1 0\nuser-close 2 0\nrefuse smoke-configurator error: no configurator here\n");
  start();
  ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
  send(UploadCfgRequest{CurrentCentralUnit{}, "/c.cfg", NetworkConnectionConfig{"127.0.0.5", 1024}});
  ASSERT_TRUE(waitFor<UploadCfgClosedResponse>(1, 5s));
  send(OpenModbusHelperRequest{});
  ASSERT_TRUE(waitFor<ModbusHelperClosedResponse>(1, 5s));
  send(OpenSmokeConfiguratorRequest{std::nullopt});
  ASSERT_TRUE(waitFor<SmokeConfiguratorClosedResponse>(1, 5s));
  EXPECT_EQ(count<SmokeConfiguratorOpenedResponse>(responses_), 1);
}

TEST_F(StudioLink, AHeldConfiguratorIsNotOpenedTwiceAndAClosedDffIsReportedAgainByThePoll) {
  script("lifetime 3000\n");
  start();
  ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
  send(OpenSmokeConfiguratorRequest{std::nullopt});
  ASSERT_TRUE(waitFor<SmokeConfiguratorOpenedResponse>());
  send(OpenSmokeConfiguratorRequest{std::nullopt});
  ASSERT_TRUE(waitFor<SmokeConfiguratorOpenedResponse>(2));
  const auto all = commands();
  EXPECT_EQ(std::count(all.begin(), all.end(), std::string{"smoke-configurator"}), 1);

  const DffId dff = DffId::create();
  send(OpenDffRequest{dff, "/f/a.dff", ModuleIdentifier(1, 1), NetworkConnectionConfig{"127.0.0.5", 1024}});
  ASSERT_TRUE(waitFor<DffOpenedResponse>());
  // Listed by a poll before it closes on request.
  const auto before = lines();
  const auto polls = std::count(before.begin(), before.end(), std::string{"window list"});
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const auto now = lines();
        return std::count(now.begin(), now.end(), std::string{"window list"}) > polls + 1;
      },
      3000));
  send(CloseDffRequest{dff});
  ASSERT_TRUE(waitFor<DffClosedResponse>(2, 3s));
  EXPECT_EQ(last<DffClosedResponse>()->dffId, dff);
}

// After an IP change the held configurator window would write to whatever
// answers at its old address: it is closed, not opened again, and only a
// window of that address is.
TEST_F(StudioLink, AConfiguratorWindowIsKeptOnlyForItsOwnAddress) {
  script("lifetime 3000\n");
  start();
  ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
  const NetworkConnectionConfig oldAddress{"127.0.0.5", 1024};
  const NetworkConnectionConfig newAddress{"127.0.0.6", 1024};
  send(OpenSmokeConfiguratorRequest{oldAddress});
  ASSERT_TRUE(waitFor<SmokeConfiguratorOpenedResponse>());
  // Asked for with another address, the held window goes first.
  send(OpenSmokeConfiguratorRequest{newAddress});
  ASSERT_TRUE(waitFor<SmokeConfiguratorOpenedResponse>(2));
  // A close for an address it was not opened with leaves it.
  send(CloseSmokeConfiguratorRequest{oldAddress});
  send(CloseSmokeConfiguratorRequest{newAddress});
  ASSERT_TRUE(waitFor<SmokeConfiguratorClosedResponse>());
  ASSERT_TRUE(waitForLine("window close 2"));
  std::vector<std::string> configurator;
  for (const auto& line : commands()) {
    if (line.starts_with("smoke-configurator") || line.starts_with("window close")) configurator.push_back(line);
  }
  EXPECT_EQ(configurator, (std::vector<std::string>{R"(smoke-configurator --net "127.0.0.5:1024")", "window close 1",
                                                    R"(smoke-configurator --net "127.0.0.6:1024")", "window close 2"}));
  EXPECT_EQ(count<SmokeConfiguratorClosedResponse>(responses_), 1);
}

TEST_F(StudioLink, HandlesTheRequestThatArrivedLastFirst) {
  script("delay dff 600\n");
  start();
  ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
  send(OpenDffRequest{DffId::create(), "/f/a.dff", ModuleIdentifier(1, 1), NetworkConnectionConfig{"127.0.0.5", 1024}});
  ASSERT_TRUE(waitForLine(R"(dff "/f/a.dff" --zelk-addr 1:1 --net "127.0.0.5:1024")"));
  send(OpenModbusHelperRequest{});
  send(OpenSmokeConfiguratorRequest{std::nullopt});
  ASSERT_TRUE(waitFor<ModbusHelperOpenedResponse>());
  const auto all = commands();
  ASSERT_GE(all.size(), 6u);
  EXPECT_EQ(all[4], "smoke-configurator");
  EXPECT_EQ(all[5], "modbus-helper");
}

TEST_F(StudioLink, RefusedWindowOpeningsFailInsteadOfHoldingTheErrorText) {
  script("refuse dff error: the file does not exist\nrefuse cfg error: --central needs --net\n");
  start();
  ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
  const DffId dff = DffId::create();
  send(OpenDffRequest{dff, "/f/missing.dff", ModuleIdentifier(1, 1), NetworkConnectionConfig{"127.0.0.5", 1024}});
  ASSERT_TRUE(waitFor<DffErrorResponse>());
  EXPECT_EQ(last<DffErrorResponse>()->dffId, dff);
  EXPECT_EQ(last<DffErrorResponse>()->error, DffError::failedToOpen);
  EXPECT_EQ(count<DffOpenedResponse>(responses_), 0);
  send(UploadCfgRequest{CurrentCentralUnit{}, "/c.cfg", SerialConnectionConfig{"COM1", 4800}});
  ASSERT_TRUE(waitFor<UploadCfgClosedResponse>());
  // Nothing held, so the exit closes nothing.
  send(ExitRequest{});
  ASSERT_TRUE(handle_.waitForEnd(10s));
  ASSERT_TRUE(waitForLine("server stop"));
  const auto all = commands();
  EXPECT_EQ(all.back(), "server stop");
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const auto& line) { return line.starts_with("window close"); }),
            0);
}

TEST_F(StudioLink, SendsNothingForATextWithAQuoteOrAControlCharacter) {
  start();
  ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
  const NetworkConnectionConfig net{"127.0.0.5", 1024};
  const std::vector<OpenDffRequest> dffs = {
      {DffId::create(), "/f/a\" --allow-unreleased \".dff", ModuleIdentifier(1, 1), net},
      {DffId::create(), "/f/a.dff\nserver stop", ModuleIdentifier(1, 1), net},
      {DffId::create(), "/f/a\r.dff", ModuleIdentifier(1, 1), net},
      {DffId::create(), "/f/a.dff", ModuleIdentifier(1, 1), SerialConnectionConfig{"COM1\"", 4800}},
      {DffId::create(), "/f/a.dff", ModuleIdentifier(1, 1), NetworkConnectionConfig{"127.0.0.5\t", 1024}},
  };
  for (const auto& dff : dffs) {
    send(dff);
    ASSERT_TRUE(waitFor<DffErrorResponse>(count<DffErrorResponse>(responses_) + 1));
    EXPECT_EQ(last<DffErrorResponse>()->error, DffError::failedToOpen);
  }
  send(UploadCfgRequest{CurrentCentralUnit{}, "/c\n.cfg", net});
  ASSERT_TRUE(waitFor<UploadCfgClosedResponse>());
  send(OpenSmokeConfiguratorRequest{NetworkConnectionConfig{"127.0.0.5\"", 1024}});
  ASSERT_TRUE(waitFor<SmokeConfiguratorClosedResponse>());
  for (const auto& line : commands()) {
    EXPECT_FALSE(line.starts_with("dff") || line.starts_with("cfg") || line.starts_with("smoke")) << line;
  }
}

TEST_F(StudioLink, RestartsOnceAfterADroppedSocketAndAnnouncesOnlyANewPair) {
  struct Case {
    const char* name;
    std::string script;
    int addressResponses;
  } cases[] = {
      {"same pair", "api 127.0.0.1:4000 token-a\nclose-after 3\n", 1},
      {"new pair", "close-after 3\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    responses_.clear();
    script(c.script);
    start();
    ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
    joinLoopChannel();
    const DffId dff = DffId::create();
    send(OpenDffRequest{dff, "/f/a.dff", ModuleIdentifier(1, 1), NetworkConnectionConfig{"127.0.0.5", 1024}});
    ASSERT_TRUE(waitFor<DffOpenedResponse>());
    // The fake drops the connection after three lines and ends; the next
    // command starts a second child.
    ASSERT_TRUE(QTest::qWaitFor([&] { return starts() == 2; }, 5000));
    QTest::qWait(600);
    EXPECT_EQ(count<ZelkServerAddressResponse>(responses_), c.addressResponses);
    EXPECT_EQ(count<ZelkServerAddressResponse>(loopResponses_), c.addressResponses - 1);
    if (c.addressResponses == 2) {
      // The new child's labels start again at "1": the old window is gone.
      EXPECT_EQ(last<DffClosedResponse>()->dffId, dff);
      EXPECT_EQ(last<ZelkServerAddressResponse>()->socketAddr, QStringLiteral("127.0.0.1:1"));
    }
    EXPECT_EQ(count<ZelkStudioError>(responses_), 0);
    TearDown();
  }
}

TEST_F(StudioLink, GivesUpAReplyLaterThanTheLimitAndStartsAgainForTheNextCommand) {
  settings_.replyTimeout = 300ms;
  script("api 127.0.0.1:4000 token-a\ndelay dff 1500\n");
  start();
  ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
  const DffId dff = DffId::create();
  send(OpenDffRequest{dff, "/f/a.dff", ModuleIdentifier(1, 1), NetworkConnectionConfig{"127.0.0.5", 1024}});
  ASSERT_TRUE(waitFor<DffErrorResponse>(1, 3s));
  EXPECT_EQ(last<DffErrorResponse>()->error, DffError::failedToOpen);
  ASSERT_TRUE(QTest::qWaitFor([&] { return starts() == 2; }, 5000));
  EXPECT_EQ(count<ZelkStudioError>(responses_), 0);
}

TEST_F(StudioLink, AfterItsErrorTheLinkAnswersEveryRequestAsFailedAndStartsNothing) {
  struct Case {
    const char* name;
    std::string script;
    std::string error;
  } cases[] = {
      // Met on the reply stream, while the loop worker's window opens.
      {"malformed reply bytes", "raw dff ff0a\n", "ZELK Studio CLI reply is not valid UTF-8"},
      // Raised by the poll.
      {"window list not a list", "raw window 7b7d0a\n", "ZELK Studio window list is not a JSON array: {}"},
  };
  const NetworkConnectionConfig net{"127.0.0.5", 1024};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    responses_.clear();
    loopResponses_.clear();
    script(c.script);
    start();
    ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
    joinLoopChannel();
    const DffId first = DffId::create();
    loop_.send.send(ZelkStudioMessage{ZelkStudioRequest{OpenDffRequest{first, "/f/a.dff", ModuleIdentifier(1, 1), net}}});
    ASSERT_TRUE(waitFor<ZelkStudioError>());
    EXPECT_EQ(last<ZelkStudioError>()->error.toStdString(), c.error);
    const auto sentBefore = lines();

    // The loop worker's later requests, and those of the bus worker of a
    // new connection, are answered at once.
    const DffId second = DffId::create();
    const DffId held = DffId::create();
    loop_.send.send(ZelkStudioMessage{ZelkStudioRequest{OpenDffRequest{second, "/f/b.dff", ModuleIdentifier(2, 1), net}}});
    loop_.send.send(ZelkStudioMessage{ZelkStudioRequest{UploadCfgRequest{CurrentCentralUnit{}, "/c.cfg", net}}});
    loop_.send.send(ZelkStudioMessage{ZelkStudioRequest{CloseDffRequest{held}}});
    const auto dffErrors = [](const std::vector<ZelkStudioResponse>& responses, const DffId& id) {
      return std::count_if(responses.begin(), responses.end(), [&](const auto& response) {
        const auto* error = std::get_if<DffErrorResponse>(&response);
        return error != nullptr && error->dffId == id && error->error == DffError::failedToOpen;
      });
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return dffErrors(loopResponses_, second) == 1 && count<UploadCfgClosedResponse>(loopResponses_) == 1 &&
                 count<DffClosedResponse>(loopResponses_) == 1;
        },
        5000));
    for (const auto& response : loopResponses_) {
      if (const auto* closed = std::get_if<DffClosedResponse>(&response)) EXPECT_EQ(closed->dffId, held);
    }
    // The window in hand, or asked for just after the error, failed once.
    EXPECT_EQ(dffErrors(loopResponses_, first), 1);
    EXPECT_EQ(count<DffOpenedResponse>(loopResponses_), 0);

    loopResponses_.clear();
    joinLoopChannel();
    const DffId third = DffId::create();
    loop_.send.send(ZelkStudioMessage{ZelkStudioRequest{OpenDffRequest{third, "/f/c.dff", ModuleIdentifier(3, 1), net}}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return dffErrors(loopResponses_, third) == 1; }, 5000));

    // The controller's windows open and close at once; a start fails and names the error.
    send(OpenModbusHelperRequest{});
    send(OpenSmokeConfiguratorRequest{std::nullopt});
    send(CloseSmokeConfiguratorRequest{net});
    send(StartZelkStudioRequest{});
    ASSERT_TRUE(waitFor<ZelkStudioStartFailedResponse>(1, 5s));
    EXPECT_EQ(last<ZelkStudioStartFailedResponse>()->error.toStdString(),
              "The ZELK Studio link has ended after an error: " + c.error);
    EXPECT_EQ(count<ModbusHelperClosedResponse>(responses_), 1);
    EXPECT_EQ(count<SmokeConfiguratorClosedResponse>(responses_), 2);

    // Nothing reached zelk-studio after the error, and nothing was started.
    QTest::qWait(300);
    EXPECT_EQ(lines(), sentBefore);
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(count<ZelkStudioError>(responses_), 1);
    EXPECT_EQ(count<ZelkServerAddressResponse>(responses_), 1);
    // It ends at the exit.
    send(ExitRequest{});
    EXPECT_TRUE(handle_.waitForEnd(5s));
    TearDown();
  }
}

TEST_F(StudioLink, ReadsTheChildsOutputAfterTheStartLine) {
  // A child whose pipe nobody reads would block on a full pipe and stop
  // answering.
  script("stdout-after-start 1000000\n");
  start();
  ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
  send(OpenModbusHelperRequest{});
  ASSERT_TRUE(waitFor<ModbusHelperOpenedResponse>(1, 5s));
  EXPECT_EQ(count<ModbusHelperClosedResponse>(responses_), 0);
}

TEST_F(StudioLink, CanServeTheFakeApiForAHeadlessRun) {
  script("serve-api\n");
  start();
  ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
  const auto* address = last<ZelkServerAddressResponse>();
  zelk_client::Lifetime lifetime;
  auto server = zelk_client::ZelkServerConnection::create(address->socketAddr, address->authToken,
                                                       std::make_shared<zelk_client::testing::RecordingLogger>(), lifetime);
  const auto ports = zelk_client::testing::runTask(server->getSerialPorts());
  ASSERT_TRUE(ports);
  ASSERT_TRUE(ports->has_value());
  EXPECT_FALSE((*ports)->isEmpty());
  server->disconnect();
}

TEST(StudioLinkWords, ConnectionWordsAndSafeTexts) {
  EXPECT_EQ(smoke_manager::zelk_studio::getConnectionArgs(NetworkConnectionConfig{"127.0.0.5", 1024}),
            (QStringList{"--net", "\"127.0.0.5:1024\""}));
  EXPECT_EQ(smoke_manager::zelk_studio::getConnectionArgs(SerialConnectionConfig{"COM3", 38400}),
            (QStringList{"--serial", "\"COM3\"", "--baud", "38400"}));
  struct Case {
    QString host;
    bool loopback;
  } hosts[] = {{"127.0.0.1", true},   {"127.255.3.4", true}, {"localhost", true},  {"[::1]", true},
               {"128.0.0.1", false},  {"127.0.0.256", false}, {"10.0.0.1", false}, {"", false},
               {"127.0.0.1.5", false}, {"::1", false}};
  for (const auto& c : hosts) EXPECT_EQ(smoke_manager::zelk_studio::isLoopbackHost(c.host), c.loopback) << c.host.toStdString();
}

}  // namespace
}  // namespace studio_link_test
