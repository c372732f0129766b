// The bus lent to desktop-program windows: the CFG upload and the phase of
// device-form windows. While a window works on the bus the worker keeps its
// own connection closed and opens it again when the windows are gone.
#pragma once

#include "zelk/zelk_loop.hpp"

namespace smoke_manager::zelk_loop {

// A window asked for in a device-window phase.
enum class _DffStatus { opening, open, closing, closed };

// At most this many windows may be open when a further one is asked for.
inline constexpr int mostOpenDffs = 5;

// UploadCfgRequest and OpenDffRequest.
void addHandOverHandlers(ZelkLoopHandlers& handlers);

}  // namespace smoke_manager::zelk_loop
