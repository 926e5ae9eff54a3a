/*
 * Gathers the texts belonging to a failed engine status into one message and raises it. The
 * composing overloads end in the one that takes a code and an entry list, where addLine() filters
 * the candidate lines before they are joined. namingLockHolder() works a step earlier, on the
 * status itself, so that the holder reaches the message as an ordinary entry.
 */
#include "data/EngineError.h"

#include <cstdio>
#include <vector>

#include "data/Component.h"
#include "data/Errors.h"
#include "data/Session.h"

namespace firma {

namespace {

std::string trimmed(const std::string& s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && blank(s[b])) {
        ++b;
    }
    while (e > b && blank(s[e - 1])) {
        --e;
    }
    return s.substr(b, e - b);
}

// The first spelling wins: after "Record locked", a later "RECORD LOCKED" is dropped.
void addLine(std::vector<std::string>& lines, std::string line) {
    if (line.empty()) {
        return;
    }
    for (const auto& earlier : lines) {
        if (sameText(earlier, line)) {
            return;
        }
    }
    lines.push_back(std::move(line));
}

}  // namespace

// Four digits are the minimum width, so 0x21 gives "$0021".
std::string hexCode(engine::Code code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "$%.4X", static_cast<unsigned>(code));
    return buf;
}

std::string composeEngineMessage(const engine::Engine* engine, const engine::Status& status) {
    return composeEngineMessage(engine, status.code(), status.entries());
}

std::string composeEngineMessage(const engine::Engine* engine, engine::Code code,
                                 const std::vector<engine::ErrorEntry>& entries) {
    // Has to come before the first errorText() call, which needs an engine.
    if (engine == nullptr) {
        return "An error occurred while attempting to initialize the database engine (error " +
               hexCode(code) + ")";
    }
    std::vector<std::string> lines;
    addLine(lines, engine->errorText(code));
    for (const auto& entry : entries) {
        if (!entry.serverCode) {
            addLine(lines, engine->errorText(entry.code));
        }
        addLine(lines, trimmed(entry.context));
    }
    if (lines.empty()) {
        return "Engine error " + hexCode(code);
    }
    std::string message = lines.front();
    for (std::size_t i = 1; i < lines.size(); ++i) {
        message += '\n';
        message += lines[i];
    }
    return message;
}

engine::Status namingLockHolder(const engine::Status& status, engine::Cursor& cursor) {
    if (status.code() != engine::Code::RecordLocked) {
        return status;
    }
    const std::string holder = cursor.lockHolder();
    if (holder.empty()) {
        return status;
    }
    // Built anew rather than extended, because entries become message lines in order and the
    // holder has to precede those already there. Server entries are copied with their native code,
    // so the composer still leaves out the engine's text for them.
    engine::Status named = engine::Status::error(status.code());
    named.with(holder);
    for (const auto& entry : status.entries()) {
        if (entry.serverCode) {
            named.withServer(entry.nativeCode, entry.context);
        } else {
            named.with(entry.code, entry.context);
        }
    }
    return named;
}

// startedEngine() is asked only of an active session; otherwise the null pointer selects the
// initialization message.
std::string composeEngineMessage(const TSession& session, const engine::Status& status) {
    return composeEngineMessage(session.active() ? session.startedEngine() : nullptr, status);
}

void raiseEngineError(const TSession& session, const engine::Status& status) {
    throw EDBEngineError(composeEngineMessage(session, status));
}

}  // namespace firma
