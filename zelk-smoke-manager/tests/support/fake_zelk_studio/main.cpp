// A stand-in for zelk-studio's `server start`: it prints the start line,
// serves the command server with a window table and answers the commands
// that the smoke manager sends, and follows the same exit rule. Every line
// it receives goes to the file named by ZELK_FAKE_STUDIO_LOG, after the lines
// "# start", "# pid N" and, when SIGPIPE came ignored, "# sigpipe ignored"
// of each start; the file named by
// ZELK_FAKE_STUDIO_SCRIPT switches behaviours (see fake_studio_script.hpp).
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUuid>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "fake_studio_script.hpp"
#include "support/fake_api_server.hpp"
#include "zelk_studio_lib/cli_greeting.hpp"

namespace {

using namespace fake_studio;

// Time allowed for the first client to connect. It is added to the start delay, so with
// "start-delay 2000" the check in FakeStudio::start() fires after 7000 ms.
constexpr int first_connection_timeout_ms = 5000;

struct Window {
    std::string kind;
    bool allow_unreleased = false;
};

// Whether the log records no start before this one.
bool first_start() {
    // An unset or unreadable log counts as a first start, so without a log each start obeys the
    // "first: " lines and skips the "later: " ones.
    const char* path = std::getenv("ZELK_FAKE_STUDIO_LOG");
    if (path == nullptr) {
        return true;
    }
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return true;
    }
    // Whole lines are compared, so a logged line that merely contains "# start" does not count. "#
    // pid N" does not count either.
    return !file.readAll().split('\n').contains("# start");
}

// Opens, writes and closes the file on each call. A line is therefore out of the process's own
// buffers before a following _exit() or SIGKILL, which would lose buffered text. Does nothing when
// no log is named or it cannot be opened.
void append_log(const std::string& line) {
    const char* path = std::getenv("ZELK_FAKE_STUDIO_LOG");
    if (path == nullptr) {
        return;
    }
    QFile file(QString::fromLocal8Bit(path));
    if (file.open(QIODevice::Append)) {
        file.write(line.data(), static_cast<qint64>(line.size()));
        file.write("\n");
    }
}

// Whether the test has armed the API's death: the script's path with
// ".arm" exists.
bool armed() {
    // The file is looked up anew on each call, so a test can arm and disarm a running fake. The
    // holds and faults in main() depend on it as well as the kill.
    const char* path = std::getenv("ZELK_FAKE_STUDIO_SCRIPT");
    return path != nullptr && QFile::exists(QString::fromLocal8Bit(path) + ".arm");
}

// Words as the command server splits them: blanks separate, a double quote at
// the start of a word groups up to the next one.
std::optional<std::vector<std::string>> split_words(const std::string& line) {
    // `dff "a b.dff" --central` gives three words: dff, a b.dff and --central. A blank line gives
    // an empty list, while bad quoting gives no list at all.
    std::vector<std::string> words;
    std::string current;
    bool quoted = false;
    for (char c : line) {
        if (quoted) {
            if (c == '"') {
                // The closing quote ends the word by itself, so "" yields an empty word and text
                // right behind the quote starts a new one.
                words.push_back(current);
                current.clear();
                quoted = false;
            } else {
                current += c;
            }
        } else if (c == ' ' || c == '\t') {
            if (!current.empty()) {
                words.push_back(current);
                current.clear();
            }
        } else if (c == '"') {
            // A quote inside a word, as in ab"c, rejects the whole line.
            if (!current.empty()) {
                return std::nullopt;
            }
            quoted = true;
        } else {
            current += c;
        }
    }
    // The line ended inside quotes, so its last word has no known end.
    if (quoted) {
        return std::nullopt;
    }
    if (!current.empty()) {
        words.push_back(current);
    }
    return words;
}

// A raw message's frame without its parity byte and checksum, which
// alternate and follow from the rest, in upper-case hexadecimal.
std::string frame_of(const QByteArray& body) {
    const QJsonArray bytes = QJsonDocument::fromJson(body).object().value("message").toArray();
    QByteArray frame;
    // Stops two entries before the end: 2, 129, 56, 7, 99 becomes "028138". A body that is not
    // JSON, or holds fewer than three entries, gives an empty string.
    for (qsizetype i = 0; i + 2 < bytes.size(); ++i) {
        frame.append(static_cast<char>(bytes[i].toInt()));
    }
    // Callers compare this text for equality with the script's HEX, so a frame written there in
    // lower-case letters would not match.
    return frame.toHex().toUpper().toStdString();
}

