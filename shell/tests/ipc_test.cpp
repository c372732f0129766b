/*
 * Checks the procedures a window's page can call on the shell, from the JSON and log texts of
 * their data up to calls made by a real page. The plain tests build an Api on FakeApp's services
 * and go through call(), which expects the answer before invoke returns. The window tests start
 * from the shell fixture instead: page_with_a_channel_client opens a form and loads a web channel
 * client, and scripts then ask and collect answers by caller and request number. Log capture has
 * to start before the call whose lines are looked for. The last test compares the front end's
 * source text with the shell's procedure map and prefix.
 */
#include <QFile>
#include <QTimer>
#include <QThreadPool>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <dff_convert/dff_json.hpp>
#include <dff_convert/reader.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <zelk/log.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "support/dff_writer.hpp"
#include "support/latency.hpp"
#include "support/shell_fixture.hpp"
#include "zelk_studio_lib/cli.hpp"
#include "zelk_studio_lib/window.hpp"
#include "zelk_studio_lib/internal_error.hpp"
#include "zelk_studio_lib/ipc/api.hpp"
#include "zelk_studio_lib/ipc/json.hpp"
#include "zelk_studio_lib/ipc/record.hpp"

namespace zelk_studio_lib::ipc {
namespace {

namespace fs = std::filesystem;

// A form "TDeviceForm"/"DeviceForm" with ClientWidth 400 and Caption "A\nB"
// (written with the two characters backslash and n) and one child label.
const std::vector<std::uint8_t> small_dff = {
    0xFF, 0x0A, 0x00, 'T', 'F', 'O', 'R', 'M', 0x00, 0x30, 0x10, 0x2A, 0x00, 0x00, 0x00, 'T', 'P', 'F', '0',
    11, 'T', 'D', 'e', 'v', 'i', 'c', 'e', 'F', 'o', 'r', 'm',
    10, 'D', 'e', 'v', 'i', 'c', 'e', 'F', 'o', 'r', 'm',
    11, 'C', 'l', 'i', 'e', 'n', 't', 'W', 'i', 'd', 't', 'h', 0x03, 0x90, 0x01,
    7, 'C', 'a', 'p', 't', 'i', 'o', 'n', 0x06, 4, 'A', '\\', 'n', 'B',
    0x00,
    6, 'T', 'L', 'a', 'b', 'e', 'l', 0, 0x00, 0x00,
    0x00,
};
// What the converter makes of small_dff. Members come out in alphabetical order, not in file
// order. The width bytes 0x90 0x01 are low byte first, 0x0190 = 400. The caption's backslash and n
// have become a real line break, which JSON writes as \n; kept as two characters it would read \\n
// here. The label's name has length 0, so it gets no Name member.
constexpr const char* small_dff_json =
    R"({"Caption":"A\nB","Children":[{"Children":[],"Type":"TLabel"}],"ClientWidth":400,"Name":"DeviceForm","Type":"TDeviceForm"})";

// A folder of the test's own under the system's temporary folder. It is deleted with its contents
// at the end of the scope, so paths taken from it must not be used after that.
class TempDir {
public:
    // mkdtemp writes the chosen name over the six X in place, so the pattern has to be a
    // modifiable string and not a literal.
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "ipc_test_XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    // Takes along whatever the test put there by other means too, such as a FIFO or a resized
    // file.
    ~TempDir() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }
    // The stream is closed when the function returns, so the bytes are written out by the time the
    // caller can use the path.
    fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        std::ofstream out(path_ / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path_ / name;
    }

private:
    fs::path path_;
};

// Records every log line while it lives.
class LogCapture {
public:
    // The ring keeps the latest 100 lines. A test that logs more than that would lose its first
    // ones.
    LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(100)) {
        // Level, logger name and message, without a time, so that expected lines can be written as
        // fixed text, such as "error zelk_studio_lib::ipc Failed to convert DFF: Dff parse error".
        sink_->set_pattern("%l %n %v");
        zelk::log::sinks().add_sink(sink_);
    }
    // The sink list is shared by the whole process. Without the removal this capture would go on
    // collecting the lines of later tests.
    ~LogCapture() { zelk::log::sinks().remove_sink(sink_); }
    std::vector<std::string> lines() const { return sink_->last_formatted(); }
    // Finds the text anywhere within one entry, so a test may leave out the changing part of a
    // line. An entry that itself contains a line break can be matched across it, but a match never
    // spans two entries.
    bool contains(const std::string& line) const {
        for (const auto& l : lines()) {
            if (l.find(line) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Puts a mode into a configuration with fixed common members. The expected JSON texts below repeat
// this address and token, so a change here has to be made there too.
WindowConfig config_of(WindowMode mode) {
    return WindowConfig{std::move(mode), "127.0.0.1:41234", "tok3n", false};
}

// The dumps are compared as text, so the order of members counts as well as their values: mode
// first, then what belongs to the mode, then the three common members. Inside dffJson the members
// are sorted instead: Type, Children, Width goes in and Children, Type, Width comes out. A unit on
// a network bus is "central" or an object with "module", while on a serial bus it is the bare
// address.
TEST(IpcJson, WindowConfigForms) {
    const NetUnitConnection net_central{"127.0.0.5", ZelkUnitCentral{}};
    const NetUnitConnection net_module{"127.0.0.5:1024", ZelkUnitModule{{1, 7}}};
    const SerialUnitConnection serial_module{"/dev/ttyUSB0", std::nullopt, {1, 7}};
    const nlohmann::json dff = nlohmann::json::parse(R"({"Type":"TForm1","Children":[],"Width":3})");
    struct Case {
        const char* what;
        WindowConfig config;
        std::string json;
    } cases[] = {
        {"modbus helper has only the common members", config_of(mode::ModbusHelper{}),
         R"({"mode":"modbus-helper","serverAddress":"127.0.0.1:41234","authToken":"tok3n","allowUnreleased":false})"},
        {"dev", WindowConfig{mode::Dev{}, "127.0.0.1:1", "t", true},
         R"({"mode":"dev","serverAddress":"127.0.0.1:1","authToken":"t","allowUnreleased":true})"},
        {"dff over a network bus to the central unit", config_of(mode::Dff{dff, net_central}),
         R"({"mode":"dff","dffJson":{"Children":[],"Type":"TForm1","Width":3},)"
         R"("connection":{"type":"net","socketAddr":"127.0.0.5","zelkUnit":"central"},)"
         R"("serverAddress":"127.0.0.1:41234","authToken":"tok3n","allowUnreleased":false})"},
        {"configurable dff", config_of(mode::ConfigurableDff{dff}),
         R"({"mode":"configurable-dff","dffJson":{"Children":[],"Type":"TForm1","Width":3},)"
         R"("serverAddress":"127.0.0.1:41234","authToken":"tok3n","allowUnreleased":false})"},
        {"cfg to a module over a network bus", config_of(mode::Cfg{"P0005 0001\n", net_module}),
         R"({"mode":"cfg","cfgText":"P0005 0001\n",)"
         R"("connection":{"type":"net","socketAddr":"127.0.0.5:1024","zelkUnit":{"module":{"group":1,"station":7}}},)"
         R"("serverAddress":"127.0.0.1:41234","authToken":"tok3n","allowUnreleased":false})"},
        {"configurable cfg", config_of(mode::ConfigurableCfg{"# x"}),
         R"({"mode":"configurable-cfg","cfgText":"# x","serverAddress":"127.0.0.1:41234","authToken":"tok3n","allowUnreleased":false})"},
        {"log over a serial bus without baud rate", config_of(mode::Log{serial_module}),
         R"({"mode":"log","connection":{"type":"serial","serialPort":"/dev/ttyUSB0","baudrate":null,)"
         R"("zelkUnit":{"group":1,"station":7}},"serverAddress":"127.0.0.1:41234","authToken":"tok3n","allowUnreleased":false})"},
        {"smoke configurator with nothing", config_of(mode::SmokeConfigurator{std::nullopt, std::nullopt, false}),
         R"({"mode":"smoke-configurator","scp":null,"zelkCon":null,"extract":false,)"
         R"("serverAddress":"127.0.0.1:41234","authToken":"tok3n","allowUnreleased":false})"},
        {"smoke configurator with a serial bus at 4800",
         config_of(mode::SmokeConfigurator{"<ZELK/>", SerialConnection{"/dev/ttyS1", 4800}, true}),
         R"({"mode":"smoke-configurator","scp":"<ZELK/>","zelkCon":{"type":"serial","serialPort":"/dev/ttyS1","baudrate":4800},)"
         R"("extract":true,"serverAddress":"127.0.0.1:41234","authToken":"tok3n","allowUnreleased":false})"},
        {"smoke configurator with a network bus",
         config_of(mode::SmokeConfigurator{std::nullopt, NetConnection{"127.0.0.9"}, false}),
         R"({"mode":"smoke-configurator","scp":null,"zelkCon":{"type":"net","socketAddr":"127.0.0.9"},)"
         R"("extract":false,"serverAddress":"127.0.0.1:41234","authToken":"tok3n","allowUnreleased":false})"},
    };
    // The name of the case is added to a failure's message, since each case fails at the same
    // line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(to_json(c.config).dump(), c.json);
    }
}

// The notation has its own rules for absent and present values: a missing baud rate reads None,
// one of 4800 reads Some(4800). Texts are quoted with their escapes, so a line break inside a CFG
// text does not break the log line. A form's JSON is put in as it is, without quotes.
TEST(IpcRecord, RecordNotationInLogLines) {
    const SerialUnitConnection serial_module{"COM3", std::nullopt, {1, 7}};
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    } cases[] = {
        {"address", describe(ZelkAddr{1, 7}), "ZelkAddr { group: 1, station: 7 }"},
        {"central", describe(ZelkUnit{ZelkUnitCentral{}}), "Central"},
        {"module", describe(ZelkUnit{ZelkUnitModule{{1, 7}}}), "Module(ZelkAddr { group: 1, station: 7 })"},
        {"net bus", describe(ZelkConnectionProps{NetConnection{"127.0.0.5"}}), R"(Net { socket_addr: "127.0.0.5" })"},
        {"serial bus", describe(ZelkConnectionProps{SerialConnection{"COM3", 4800}}),
         R"(Serial { serial_port: "COM3", baudrate: Some(4800) })"},
        {"net unit", describe(UnitConnectionProps{NetUnitConnection{"127.0.0.5", ZelkUnitCentral{}}}),
         R"(Net { socket_addr: "127.0.0.5", zelk_unit: Central })"},
        {"serial unit", describe(UnitConnectionProps{serial_module}),
         R"(Serial { serial_port: "COM3", baudrate: None, zelk_unit: ZelkAddr { group: 1, station: 7 } })"},
        {"texts are quoted with escapes", describe(ZelkConnectionProps{NetConnection{"a\"b\\c\n"}}),
         R"(Net { socket_addr: "a\"b\\c\n" })"},
        {"dev", describe(WindowMode{mode::Dev{}}), "Dev"},
        {"modbus helper", describe(WindowMode{mode::ModbusHelper{}}), "ModbusHelper"},
        {"configurable dff", describe(WindowMode{mode::ConfigurableDff{nlohmann::json::parse(R"({"Type":"T","Children":[]})")}}),
         R"(ConfigurableDff { dff_json: {"Children":[],"Type":"T"} })"},
        {"cfg", describe(WindowMode{mode::Cfg{"P0001 0002\n", serial_module}}),
         R"(Cfg { cfg_text: "P0001 0002\n", connection: Serial { serial_port: "COM3", baudrate: None, zelk_unit: ZelkAddr { group: 1, station: 7 } } })"},
        {"smoke configurator without data", describe(WindowMode{mode::SmokeConfigurator{std::nullopt, std::nullopt, false}}),
         "SmokeConfigurator { scp: None, zelk_con: None, extract: false }"},
        {"smoke configurator with data",
         describe(WindowMode{mode::SmokeConfigurator{"<ZELK/>", NetConnection{"127.0.0.5"}, true}}),
         R"(SmokeConfigurator { scp: Some("<ZELK/>"), zelk_con: Some(Net { socket_addr: "127.0.0.5" }), extract: true })"},
        {"log", describe(WindowMode{mode::Log{NetUnitConnection{"127.0.0.5", ZelkUnitModule{{2, 3}}}}}),
         R"(Log { connection: Net { socket_addr: "127.0.0.5", zelk_unit: Module(ZelkAddr { group: 2, station: 3 }) } })"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.text, c.expected);
    }
}

// What the procedures see of the application, with a reader built on the
// DFF library and jobs run on a thread of their own.
struct FakeApp {
    // By window label. A label that is not here stands for a window the application does not know.
    std::map<std::string, WindowConfig> windows;
    // Read when the procedure is called and not when services() is, so a test can still change it
    // after building the Api.
    std::expected<std::string, std::string> log_dir = std::string("/tmp/logs");
    // Success unless a test sets an error, as a default-constructed expected holds a value.
    std::expected<void, std::string> open_result;
    // Every folder asked for, in order, including those for which open_result is an error.
    std::vector<std::string> opened;

    // The functions returned hold a pointer to this object, so it has to outlive the Api built
    // from them and must not be moved meanwhile. The tests declare the FakeApp before the Api for
    // that reason.
    ApiServices services() {
        ApiServices s;
        s.window_config = [this](const std::string& label) -> std::shared_ptr<const WindowConfig> {
            const auto found = windows.find(label);
            return found == windows.end() ? nullptr : std::make_shared<const WindowConfig>(found->second);
        };
        // Follows the same two steps as a real read, opening and then parsing, and gives each its
        // own error text. The tests look for these texts both in the answer and in the log.
        s.read_dff_json = [](const std::string& file) -> std::expected<nlohmann::json, std::string> {
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                return std::unexpected(std::string("No such file or directory (os error 2)"));
            }
            const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
            const auto root = dff_convert::parse_dff(bytes);
            if (!root) {
                return std::unexpected(std::string("Dff parse error"));
            }
            return dff_convert::to_dff_json(*root);
        };
        s.log_dir = [this]() { return log_dir; };
        s.open_folder = [this](const std::string& folder) {
            opened.push_back(folder);
            return open_result;
        };
        // The job runs on another thread, but the join makes this return only when it is done.
        // That lets call() look at the answer straight after invoke.
        s.run_blocking = [](std::function<void()> job) { std::thread(std::move(job)).join(); };
        return s;
    }
};

// Makes one request and returns its answer. With args left out the parameter is a null value,
// which is replaced by an empty object, so the request looks like one from a page that passes no
// arguments.
Answer call(const Api& api, const std::string& label, std::string_view command, const nlohmann::json& args = {}) {
    std::optional<Answer> answer;
    int calls = 0;
    // The callback writes to locals of this function, so the answer has to arrive before invoke
    // returns. FakeApp's run_blocking sees to that for work given to another thread.
    api.invoke(label, command, args.is_null() ? nlohmann::json::object() : args, [&](Answer a) {
        answer = std::move(a);
        ++calls;
    });
    EXPECT_EQ(calls, 1) << "every request is answered exactly once";
    // With no answer at all the caller gets an error to compare, instead of reading an empty
    // optional.
    return answer.value_or(std::unexpected(std::string("no answer")));
}

TEST(IpcApi, DispatchesByNameAfterThePrefix) {
    FakeApp app;
    // Two windows with different modes: were the label ignored, at least one of the two
    // configurations compared at the end would be wrong.
    app.windows.emplace("1", config_of(mode::Dev{}));
    app.windows.emplace("2", config_of(mode::ModbusHelper{}));
    const Api api(app.services());

    EXPECT_EQ(procedure_map, R"({"get_dff_json":["file"],"get_startup_config":[],"open_log_dir":[]})");
    // Guards the length of the prefix "zs_ipc__". A name without it is reported whole in the cases
    // below; cutting eight characters off regardless would turn get_startup_config into
    // tup_config.
    EXPECT_EQ(command_prefix.size(), 8u);

    struct Case {
        const char* what;
        std::string command;
        std::string error;
    } unknown[] = {
        {"unknown name", "zs_ipc__get_foo", "message `get_foo` not found"},
        {"nested set", "zs_ipc__log.get_startup_config", "message `log.get_startup_config` not found"},
        {"empty name", "zs_ipc__", "message `` not found"},
        {"no prefix", "get_startup_config", "message `get_startup_config` not found"},
        {"name is case sensitive", "zs_ipc__Get_Startup_Config", "message `Get_Startup_Config` not found"},
    };
    for (const auto& c : unknown) {
        SCOPED_TRACE(c.what);
        const auto answer = call(api, "1", c.command);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
    }

    // The calling window decides which configuration comes back.
    EXPECT_EQ(call(api, "1", "zs_ipc__get_startup_config").value(), to_json(app.windows.at("1")));
    EXPECT_EQ(call(api, "2", "zs_ipc__get_startup_config").value(), to_json(app.windows.at("2")));
}

TEST(IpcApi, StartupConfigOfAnUnknownWindowIsAnsweredAsAnInternalError) {
    FakeApp app;
    const Api api(app.services());
    // Made before the call, because the capture holds only lines logged while it lives.
    LogCapture log;
    const auto answer = call(api, "9", "zs_ipc__get_startup_config");
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("internal error"), std::string::npos);
    // Recorded as every internal error is: where it arose, then its message.
    EXPECT_TRUE(log.contains("error zelk_studio_lib::log panicked at "));
    // The place where the error arose changes with the source, so the check is split in two around
    // it: the fixed start of the entry above, and here the colon, the line break and the message.
    EXPECT_TRUE(log.contains(":\nNo startup config stored for window 9"));
}

