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
    promptOut << prompt << std::flush;
    termios saved{};
    bool restored = ::tcgetattr(fd, &saved) != 0;
    if (!restored) {
        termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    bool got = static_cast<bool>(std::getline(in, line));
    if (!restored) {
        ::tcsetattr(fd, TCSAFLUSH, &saved);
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
