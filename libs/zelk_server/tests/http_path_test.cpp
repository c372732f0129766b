#include <gtest/gtest.h>

#include "zelk_server/http/path.hpp"
#include "zelk_server/http/route_table.hpp"
#include "zelk_server/routes.hpp"

namespace zelk_server::http {
namespace {

TEST(PathNormalisation, MergesSlashesAndTrimsTheEnd) {
    struct Case {
        std::string_view path, normalised;
    } cases[] = {
        {"/serial", "/serial"},   {"/serial/", "/serial"},        {"//serial", "/serial"},
        {"/serial//", "/serial"}, {"/a//b///c/", "/a/b/c"},       {"/", "/"},
        {"///", "/"},             {"", ""},                       {"/net/127.0.0.5/central", "/net/127.0.0.5/central"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{c.path});
        EXPECT_EQ(normalize_path(c.path), c.normalised);
    }
}

TEST(PathNormalisation, TargetKeepsItsQuery) {
    const auto target = parse_target("//serial/?x=1");
    ASSERT_TRUE(target);
    EXPECT_EQ(target->path, "//serial/");
    EXPECT_EQ(target->query, "x=1");
    EXPECT_FALSE(parse_target("serial"));
    EXPECT_FALSE(parse_target("/a%zz"));
}

std::string route_for(std::string_view method, std::string_view path) {
    const auto m = method_from_text(method);
    if (m == Method::Get) {
        Captures captures;
        if (match_pattern(routes::agent_route().pattern, path, captures)) return "get_ws";
    }
    const auto found = match_route(routes::scope_routes(), m, path);
    return found ? std::string{found->route->name} : std::string{"none"};
}

TEST(RouteTable, EveryRouteInMatchingOrder) {
    struct Case {
        std::string_view method, path, route;
    } cases[] = {
        {"GET", "/net/127.0.0.5/central", "get_central_unit"},
        {"GET", "/serial/COM3/central", "get_central_unit"},
        {"GET", "/net/127.0.0.5/central/scan/00:01", "scan_central_unit_zelk_addr"},
        {"GET", "/net/127.0.0.5/bus-status", "get_bus_status"},
        {"GET", "/serial/COM3/units/00:01/type-enquiry", "get_module_type_enquiry"},
        {"GET", "/net/127.0.0.5/central/type-enquiry", "get_central_type_enquiry"},
        {"GET", "/serial/COM3/units/00:01/ram/param/0x100-0x110", "get_module_param_range"},
        {"GET", "/net/127.0.0.5/central/eeprom/param/0x10-0x20", "get_central_param_range"},
        {"GET", "/serial/COM3/units/00:01/ram/param/0x100", "get_module_param"},
        {"GET", "/net/127.0.0.5/central/eeprom/param/0x10", "get_central_param"},
        {"GET", "/net/127.0.0.5/central/ram/param/-5", "get_central_param"},
        {"GET", "/net/127.0.0.5/central/ram/param/5-", "get_central_param"},
        {"GET", "/net/127.0.0.5/central/ram/param/1/2-3", "get_central_param_range"},
        {"GET", "/net/127.0.0.5/units/00:01/ram/param/3/bit/4", "get_module_param_bit"},
        {"GET", "/net/127.0.0.5/central/ram/param/3/bit/4", "get_central_param_bit"},
        {"GET", "/serial/COM3/units/00:01/ram/string/5", "get_module_str"},
        {"GET", "/net/127.0.0.5/central/eeprom/string/0-16", "get_central_str"},
        {"PUT", "/serial/COM3/units/00:01/ram/param/16-32", "put_module_param_range"},
        {"PUT", "/net/127.0.0.5/central/ram/param/16-32", "put_central_param_range"},
        {"PUT", "/serial/COM3/units/00:01/ram/param/16", "put_module_param"},
        {"PUT", "/net/127.0.0.5/central/ram/param/16", "put_central_param"},
        {"PUT", "/serial/COM3/units/00:01/ram/param/16/bit/1", "put_module_param_bit"},
        {"PUT", "/net/127.0.0.5/central/ram/param/16/bit/1", "put_central_param_bit"},
        {"PUT", "/serial/COM3/units/00:01/eeprom/string/0-16", "put_module_str"},
        {"PUT", "/net/127.0.0.5/central/eeprom/string/0-16", "put_central_str"},
        {"POST", "/serial/COM3/units/00:01/cfg", "post_module_cfg"},
        {"POST", "/net/127.0.0.5/central/cfg", "post_central_cfg"},
        {"GET", "/net/127.0.0.5/agent", "get_ws"},
        {"GET", "/serial/COM3/agent", "get_ws"},
        {"DELETE", "/serial/COM3", "disconnect"},
        {"POST", "/net/127.0.0.5/message", "post_general_message"},
        {"GET", "/serial", "get_available_serial_ports"},
        {"GET", "/api", "get_api"},
        // Paths that fit no route, or not under this method.
        {"DELETE", "/serial", "none"},
        {"PUT", "/api", "none"},
        {"POST", "/net/127.0.0.5/agent", "none"},
        {"GET", "/nothing/here", "none"},
        {"GET", "/serial/COM3/central/ram/param/1", "none"},
        {"GET", "/", "none"},
        {"PATCH", "/serial/COM3", "none"},
        // A path value of another kind still fits the pattern; its reader refuses it.
        {"GET", "/foo/COM3/central", "get_central_unit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string{c.method} + " " + std::string{c.path});
        EXPECT_EQ(route_for(c.method, c.path), c.route);
    }
    EXPECT_EQ(routes::scope_routes().size(), 27u);
}

TEST(RouteTable, CapturesAreDecodedInPatternOrder) {
    Captures captures;
    ASSERT_TRUE(match_pattern("/{connection_type}/{handle_str}/units/{zelk_addr}/{mem_type}/param/{param_range:.+-.+}",
                              "/serial/%2Fdev%2FttyUSB0/units/00%3A01/ram/param/1/2-3", captures));
    const Captures expected{{"connection_type", "serial"}, {"handle_str", "/dev/ttyUSB0"}, {"zelk_addr", "00:01"},
                            {"mem_type", "ram"},           {"param_range", "1/2-3"}};
    EXPECT_EQ(captures, expected);
}

}  // namespace
}  // namespace zelk_server::http