TEST(IpcApi, DffJsonOfFiles) {
    TempDir dir;
    const auto good = dir.write("good.dff", small_dff);
    const auto text = dir.write("notes.txt", {'h', 'e', 'l', 'l', 'o'});
    FakeApp app;
    const Api api(app.services());
    LogCapture log;

    // The first two cases fail while reading the file, the other three because of the arguments.
    // The last one names a file that would convert well, so its shape alone is what gets it
    // refused.
    struct Case {
        const char* what;
        nlohmann::json args;
        std::string error;
    } failures[] = {
        {"not a DFF file", {{"file", text.string()}}, "Dff parse error"},
        {"missing file", {{"file", (dir.path() / "none.dff").string()}}, "No such file or directory (os error 2)"},
        {"no argument", nlohmann::json::object(), "missing argument `file`"},
        {"file is not a string", {{"file", 5}}, "argument `file` must be a string"},
        {"arguments not an object", nlohmann::json::array({good.string()}), "arguments must be an object"},
    };
    for (const auto& c : failures) {
        SCOPED_TRACE(c.what);
        const auto answer = call(api, "1", "zs_ipc__get_dff_json", c.args);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), c.error);
    }
    // The answer goes to the page, the log line to whoever looks into the fault later; a failed
    // read has to leave both.
    EXPECT_TRUE(log.contains("error zelk_studio_lib::ipc Failed to convert DFF: Dff parse error"));
    EXPECT_TRUE(log.contains("error zelk_studio_lib::ipc Failed to convert DFF: No such file or directory (os error 2)"));

    // A failed call leaves nothing behind: the next good one is answered.
    const auto answer = call(api, "1", "zs_ipc__get_dff_json", {{"file", good.string()}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->dump(), small_dff_json);
}

