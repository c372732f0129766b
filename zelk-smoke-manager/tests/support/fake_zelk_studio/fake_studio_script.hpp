#pragma once

// The script of the fake zelk-studio: one switch a line, words separated by
// blanks, "\xHH" escapes in texts. Unknown lines are ignored. A line that
// begins with "first: " counts only for the first start that the fake's log
// records, so a test can break one child and let the next one be; one that
// begins with "later: " only for the starts after it, so the next child's bus
// can be as the first one left it.
//
//   api HOST:PORT TOKEN       the start line's zelk_server and auth_token
//   serve-api                 serve the fake API with its bus model and name it in the start line;
//                             each API request is logged as "# api METHOD TARGET BODY"
//   api-module G S [WORD...]  the served API's bus holds a module at G:S; the words after it:
//                             "ram P V" and "eeprom P V" (the parameter's value, 0x for hex),
//                             "takes-seq-addr" (takes the next address offered by the first
//                             frame), "moves" (moves when its group or station field is written) and
//                             "type NAME VERSION" (answers an enquiry with "NAME VERSION")
//   api-die-on TEXT N         killed (SIGKILL) when the N-th API request whose "METHOD TARGET"
//                             contains TEXT arrives, before it is answered; counted only
//                             while a file named as the script with ".arm" exists
//   api-die-on-frame HEX N    the same for the N-th bus frame that is HEX: its bytes from the
//                             start byte to the end of the payload, in upper-case hexadecimal
//   api-central [WORD...]     the central unit's "ram P V" and "eeprom P V"
//   api-pace WRITE FRAME      the served bus's pace, in ms: every request reaches the bus FRAME
//                             after it arrived (a slow network), one that writes a unit (a central
//                             unit parameter written, a frame that writes a module's parameter or
//                             bit or offers an address) WRITE later still; it is carried out then
//   api-hold-on TEXT N        the N-th such request (counted while armed) is carried out, logged as
//                             "# held METHOD TARGET", and answered once a file named as the script
//                             with ".release" exists; after each request the bus is logged as
//                             "# unit central eeprom P=V ... ram P=V ...; G:S eeprom ... ram ..."
//   api-hold-on-frame HEX N   the same for the N-th bus frame that is HEX
//   api-frame-fault HEX N KIND  the N-th bus frame that is HEX (counted while armed) meets KIND:
//                             "drop-before" (answered as a dropped link, the bus never sees it),
//                             "drop-after" (carried out on the bus, then answered as a dropped link)
//                             or "refuse" (the module answers the write without taking it)
//   api-fault-on TEXT N KIND  the same for the N-th API request whose "METHOD TARGET" contains TEXT
//   api-central-refuse P      the central unit answers writes of EEPROM P without keeping them
//   api-central-forget P      the central unit answers writes of EEPROM P as kept, but keeps the old value
//   start-line TEXT           print TEXT as the start line ({cli} = the command server's address)
//   no-start-line             print no start line and keep running (also without a connection)
//   start-delay MS            print the start line after MS
//   start-exit CODE           print nothing and end with CODE at once
//   start-error TEXT          what start-exit writes to standard error
//   exit-after-start CODE     print the start line and end with CODE, as a start handed over to another instance does
//   stdout-after-start BYTES  print that many bytes more after the start line
//   stderr-after-start TEXT   write TEXT and a line feed to standard error after the start line
//   refuse WORD TEXT          answer TEXT to every command starting with WORD, open nothing
//   delay WORD MS             answer commands starting with WORD after MS
//   drop WORD                 carry out commands starting with WORD but send no reply
//   raw WORD HEX              send these bytes in place of the reply
//   close-after N             close the connection after its N-th command line
//   exit-after N              end the process at the N-th command line, before handling it
//   exit-on WORD              end the process at the first command starting with WORD, before handling it
//   hang-on WORD              from the first command starting with WORD on, read nothing more and answer nothing
//   ignore-term               ignore SIGTERM, so only a kill ends the process
//   user-close LABEL MS       the user closes window LABEL MS after it opened
//   keep-on-close LABEL       `window close` leaves window LABEL open (its page kept it: unsaved changes, Cancel)
//   lifetime MS               end at the latest MS after the start (default 20 s)