// Whether a request makes a unit write: a central unit parameter written,
// or a frame whose command writes a parameter (first hex digit 8 to F) or a
// bit ("S", "R") or offers an address ("Q"), also after a type filter
// ("T" and three characters). The recipient is one station byte, or a group
// byte (0x40 set) and a station byte.
bool writes_unit(const zelk_client::testing::RecordedRequest& request) {
    using zelk_client::testing::FakeRoute;
    if (request.route == FakeRoute::centralParamPut) {
        return true;
    }
    if (request.route != FakeRoute::message) {
        return false;
    }
    const QJsonArray bytes = QJsonDocument::fromJson(request.body).object().value("message").toArray();
    // Finds the index of the command byte. With 0x81 as second byte, 0x40 is clear and the command
    // is at 2; with 0xC1 it is set, a station byte follows, and the command is at 3.
    qsizetype at = bytes.size() > 1 && (bytes[1].toInt() & 0x40) != 0 ? 3 : 2;
    // The filter takes four bytes, "T" and its three characters, so the real command lies four
    // further on.
    if (at < bytes.size() && bytes[at].toInt() == 'T') {
        at += 4;
    }
    // Covers an empty or cut-off message too, since the index is at least 2 even when the array
    // has no entries.
    if (at >= bytes.size()) {
        return false;
    }
    const char command = static_cast<char>(bytes[at].toInt());
    // The hex digits need two ranges because other characters lie between '9' and 'A' in ASCII.
    // Lower-case letters do not count as writes.
    return command == 'S' || command == 'R' || command == 'Q' || (command >= '8' && command <= '9') ||
           (command >= 'A' && command <= 'F');
}

// Accepts "G:S" with both parts decimal and from 0 to 63: "0:63" passes, while "64:1", ":1" and
// "1:" fail. A second colon ends up in the station part and fails the digit test.
bool valid_address(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        return false;
    }
    for (const std::string& part : {text.substr(0, colon), text.substr(colon + 1)}) {
        // The digit test comes first, so std::stoi is not reached for a part with a sign, blank or
        // letter, which it could accept or throw on.
        if (part.find_first_not_of("0123456789") != std::string::npos || std::stoi(part) >= 64) {
            return false;
        }
    }
    return true;
}

// Serves commands on a loopback port and keeps the table of open windows. Bytes go from accept()
// to read(), which checks the greeting and cuts lines, then to handle_line(), which applies the
// scripted behaviours around run(). The process lives until the server has stopped and the last
// window is closed; close_window() and stop_server() both lead to check_exit(), which may not
// return.
class FakeStudio : public QObject {
public:
    FakeStudio(Script script, std::string greeting) : script_(std::move(script)), greeting_(std::move(greeting)) {}

    bool start() {
        // Port 0 lets the system pick a free port, so several fakes can run side by side. The port
        // is known only after this call.
        if (!server_.listen(QHostAddress::LocalHost, 0)) {
            std::fprintf(stderr, "Failed to bind CLI server\n");
            return false;
        }
        connect(&server_, &QTcpServer::newConnection, this, [this] { accept(); });
        // Counted from the start line, which the link needs before it can
        // connect.
        QTimer::singleShot(script_.start_delay_ms + first_connection_timeout_ms, this, [this] {
            // A child that never printed its start line is hung: it stays.
            if (!had_connection_ && !script_.no_start_line) {
                // No client means no window was ever opened, so this ends the process with code 0.
                stop_server();
            }
        });
        // A fake whose window nobody closes would outlive the test run.
        QTimer::singleShot(script_.lifetime_ms, this, [] { std::exit(0); });
        return true;
    }

    // Call it only after start() has succeeded; before that the server has no port to report.
    std::string cli_address() const { return "127.0.0.1:" + std::to_string(server_.serverPort()); }

    const Script& script() const { return script_; }

private:
    // State of one client, created in accept() and deleted when its socket disconnects. Code that
    // closes the socket must not use the connection afterwards.
    struct Connection {
        QTcpSocket* socket = nullptr;
        // Bytes received but not yet used: part of the greeting, or a line whose line feed has not
        // arrived.
        std::string pending;
        bool greeted = false;
        // Counts only lines that split into at least one word, and separately for each connection.
        // "close-after" and "exit-after" compare against it.
        int lines = 0;
    };

