/*
 * Turns what is known of a lock's holder into one line of message text, and supplies this
 * process's own login and host names. Names for this process go through plainOrMarked, which
 * leaves no blanks and no empty result. Text about a holder goes through shownText, which keeps
 * single blanks; both replace other bytes with '?' and cut the length.
 */
#include "engine/core/LockHolder.h"

#include <pwd.h>
#include <unistd.h>

#include <ctime>
#include <vector>

namespace firma::engine::detail {

namespace {

constexpr std::size_t kNameLimit = 64;

std::string plainOrMarked(std::string_view text) {
    std::string out;
    // Bytes above ASCII fail this test whether char is signed (negative, below '!') or unsigned
    // (above '~').
    for (char c : text.substr(0, std::min(text.size(), kNameLimit))) {
        out += (c >= '!' && c <= '~') ? c : '?';
    }
    return out.empty() ? std::string("?") : out;
}

}  // namespace

std::string shownText(std::string_view text, std::size_t limit) {
    std::string out;
    bool blank = false;
    for (char c : text) {
        if (out.size() >= limit) {
            break;
        }
        if (c == ' ' || c == '\t') {
            // A blank is only remembered here and written before the next other character, so
            // leading and trailing ones vanish: "  a  b " becomes "a b".
            blank = !out.empty();
            continue;
        }
        if (blank) {
            out += ' ';
            blank = false;
            // The blank may have used the last free byte: with limit 3, "ab cd" ends as "ab " and
            // the 'c' must not follow.
            if (out.size() >= limit) {
                break;
            }
        }
        out += (c >= '!' && c <= '~') ? c : '?';
    }
    return out;
}

// Refuses instead of repairing: a text that is empty, too long or holds one byte out of range is
// no name at all.
bool plainName(std::string_view text, std::size_t limit) {
    if (text.empty() || text.size() > limit) {
        return false;
    }
    for (char c : text) {
        if (c < '!' || c > '~') {
            return false;
        }
    }
    return true;
}

std::string ownLoginName() {
    const uid_t uid = ::geteuid();
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may answer -1 when the system sets no size, hence the fixed fallback.
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* found = nullptr;
    // getpwuid_r returns 0 even when the user has no entry, so `found` has to be tested as well.
    // The strings of `pw` lie in `buf`, which must outlive their use.
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && found->pw_name[0] != '\0') {
        return plainOrMarked(found->pw_name);
    }
    return std::to_string(uid);
}

std::string ownHostName() {
    char name[256] = {};
    // One byte less than the array is offered, so the last zero stays even if the name is cut. On
    // failure the result is empty, not "?".
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return {};
    }
    return plainOrMarked(name);
}

std::string holderText(const LockHolder& holder) {
    // An address alone does not count as known, so such a holder yields an empty text.
    if (!holder.known()) {
        return {};
    }
    std::string out = "Held by " + (holder.user.empty() ? std::string("an unknown user")
                                                        : shownText(holder.user, kNameLimit));
    if (!holder.host.empty()) {
        out += " on " + shownText(holder.host, kNameLimit);
    }
    // An address equal to the host is not repeated. A different one follows the host in
    // parentheses, or stands after "at" when there is no host.
    if (!holder.address.empty() && holder.address != holder.host) {
        out += (holder.host.empty() ? " at " : " (") + shownText(holder.address, kNameLimit) +
               (holder.host.empty() ? "" : ")");
    }
    if (holder.since > 0) {
        const std::time_t t = static_cast<std::time_t>(holder.since);
        struct tm local {};
        char when[32] = {};
        // A time that cannot be converted or formatted is left out, and the rest of the message
        // stands.
        if (::localtime_r(&t, &local) != nullptr &&
            std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local) > 0) {
            out += " since ";
            out += when;
        }
    }
    return out;
}

}  // namespace firma::engine::detail