#include <QFile>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fake_studio {

struct Behaviour {
    std::optional<std::string> refusal;
    std::optional<std::string> raw;
    int delay_ms = 0;
    bool drop = false;
};

struct ApiModule {
    int group = 0;
    int station = 1;
    std::map<int, std::uint16_t> ram;
    std::map<int, std::uint16_t> eeprom;
    bool takes_seq_addr = false;
    bool moves = false;
    std::optional<std::string> type_text;
};

struct Script {
    std::optional<std::string> api_address;
    std::optional<std::string> api_token;
    bool serve_api = false;
    std::vector<ApiModule> api_modules;
    std::optional<std::string> api_die_on;
    int api_die_count = 1;
    std::optional<std::string> api_die_on_frame;
    int api_die_frame_count = 1;
    std::map<int, std::uint16_t> api_central_eeprom;
    std::map<int, std::uint16_t> api_central_ram;
    int api_write_pace_ms = 0;
    int api_frame_pace_ms = 0;
    std::optional<std::string> api_hold_on;
    int api_hold_count = 1;
    std::optional<std::string> api_hold_on_frame;
    int api_hold_frame_count = 1;
    std::optional<std::string> api_fault_frame;
    int api_fault_frame_count = 1;
    std::optional<std::string> api_fault_on;
    int api_fault_on_count = 1;
    std::string api_fault_kind;
    std::set<int> api_central_refused;
    std::set<int> api_central_forgotten;
    std::optional<std::string> start_line;
    bool no_start_line = false;
    int start_delay_ms = 0;
    std::optional<int> start_exit_code;
    std::string start_error = "fake zelk-studio failed to start";
    std::optional<int> exit_after_start;
    std::set<std::string> kept_on_close;
    std::size_t stdout_after_start = 0;
    std::optional<std::string> stderr_after_start;
    std::map<std::string, Behaviour> behaviours;
    std::optional<int> close_after;
    std::optional<int> exit_after;
    std::optional<std::string> exit_on;
    std::optional<std::string> hang_on;
    bool ignore_term = false;
    std::map<std::string, int> user_closes;
    int lifetime_ms = 20000;

    Behaviour behaviour_for(const std::string& word) const {
        auto it = behaviours.find(word);
        return it == behaviours.end() ? Behaviour{} : it->second;
    }

    std::optional<int> user_close_after(const std::string& label) const {
        auto it = user_closes.find(label);
        return it == user_closes.end() ? std::nullopt : std::optional<int>{it->second};
    }
};

inline std::string unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\\x") == 0 && i + 4 <= text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

inline std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

