#include "api_description.hpp"

namespace zelk_server::routes {
namespace {

constexpr std::string_view document = R"yaml(openapi: 3.0.0
info:
  title: ZELK Studio Gateway API
  version: "0.1.0"
  description: |
    The ZELK Studio Gateway API reads and writes the values of ZELK modules and central units on serial and network buses.

    Server-sent events: operations marked "(Supports SSE)" stream their progress when the request carries
    `Accept: text/event-stream` or `Accept: */*`. Each `progress` event carries data equal to the operation's
    200 schema, some with an added `progress` number between 0 and 1. A successful operation ends with a
    `completed` event without data; a failed one ends with a `failed` event whose data is the 4xx or 5xx body
    the operation would have answered.
servers:
  - url: http://127.0.0.1:4545
paths:
  /serial:
    get:
      tags: [Serial]
      summary: Get a list of all detected serial ports
      description: The device names of the serial ports found on this machine, in the order the system lists them.
      responses:
        "200":
          description: The port names
          content:
            application/json:
              schema:
                type: array
                items:
                  type: string
              example: ["COM1", "COM3"]
        "401":
          $ref: "#/components/responses/Unauthorized"
  /net/{netCentralUnit}:
    delete:
      tags: [Net]
      summary: &disconnectNetSummary Disconnect from ZELK central unit
      description: &disconnectDescription |
        Closes the connection to the bus. Requests queued before it are carried out first; the next request
        to the bus opens the connection again.
      parameters:
        - $ref: "#/components/parameters/NetCentralUnit"
      responses: &disconnectResponses
        "200":
          description: The connection will be closed
        "401":
          $ref: "#/components/responses/Unauthorized"
        "502":
          $ref: "#/components/responses/BadGateway"
        "504":
          $ref: "#/components/responses/GatewayTimeout"
  /serial/{serialPort}:
    delete:
      tags: [Serial]
      summary: Disconnect from serial ZELK bus
      description: *disconnectDescription
      parameters:
        - $ref: "#/components/parameters/SerialPort"
      responses: *disconnectResponses
  /net/{netCentralUnit}/central:
    get:
      tags: [Net]
      summary: &centralSummary Read central unit info
      description: &centralDescription The device type of the central unit and, when known, its firmware version.
      parameters:
        - $ref: "#/components/parameters/NetCentralUnit"
      responses: &centralResponses
        "200":
          description: The central unit
          content:
            application/json:
              schema:
                $ref: "#/components/schemas/CentralUnitResponse"
        "401": &unauthorized
          $ref: "#/components/responses/Unauthorized"
        "404": &notFound
          $ref: "#/components/responses/NotFound"
        "409": &conflict
          $ref: "#/components/responses/Conflict"
        "502": &badGateway
          $ref: "#/components/responses/BadGateway"
        "504": &gatewayTimeout
          $ref: "#/components/responses/GatewayTimeout"
  /serial/{serialPort}/central:
    get:
      tags: [Serial]
      summary: *centralSummary
      description: *centralDescription
      parameters:
        - $ref: "#/components/parameters/SerialPort"
      responses: *centralResponses
  /net/{netCentralUnit}/central/type-enquiry:
    get:
      tags: [Net]
      summary: Read type enquiry string from the ZELK central unit
      description: The type enquiry text of the central unit itself, as it answers it.
      parameters:
        - $ref: "#/components/parameters/NetCentralUnit"
      responses: &stringResponses
        "200":
          description: The text
          content:
            application/json:
              schema:
                $ref: "#/components/schemas/ReadStringResponse"
        "401": *unauthorized
        "404": *notFound
        "409": *conflict
        "502": *badGateway
        "504": *gatewayTimeout
  /net/{netCentralUnit}/central/scan/{zelkAddr}:
    get:
      tags: [Net]
      summary: Check if a ZELK address belongs to the central unit
      description: |
        True when the ZELK address is the central unit's own bus address. Finds the address of central units
        whose bus address is not the usual one.
      parameters:
        - $ref: "#/components/parameters/NetCentralUnit"
        - $ref: "#/components/parameters/ZelkAddr"
      responses:
        "200":
          description: Whether the address is the central unit's
          content:
            application/json:
              schema:
                $ref: "#/components/schemas/ReadParamBitResponse"
              example:
                data: false
        "401": *unauthorized
        "404": *notFound
        "502": *badGateway
        "504": *gatewayTimeout
  /net/{netCentralUnit}/units/{zelkAddr}/type-enquiry:
    get:
      tags: [Net]
      summary: &moduleEnquirySummary Read type enquiry string from a module
      description: &moduleEnquiryDescription The type enquiry text of the module, as it answers it.
      parameters:
        - $ref: "#/components/parameters/NetCentralUnit"
        - $ref: "#/components/parameters/ZelkAddr"
      responses: *stringResponses
  /serial/{serialPort}/units/{zelkAddr}/type-enquiry:
    get:
      tags: [Serial]
      summary: *moduleEnquirySummary
      description: *moduleEnquiryDescription
      parameters:
        - $ref: "#/components/parameters/SerialPort"
        - $ref: "#/components/parameters/ZelkAddr"
      responses: *stringResponses
  /net/{netCentralUnit}/central/{memType}/param/{param}:
    get:
      tags: [Net]
      summary: &readParamSummary Read a single parameter
      description: &readParamDescription |
        One 16-bit parameter of RAM or EEPROM. The central unit's routes reach the central unit's own
        parameters; a module route cannot reach them.
      parameters: &centralParamParameters
        - $ref: "#/components/parameters/NetCentralUnit"
        - $ref: "#/components/parameters/MemType"
        - $ref: "#/components/parameters/Param"
      responses: &readParamResponses
        "200":
          description: The value
          content:
            application/json:
              schema:
                $ref: "#/components/schemas/ReadParamResponse"
        "401": *unauthorized
        "404": *notFound
        "409": *conflict
        "502": *badGateway
        "504": *gatewayTimeout
    put:
      tags: [Net]
      summary: &writeParamSummary Write to a single parameter
      description: &writeParamDescription |
        Writes one 16-bit parameter and answers the value the unit answered. `write_successful` is false
        when that value differs from the one written; the status is still 200.
      parameters: *centralParamParameters
      requestBody: &writeParamBody
        required: true
        content:
          application/json:
            schema:
              $ref: "#/components/schemas/WriteParamBody"
          application/x-www-form-urlencoded:
            schema:
              $ref: "#/components/schemas/WriteParamBody"
      responses: &writeParamResponses
        "200":
          description: The value the unit answered
          content:
            application/json:
              schema:
                $ref: "#/components/schemas/WriteParamResponse"
        "401": *unauthorized
        "404": *notFound
        "409": *conflict
        "502": *badGateway
        "504": *gatewayTimeout
  /net/{netCentralUnit}/units/{zelkAddr}/{memType}/param/{param}:
    get:
      tags: [Net]
      summary: *readParamSummary
      description: *readParamDescription
      parameters: &netModuleParamParameters
        - $ref: "#/components/parameters/NetCentralUnit"
        - $ref: "#/components/parameters/ZelkAddr"
        - $ref: "#/components/parameters/MemType"
        - $ref: "#/components/parameters/Param"
      responses: *readParamResponses
    put:
      tags: [Net]
      summary: *writeParamSummary
      description: *writeParamDescription
      parameters: *netModuleParamParameters
      requestBody: *writeParamBody
      responses: *writeParamResponses
  /serial/{serialPort}/units/{zelkAddr}/{memType}/param/{param}:
    get:
      tags: [Serial]
      summary: *readParamSummary
      description: *readParamDescription
      parameters: &serialModuleParamParameters
        - $ref: "#/components/parameters/SerialPort"
        - $ref: "#/components/parameters/ZelkAddr"
        - $ref: "#/components/parameters/MemType"
        - $ref: "#/components/parameters/Param"
      responses: *readParamResponses
    put:
      tags: [Serial]
      summary: *writeParamSummary
      description: *writeParamDescription
      parameters: *serialModuleParamParameters
      requestBody: *writeParamBody
      responses: *writeParamResponses
  /net/{netCentralUnit}/central/{memType}/param/{param}/bit/{bit}:
    get:
      tags: [Net]
      summary: &readBitSummary Read a single bit of a parameter
      description: &readBitDescription One bit of a 16-bit parameter. Bits are numbered 0 to 15 from the least significant bit.
      parameters: &centralBitParameters
        - $ref: "#/components/parameters/NetCentralUnit"
        - $ref: "#/components/parameters/MemType"
        - $ref: "#/components/parameters/Param"
        - $ref: "#/components/parameters/Bit"
      responses: &readBitResponses
        "200":
          description: The bit
          content:
            application/json:
              schema:
                $ref: "#/components/schemas/ReadParamBitResponse"
        "401": *unauthorized
        "404": *notFound
        "409": *conflict
        "502": *badGateway
        "504": *gatewayTimeout
    put:
      tags: [Net]
      summary: &writeBitSummary Write a single bit of a single parameter
      description: &writeBitDescription |
        Sets or clears one bit of a 16-bit parameter (bits 0 to 15 from the least significant) and answers
        the bit as the unit answered it.
      parameters: *centralBitParameters
      requestBody: &writeBitBody
        required: true
        content:
          application/json:
            schema:
              $ref: "#/components/schemas/WriteParamBitBody"
          application/x-www-form-urlencoded:
            schema:
              $ref: "#/components/schemas/WriteParamBitBody"
      responses: &writeBitResponses
        "200":
          description: The bit as the unit answered it
          content:
            application/json:
              schema:
                $ref: "#/components/schemas/WriteParamBitResponse"
        "401": *unauthorized
        "404": *notFound
        "409": *conflict
        "502": *badGateway
        "504": *gatewayTimeout
  /net/{netCentralUnit}/units/{zelkAddr}/{memType}/param/{param}/bit/{bit}:
    get:
      tags: [Net]
      summary: *readBitSummary
      description: *readBitDescription
      parameters: &netModuleBitParameters
        - $ref: "#/components/parameters/NetCentralUnit"
        - $ref: "#/components/parameters/ZelkAddr"
        - $ref: "#/components/parameters/MemType"
        - $ref: "#/components/parameters/Param"
        - $ref: "#/components/parameters/Bit"
      responses: *readBitResponses
    put:
      tags: [Net]
      summary: *writeBitSummary
      description: *writeBitDescription
      parameters: *netModuleBitParameters
      requestBody: *writeBitBody
      responses: *writeBitResponses
  /serial/{serialPort}/units/{zelkAddr}/{memType}/param/{param}/bit/{bit}:
    get:
      tags: [Serial]
      summary: *readBitSummary
      description: *readBitDescription
      parameters: &serialModuleBitParameters
        - $ref: "#/components/parameters/SerialPort"
        - $ref: "#/components/parameters/ZelkAddr"
        - $ref: "#/components/parameters/MemType"
        - $ref: "#/components/parameters/Param"
        - $ref: "#/components/parameters/Bit"
      responses: *readBitResponses
    put:
      tags: [Serial]
      summary: *writeBitSummary
      description: *writeBitDescription
      parameters: *serialModuleBitParameters
      requestBody: *writeBitBody
      responses: *writeBitResponses
  /net/{netCentralUnit}/central/{memType}/string/{paramRange}:
    get:
      tags: [Net]
      summary: &readStringSummary Read a string
      description: &readStringDescription |
        A text stored in a range of parameters: two Windows-1252 characters per parameter, the first in the
        high byte. The text ends at the first zero byte.
      parameters: &centralRangeParameters
        - $ref: "#/components/parameters/NetCentralUnit"
        - $ref: "#/components/parameters/MemType"
        - $ref: "#/components/parameters/ParamRange"
      responses: *stringResponses
    put:
      tags: [Net]
      summary: &writeStringSummary Write a string
      description: &writeStringDescription |
        Stores a text in a range of parameters as Windows-1252, two characters per parameter. The rest of
        the range is padded with zero bytes; a text too long is truncated so that the final zero byte still
        fits (`was_truncated`), and characters without a Windows-1252 form are written as "?"
        (`char_was_replaced`).
      parameters: *centralRangeParameters
      requestBody: &writeStringBody
        required: true
        content:
          application/json:
            schema:
              $ref: "#/components/schemas/WriteStringBody"
          application/x-www-form-urlencoded:
            schema:
              $ref: "#/components/schemas/WriteStringBody"
      responses: &writeStringResponses
        "200":
          description: The text as the unit answered it
          content:
            application/json:
              schema:
                $ref: "#/components/schemas/WriteStringResponse"
        "401": *unauthorized
        "404": *notFound
        "409": *conflict
        "502": *badGateway
        "504": *gatewayTimeout
  /net/{netCentralUnit}/units/{zelkAddr}/{memType}/string/{paramRange}:
    get:
      tags: [Net]
      summary: *readStringSummary
      description: *readStringDescription
      parameters: &netModuleRangeParameters
        - $ref: "#/components/parameters/NetCentralUnit"
        - $ref: "#/components/parameters/ZelkAddr"
        - $ref: "#/components/parameters/MemType"
        - $ref: "#/components/parameters/ParamRange"
      responses: *stringResponses
    put:
      tags: [Net]
      summary: *writeStringSummary
      description: *writeStringDescription
      parameters: *netModuleRangeParameters
      requestBody: *writeStringBody
      responses: *writeStringResponses
  /serial/{serialPort}/units/{zelkAddr}/{memType}/string/{paramRange}:
    get:
      tags: [Serial]
      summary: *readStringSummary
      description: *readStringDescription
      parameters: &serialModuleRangeParameters
        - $ref: "#/components/parameters/SerialPort"
        - $ref: "#/components/parameters/ZelkAddr"
        - $ref: "#/components/parameters/MemType"
        - $ref: "#/components/parameters/ParamRange"
      responses: *stringResponses
    put:
      tags: [Serial]
      summary: *writeStringSummary
      description: *writeStringDescription
      parameters: *serialModuleRangeParameters
      requestBody: *writeStringBody
      responses: *writeStringResponses
  /net/{netCentralUnit}/central/{memType}/param/{paramRange}:
    get:
      tags: [Net]
      summary: &readRangeSummary Read a range of parameters
      description: &readRangeDescription The 16-bit values of consecutive parameters, the first for the start of the range.
      parameters: *centralRangeParameters
      responses: &rangeReadResponses
        "200":
          description: The values
          content:
            application/json:
              schema:
                $ref: "#/components/schemas/ReadParamRangeResponse"
        "404": *notFound
        "409": *conflict
        "502": *badGateway
        "504": *gatewayTimeout
    put:
      tags: [Net]
      summary: &writeRangeSummary Write a range of parameters
      description: &writeRangeDescription |
        Writes consecutive parameters. The list needs as many values as the range holds; a list of another
        length is refused with 400 before anything is written.
      parameters: *centralRangeParameters
      requestBody: &writeRangeBody
        required: true
        content:
          application/json:
            schema:
              $ref: "#/components/schemas/WriteParamRangeBody"
          application/x-www-form-urlencoded:
            schema:
              $ref: "#/components/schemas/WriteParamRangeBody"
      responses: &rangeWriteResponses
        "200":
          description: The values the unit answered
          content:
            application/json:
              schema:
                $ref: "#/components/schemas/WriteParamRangeResponse"
        "404": *notFound
        "409": *conflict
        "502": *badGateway
        "504": *gatewayTimeout
  /net/{netCentralUnit}/units/{zelkAddr}/{memType}/param/{paramRange}:
    get:
      tags: [Net]
      summary: *readRangeSummary
      description: *readRangeDescription
      parameters: *netModuleRangeParameters
      responses: *rangeReadResponses
    put:
      tags: [Net]
      summary: *writeRangeSummary
      description: *writeRangeDescription
      parameters: *netModuleRangeParameters
      requestBody: *writeRangeBody
      responses: *rangeWriteResponses
  /serial/{serialPort}/units/{zelkAddr}/{memType}/param/{paramRange}:
    get:
      tags: [Serial]
      summary: *readRangeSummary
      description: *readRangeDescription
      parameters: *serialModuleRangeParameters
      responses: *rangeReadResponses
    put:
      tags: [Serial]
      summary: *writeRangeSummary
      description: *writeRangeDescription
      parameters: *serialModuleRangeParameters
      requestBody: *writeRangeBody
      responses: *rangeWriteResponses
  /net/{netCentralUnit}/central/cfg:
    post:
      tags: [Net]
      summary: &cfgSummary Executes a cfg file (Supports SSE with progress)
      description: &cfgDescription |
        Writes every value of a CFG text, one parameter after the other. Without an event stream the answer
        comes when all writes are done; every write is sent even after one failed, and the first failure is
        answered. The central unit's CFG operation keeps going after a failed write in the same way. With
        an event stream each write gives a `progress` event; a failed write ends the stream with a `failed`
        event and the writes after it are not sent.
      parameters:
        - $ref: "#/components/parameters/NetCentralUnit"
      requestBody: &cfgBody
        required: true
        content:
          application/json:
            schema:
              $ref: "#/components/schemas/Cfg"
      responses: &cfgResponses
        "200":
          description: Whether every write was answered with the value written
          content:
            application/json:
              schema:
                $ref: "#/components/schemas/CfgResponse"
        "401": *unauthorized
        "404": *notFound
        "409": *conflict
        "502": *badGateway
        "504": *gatewayTimeout
  /net/{netCentralUnit}/units/{zelkAddr}/cfg:
    post:
      tags: [Net]
      summary: *cfgSummary
      description: *cfgDescription
      parameters:
        - $ref: "#/components/parameters/NetCentralUnit"
        - $ref: "#/components/parameters/ZelkAddr"
      requestBody: *cfgBody
      responses: *cfgResponses
  /serial/{serialPort}/units/{zelkAddr}/cfg:
    post:
      tags: [Serial]
      summary: *cfgSummary
      description: *cfgDescription
      parameters:
        - $ref: "#/components/parameters/SerialPort"
        - $ref: "#/components/parameters/ZelkAddr"
      requestBody: *cfgBody
      responses: *cfgResponses
  /net/{netCentralUnit}/bus-status:
    get:
      tags: [Net]
      summary: Read ZELK bus status
      description: The fault flags of the bus behind a network central unit.
      parameters:
        - $ref: "#/components/parameters/NetCentralUnit"
      responses:
        "200":
          description: The flags
          content:
            application/json:
              schema:
                $ref: "#/components/schemas/BusStatus"
        "401": *unauthorized
        "404": *notFound
        "409": *conflict
        "502": *badGateway
        "504": *gatewayTimeout
  /net/{netCentralUnit}/message:
    post:
      tags: [Net]
      summary: &messageSummary Send a raw ZELK message
      description: &messageDescription |
        Sends one whole bus frame exactly as given. With `expect_reply` true the answer holds the module's
        raw reply bytes, or is 404 when no reply came; with `expect_reply` false it is an empty array.
        An empty message is refused with 400.
      parameters:
        - $ref: "#/components/parameters/NetCentralUnit"
      requestBody: &messageBody
        required: true
        content:
          application/json:
            schema:
              $ref: "#/components/schemas/GeneralMessageBody"
      responses: &messageResponses
        "200":
          description: The reply bytes
          content:
            application/json:
              schema:
                $ref: "#/components/schemas/GeneralMessageResponse"
        "401": *unauthorized
        "404": *notFound
        "409": *conflict
        "502": *badGateway
        "504": *gatewayTimeout
  /serial/{serialPort}/message:
    post:
      tags: [Serial]
      summary: *messageSummary
      description: *messageDescription
      parameters:
        - $ref: "#/components/parameters/SerialPort"
      requestBody: *messageBody
      responses: *messageResponses
components:
  securitySchemes:
    authToken:
      type: http
      scheme: bearer
      bearerFormat: 256 bit value, base64 encoded, given to server as cli command
  responses:
    Unauthorized:
      description: Authorization token missing or invalid
    NotFound:
      description: The module or the central unit could not be found
      content:
        application/json:
          schema:
            oneOf:
              - $ref: "#/components/schemas/SilentError"
              - $ref: "#/components/schemas/BusShortedError"
              - $ref: "#/components/schemas/UnknownCentralZelkAddrError"
          examples:
            silent:
              value:
                type: /errors/silent
                title: Silent error
                detail: Module did not respond to the request
            busShorted:
              value:
                type: /errors/bus-shorted
                title: Bus shorted
                detail: Bus shorted
            unknownCentralZelkAddr:
              value:
                type: /errors/unknown-central-zelk-addr
                title: Unknown ZELK central unit zelk address
                detail: The ZELK address for the ZELK central unit could not be determined.
    Conflict:
      description: Two or more modules answer on the same address
      content:
        application/json:
          schema:
            $ref: "#/components/schemas/DoubleAddressingError"
          example:
            type: /errors/double-addressing
            title: Double addressing error
            detail: Two or more ZELK modules share the same address, causing them to interfere when responding
    BadGateway:
      description: The bus or the central unit answered in a way that could not be used
      content:
        application/json:
          schema:
            oneOf:
              - $ref: "#/components/schemas/ZelkNetError"
              - $ref: "#/components/schemas/InvalidReplyError"
              - $ref: "#/components/schemas/FailedSendingError"
              - $ref: "#/components/schemas/NetworkError"
          examples:
            zelkNet:
              value:
                type: /errors/zelk-net-error
                title: Network error
                detail: ZELK central unit responded with invalid ZELK Net message
            invalidReply:
              value:
                type: /errors/invalid-reply
                title: Invalid ZELK reply
                detail: Invalid ZELK reply
            failedSending:
              value:
                type: /errors/failed-sending
                title: ZELK sending failure
                detail: ZELK sending failure
            network:
              value:
                type: /errors/network-error
                title: Network Communication Error
                detail: Communication with the ZELK central unit via the network failed
    GatewayTimeout:
      description: The central unit could not be reached
      content:
        application/json:
          schema:
            $ref: "#/components/schemas/CentralUnreachableError"
          example:
            type: /errors/central-unreachable
            title: ZELK central unit unreachable
            detail: The ZELK central unit could not be reached via the network
  schemas:
    Error:
      type: object
      required: [type, title, detail]
      properties:
        type:
          type: string
        title:
          type: string
        detail:
          type: string
    BusShortedError:
      allOf:
        - $ref: "#/components/schemas/Error"
        - type: object
          properties:
            type:
              type: string
              enum: [/errors/bus-shorted]
    SilentError:
      allOf:
        - $ref: "#/components/schemas/Error"
        - properties:
            type:
              enum: [/errors/silent]
    ZelkNetError:
      allOf:
        - $ref: "#/components/schemas/Error"
        - properties:
            type:
              enum: [/errors/zelk-net-error]
    InvalidReplyError:
      allOf:
        - $ref: "#/components/schemas/Error"
        - properties:
            type:
              enum: [/errors/invalid-reply]
    FailedSendingError:
      allOf:
        - $ref: "#/components/schemas/Error"
        - properties:
            type:
              enum: [/errors/failed-sending]
    DoubleAddressingError:
      allOf:
        - $ref: "#/components/schemas/Error"
        - properties:
            type:
              enum: [/errors/double-addressing]
    NetworkError:
      allOf:
        - $ref: "#/components/schemas/Error"
        - properties:
            type:
              enum: [/errors/network-error]
    CentralUnreachableError:
      allOf:
        - $ref: "#/components/schemas/Error"
        - properties:
            type:
              enum: [/errors/central-unreachable]
    UnknownCentralZelkAddrError:
      allOf:
        - $ref: "#/components/schemas/Error"
        - properties:
            type:
              enum: [/errors/unknown-central-zelk-addr]
    UnexpectedEmptySegmentError:
      allOf:
        - $ref: "#/components/schemas/Error"
        - properties:
            type:
              enum: [/errors/unexpected-empty-segment]
    RelayTimeoutError:
      allOf:
        - $ref: "#/components/schemas/Error"
        - properties:
            type:
              enum: [/errors/relay-timeout]
    UnsupportedModuleError:
      allOf:
        - $ref: "#/components/schemas/Error"
        - properties:
            type:
              enum: [/errors/unsupported-module]
    WriteParamBody:
      type: object
      required: [data]
      properties:
        data: &u16
          type: integer
          minimum: 0
          maximum: 65535
    WriteParamBitBody:
      type: object
      required: [data]
      properties:
        data:
          type: boolean
    WriteParamRangeBody:
      type: object
      required: [data]
      properties:
        data: &u16List
          type: array
          items: *u16
    WriteStringBody:
      type: object
      required: [data]
      properties:
        data:
          type: string
    GeneralMessageBody:
      type: object
      required: [message, expect_reply]
      properties:
        message: &byteList
          type: array
          items:
            type: integer
            minimum: 0
            maximum: 255
        expect_reply:
          type: boolean
    Cfg:
      type: object
      required: [data]
      properties:
        data:
          type: string
          description: |
            A CFG text: write blocks, each a memory letter P (EEPROM) or R (RAM) in either case with a
            four-hex-digit parameter address, followed by four-hex-digit values for consecutive parameters.
            White space between elements is optional; "#" starts a comment that runs to the end of the line.
            Unless the text begins with "#@raw", the writes to parameters 0, 1, 17, 18 and 128 are moved to
            the end and a final write of FFFF to RAM parameter 0 is added.
          example: "P0010 0001 0002\nR0000 0003"
    NetCentralUnit:
      type: string
      description: IPv4 or IPv6 address of the central unit, optionally with a port (default 1024)
      example: 127.0.0.1:1024
      patten: '^[0-9a-fA-F.:\[\]]+$'
    SerialPort:
      type: string
      description: Serial port name, optionally followed by ":" and the baud rate (default 4800)
      example: COM3:4800
      patten: '^[^:]+(:[0-9]+)?$'
    ZelkAddr:
      type: string
      description: Group and station of the module, decimal, as group:station
      example: "00:01"
      patten: '^[0-9]{1,3}:[0-9]{1,3}$'
    MemType:
      type: string
      enum: [ram, eeprom]
    Param:
      oneOf:
        - $ref: "#/components/schemas/ParamHex"
        - $ref: "#/components/schemas/ParamDec"
      description: Parameter number, 0 to 16383
    ParamHex:
      type: string
      example: "0x10"
      patten: '^0x[0-9a-fA-F]{1,4}$'
    ParamDec:
      type: string
      example: "16"
      patten: '^\+?[0-9]{1,5}$'
    Bit:
      oneOf:
        - $ref: "#/components/schemas/BitHex"
        - $ref: "#/components/schemas/BitDec"
      description: Bit number, 0 (least significant) to 15
    BitHex:
      type: string
      example: "0xF"
      patten: '^0x[0-9a-fA-F]$'
    BitDec:
      type: string
      example: "15"
      patten: '^\+?[0-9]{1,2}$'
    ParamRange:
      oneOf:
        - $ref: "#/components/schemas/ParamRangeHex"
        - $ref: "#/components/schemas/ParamRangeDec"
      description: Parameter range start-end, start inclusive, end exclusive
    ParamRangeHex:
      type: string
      example: 0x110-0x120
      patten: '^0x[0-9a-fA-F]{1,4}-0x[0-9a-fA-F]{1,4}$'
    ParamRangeDec:
      type: string
      example: 272-288
      patten: '^[0-9]{1,5}-[0-9]{1,5}$'
    ReadParamResponse:
      type: object
      required: [data]
      properties:
        data: *u16
    WriteParamResponse:
      type: object
      required: [data, write_successful]
      properties:
        data: *u16
        write_successful: &writeSuccessful
          type: boolean
          description: True when the unit answered with the value written
    ReadParamBitResponse:
      type: object
      required: [data]
      properties:
        data:
          type: boolean
    WriteParamBitResponse:
      type: object
      required: [data, write_successful]
      properties:
        data:
          type: boolean
        write_successful: *writeSuccessful
    ReadParamRangeResponse:
      type: object
      required: [data]
      properties:
        data: *u16List
    WriteParamRangeResponse:
      type: object
      required: [data, write_successful]
      properties:
        data: *u16List
        write_successful: *writeSuccessful
    ReadStringResponse:
      type: object
      required: [data]
      properties:
        data:
          type: string
    WriteStringResponse:
      type: object
      required: [data, write_successful, char_was_replaced, was_truncated]
      properties:
        data:
          type: string
        write_successful: *writeSuccessful
        char_was_replaced:
          type: boolean
          description: True when a character had no Windows-1252 form and was written as "?", or the text held a zero character
        was_truncated:
          type: boolean
          description: True when the text did not fit the range with its final zero byte and was cut
    CentralUnitResponse:
      type: object
      required: [device_type, version]
      properties:
        device_type:
          type: string
          example: NQ8
        version:
          type: string
          nullable: true
          example: "2.12.0"
    BusStatus:
      type: object
      required: [double_addressing, shorted_to_ground, shorted_to_ac, shorted_to_dc]
      properties:
        double_addressing:
          type: boolean
        shorted_to_ground:
          type: boolean
        shorted_to_ac:
          type: boolean
        shorted_to_dc:
          type: boolean
    GeneralMessageResponse:
      type: object
      required: [data]
      properties:
        data: *byteList
    CfgResponse:
      type: object
      required: [write_successful]
      properties:
        write_successful:
          type: boolean
          description: True when every write was answered with the value written
  parameters:
    NetCentralUnit:
      name: netCentralUnit
      in: path
      required: true
      schema:
        $ref: "#/components/schemas/NetCentralUnit"
    SerialPort:
      name: serialPort
      in: path
      required: true
      schema:
        $ref: "#/components/schemas/SerialPort"
    ZelkAddr:
      name: zelkAddr
      in: path
      required: true
      schema:
        $ref: "#/components/schemas/ZelkAddr"
    MemType:
      name: memType
      in: path
      required: true
      schema:
        $ref: "#/components/schemas/MemType"
    Param:
      name: param
      in: path
      required: true
      schema:
        $ref: "#/components/schemas/Param"
    Bit:
      name: bit
      in: path
      required: true
      schema:
        $ref: "#/components/schemas/Param"
    ParamRange:
      name: paramRange
      in: path
      required: true
      schema:
        $ref: "#/components/schemas/ParamRange"
security:
  - authToken: []
)yaml";

}  // namespace

std::string_view api_description() { return document; }

}  // namespace zelk_server::routes