// Failing to open the folder is not an error of the procedure: the page gets a successful answer
// holding false, and the reason stands in the log alone.
TEST(IpcApi, OpenLogDirAnswersWhetherTheFolderOpened) {
    struct Case {
        const char* what;
        std::expected<std::string, std::string> log_dir;
        std::expected<void, std::string> open_result;
        bool answer;
        std::string log_line;
    } cases[] = {
        {"opened", std::string("/tmp/zs-logs"), {}, true, ""},
        {"no log folder", std::unexpected(std::string("no home folder")), {}, false,
         "error zelk_studio_lib::ipc Faild to get log dir. Error: no home folder"},
        {"opener fails", std::string("/tmp/zs-logs"), std::unexpected(std::string("no handler")), false,
         "error zelk_studio_lib::ipc Failed to open log dir. Error: no handler"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeApp app;
        app.log_dir = c.log_dir;
        app.open_result = c.open_result;
        const Api api(app.services());
        LogCapture log;
        const auto answer = call(api, "1", "zs_ipc__open_log_dir");
        ASSERT_TRUE(answer);
        EXPECT_EQ(*answer, nlohmann::ordered_json(c.answer));
        // The folder must be passed on once and unchanged, also when the opener then fails.
        // Without a log folder there is no path to compare.
        if (c.log_dir) {
            EXPECT_EQ(app.opened, std::vector<std::string>{*c.log_dir});
        }
        // A successful call has to be silent, so here the whole capture must be empty, not just
        // free of one line.
        if (c.log_line.empty()) {
            EXPECT_TRUE(log.lines().empty());
        } else {
            EXPECT_TRUE(log.contains(c.log_line)) << ::testing::PrintToString(log.lines());
        }
    }
}

class IpcWindowTest : public zelk_studio_test::ShellTest {
 protected:
  // The page of a new window of `form`, with a client of our own on its
  // transport, independent of the front end's; nothing when it did not show.
  QWebEnginePage* page_with_a_channel_client(const fs::path& form) {
    // The failures in this method are reported with ADD_FAILURE and a null return, because the
    // ASSERT macros need a function that returns void. Callers check the pointer before going on.
    auto outcome = zelk_studio_test::run_command(*app_, cli::command::ConfigurableDff{form});
    if (!outcome) {
      ADD_FAILURE() << outcome.error();
      return nullptr;
    }
    // The command's output is the label of the window it opened, which is how the window is found
    // again.
    auto* window = app_->windows().find(outcome->output.value_or(""));
    if (window == nullptr || !zelk_studio_test::wait_until([&] { return window->isVisible(); })) {
      ADD_FAILURE() << "window never shown";
      return nullptr;
    }
    // Qt's own client script, read from the resources of its web channel module.
    QFile channel_js(":/qtwebchannel/qwebchannel.js");
    EXPECT_TRUE(channel_js.open(QIODevice::ReadOnly));
    // The trailing true gives the script a plain value as its result, in place of whatever the
    // library's last statement yields.
    zelk_studio_test::run_js(window->view()->page(), QString::fromUtf8(channel_js.readAll()) + "; true");
    return window->view()->page();
  }
};

// A page of a real window calls the procedures over its web channel; the
// shell knows the calling window by the channel the call came on.
TEST_F(IpcWindowTest, RoundTripFromTheWindowsPage) {
    TempDir dir;
    const auto good = dir.write("good.dff", small_dff);
    // Four characters and nothing after them, without the bytes that come before them in
    // small_dff, so the parser has to refuse it.
    const auto bad = dir.write("bad.dff", {'T', 'P', 'F', '0'});
    const Installation installed(*app_);
    auto* page = page_with_a_channel_client(good);
    ASSERT_NE(page, nullptr);

    // The answered signal also reaches the front end's client on this page, so answers are kept
    // only if they carry this client's caller value. They are filed by request number because they
    // may come in another order than asked; the loop ends when all four are there. The file names
    // are inserted as JSON strings, which makes them valid script literals whatever quotes or
    // backslashes a path contains.
    const QString script = QString::fromStdString(R"(
const channel = await new Promise((resolve) => new QWebChannel(qt.webChannelTransport, resolve));
const ipc = channel.objects.ipc;
const caller = await new Promise((resolve) => ipc.caller(resolve));
const answers = {};
ipc.answered.connect((c, id, reply) => { if (c === caller) answers[id] = JSON.parse(reply); });
ipc.invoke(caller, 1, "zs_ipc__get_startup_config", "{}");
ipc.invoke(caller, 2, "zs_ipc__get_dff_json", JSON.stringify({file: )" + nlohmann::json(bad.string()).dump() + R"(}));
ipc.invoke(caller, 3, "zs_ipc__get_dff_json", JSON.stringify({file: )" + nlohmann::json(good.string()).dump() + R"(}));
ipc.invoke(caller, 4, "zs_ipc__get_foo", "{}");
while (Object.keys(answers).length < 4) await new Promise((r) => setTimeout(r, 10));
return JSON.stringify(answers);)");
    const std::string answers = zelk_studio_test::run_async_js(page, script).toString().toStdString();
    ASSERT_FALSE(answers.empty()) << "the page got no answers";
    // Parsed with member order kept. The sorting json type would move dffJson ahead of mode, and
    // the comparison with the expected text would fail.
    const auto json = nlohmann::ordered_json::parse(answers);
    // The form inside is the one the window was opened with, which shows that the shell found the
    // right window although the page never sent a label.
    EXPECT_EQ(json.at("1").dump(), std::string(R"({"ok":{"mode":"configurable-dff","dffJson":)") + small_dff_json +
                                       R"(,"serverAddress":"127.0.0.1:4711","authToken":")" + token +
                                       R"(","allowUnreleased":false}})");
    EXPECT_EQ(json.at("2").dump(), R"({"error":"Dff parse error"})");
    EXPECT_EQ(json.at("3").dump(), std::string(R"({"ok":)") + small_dff_json + "}");
    EXPECT_EQ(json.at("4").dump(), R"({"error":"message `get_foo` not found"})");
    EXPECT_TRUE(log_->contains("zelk_studio_lib::ipc Failed to convert DFF: Dff parse error"));
}