    void accept() {
        // One signal may stand for several waiting clients, so the queue is emptied each time.
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            had_connection_ = true;
            ++connections_;
            auto* connection = new Connection{socket, {}, false, 0};
            connect(socket, &QTcpSocket::readyRead, this, [this, connection] { read(*connection); });
            connect(socket, &QTcpSocket::disconnected, this, [this, connection] {
                // This runs inside the socket's own signal, so the socket is deleted later from
                // the event loop and not here. The Connection is plain data and can go at once.
                connection->socket->deleteLater();
                delete connection;
                // When the last client leaves, the effect is that of "server stop": no new client
                // is accepted, and open windows alone keep the process running.
                if (--connections_ == 0) {
                    stop_server();
                }
            });
        }
    }

    void read(Connection& connection) {
        // The flag belongs to the whole studio, so one "hang-on" match silences all connections,
        // also ones accepted later.
        if (hung_) {
            return;
        }
        connection.pending += connection.socket->readAll().toStdString();
        if (!connection.greeted) {
            // TCP may deliver the greeting in pieces, so nothing is judged until its full length
            // is there. Bytes beyond that length stay in pending and are read as command lines
            // below.
            if (connection.pending.size() < greeting_.size()) {
                return;
            }
            const std::string received = connection.pending.substr(0, greeting_.size());
            connection.pending.erase(0, greeting_.size());
            // Logged before the comparison, so a wrong greeting also appears in the log.
            append_log(received);
            if (received != greeting_) {
                // Disconnecting may emit disconnected at once and delete this connection, hence
                // the immediate return.
                connection.socket->disconnectFromHost();
                return;
            }
            connection.greeted = true;
        }
        // One read may bring several commands or half of one. Complete lines are handled in order,
        // and a tail without a line feed waits for the next read.
        for (auto end = connection.pending.find('\n'); end != std::string::npos;
             end = connection.pending.find('\n')) {
            std::string line = connection.pending.substr(0, end);
            connection.pending.erase(0, end + 1);
            if (line.ends_with('\r')) {
                line.pop_back();
            }
            append_log(line);
            // Matches a prefix of the raw line, not a whole word: "hang-on win" also catches
            // "window list". The line has already been logged, and lines behind it are not
            // handled.
            if (script_.hang_on && line.starts_with(*script_.hang_on)) {
                hung_ = true;
                return;
            }
            // The connection may already be deleted here, so even its pending text must not be
            // looked at.
            if (!handle_line(connection, line)) {
                return;
            }
        }
    }

    // False when the connection is gone.
    bool handle_line(Connection& connection, const std::string& line) {
        auto words = split_words(line);
        // A blank or badly quoted line gets no reply and does not count towards "close-after" or
        // "exit-after".
        if (!words || words->empty()) {
            return true;
        }
        ++connection.lines;
        // Comes before run(), so the command has no effect. _exit() skips the normal clean-up, and
        // the client sees the link break as in a crash. "exit-on" compares the whole first word,
        // unlike "hang-on".
        if ((script_.exit_after && connection.lines >= *script_.exit_after) ||
            (script_.exit_on && words->front() == *script_.exit_on)) {
            ::_exit(3);
        }
        // The command is carried out before its reply is shaped, so "drop" and "delay" change what
        // the client sees but not the window table.
        std::optional<std::string> reply = run(*words);
        const Behaviour behaviour = script_.behaviour_for(words->front());
        if (behaviour.refusal) {
            reply = *behaviour.refusal;
        }
        // Raw bytes are sent as they are, with no line feed added. A command that has no reply,
        // such as "window close", sends nothing even with "raw" set.
        if (reply && !behaviour.drop) {
            std::string bytes = behaviour.raw ? *behaviour.raw : response_line(*reply);
            QTcpSocket* socket = connection.socket;
            if (behaviour.delay_ms > 0) {
                // The socket is the timer's context object, so the write is cancelled if the
                // socket is destroyed first. Later commands are not held back, and a quick reply
                // can overtake a delayed one.
                QTimer::singleShot(behaviour.delay_ms, socket, [socket, bytes] { socket->write(bytes.data(), bytes.size()); });
            } else {
                socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
            }
        }
        // The reply is written and flushed before closing, so the client can still read the answer
        // to its last command. False tells read() to let go of the connection.
        if (script_.close_after && connection.lines >= *script_.close_after) {
            connection.socket->flush();
            connection.socket->disconnectFromHost();
            return false;
        }
        check_exit();
        return true;
    }

    // Keeps a reply on one line: each line feed in the text becomes three other bytes, so only the
    // final one ends the reply. A two-line text "a", "b" is sent as six bytes.
    static std::string response_line(const std::string& text) {
        std::string out;
        for (char c : text) {
            out += c == '\n' ? std::string{"\xE2\x90\x8A"} : std::string(1, c);
        }
        return out + "\n";
    }

    // The reply of a command, or none for the commands without an answer.
    std::optional<std::string> run(std::vector<std::string> words) {
        bool allow_unreleased = false;
        // Taken out wherever it stands, because the option loop below would take the next word as
        // its value: in "dff --allow-unreleased a.dff" the file name would be lost.
        std::erase_if(words, [&](const std::string& word) {
            const bool flag = word == "--allow-unreleased";
            allow_unreleased = allow_unreleased || flag;
            return flag;
        });
        const std::string command = words.empty() ? "" : words.front();
        std::map<std::string, std::optional<std::string>> options;
        std::vector<std::string> positional;
        for (std::size_t i = 1; i < words.size(); ++i) {
            // The one option here without a value. It is stored with an empty optional, so later
            // code tests for its presence only.
            if (words[i] == "--central") {
                options["--central"] = std::nullopt;
            } else if (words[i].starts_with("--")) {
                if (i + 1 >= words.size()) {
                    return "error: " + words[i] + " needs a value";
                }
                // The next word is taken whatever it looks like: "--net --serial" sets --net to
                // "--serial" and leaves --serial unset. A repeated option keeps its last value.
                options[words[i]] = words[i + 1];
                ++i;
            } else {
                positional.push_back(words[i]);
            }
        }
        if (command == "window" && positional == std::vector<std::string>{"list"}) {
            QJsonArray labels;
            // Labels go out as JSON strings in ascending numeric order, for example ["1","3"], and
            // [] when no window is open.
            for (const auto& [label, window] : windows_) {
                labels.append(QString::fromStdString(std::to_string(label)));
            }
            return QJsonDocument(labels).toJson(QJsonDocument::Compact).toStdString();
        }
        if (command == "window" && positional.size() == 2 && positional[0] == "close") {
            // A kept window stays in the table, so it goes on blocking the exit. The client gets
            // no reply either way, nor for an unknown label.
            if (!script_.kept_on_close.contains(positional[1])) {
                close_window(positional[1]);
            }
            return std::nullopt;
        }
        if (command == "server" && positional == std::vector<std::string>{"stop"}) {
            // Without open windows this ends the process right here. Otherwise existing
            // connections stay usable and only new ones are turned away.
            stop_server();
            return std::nullopt;
        }
        if (command == "dff" || command == "cfg") {
            if (positional.size() != 1) {
                return "error: " + command + " needs one file";
            }
            const bool address = options.contains("--zelk-addr");
            const bool central = options.contains("--central");
            // Equal flags mean both or neither were given, and both cases are errors. The --net
            // and --serial check below works the same way.
            if (address == central) {
                return std::string{"error: exactly one of --zelk-addr or --central is required"};
            }
            // The value can be dereferenced because the option loop stores every option but
            // --central with one.
            if (address && !valid_address(*options["--zelk-addr"])) {
                return "error: invalid module address " + *options["--zelk-addr"];
            }
            const bool net = options.contains("--net");
            const bool serial = options.contains("--serial");
            if (net == serial) {
                return std::string{"error: exactly one of --net or --serial is required"};
            }
            // Exactly one link is known to be given by now, so this rejects --central together
            // with --serial.
            if (central && !net) {
                return std::string{"error: --central needs --net"};
            }
            return open_window(command, allow_unreleased);
        }
        // Options are accepted here without being looked at, whereas "modbus-helper" below must
        // come without any.
        if (command == "smoke-configurator" && positional.empty()) {
            return open_window(command, allow_unreleased);
        }
        if (command == "modbus-helper" && positional.empty() && options.empty()) {
            return open_window(command, allow_unreleased);
        }
        return "error: unrecognised command line";
    }

    std::string open_window(const std::string& kind, bool allow_unreleased) {
        // Labels start at 1 and are not reused after a close, so "user-close 2 500" means the
        // second window opened in this process.
        const int label = ++last_label_;
        windows_[label] = Window{kind, allow_unreleased};
        const std::string text = std::to_string(label);
        if (auto after = script_.user_close_after(text)) {
            // The timer keeps running if the window is closed earlier; close_window() then finds
            // no such label and changes nothing.
            QTimer::singleShot(*after, this, [this, text] { close_window(text); });
        }
        return text;
    }

    void close_window(const std::string& label) {
        for (auto it = windows_.begin(); it != windows_.end(); ++it) {
            // The label arrives as text and is compared as text, so "01" does not name window 1
            // and a label that is no number simply finds nothing.
            if (std::to_string(it->first) == label) {
                windows_.erase(it);
                break;
            }
        }
        check_exit();
    }

    // Reached by the command, by the last client leaving and by the first-connection timeout. It
    // closes the listening socket only, and callers must expect that it does not return.
    void stop_server() {
        server_running_ = false;
        server_.close();
        check_exit();
    }

    void check_exit() {
        // Both conditions are needed: after "server stop" with window 1 open the process stays,
        // and closing window 1 then ends it.
        if (!server_running_ && windows_.empty()) {
            std::fflush(stdout);
            std::exit(0);
        }
    }

    Script script_;
    std::string greeting_;
    QTcpServer server_;
    std::map<int, Window> windows_;
    int last_label_ = 0;
    // Clients connected at this moment; had_connection_ stays true once set and so disarms the
    // first-connection timeout for good.
    int connections_ = 0;
    bool had_connection_ = false;
    bool server_running_ = true;
    bool hung_ = false;
};

