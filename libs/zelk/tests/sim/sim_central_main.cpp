// The simulated network central unit as a program of its own, for tests that
// reach it through a gateway in another process:
//
//     zelk_sim_central '{"central": {...}, "modules": [{...}, ...]}'
//
// central: ident_text, ident_second, group, station, ram, eeprom;
// a module: group, station, type_text, ram, eeprom. The type_text answers both
// the plain and the extended type enquiry, so it takes the full form: type
// code, blank, version and option, as "GZ5 V3.90:0AF"; without the option or
// the blank the gateway's agent records an invalid reply. A program
// designation such as "GZ5-1_004" belongs in EEPROM from parameter 256 on.
// Memory maps are objects from parameter numbers (decimal texts) to words.
// It prints its port on one line and serves on 127.0.0.1 until standard input
// closes.

#include <cstdint>
#include <exception>
#include <iostream>
#include <map>
#include <string>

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
        for (const json& m : settings.value("modules", json::array())) {
            zelk::sim::VirtualModule module;
            module.group = m.value("group", module.group);
            module.station = m.value("station", module.station);
            module.type_text = m.value("type_text", module.type_text);
            module.ram = memory(m, "ram");
            module.eeprom = memory(m, "eeprom");
            central.add_module(module);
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
