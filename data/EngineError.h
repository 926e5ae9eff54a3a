// Turning engine results into the errors the user sees. Every failed engine status that the data
// layer meets goes through here, so the message is composed in one place:
//
//   1. While the session has not been started (the engine could not be loaded or started):
//      "An error occurred while attempting to initialize the database engine (error $XXXX)".
//   2. Otherwise one line for the engine's text of the status code, then per error-stack entry,
//      in order: the engine's text for the entry's code (not for entries carrying a server's own
//      code) and the entry's context with surrounding blanks removed. Empty lines and lines equal
//      to an earlier one (letter case ignored) are left out. Lines are joined with "\n".
//   3. No line at all: "Engine error $XXXX".
// XXXX is the status code as four upper-case hexadecimal digits.
#pragma once

#include <string>
#include <vector>

#include "engine/Engine.h"

namespace firma {

class TSession;

// `engine` is the started engine whose texts are used, or nullptr while the session has not been
// started (rule 1).
std::string composeEngineMessage(const engine::Engine* engine, const engine::Status& status);
// The same from a code and an error stack.
std::string composeEngineMessage(const engine::Engine* engine, engine::Code code,
                                 const std::vector<engine::ErrorEntry>& entries);
// The same for `session`: rule 1 while it is not started.
std::string composeEngineMessage(const TSession& session, const engine::Status& status);

// A refused record lock (RecordLocked) with the holder's line that the cursor tells
// (Cursor::lockHolder), put right after the engine's first line: "Record locked by another
// user." then "Held by ivan on pc12 since ...". Any other status, or no holder known: as it is.
engine::Status namingLockHolder(const engine::Status& status, engine::Cursor& cursor);

// Raises EDBEngineError with the composed message.
[[noreturn]] void raiseEngineError(const TSession& session, const engine::Status& status);

// Raises for a failed status; does nothing for Ok.
inline void checkEngine(const TSession& session, const engine::Status& status) {
    if (!status.isOk()) {
        raiseEngineError(session, status);
    }
}

// "$%.4X" of the code, e.g. "$210A".
std::string hexCode(engine::Code code);

}  // namespace firma