// Gives a leading blank, the name and the pairs in ascending parameter order, in decimal: " eeprom
// 1=5 2=7". An empty memory gives just the name.
std::string memory_text(const char* name, const std::map<int, std::uint16_t>& memory) {
    std::string text = std::string(" ") + name;
    for (const auto& [parameter, value] : memory) {
        text += ' ' + std::to_string(parameter) + '=' + std::to_string(value);
    }
    return text;
}

// What the bus holds now: the central unit's parameters and each module's.
std::string unit_state(const zelk_client::testing::BusModel& bus) {
    const auto central = bus.central();
    // One line in all, such as "central eeprom 1=5 ram; 0:1 eeprom ram 2=7". A semicolon parts the
    // units.
    std::string text = "central" + memory_text("eeprom", central.eeprom) + memory_text("ram", central.ram);
    for (const auto& module : bus.modules()) {
        text += "; " + std::to_string(module.group) + ':' + std::to_string(module.station) +
                memory_text("eeprom", module.eeprom) + memory_text("ram", module.ram);
    }
    return text;
}

// Needs the command server to be listening, as the address carries its port. Scripted text
// replaces the JSON object entirely, so it may be something that is not valid JSON.
std::string start_line(const Script& script, const std::string& cli_address) {
    if (script.start_line) {
        std::string line = *script.start_line;
        // Replaces every {cli}. The search can restart at the front because an address does not
        // contain the mark itself.
        for (auto at = line.find("{cli}"); at != std::string::npos; at = line.find("{cli}")) {
            line.replace(at, 5, cli_address);
        }
        return line;
    }
    QJsonObject reply{
        {"cli_server", QString::fromStdString(cli_address)},
        {"zelk_server", QString::fromStdString(script.api_address.value_or("127.0.0.1:1"))},
        {"auth_token", QString::fromStdString(
                           script.api_token.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()))},
    };
    return QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const auto args = QCoreApplication::arguments();
    if (args.size() != 3 || args[1] != "server" || args[2] != "start") {
        std::fprintf(stderr, "fake zelk-studio knows only `server start`\n");
        return 1;
    }
    // The expected greeting comes from the environment. Without a usable one the program ends
    // before it logs a start, so that run does not count for "first: " and "later: ".
    auto greeting = zelk_studio_lib::cli_server::greeting_from(std::getenv(zelk_studio_lib::cli_server::greeting_variable));
    if (!greeting) {
        std::fprintf(stderr, "%s\n", greeting.error().c_str());
        return 1;
    }
    const char* script_path = std::getenv("ZELK_FAKE_STUDIO_SCRIPT");
    // first_start() must run before "# start" is appended below; otherwise every start would find
    // its own line and count as a later one.
    Script script = script_path ? read_script(script_path, first_start()) : Script{};
    append_log("# start");
    append_log("# pid " + std::to_string(::getpid()));
    struct sigaction pipe_action {};
    // With no new action given, sigaction only reports the current one. An ignored signal stays
    // ignored across exec, so this shows what the parent passed on.
    if (::sigaction(SIGPIPE, nullptr, &pipe_action) == 0 && pipe_action.sa_handler == SIG_IGN) {
        append_log("# sigpipe ignored");
    }
    if (script.ignore_term) {
        std::signal(SIGTERM, SIG_IGN);
    }
    // Placed after the log lines, so a start that fails on purpose is still recorded and the next
    // one is a later start.
    if (script.start_exit_code) {
        std::fprintf(stderr, "%s\n", script.start_error.c_str());
        return *script.start_exit_code;
    }
    // The whole app can then run headless against this one program.
    std::unique_ptr<zelk_client::testing::FakeApiServer> api;
    // An "api" line wins over "serve-api": the named address is printed and no API is served.
    if (script.serve_api && !script.api_address) {
        api = std::make_unique<zelk_client::testing::FakeApiServer>(
            QUuid::createUuid().toString(QUuid::WithoutBraces));
        // Stored in the script so that start_line() prints the served address and token without
        // knowing about the server.
        script.api_address = api->address().toStdString();
        script.api_token = api->token().toStdString();
        for (const ApiModule& module : script.api_modules) {
            api->bus().addModule(zelk_client::testing::ModelModule{
                .group = module.group,
                .station = module.station,
                .typeText = module.type_text ? QByteArray::fromStdString(*module.type_text)
                                             : zelk_client::testing::ModelModule{}.typeText,
                .eeprom = module.eeprom,
                .ram = module.ram,
                .takesSeqAddr = module.takes_seq_addr ? zelk_client::testing::ModelModule::SeqAddr::firstFrame
                                                      : zelk_client::testing::ModelModule::SeqAddr::never,
                .takesAddressWrites = module.moves,
            });
        }
        // The first argument chooses the memory: true for EEPROM, false for RAM.
        for (const auto& [parameter, value] : script.api_central_eeprom) {
            api->bus().setCentralParam(true, parameter, value);
        }
        for (const auto& [parameter, value] : script.api_central_ram) {
            api->bus().setCentralParam(false, parameter, value);
        }
        if (!script.api_central_refused.empty() || !script.api_central_forgotten.empty()) {
            // Works on a copy taken after the parameters were set, so putting it back keeps them.
            // A copy taken earlier would overwrite them.
            zelk_client::testing::ModelCentral central = api->bus().central();
            central.ignoredEepromWrites = script.api_central_refused;
            central.forgottenEepromWrites = script.api_central_forgotten;
            api->bus().setCentral(std::move(central));
        }
        if (script.api_frame_pace_ms > 0 || script.api_write_pace_ms > 0) {
            // With "api-pace 200 50" a read is delayed by 50 ms and a unit write by 250 ms.
            api->setPace([&script](const zelk_client::testing::RecordedRequest& request) {
                return std::chrono::milliseconds{script.api_frame_pace_ms +
                                                 (writes_unit(request) ? script.api_write_pace_ms : 0)};
            });
        }
        // The counters live in the callback itself and last from request to request. The checks
        // run in the order hold, fault, kill.
        api->onRequest([&script, server = api.get(), matched = 0, matched_frames = 0, held = 0, held_frames = 0,
                        faulted_frames = 0, faulted_lines = 0](const zelk_client::testing::RecordedRequest& request) mutable {
            const std::string line = (request.method + ' ' + request.target).toStdString();
            // Logged before the armed check, so the log shows all requests while the counters move
            // only for armed ones.
            append_log("# api " + line + ' ' + request.body.toStdString());
            if (!armed()) {
                return;
            }
            const bool frame = request.route == zelk_client::testing::FakeRoute::message;
            // Because of the && chain a counter moves only on a match, and == makes it fire once,
            // at the N-th match. When the text condition fires, the frame counter is not touched
            // for that request.
            if ((script.api_hold_on && line.find(*script.api_hold_on) != std::string::npos &&
                 ++held == script.api_hold_count) ||
                (script.api_hold_on_frame && frame && frame_of(request.body) == *script.api_hold_on_frame &&
                 ++held_frames == script.api_hold_frame_count)) {
                append_log("# held " + line);
                server->script(request.route, zelk_client::testing::ScriptedAnswer{.fromModel = true, .held = true});
            }
            if ((script.api_fault_frame && frame && frame_of(request.body) == *script.api_fault_frame &&
                 ++faulted_frames == script.api_fault_frame_count) ||
                (script.api_fault_on && line.find(*script.api_fault_on) != std::string::npos &&
                 ++faulted_lines == script.api_fault_on_count)) {
                append_log("# fault " + script.api_fault_kind + ' ' + line);
                using zelk_client::testing::ScriptedAnswer;
                const QString lost = QStringLiteral("/errors/network-error");
                // The answer for "drop-before", and for any kind not named below: a network error.
                ScriptedAnswer answer{zelk_client::testing::problemStatus(lost), zelk_client::testing::problemBody(lost)};
                // "drop-after" keeps the network error and only marks the request as carried out,
                // while "refuse" replaces the answer altogether.
                if (script.api_fault_kind == "drop-after") {
                    answer.carriedOut = true;
                } else if (script.api_fault_kind == "refuse") {
                    answer = ScriptedAnswer{.refused = true};
                }
                server->script(request.route, answer);
            }
            // SIGKILL cannot be caught, so no clean-up runs. The request's log line is already
            // written because append_log() closes the file each time.
            if (script.api_die_on && line.find(*script.api_die_on) != std::string::npos &&
                ++matched == script.api_die_count) {
                ::kill(::getpid(), SIGKILL);
            }
            if (script.api_die_on_frame && request.route == zelk_client::testing::FakeRoute::message &&
                frame_of(request.body) == *script.api_die_on_frame && ++matched_frames == script.api_die_frame_count) {
                ::kill(::getpid(), SIGKILL);
            }
        });
    }
    if (api) {
        api->onAnswered([server = api.get()](const zelk_client::testing::RecordedRequest&) {
            append_log("# unit " + unit_state(server->bus()));
        });
    }
    // A held answer goes once the test releases it.
    QTimer release;
    if (api && (script.api_hold_on || script.api_hold_on_frame)) {
        // script_path cannot be null here, since a hold can only come from a script that was read
        // from it.
        QObject::connect(&release, &QTimer::timeout, [server = api.get(), script_path] {
            if (QFile::exists(QString::fromLocal8Bit(script_path) + ".release")) {
                server->releaseHeld();
            }
        });
        release.start(10);
    }
    // The studio takes a copy. The API callbacks and print refer to the script in main(), so
    // moving it would empty what they read.
    FakeStudio studio(script, *greeting);
    if (!studio.start()) {
        return 1;
    }
    const auto print = [&] {
        if (!script.no_start_line) {
            // Built only when it is printed, after studio.start() has obtained the port.
            // "no-start-line" skips this part only; the error text, filler and exit below still
            // apply.
            const std::string line = start_line(script, studio.cli_address());
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
        }
        if (script.stderr_after_start) {
            std::fprintf(stderr, "%s\n", script.stderr_after_start->c_str());
            std::fflush(stderr);
        }
        if (script.stdout_after_start > 0) {
            // Writes BYTES characters and then a line feed, so "stdout-after-start 10" puts out 11
            // bytes.
            const std::string filler(script.stdout_after_start, 'x');
            std::fwrite(filler.data(), 1, filler.size(), stdout);
            std::fputc('\n', stdout);
        }
        // Standard output into a pipe is normally block-buffered, so without this the parent could
        // wait for a start line still held in memory.
        std::fflush(stdout);
        if (script.exit_after_start) {
            std::exit(*script.exit_after_start);
        }
    };
    // Runs from the event loop even with a delay of 0, so the server already listens when the
    // start line appears.
    QTimer::singleShot(script.start_delay_ms, &studio, print);
    return app.exec();
}
