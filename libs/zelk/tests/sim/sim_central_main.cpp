// The simulated network central unit as a program of its own, for tests that
// reach it through a gateway in another process:
//
//     zelk_sim_central '{"central": {...}, "modules": [{...}, ...]}'
//
// central: ident_text, ident_second, group, station, ram, eeprom;
// a module: group, station, type_text, ram, eeprom, enquiries. The type_text answers both
// the plain and the extended type enquiry, so it takes the full form: type
// code, blank, version and option, as "GZ5 V3.90:0AF"; without the option or
// the blank the gateway's agent records an invalid reply. A program
// designation such as "GZ5-1_004" belongs in EEPROM from parameter 256 on.
// Memory maps are objects from parameter numbers (decimal texts) to words.
// `enquiries` scripts the module's first type enquiries, one outcome each:
// "answer", "silent", "invalid" (a reply the gateway cannot read) or "double"
// (two modules answer); later enquiries are answered.
// It prints its port on one line and serves on 127.0.0.1 until standard input
// closes.

#include <cstdint>
#include <deque>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "support/sim_central.hpp"

namespace {

using nlohmann::json;

std::map<std::uint16_t, std::uint16_t> memory(const json& object, const char* name) {
    std::map<std::uint16_t, std::uint16_t> words;
    if (!object.contains(name)) return words;
    for (const auto& [parameter, word] : object.at(name).items()) {
        words[static_cast<std::uint16_t>(std::stoul(parameter))] = word.get<std::uint16_t>();
    }
    return words;
}

using Address = std::pair<std::uint8_t, std::uint8_t>;

// The status bytes of a "27" answer: bit 0 silent, bit 2 double addressing.
constexpr std::uint8_t ok_status = 0x40;
constexpr std::uint8_t silent_status = 0x41;
constexpr std::uint8_t double_status = 0x44;

// The address and data of a relayed frame (C0, selector, data, BC, checksum).
std::optional<std::pair<Address, zelk::sim::Bytes>> frame_parts(const zelk::sim::Bytes& frame) {
    if (frame.size() < 5 || frame.front() != 0xC0) return std::nullopt;
    std::size_t data_start = 2;
    Address address{0, frame[1]};
    if (frame[1] & 0x40) {
        address = {static_cast<std::uint8_t>(frame[1] - 0x40), frame[2]};
        data_start = 3;
    }
    if (data_start + 2 > frame.size()) return std::nullopt;
    return std::pair{address, zelk::sim::Bytes(frame.begin() + static_cast<std::ptrdiff_t>(data_start), frame.end() - 2)};
}

std::optional<zelk::sim::BusAnswer> scripted_answer(const std::string& outcome) {
    if (outcome == "answer") return std::nullopt;
    if (outcome == "silent") return zelk::sim::BusAnswer{silent_status, {}};
    if (outcome == "double") return zelk::sim::BusAnswer{double_status, {}};
    // A type text without its version: no enquiry answer the gateway can read.
    if (outcome == "invalid") return zelk::sim::BusAnswer{ok_status, zelk::sim::module_reply(zelk::sim::bytes_of("P49"))};
    throw std::runtime_error("unknown enquiry outcome: " + outcome);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const json settings = argc > 1 ? json::parse(argv[1]) : json::object();
        zelk::sim::SimCentral central;
        if (settings.contains("central")) {
            const json& c = settings.at("central");
            zelk::sim::CentralConfig config;
            config.ident_text = c.value("ident_text", config.ident_text);
            config.ident_second = c.value("ident_second", config.ident_second);
            config.group = c.value("group", config.group);
            config.station = c.value("station", config.station);
            config.ram = memory(c, "ram");
            config.eeprom = memory(c, "eeprom");
            central.set_central(config);
        }
        // Shared by the copies of the handler the simulator makes; used on its one thread.
        auto scripts = std::make_shared<std::map<Address, std::deque<std::string>>>();
        for (const json& m : settings.value("modules", json::array())) {
            zelk::sim::VirtualModule module;
            module.group = m.value("group", module.group);
            module.station = m.value("station", module.station);
            module.type_text = m.value("type_text", module.type_text);
            module.ram = memory(m, "ram");
            module.eeprom = memory(m, "eeprom");
            for (const json& outcome : m.value("enquiries", json::array())) {
                scripted_answer(outcome.get<std::string>());
                (*scripts)[{module.group, module.station}].push_back(outcome.get<std::string>());
            }
            central.add_module(module);
        }
        if (!scripts->empty()) {
            central.set_bus_handler([scripts](const zelk::sim::Bytes& frame, bool) -> std::optional<zelk::sim::BusAnswer> {
                const auto parts = frame_parts(frame);
                if (!parts || (parts->second != zelk::sim::Bytes{0x05} && parts->second != zelk::sim::Bytes{0x05, 0x05})) {
                    return std::nullopt;
                }
                auto script = scripts->find(parts->first);
                if (script == scripts->end() || script->second.empty()) return std::nullopt;
                const std::string outcome = script->second.front();
                script->second.pop_front();
                return scripted_answer(outcome);
            });
        }
        std::cout << central.port() << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "zelk_sim_central: " << error.what() << "\n";
        return 2;
    }
}