inline Script read_script(const char* path, bool first_start) {
    Script script;
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) {
        return script;
    }
    std::istringstream lines(file.readAll().toStdString());
    for (std::string line; std::getline(lines, line);) {
        static const std::string first_only = "first: ";
        static const std::string later_only = "later: ";
        if (line.starts_with(first_only)) {
            if (!first_start) {
                continue;
            }
            line.erase(0, first_only.size());
        } else if (line.starts_with(later_only)) {
            if (first_start) {
                continue;
            }
            line.erase(0, later_only.size());
        }
        std::istringstream words(line);
        std::string key;
        words >> key;
        std::string rest;
        std::getline(words >> std::ws, rest);
        std::istringstream args(rest);
        if (key == "api") {
            std::string address;
            std::string token;
            args >> address >> token;
            script.api_address = address;
            script.api_token = token;
        } else if (key == "serve-api") {
            script.serve_api = true;
        } else if (key == "api-module") {
            ApiModule module;
            args >> module.group >> module.station;
            for (std::string word; args >> word;) {
                if (word == "ram" || word == "eeprom") {
                    std::string parameter;
                    std::string value;
                    args >> parameter >> value;
                    (word == "ram" ? module.ram : module.eeprom)[std::stoi(parameter, nullptr, 0)] =
                        static_cast<std::uint16_t>(std::stoi(value, nullptr, 0));
                } else if (word == "takes-seq-addr") {
                    module.takes_seq_addr = true;
                } else if (word == "moves") {
                    module.moves = true;
                } else if (word == "type") {
                    std::string name;
                    std::string version;
                    args >> name >> version;
                    module.type_text = name + ' ' + version;
                }
            }
            script.api_modules.push_back(std::move(module));
        } else if (key == "api-central") {
            for (std::string word; args >> word;) {
                std::string parameter;
                std::string value;
                args >> parameter >> value;
                (word == "ram" ? script.api_central_ram : script.api_central_eeprom)[std::stoi(parameter, nullptr, 0)] =
                    static_cast<std::uint16_t>(std::stoi(value, nullptr, 0));
            }
        } else if (key == "api-pace") {
            args >> script.api_write_pace_ms >> script.api_frame_pace_ms;
        } else if (key == "api-hold-on") {
            std::string text;
            args >> text >> script.api_hold_count;
            script.api_hold_on = text;
        } else if (key == "api-hold-on-frame") {
            std::string hex;
            args >> hex >> script.api_hold_frame_count;
            script.api_hold_on_frame = hex;
        } else if (key == "api-frame-fault") {
            std::string hex;
            args >> hex >> script.api_fault_frame_count >> script.api_fault_kind;
            script.api_fault_frame = hex;
        } else if (key == "api-fault-on") {
            std::string text;
            args >> text >> script.api_fault_on_count >> script.api_fault_kind;
            script.api_fault_on = text;
        } else if (key == "api-central-refuse" || key == "api-central-forget") {
            int parameter = 0;
            args >> parameter;
            (key == "api-central-refuse" ? script.api_central_refused : script.api_central_forgotten).insert(parameter);
        } else if (key == "api-die-on") {
            std::string text;
            args >> text >> script.api_die_count;
            script.api_die_on = text;
        } else if (key == "api-die-on-frame") {
            std::string hex;
            args >> hex >> script.api_die_frame_count;
            script.api_die_on_frame = hex;
        } else if (key == "start-line") {
            script.start_line = unescape(rest);
        } else if (key == "no-start-line") {
            script.no_start_line = true;
        } else if (key == "start-delay") {
            args >> script.start_delay_ms;
        } else if (key == "start-exit") {
            int code = 1;
            args >> code;
            script.start_exit_code = code;
        } else if (key == "start-error") {
            script.start_error = unescape(rest);
        } else if (key == "exit-after-start") {
            int code = 0;
            args >> code;
            script.exit_after_start = code;
        } else if (key == "keep-on-close") {
            std::string label;
            args >> label;
            script.kept_on_close.insert(label);
        } else if (key == "stderr-after-start") {
            script.stderr_after_start = unescape(rest);
        } else if (key == "stdout-after-start") {
            args >> script.stdout_after_start;
        } else if (key == "refuse" || key == "delay" || key == "drop" || key == "raw") {
            std::string word;
            args >> word;
            std::string value;
            std::getline(args >> std::ws, value);
            Behaviour& behaviour = script.behaviours[word];
            if (key == "refuse") {
                behaviour.refusal = unescape(value);
            } else if (key == "delay") {
                behaviour.delay_ms = std::stoi(value);
            } else if (key == "drop") {
                behaviour.drop = true;
            } else {
                behaviour.raw = from_hex(value);
            }
        } else if (key == "close-after") {
            int count = 0;
            args >> count;
            script.close_after = count;
        } else if (key == "exit-after") {
            int count = 0;
            args >> count;
            script.exit_after = count;
        } else if (key == "exit-on") {
            std::string word;
            args >> word;
            script.exit_on = word;
        } else if (key == "hang-on") {
            std::string word;
            args >> word;
            script.hang_on = word;
        } else if (key == "ignore-term") {
            script.ignore_term = true;
        } else if (key == "lifetime") {
            args >> script.lifetime_ms;
        } else if (key == "user-close") {
            std::string label;
            int after = 0;
            args >> label >> after;
            script.user_closes[label] = after;
        }
    }
    return script;
}

}  // namespace fake_studio
