/*
 * Pins down how bus operation errors turn into HTTP answers, comparing whole bodies as exact text.
 * Communication errors answer with a problem object of type, title and detail, while handle and
 * configuration errors answer with their message as a bare JSON string. Both tests walk a table of
 * expected results, so a new error kind is covered only once it has a row. No server or bus is
 * started: the errors are built directly and asked for their answers.
 */
#include "zelk_server/api_error.hpp"

#include <gtest/gtest.h>

namespace {

using namespace zelk_server::api_error;
using zelk_server::cfg::CfgError;
using zelk_server::types::HandleParseError;

TEST(BusOperationError, EveryBusErrorKindAnswersItsStatusAndProblemBody) {
    struct Case {
        ZelkError kind;
        unsigned status;
        // Compared byte for byte, so spacing and member order count as well as the wording.
        std::string_view body;
    } cases[] = {
        {ZelkError::Silent, 404,
         R"({"type":"/errors/silent","title":"Silent error","detail":"Module did not respond to the request"})"},
        {ZelkError::NetworkError, 502,
         R"({"type":"/errors/network-error","title":"Network Communication Error","detail":"Communication with the ZELK central unit via the network failed"})"},
        {ZelkError::DoubleAddressing, 409,
         R"({"type":"/errors/double-addressing","title":"Double addressing error","detail":"Two or more ZELK modules share the same address, causing them to interfere when responding"})"},
        {ZelkError::BusShorted, 404, R"({"type":"/errors/bus-shorted","title":"Bus shorted","detail":"Bus shorted"})"},
        {ZelkError::ZelkNetError, 502,
         R"({"type":"/errors/zelk-net-error","title":"Network error","detail":"ZELK central unit responded with invalid ZELK Net message"})"},
        {ZelkError::InvalidReply, 502,
         R"({"type":"/errors/invalid-reply","title":"Invalid ZELK reply","detail":"Invalid ZELK reply"})"},
        {ZelkError::FailedSending, 502,
         R"({"type":"/errors/failed-sending","title":"ZELK sending failure","detail":"ZELK sending failure"})"},
        {ZelkError::CentralUnreachable, 504,
         R"({"type":"/errors/central-unreachable","title":"ZELK central unit unreachable","detail":"The ZELK central unit could not be reached via the network"})"},
        {ZelkError::UnknownCentralZelkAddr, 404,
         R"({"type":"/errors/unknown-central-zelk-addr","title":"Unknown ZELK central unit zelk address","detail":"The ZELK address for the ZELK central unit could not be determined. This can be resolved by changing ZELK address of the central unit back to the original ZELK address"})"},
    };
    for (const auto& c : cases) {
        // Names the kind in a failure message, since the rows share the same assertions.
        SCOPED_TRACE(std::string{c.kind.name()});
        const BusOperationError error{c.kind};
        EXPECT_EQ(error.kind(), BusOperationError::Kind::Communication);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(error.error_response(), (ErrorResponse{c.status, "application/json", std::string{c.body}}));
        // The members must come out as type, title, detail; an object that sorts its keys would
        // put detail first and fail here.
        EXPECT_EQ(serialize_problem(c.kind).dump(), c.body);
        EXPECT_EQ(error.fmt(), c.kind.fmt());
    }
}

TEST(BusOperationError, HandleAndCfgErrorsAnswerTheirMessageAsAJsonString) {
    struct Case {
        // Rows give a handle, configuration or bus error directly, so the conversion to this type
        // has to stay implicit for the table to compile.
        BusOperationError error;
        unsigned status;
        std::string_view body;
        std::string_view debug;
    } cases[] = {
        {HandleParseError::invalid_baudrate_increment(), 404, R"("Invalid baudrate. Must be 300..38400.")",
         "BusHandle(InvalidBaudrateIncrement)"},
        {HandleParseError::invalid_ip(), 404, R"("Invalid IP format: invalid IP address syntax")",
         "BusHandle(InvalidIp(AddrParseError))"},
        {CfgError::empty_cfg(), 400, R"("Cfg error: Empty cfg")", "Cfg(EmptyCfg)"},
        // Quotes, backslashes and control characters take their JSON escapes.
        {CfgError::syntax_error("Unexpected character: '\"'"), 400,
         R"("Cfg parsing error: Unexpected character: '\"'")", R"(Cfg(SyntaxError("Unexpected character: '\"'")))"},
        {CfgError::syntax_error("Unexpected character: '\\'"), 400,
         R"("Cfg parsing error: Unexpected character: '\\'")", R"(Cfg(SyntaxError("Unexpected character: '\\'")))"},
        {CfgError::syntax_error("Unexpected character: '\v'"), 400,
         R"("Cfg parsing error: Unexpected character: '\u000b'")",
         R"(Cfg(SyntaxError("Unexpected character: '\u000b'")))"},
        {ZelkError::Silent, 404, "", "Communication(Silent)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(c.error.debug_string(), c.debug);
        EXPECT_EQ(c.error.status(), c.status);
        // Communication errors answer with a problem object instead of a string, and the test
        // above compares those bodies; here only their status and debug text are checked.
        if (c.error.kind() != BusOperationError::Kind::Communication) {
            EXPECT_EQ(c.error.error_response(), (ErrorResponse{c.status, "application/json", std::string{c.body}}));
        }
    }
    // The formatted message is plain text, without the JSON quotes that the response body puts
    // around it.
    EXPECT_EQ(BusOperationError{CfgError::param_pointer_out_of_bounds()}.fmt(),
              "Cfg error: Parameter pointer out of bounds");
    EXPECT_EQ(BusOperationError{HandleParseError::invalid_serial_port_format()}.fmt(),
              "Invalid serial port format. Must be <port_name>[:baudrate].");
}

}  // namespace
