#include "zelk_server/routes.hpp"

#include <array>

#include "zelk_server/routes/agent.hpp"
#include "zelk_server/routes/cfg_upload.hpp"
#include "zelk_server/routes/connection.hpp"
#include "zelk_server/routes/range_string.hpp"
#include "zelk_server/routes/single_value.hpp"

namespace zelk_server::routes {
namespace {

using http::BodyKind;
using http::Method;
using http::Route;

// A bus of either kind, a module on it, the central unit of a network bus.
#define BUS "/{connection_type}/{handle_str}"
#define UNIT BUS "/units/{zelk_addr}"
#define CENTRAL "/net/{socket_addr}/central"
#define RANGE "{param_range:.+-.+}"

// Tried in this order: each range route comes before the single-parameter
// route of the same shape, so a parameter segment with an inner hyphen is a range.
constexpr std::array<Route, 27> scope{{
    {"get_central_unit", Method::Get, BUS "/central", BodyKind::None, get_central_unit},
    {"scan_central_unit_zelk_addr", Method::Get, "/net/{socket_addr}/central/scan/{zelk_addr}", BodyKind::None,
     scan_central_unit_zelk_addr},
    {"get_bus_status", Method::Get, "/net/{socket_addr}/bus-status", BodyKind::None, get_bus_status},
    {"get_module_type_enquiry", Method::Get, UNIT "/type-enquiry", BodyKind::None, get_module_type_enquiry},
    {"get_central_type_enquiry", Method::Get, CENTRAL "/type-enquiry", BodyKind::None, get_central_type_enquiry},
    {"get_module_param_range", Method::Get, UNIT "/{mem_type}/param/" RANGE, BodyKind::None, get_module_param_range},
    {"get_central_param_range", Method::Get, CENTRAL "/{mem_type}/param/" RANGE, BodyKind::None,
     get_central_param_range},
    {"get_module_param", Method::Get, UNIT "/{mem_type}/param/{param}", BodyKind::None, get_module_param},
    {"get_central_param", Method::Get, CENTRAL "/{mem_type}/param/{param}", BodyKind::None, get_central_param},
    {"get_module_param_bit", Method::Get, UNIT "/{mem_type}/param/{param}/bit/{bit}", BodyKind::None,
     get_module_param_bit},
    {"get_central_param_bit", Method::Get, CENTRAL "/{mem_type}/param/{param}/bit/{bit}", BodyKind::None,
     get_central_param_bit},
    {"get_module_str", Method::Get, UNIT "/{mem_type}/string/{param_range}", BodyKind::None, get_module_str},
    {"get_central_str", Method::Get, CENTRAL "/{mem_type}/string/{param_range}", BodyKind::None, get_central_str},
    {"put_module_param_range", Method::Put, UNIT "/{mem_type}/param/" RANGE, BodyKind::RangeValues,
     put_module_param_range},
    {"put_central_param_range", Method::Put, CENTRAL "/{mem_type}/param/" RANGE, BodyKind::RangeValues,
     put_central_param_range},
    {"put_module_param", Method::Put, UNIT "/{mem_type}/param/{param}", BodyKind::ParamValue, put_module_param},
    {"put_central_param", Method::Put, CENTRAL "/{mem_type}/param/{param}", BodyKind::ParamValue, put_central_param},
    {"put_module_param_bit", Method::Put, UNIT "/{mem_type}/param/{param}/bit/{bit}", BodyKind::BitValue,
     put_module_param_bit},
    {"put_central_param_bit", Method::Put, CENTRAL "/{mem_type}/param/{param}/bit/{bit}", BodyKind::BitValue,
     put_central_param_bit},
    {"put_module_str", Method::Put, UNIT "/{mem_type}/string/{param_range}", BodyKind::StringValue, put_module_str},
    {"put_central_str", Method::Put, CENTRAL "/{mem_type}/string/{param_range}", BodyKind::StringValue,
     put_central_str},
    {"post_module_cfg", Method::Post, UNIT "/cfg", BodyKind::CfgText, post_module_cfg},
    {"post_central_cfg", Method::Post, CENTRAL "/cfg", BodyKind::CfgText, post_central_cfg},
    {"post_general_message", Method::Post, BUS "/message", BodyKind::GeneralMessage, post_general_message},
    {"disconnect", Method::Delete, BUS, BodyKind::None, disconnect},
    {"get_available_serial_ports", Method::Get, "/serial", BodyKind::None, get_available_serial_ports},
    {"get_api", Method::Get, "/api", BodyKind::None, get_api},
}};

constexpr Route agent{"get_ws", Method::Get, BUS "/agent", BodyKind::None, get_ws};

#undef BUS
#undef UNIT
#undef CENTRAL
#undef RANGE

}  // namespace

std::span<const Route> scope_routes() { return scope; }

const Route& agent_route() { return agent; }

}  // namespace zelk_server::routes
