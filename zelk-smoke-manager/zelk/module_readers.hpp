// What the loop worker reads of a module found on the bus: its status bits,
// its data fields and the repair of its group bit; and the probe of one
// address of a search with everything read that the search asked for.
#pragma once

#include <qcoro/qcorotask.h>

#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "zelk/zelk_loop_messages.hpp"
#include "zelk_client/zelk.hpp"

namespace smoke_manager {

// The bits the module's type has (none: no frame is sent), each with its
// value or error. The type is the one the identifier presumes.
QCoro::Task<std::map<StatusBit, StatusBitValue>> _readStatusBits(zelk_client::Zelk& zelk, ModuleIdentifier module);

// Absent when the module's type has no such field; nothing is read then.
QCoro::Task<std::optional<ParamFieldValue>> _readParameterField(ModuleIdentifier module, ParameterField field,
                                                                zelk_client::Zelk& zelk);

// Enables the module's group address: when its group bit is clear, the
// group address field is set to 0 and then the group bit is set.
QCoro::Task<zelk_client::ZelkResult<bool>> _ensureGroupBitSet(ModuleIdentifier module, zelk_client::Zelk& zelk);

// The addresses a search probes, in order. From group 0 without all groups
// it goes on with groups 61 to 63.
std::vector<GroupStation> searchAddresses(const zelk_loop_messages::SearchRequest& request);

using SearchProbeResponse =
    std::variant<zelk_loop_messages::SearchResultFoundResponse, zelk_loop_messages::SearchResultNotFoundResponse,
                 zelk_loop_messages::SearchUnasked>;

// One address of a search: the enquiry, the group-bit repair and the reads
// the request asks for. Only silence makes the address not found; a reply
// that cannot be read is a module without a type; an enquiry that never
// reached the bus, or met a shorted bus, leaves it unasked.
QCoro::Task<SearchProbeResponse> probeSearchAddress(zelk_client::Zelk& zelk, GroupStation address,
                                                    zelk_loop_messages::SearchRequest request);

}  // namespace smoke_manager
