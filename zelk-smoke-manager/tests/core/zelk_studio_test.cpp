#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <string_view>

#include "support/client_fixture.hpp"
#include "support/run_task.hpp"
#include "support/studio_link_fixture.hpp"
#include "zelk_client/zelk.hpp"
#include "zelk_studio/instance_holder.hpp"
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
      {"no start line", "no-start-line\nlifetime 5000\n", noLine + " printed no start line within 2000 ms"},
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
      {"command server refuses",
       R"(start-line {"cli_server":"127.0.0.1:1","zelk_server":"127.0.0.1:1","auth_token":"t"})" "\n",
       "Failed to connect to the ZELK Studio CLI server: " + program.toStdString() + " at 127.0.0.1:1: Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    responses_.clear();
    // Short where the line never comes, but long enough for the fake to have
    // started (and noted so) on a busy machine.
    settings_.startLineTimeout = std::string_view(c.name) == "no start line" ? 2000ms : 5000ms;
    script(c.script);
    start();
    ASSERT_TRUE(waitFor<ZelkStudioStartFailedResponse>());
    EXPECT_EQ(last<ZelkStudioStartFailedResponse>()->error.toStdString(), c.error);
    // A child that printed no usable line may run on; it has been stopped.
    ASSERT_EQ(childPids().size(), 1u);
    EXPECT_TRUE(runningChildren().empty());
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

TEST_F(StudioLink, AChildThatEndsDuringACommandIsReportedLostAndReplacedAtTheNextNeed) {
  // The child ends when it is asked for the Modbus helper, while the CFG
  // window has the bus.
  script("exit-on modbus-helper\n");
  start();
  ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
  joinLoopChannel();
  send(UploadCfgRequest{CurrentCentralUnit{}, "/cfg/a.cfg", NetworkConnectionConfig{"127.0.0.5", 1024}});
  ASSERT_TRUE(waitForLine(R"(cfg "/cfg/a.cfg" --central --net "127.0.0.5:1024")"));
  send(OpenModbusHelperRequest{});

  // The helper's request is answered; the CFG window is reported gone to
  // the loop worker, which waits for it; the controller learns that the API
  // is gone.
  ASSERT_TRUE(waitFor<ModbusHelperClosedResponse>());
  ASSERT_TRUE(QTest::qWaitFor([&] { return count<UploadCfgClosedResponse>(loopResponses_) == 1; }, 10000));
  ASSERT_TRUE(waitFor<ZelkStudioLostResponse>());
  // It went with the child: not closed by the user.
  ASSERT_TRUE(waitFor<UploadCfgClosedResponse>());
  EXPECT_TRUE(last<UploadCfgClosedResponse>()->wentWithChild);
  EXPECT_TRUE(last<ZelkStudioLostResponse>()->cause.startsWith("ZELK Studio closed its command connection"))
      << last<ZelkStudioLostResponse>()->cause.toStdString();
  EXPECT_EQ(count<ZelkStudioError>(responses_), 0);
  EXPECT_EQ(count<ZelkStudioStartFailedResponse>(responses_), 0);
  EXPECT_TRUE(handle_.running());
  // Down, the link starts nothing by itself: its polls are no need.
  QTest::qWait(600);
  EXPECT_EQ(starts(), 1);

  // The next window starts zelk-studio again, and its API is announced.
  script("");
  const DffId dff = DffId::create();
  send(OpenDffRequest{dff, "/f/a.dff", ModuleIdentifier(1, 1), NetworkConnectionConfig{"127.0.0.5", 1024}});
  ASSERT_TRUE(waitFor<DffOpenedResponse>());
  EXPECT_EQ(starts(), 2);
  EXPECT_EQ(count<ZelkServerAddressResponse>(responses_), 2);
  EXPECT_EQ(count<ZelkServerAddressResponse>(loopResponses_), 1);
  EXPECT_EQ(runningChildren(), std::vector<pid_t>{childPids().back()});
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
  EXPECT_FALSE(last<UploadCfgClosedResponse>()->wentWithChild);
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
// answers at its old address: it is asked to close, and it is gone only once
// no poll lists it, since its page may keep it open (unsaved changes,
// Cancel). Until then it is the one window: none opens beside it.
TEST_F(StudioLink, AConfiguratorWindowIsKeptOnlyForItsOwnAddressAndGoesOnlyWhenNoLongerListed) {
  const NetworkConnectionConfig oldAddress{"127.0.0.5", 1024};
  const NetworkConnectionConfig newAddress{"127.0.0.6", 1024};
  struct Case {
    const char* name;
    std::string script;
    bool pageKeepsIt;
  } cases[] = {
      // Each child outlives the test's time limit.
      {"the page lets it close", "lifetime 130000\n", false},
      {"the page keeps it", "keep-on-close 1\nlifetime 130000\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    responses_.clear();
    script(c.script);
    start();
    ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
    send(OpenSmokeConfiguratorRequest{oldAddress});
    ASSERT_TRUE(waitFor<SmokeConfiguratorOpenedResponse>());
    // A close for an address it was not opened with leaves it.
    send(CloseSmokeConfiguratorRequest{newAddress});
    send(CloseSmokeConfiguratorRequest{oldAddress});
    ASSERT_TRUE(waitForLine("window close 1"));
    const auto polls = [&] {
      const auto all = lines();
      return std::count(all.begin(), all.end(), std::string{"window list"});
    };
    const auto afterClose = polls();
    ASSERT_TRUE(QTest::qWaitFor([&] { return polls() >= afterClose + 3; }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(count<SmokeConfiguratorClosedResponse>(responses_), c.pageKeepsIt ? 0 : 1);

    // Asked for with the new address, the window held of the old one is
    // asked to close again, and no second one opens.
    send(OpenSmokeConfiguratorRequest{newAddress});
    ASSERT_TRUE(waitFor<SmokeConfiguratorOpenedResponse>(2));
    const auto configurator = [&] {
      std::vector<std::string> sent;
      for (const auto& line : commands()) {
        if (line.starts_with("smoke-configurator") || line.starts_with("window close")) sent.push_back(line);
      }
      return sent;
    };
    // The link answers once it has sent a close, which zelk-studio may log
    // a little later; a second window would show up beside it.
    const std::vector<std::string> expected =
        c.pageKeepsIt ? std::vector<std::string>{R"(smoke-configurator --net "127.0.0.5:1024")", "window close 1",
                                                 "window close 1"}
                      : std::vector<std::string>{R"(smoke-configurator --net "127.0.0.5:1024")", "window close 1",
                                                 R"(smoke-configurator --net "127.0.0.6:1024")"};
    EXPECT_TRUE(QTest::qWaitFor([&] { return configurator().size() >= expected.size(); }, 60000));
    QCoreApplication::processEvents();
    EXPECT_EQ(configurator(), expected);
    EXPECT_EQ(count<ZelkStudioError>(responses_), 0);
    TearDown();
  }
}

// Without a running child the configurator window went with the last one:
// a close is answered at once, and starts no child to carry it out.
TEST_F(StudioLink, ClosingTheConfiguratorWithoutARunningChildIsAnsweredAtOnce) {
  const NetworkConnectionConfig net{"127.0.0.5", 1024};
  struct Case {
    const char* name;
    std::string script;
    bool opensFirst;
  } cases[] = {
      {"never started", "start-exit 5\n", false},
      // The fake drops the connection after the greeting, the configurator
      // and the first poll, and runs on for its window.
      {"lost after opening it", "close-after 3\nlifetime 3000\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    responses_.clear();
    settings_.stopStepWait = 300ms;
    script(c.script);
    start();
    if (c.opensFirst) {
      ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
      send(OpenSmokeConfiguratorRequest{net});
      ASSERT_TRUE(waitFor<SmokeConfiguratorOpenedResponse>());
      ASSERT_TRUE(waitFor<ZelkStudioLostResponse>());
      // Its window went with it, and is reported so.
      ASSERT_TRUE(waitFor<SmokeConfiguratorClosedResponse>());
    } else {
      ASSERT_TRUE(waitFor<ZelkStudioStartFailedResponse>());
    }
    const int closedBefore = count<SmokeConfiguratorClosedResponse>(responses_);
    send(CloseSmokeConfiguratorRequest{net});
    ASSERT_TRUE(waitFor<SmokeConfiguratorClosedResponse>(closedBefore + 1));
    EXPECT_EQ(starts(), 1);
    for (const auto& line : lines()) EXPECT_FALSE(line.starts_with("window close")) << line;
    EXPECT_EQ(count<ZelkStudioError>(responses_), 0);
    EXPECT_TRUE(handle_.running());
    TearDown();
  }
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
  EXPECT_FALSE(last<UploadCfgClosedResponse>()->wentWithChild);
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

TEST_F(StudioLink, AChildThatClosedItsConnectionIsStoppedBeforeTheNextStartsAndItsPairIsAnnouncedAgain) {
  struct Case {
    const char* name;
    std::string script;
  } cases[] = {
      {"same pair", "api 127.0.0.1:4000 token-a\nclose-after 3\n"},
      {"new pair", "close-after 3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    responses_.clear();
    loopResponses_.clear();
    settings_.stopStepWait = 300ms;
    script(c.script);
    start();
    ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
    joinLoopChannel();
    const DffId dff = DffId::create();
    send(OpenDffRequest{dff, "/f/a.dff", ModuleIdentifier(1, 1), NetworkConnectionConfig{"127.0.0.5", 1024}});
    ASSERT_TRUE(waitFor<DffOpenedResponse>());
    // The fake drops the connection after three lines; it keeps running
    // for its open window. The window counts as gone.
    ASSERT_TRUE(waitFor<ZelkStudioLostResponse>());
    ASSERT_TRUE(waitFor<DffClosedResponse>());
    EXPECT_EQ(last<DffClosedResponse>()->dffId, dff);
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(runningChildren().size(), 1u);

    // The next window stops it first; the controller forgot the API, so
    // even the same pair is announced again.
    send(OpenModbusHelperRequest{});
    ASSERT_TRUE(waitFor<ModbusHelperOpenedResponse>());
    EXPECT_EQ(starts(), 2);
    EXPECT_EQ(count<ZelkServerAddressResponse>(responses_), 2);
    EXPECT_EQ(count<ZelkServerAddressResponse>(loopResponses_), 1);
    EXPECT_EQ(runningChildren(), std::vector<pid_t>{childPids().back()});
    EXPECT_EQ(count<ZelkStudioError>(responses_), 0);
    TearDown();
  }
}

TEST_F(StudioLink, AChildThatStopsAnsweringIsStoppedAndReplacedAtTheNextNeed) {
  struct Case {
    const char* name;
    std::string script;
    // What the link had to do beyond `server stop`.
    std::vector<std::string> steps;
    // How long the link waits after each step: a child that still ends on
    // `server stop` gets long enough for that on a busy machine.
    std::chrono::milliseconds stopStepWait;
  } cases[] = {
      // It still carries out `server stop`, and ends.
      {"answers late", "delay window 60000\n", {}, 10000ms},
      // Hung: it reads nothing more, and it ignores SIGTERM.
      {"hangs", "hang-on window\nignore-term\n", {"Terminating the ZELK Studio child", "Killing the ZELK Studio child"},
       300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    responses_.clear();
    // Long enough for the fresh child on a busy machine.
    settings_.replyTimeout = 2000ms;
    settings_.stopStepWait = c.stopStepWait;
    script(c.script);
    start();
    ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
    // The first poll gets no answer in time.
    ASSERT_TRUE(waitFor<ZelkStudioLostResponse>());
    EXPECT_EQ(last<ZelkStudioLostResponse>()->cause.toStdString().rfind("ZELK Studio did not answer window list within 2000 ms", 0), 0u)
        << last<ZelkStudioLostResponse>()->cause.toStdString();
    // Stopped before anything else happens.
    EXPECT_TRUE(runningChildren().empty());
    const QString log = logText();
    for (const auto& step : c.steps) EXPECT_TRUE(log.contains(QString::fromStdString(step))) << step;
    if (c.steps.empty()) {
      EXPECT_FALSE(log.contains("Terminating the ZELK Studio child"));
      EXPECT_EQ(lines().back(), "server stop");
    }

    script("");
    send(OpenModbusHelperRequest{});
    ASSERT_TRUE(waitFor<ModbusHelperOpenedResponse>());
    EXPECT_EQ(count<ModbusHelperClosedResponse>(responses_), 0);
    EXPECT_EQ(starts(), 2);
    EXPECT_EQ(runningChildren(), std::vector<pid_t>{childPids().back()});
    EXPECT_EQ(count<ZelkStudioError>(responses_), 0);
    TearDown();
  }
}

// A malformed reply longer than the log shows of it: only its start is
// logged, marked as cut, and it counts as malformed all the same.
TEST_F(StudioLink, ALongMalformedReplyIsLoggedByItsStartAndStillCounts) {
  settings_.stopStepWait = 300ms;
  constexpr auto shownLength = smoke_manager::zelk_studio::malformedReplyShown;
  const QByteArray reply = "{\"windows\":\"" + QByteArray(2 * shownLength, 'w') + "\"}";
  script("raw window " + (reply + "\n").toHex().toStdString() + "\n");
  start();
  ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
  ASSERT_TRUE(waitFor<ZelkStudioLostResponse>());
  EXPECT_EQ(last<ZelkStudioLostResponse>()->cause, "ZELK Studio sent 3 malformed replies in a row");
  const QString shown = QString::fromLatin1(reply.left(shownLength));
  EXPECT_TRUE(logText().contains("ZELK Studio sent a malformed reply to window list: " + shown + "..."))
      << logText().toStdString();
  EXPECT_FALSE(logText().contains(shown + "w"));
  EXPECT_TRUE(runningChildren().empty());
}

TEST_F(StudioLink, AMalformedReplyFailsItsRequestAndAChildThatKeepsSendingThemIsReplaced) {
  const NetworkConnectionConfig net{"127.0.0.5", 1024};
  // One reply that is not UTF-8: the window in hand fails, the child stays.
  script("raw dff 66ff0a\n");
  start();
  ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
  joinLoopChannel();
  const DffId first = DffId::create();
  loop_.send.send(ZelkStudioMessage{ZelkStudioRequest{OpenDffRequest{first, "/f/a.dff", ModuleIdentifier(1, 1), net}}});
  ASSERT_TRUE(QTest::qWaitFor([&] { return count<DffErrorResponse>(loopResponses_) == 1; }, 5000));
  EXPECT_EQ(std::get<DffErrorResponse>(loopResponses_.back()).error, DffError::failedToOpen);
  ASSERT_TRUE(QTest::qWaitFor([&] { return logText().contains(R"(ZELK Studio sent a malformed reply to dff "/f/a.dff" --zelk-addr 1:1 --net "127.0.0.5:1024": f\xff)"); }, 5000))
      << logText().toStdString();
  send(OpenModbusHelperRequest{});
  ASSERT_TRUE(waitFor<ModbusHelperOpenedResponse>());
  EXPECT_EQ(count<ModbusHelperClosedResponse>(responses_), 0);
  EXPECT_EQ(starts(), 1);
  EXPECT_EQ(count<ZelkStudioLostResponse>(responses_), 0);
  EXPECT_EQ(count<ZelkStudioError>(responses_), 0);
  TearDown();

  // Every window list is answered with a JSON object: after a few polls
  // the child is given up, stopped, and replaced at the next need.
  SetUp();
  responses_.clear();
  settings_.stopStepWait = 300ms;
  script("raw window 7b7d0a\n");
  start();
  ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
  ASSERT_TRUE(waitFor<ZelkStudioLostResponse>());
  EXPECT_EQ(last<ZelkStudioLostResponse>()->cause, "ZELK Studio sent 3 malformed replies in a row");
  EXPECT_TRUE(logText().contains("ZELK Studio sent a malformed reply to window list: {}"));
  EXPECT_TRUE(runningChildren().empty());
  script("");
  const DffId second = DffId::create();
  send(OpenDffRequest{second, "/f/b.dff", ModuleIdentifier(2, 1), net});
  ASSERT_TRUE(waitFor<DffOpenedResponse>());
  EXPECT_EQ(starts(), 2);
  EXPECT_EQ(count<ZelkServerAddressResponse>(responses_), 2);
  EXPECT_EQ(runningChildren(), std::vector<pid_t>{childPids().back()});
  EXPECT_EQ(count<ZelkStudioError>(responses_), 0);
}

TEST_F(StudioLink, StartsAFewChildrenInARowAtMostAndTriesAgainOnceTheFailureHasSettled) {
  settings_.settledTime = 3000ms;
  script("start-exit 4\n");
  start();
  ASSERT_TRUE(waitFor<ZelkStudioStartFailedResponse>());
  const DffId dff = DffId::create();
  for (int failed = 2; failed <= 3; ++failed) {
    send(OpenDffRequest{dff, "/f/a.dff", ModuleIdentifier(1, 1), NetworkConnectionConfig{"127.0.0.5", 1024}});
    ASSERT_TRUE(waitFor<ZelkStudioStartFailedResponse>(failed));
  }
  EXPECT_EQ(starts(), 3);
  const QString cause = last<ZelkStudioStartFailedResponse>()->error;

  // The next need gets the failure with its cause, and nothing is started.
  send(StartZelkStudioRequest{});
  ASSERT_TRUE(waitFor<ZelkStudioStartFailedResponse>(4));
  EXPECT_EQ(last<ZelkStudioStartFailedResponse>()->error,
            "ZELK Studio failed 3 times in a row; it is tried again 3 s after the last failure: " + cause);
  EXPECT_EQ(starts(), 3);

  // Once that time has passed, a need tries again.
  QTest::qWait(3100);
  script("");
  send(StartZelkStudioRequest{});
  ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
  EXPECT_EQ(starts(), 4);
}

TEST_F(StudioLink, TheChildsStandardErrorReachesItsFileAndItsPipeCannotEndIt) {
  script("stderr-after-start a line on standard error\n");
  start();
  ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
  const QString errors = QDir(settings_.logDirectory).filePath("zelk-studio-stderr.log");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        QFile file(errors);
        return file.open(QIODevice::ReadOnly) && file.readAll() == "a line on standard error\n";
      },
      5000));
  // Once the app has gone, nobody reads that pipe: the child must not be
  // ended by writing into it.
  QFile log(QString::fromStdString(logPath()));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_TRUE(log.readAll().contains("# sigpipe ignored\n"));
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

// A zelk-studio that this app did not start, as its single-instance socket
// shows it: this test process listens on the socket and never accepts, as
// a stopped or frozen first instance does.
class ForeignInstance {
 public:
  ForeignInstance() : path_(smoke_manager::zelk_studio::singleInstanceSocketPath()) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path_);
    std::memcpy(address.sun_path, native.constData(), static_cast<std::size_t>(native.size()) + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << native.constData();
    EXPECT_EQ(::listen(fd_, 16), 0);
  }
  ~ForeignInstance() {
    ::close(fd_);
    QFile::remove(path_);
  }
  // How the link names it to the user.
  std::string named() const {
    return "another zelk-studio that this app did not start (process " + std::to_string(::getpid()) +
           ") holds the single-instance socket " + path_.toStdString();
  }
  std::string instance() const {
    return "another zelk-studio that this app did not start (process " + std::to_string(::getpid()) + ", socket " +
           path_.toStdString() + ")";
  }

 private:
  QString path_;
  int fd_ = -1;
};

// `server start` while an instance that the app did not start holds the
// socket is handed over to it; one that does not answer leaves the start
// without a line, and today's shell waits for it without end. The user is
// told who holds the socket, and the next need does not start into it again.
TEST_F(StudioLink, AStartHandedToAnInstanceThatDoesNotAnswerNamesItAndIsNotRepeated) {
  const ForeignInstance holder;
  struct Case {
    const char* name;
    std::string script;
    // What the shell's second start itself says, when it says anything.
    const char* shellSays;
  } cases[] = {
      {"the second start waits without end", "no-start-line\n", nullptr},
      {"the second start gives up past its deadline",
       "start-exit 1\nstart-error The zelk-studio holding the socket did not answer\n",
       "exited with code 1: The zelk-studio holding the socket did not answer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    responses_.clear();
    // Long enough for the fake to start on a busy machine.
    settings_.startLineTimeout = 3000ms;
    settings_.stopStepWait = 300ms;
    script(c.script);
    start();
    ASSERT_TRUE(waitFor<ZelkStudioStartFailedResponse>());
    const std::string error = last<ZelkStudioStartFailedResponse>()->error.toStdString();
    EXPECT_NE(error.find("Another zelk-studio that this app did not start (process " + std::to_string(::getpid()) +
                         ")"),
              std::string::npos)
        << error;
    EXPECT_NE(error.find("close that zelk-studio, then try again"), std::string::npos) << error;
    if (c.shellSays != nullptr) EXPECT_NE(error.find(c.shellSays), std::string::npos) << error;
    EXPECT_EQ(starts(), 1);
    EXPECT_TRUE(runningChildren().empty());

    // The next need starts nothing while that instance holds the socket.
    send(OpenModbusHelperRequest{});
    ASSERT_TRUE(waitFor<ZelkStudioStartFailedResponse>(2));
    EXPECT_EQ(last<ZelkStudioStartFailedResponse>()->error.toStdString(),
              "ZELK Studio was not started: " + holder.named() +
                  " and did not answer; close that zelk-studio, then try again (tried again 30 s after it failed)");
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(count<ZelkStudioError>(responses_), 0);
    TearDown();
  }
}

// The start was handed over to a running instance that the app did not
// start: its command server is used, but it is not the app's child. When it
// stops answering it gets no `server stop`, the user is told whose it is,
// and the next need is not handed over to it again.
TEST_F(StudioLink, AnInstanceThatTookTheStartOverIsUsedButNeverStoppedAsAChild) {
  const ForeignInstance holder;
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  QStringList received;
  QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
    QTcpSocket* socket = server.nextPendingConnection();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [&received, socket] {
      while (socket->canReadLine()) {
        const QString line = QString::fromUtf8(socket->readLine()).trimmed();
        received << line;
        // It answers the first poll, and then nothing more.
        if (line == "window list" && received.count("window list") == 1) socket->write("[]\n");
      }
    });
  });
  settings_.replyTimeout = 1000ms;
  settings_.stopStepWait = 300ms;
  script("start-line {\"cli_server\":\"127.0.0.1:" + std::to_string(server.serverPort()) +
         "\",\"zelk_server\":\"127.0.0.1:1\",\"auth_token\":\"t\"}\nexit-after-start 0\n");
  start();
  ASSERT_TRUE(waitFor<ZelkServerAddressResponse>());
  ASSERT_TRUE(waitFor<ZelkStudioLostResponse>());
  const std::string cause = last<ZelkStudioLostResponse>()->cause.toStdString();
  EXPECT_NE(cause.find("did not answer window list"), std::string::npos) << cause;
  EXPECT_NE(cause.find(holder.instance() + ", which this app never stops"), std::string::npos) << cause;
  EXPECT_TRUE(logText().contains("ZELK Studio handed its start over: " + QString::fromStdString(holder.named())));
  EXPECT_FALSE(received.contains("server stop")) << received.join(" | ").toStdString();
  EXPECT_FALSE(logText().contains("Terminating the ZELK Studio child"));

  send(OpenModbusHelperRequest{});
  ASSERT_TRUE(waitFor<ZelkStudioStartFailedResponse>());
  EXPECT_TRUE(last<ZelkStudioStartFailedResponse>()->error.startsWith("ZELK Studio was not started: " +
                                                                       QString::fromStdString(holder.named())));
  EXPECT_EQ(starts(), 1);
  EXPECT_EQ(count<ZelkStudioError>(responses_), 0);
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