// A DFF far beyond any device form, and one just within the bounds whose
// JSON is megabytes, asked for by a window's page: the GUI thread, which
// serves every window and command, goes no longer without a turn than while
// the page asks for small forms for as long.
TEST_F(IpcWindowTest, LargeFormsAskedForByAPageHoldUpNoWindow) {
  TempDir dir;
  const auto good = dir.write("good.dff", small_dff);
  // Builds a form with a list of the given number of empty values and a block of the given number
  // of bytes, whose length is written ahead of it. The two sizes can thus be pushed to their
  // bounds separately.
  const auto form = [](std::size_t nils, std::size_t binary) {
    dff_convert::testing::DffWriter w;
    w.header().begin_object("TZELKForm", "Hostile").property("Items").begin_list();
    for (std::size_t i = 0; i < nils; ++i) w.nil();
    w.end().property("Picture.Data").byte(10).u32(static_cast<std::uint32_t>(binary));
    for (std::size_t i = 0; i < binary; ++i) w.byte(1);
    w.end().end();
    return w.data();
  };
  // 5,000,000 values against the 200,000 allowed: this one must be refused.
  const auto large = dir.write("large.dff", form(5'000'000, 0));
  // 190,000 values stay just under the bound, and 3 * 1024 * 1024 = 3,145,728 bytes make the
  // answer large. Both numbers are looked for again in the page's result.
  const auto hostile = dir.write("hostile.dff", form(190'000, 3 * 1024 * 1024));
  const Installation installed(*app_);
  auto* page = page_with_a_channel_client(good);
  ASSERT_NE(page, nullptr);
  // A long reply comes as several answered_part signals and a closing answered signal that carries
  // the rest. The pieces are joined per request number, so replies to different requests may
  // interleave. The functions and the counter are stored on window because the later scripts run
  // separately and could not see local names.
  const QString client = QString::fromStdString(R"(
const channel = await new Promise((resolve) => new QWebChannel(qt.webChannelTransport, resolve));
const ipc = channel.objects.ipc;
const caller = await new Promise((resolve) => ipc.caller(resolve));
const parts = {};
const waiting = {};
let id = 0;
window.__parts = 0;
ipc.answered_part.connect((c, i, part) => {
  if (c !== caller) return;
  parts[i] = (parts[i] ?? "") + part;
  window.__parts++;
});
ipc.answered.connect((c, i, reply) => {
  if (c !== caller) return;
  waiting[i]((parts[i] ?? "") + reply);
  delete parts[i];
});
window.__ask = (file) => new Promise((resolve) => {
  waiting[++id] = resolve;
  ipc.invoke(caller, id, "zs_ipc__get_dff_json", JSON.stringify({file}));
});
return true;)");
  ASSERT_EQ(zelk_studio_test::run_async_js(page, client).toString(), "true");

  using Ms = std::chrono::milliseconds;
  struct Ticked {
    QVariant result;
    Ms longest_gap{0};  // the longest the GUI thread went without turning its event loop
    Ms took{0};
  };
  // Runs a script while a 20 ms timer ticks on the GUI thread. The timer can fire only when the
  // event loop gets a turn, so the time between two ticks shows how long the thread was busy:
  // ticks at 20, 40 and 200 ms give a longest gap of 160 ms. The script's result and its total
  // time come back with it.
  const auto ticking = [&](const QString& script) {
    Ticked ticked;
    const auto started = std::chrono::steady_clock::now();
    // Starts with the clock and not with the first tick, so a hold-up right at the beginning is
    // counted.
    auto last_tick = started;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] {
      const auto now = std::chrono::steady_clock::now();
      ticked.longest_gap = std::max(ticked.longest_gap, std::chrono::duration_cast<Ms>(now - last_tick));
      last_tick = now;
    });
    ticks.start(20);
    ticked.result = zelk_studio_test::run_async_js(page, script);
    ticks.stop();
    ticked.took = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - started);
    return ticked;
  };

  // Both requests are under way together, and Promise.all returns them in the order asked. The
  // refusal is passed on as raw text, while the large answer is parsed in the page and only its
  // sizes are sent back, so that fetching the result does not itself move megabytes. The last
  // value tells that the answer did come in pieces.
  const Ticked asked = ticking(QString::fromStdString(R"(
const [refused, answer] = await Promise.all([window.__ask()" + nlohmann::json(large.string()).dump() + R"(),
                                             window.__ask()" + nlohmann::json(hostile.string()).dump() + R"()]);
const form = JSON.parse(answer).ok;
return JSON.stringify([refused, form.Items.length, form["Picture.Data"].length, window.__parts > 1]);)"));
  const std::string answers = asked.result.toString().toStdString();
  ASSERT_FALSE(answers.empty()) << "the page got no answers";
  const std::string too_large =
      "\"" + large.string() + "\" is larger than a device form can be: more than 200000 values";
  // The refusal arrives as JSON text inside the result array, so it is dumped once here and
  // escaped again by the array's own dump.
  const std::string refused = nlohmann::json{{"error", too_large}}.dump();
  EXPECT_EQ(answers, nlohmann::json::array({refused, 190000, 3145728, true}).dump());

  // The same page asks for the small form over and over for as long: what
  // the GUI thread's turns look like here and now.
  const Ticked small = ticking(QString::fromStdString(R"(
const until = performance.now() + )" + std::to_string(asked.took.count()) + R"(;
let asked = 0;
do {
  if (!JSON.parse(await window.__ask()" + nlohmann::json(good.string()).dump() + R"()).ok) return "no small form";
  ++asked;
} while (performance.now() < until);
return asked;)"));
  // Should a small form fail, the script returns a sentence in place of a number; that converts to
  // 0, and the message then shows it.
  EXPECT_GT(small.result.toInt(), 0) << small.result.toString().toStdString();
  std::cout << "the GUI thread went without a turn for at most " << asked.longest_gap.count() << " ms against "
            << small.longest_gap.count() << " ms while " << small.result.toInt() << " small forms were asked for\n";
  // The bound is worked out from the gap measured with small forms on the same page just before,
  // so the speed of the machine running the test enters into it.
  EXPECT_LT(asked.longest_gap, zelk_studio_test::allowed_beside(small.longest_gap, Ms{500}))
      << asked.longest_gap.count() << " ms against " << small.longest_gap.count() << " ms for small forms";
}

// A page's configuration is looked up on the pool while the App is held and
// the window-state map locked. Neither may hold up what the socket threads
// post meanwhile (every command and second start), and the form itself,
// megabytes perhaps, is not copied under the lock.
TEST_F(IpcWindowTest, AConfigurationLookupHoldsUpNoPostAndCopiesNoForm) {
    // A form of some size, so that a copy made during the lookup would matter.
    nlohmann::json form = {{"Type", "TZELKForm"}, {"Children", nlohmann::json::array()}};
    for (int i = 0; i < 1000; ++i) form["Children"].push_back({{"Type", "TLabel"}, {"Children", nlohmann::json::array()}});
    const auto stored = std::make_shared<const WindowConfig>(config_of(mode::ConfigurableDff{form}));
    {
        // The braces end the lock before the lookup below, which has to take the same lock.
        auto lock = app_->lock_window_state();
        app_->window_state().windows["7"] = stored;
    }
    const ApiServices services = app_services(*app_);
    // The addresses are compared, not the contents: an equal copy would fail here.
    EXPECT_EQ(services.window_config("7").get(), stored.get()) << "the configuration was copied";
    EXPECT_EQ(services.window_config("8"), nullptr);

    // A lookup that takes its time: a post from another thread goes through meanwhile.
    const auto main = app_->main_thread();
    // Two signals fix the order of events: entered says that the lookup holds the App, release
    // lets it finish. No sleeping is needed to make the two overlap.
    std::promise<void> entered;
    std::promise<void> release;
    std::thread looking([&] {
        main->with_app([&](App&) {
            entered.set_value();
            release.get_future().wait();
        });
    });
    // Without this wait the post could run before the App is held and go through even if lookups
    // did block it.
    entered.get_future().wait();
    std::atomic<bool> ran{false};
    // Posted from a thread of its own, so a post that blocks shows as a timeout below and does not
    // hang the test.
    auto posted = std::async(std::launch::async, [&] { main->post([&] { ran = true; }); });
    const bool went_through = posted.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Released whatever the outcome was. Joining first would wait forever for a thread that itself
    // waits for this signal.
    release.set_value();
    looking.join();
    posted.wait();
    EXPECT_TRUE(went_through) << "the post waited for the lookup";
    // Going through means only that the post was accepted; this checks that the job is really run
    // afterwards.
    EXPECT_TRUE(zelk_studio_test::wait_until([&] { return ran.load(); }));
}

// A page may name any path: what is not a regular file is refused at once,
// and of a file no more is read than a form may take, so neither the memory
// nor the shared reading threads are used up.
TEST_F(IpcWindowTest, DffJsonRefusesDevicesFifosAndHugeFiles) {
    TempDir dir;
    const auto good = dir.write("good.dff", small_dff);
    const fs::path fifo = dir.path() / "pipe.dff";
    // Opening a FIFO for reading normally blocks until somebody opens it for writing, and nobody
    // does so during the requests. A reader that simply opened it would be stuck.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path huge = dir.path() / "huge.dff";
    // resize_file needs an existing file, so an empty one is created first.
    std::ofstream(huge).close();
    fs::resize_file(huge, 40 * 1024 * 1024);  // sparse: holds no disk space
    const Api api(app_services(*app_));

    // Asks through the application's real services, where the answer may come later and from
    // another thread, unlike in call(). Gives nothing when none has come within ten seconds, so a
    // stuck read fails the test at the assertion.
    auto ask = [&](const fs::path& file) -> std::optional<Answer> {
        std::optional<Answer> answer;
        std::mutex mutex;
        api.invoke("1", std::string(command_prefix) + "get_dff_json", {{"file", file.string()}}, [&](Answer a) {
            std::lock_guard lock(mutex);
            answer = std::move(a);
        });
        // The mutex is taken anew for each look and not held while waiting; otherwise the callback
        // could not store its answer.
        zelk_studio_test::wait_until([&] {
            std::lock_guard lock(mutex);
            return answer.has_value();
        }, std::chrono::seconds(10));
        std::lock_guard lock(mutex);
        return answer;
    };
    struct Case {
        fs::path file;
        std::string error;
    } cases[] = {
        {"/dev/zero", R"(Not a regular file: "/dev/zero")"},
        {fifo, "Not a regular file: \"" + fifo.string() + "\""},
        // Only as much of a file is read as its form takes: here its first byte.
        {huge, "Dff parse error"},
    };
    // More FIFOs than the pool has threads: none of them may hold one.
    for (int round = 0; round < QThreadPool::globalInstance()->maxThreadCount() + 1; ++round) {
        // With a pool of 4 threads there are 5 rounds, each asking for the FIFO once. If every
        // such request kept a thread, none would be left by the fifth and its answer would not
        // come.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.file.string());
            const auto answer = ask(c.file);
            ASSERT_TRUE(answer.has_value()) << "no answer";
            ASSERT_FALSE(*answer);
            EXPECT_EQ(answer->error(), c.error);
        }
    }
    EXPECT_TRUE(log_->contains("zelk_studio_lib::ipc Failed to convert DFF: Not a regular file: \"/dev/zero\""));
    // A good file after all the refusals shows that the pool still has a thread to read with.
    const auto answer = ask(good);
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(*answer) << answer->error();
    EXPECT_EQ(answer.value()->dump(), small_dff_json);
    // Should a read still wait on the FIFO, a writer lets it go.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // Opening for writing without blocking fails when no reader has the FIFO open, so a negative
    // descriptor is the normal result here and there is nothing to close.
    if (writer >= 0) ::close(writer);
}

// The front end's bindings name the same procedures and prefix as the shell.
TEST(IpcBindings, FrontEndBindingsMatchTheProcedureSet) {
    // The test reads the source tree, so this variable has to name its root when the test is run.
    const char* root = std::getenv("ZELK_SOURCE_ROOT");
    ASSERT_NE(root, nullptr);
    std::ifstream in(fs::path(root) / "web" / "src" / "ipc.ts");
    ASSERT_TRUE(in);
    const std::string source{std::istreambuf_iterator<char>(in), {}};
    // Compared as exact text, so spacing and the order of names count. The shell's map is JSON and
    // can stand in the TypeScript source unchanged; a procedure added on one side alone fails
    // here.
    EXPECT_NE(source.find("export const procedures = " + std::string(procedure_map) + " as const;"), std::string::npos);
    EXPECT_NE(source.find("export const commandPrefix = \"" + std::string(command_prefix) + "\";"), std::string::npos);
}

}  // namespace
}  // namespace zelk_studio_lib::ipc
