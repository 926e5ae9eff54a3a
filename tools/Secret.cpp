#include "tools/Secret.h"

#include <termios.h>
#include <unistd.h>

namespace firma::tools {

bool isTerminal(int fd) {
    return ::isatty(fd) == 1;
}

std::optional<std::string> readSecretLine(int fd, std::istream& in, std::ostream& promptOut,
                                          const std::string& prompt) {
    std::string line;
    if (!isTerminal(fd)) {
        if (!std::getline(in, line)) {
            return std::nullopt;
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        return line;
    }
    // Echo goes off before the prompt shows: what is typed after the prompt is never dropped by
    // the flush, which only discards what was typed ahead of it.
    termios saved{};
    const bool quieted = ::tcgetattr(fd, &saved) == 0;
    if (quieted) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    promptOut << prompt << std::flush;
    bool got = static_cast<bool>(std::getline(in, line));
    if (quieted) {
        ::tcsetattr(fd, TCSANOW, &saved);
    }
    if (!got) {
        promptOut << "\n";
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

}  // namespace firma::tools
