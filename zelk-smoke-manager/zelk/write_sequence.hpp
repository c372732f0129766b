// The sequences that write to units, which a close waits for and whose end
// says what they left.
#pragma once

namespace smoke_manager {

// A CFG upload writes through its own window, which says what it left while
// it lasts; a window that went with zelk-studio is said here.
enum class WriteSequence { ipChange, addressChange, seqAddr, watchdogs, detectorReset, globalFunctionTest, cfgUpload };

}  // namespace smoke_manager
