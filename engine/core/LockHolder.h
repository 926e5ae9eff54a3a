// Inside the engine: who holds a record lock that refused this cursor, as both drivers tell it.
//
// When the caller of a refused lock asks (Cursor::lockHolder), the driver finds the holder: the
// login name, the host, and since when the lock is held. On table files the holder wrote that
// into the table's lock file when it took the lock (RecordLock.h); on the server it comes from
// the holder's session (PgConnection.h).
// Whatever is read there was written by another program and is only shown: it is cut to a few
// dozen characters of printable text, so a hostile lock file or session cannot put control
// characters, line breaks or a flood of text into the message. Nothing secret is ever part of
// it: no password, no query, no process environment.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/Status.h"

namespace firma::engine::detail {

struct LockHolder {
    std::string user;        // login name
    std::string host;        // the holder's machine, as it names itself
    std::string address;     // where the server saw it connect from, when it says so
    std::int64_t since = 0;  // seconds since 1970 (UTC), 0 when not known
    bool known() const { return !user.empty() || !host.empty() || since > 0; }
};

// At most `limit` bytes of `text` that are printable and safe to show: ASCII from '!' to '~'
// and blanks; anything else (control characters, line breaks, bytes above ASCII) becomes '?',
// runs of blanks one blank.
std::string shownText(std::string_view text, std::size_t limit);
// Whether `text` is a name as the holder entries carry them: 1 to `limit` bytes from '!' to
// '~' (no blank, no control character, nothing beyond ASCII).
bool plainName(std::string_view text, std::size_t limit);

// This process's side, for the lock it takes: the login name of the effective user (its number
// when it has no name), this machine's host name, both as plainName allows ("?" for a byte it
// does not).
std::string ownLoginName();
std::string ownHostName();

// "Held by ivan on pc12 since 2024-05-01 10:23:45", leaving out what is not known; the time in
// this machine's local time. Empty when nothing is known.
std::string holderText(const LockHolder& holder);

}  // namespace firma::engine::detail
