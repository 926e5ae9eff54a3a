#include "app/DisplayStart.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include "app/CommandLine.h"

namespace firma::app {
namespace {

// The value of the toolkit option `name` (-name VALUE or --name VALUE) in argv; empty when the
// option is not there.
std::string optionValue(int argc, char** argv, std::string_view name) {
    std::string value;
    for (int i = 1; i < argc; ++i) {
        const int kind = toolkitOption(argv[i]);
        if (kind == 2 && i + 1 < argc) {
            std::string_view a = argv[i];
            a.remove_prefix(a.size() > 1 && a[1] == '-' ? 2 : 1);
            if (a == name) {
                value = argv[i + 1];
            }
            ++i;
        }
    }
    return value;
}

// A message held back while the toolkit starts.
struct HeldMessage {
    QtMsgType type;
    std::string category, file, function;
    int line;
    QString text;
};

std::mutex g_mutex;
std::vector<HeldMessage> g_held;
QtMessageHandler g_previous = nullptr;

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    std::unique_lock lock(g_mutex);
    if (type != QtFatalMsg) {
        g_held.push_back({type, context.category ? context.category : "",
                          context.file ? context.file : "",
                          context.function ? context.function : "", context.line, text});
        return;
    }
    // The toolkit gives up: the first thing it said is why (the last is its general advice).
    QString why = g_held.empty() ? text : g_held.front().text;
    why = why.section(QLatin1Char('\n'), 0, 0).trimmed();
    const std::string line = "firma: cannot start: " + why.toStdString() + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(kExitCannotStart);
}

}  // namespace

std::optional<int> refuseWithoutDisplay(int argc, char** argv, std::ostream& err) {
    std::string platform = optionValue(argc, argv, "platform");
    if (platform.empty()) {
        platform = qEnvironmentVariable("QT_QPA_PLATFORM").toStdString();
    }
    const bool x = !qEnvironmentVariableIsEmpty("DISPLAY") ||
                   !optionValue(argc, argv, "display").empty();
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    const bool onX = platform.rfind("xcb", 0) == 0;
    if ((platform.empty() && !x && !wayland) || (onX && !x)) {
        err << "firma: cannot start: no display to show the window on (DISPLAY is not set)\n";
        return kExitCannotStart;
    }
    return std::nullopt;
}

ToolkitStartWatch::ToolkitStartWatch() {
    std::unique_lock lock(g_mutex);
    g_held.clear();
    g_previous = qInstallMessageHandler(holdMessage);
}

ToolkitStartWatch::~ToolkitStartWatch() {
    started();
}

void ToolkitStartWatch::started() {
    if (!m_watching) {
        return;
    }
    m_watching = false;
    std::vector<HeldMessage> held;
    {
        std::unique_lock lock(g_mutex);
        qInstallMessageHandler(g_previous);
        held.swap(g_held);
    }
    for (const HeldMessage& m : held) {
        const QMessageLogContext context(m.file.empty() ? nullptr : m.file.c_str(), m.line,
                                         m.function.empty() ? nullptr : m.function.c_str(),
                                         m.category.empty() ? nullptr : m.category.c_str());
        if (g_previous != nullptr) {
            g_previous(m.type, context, m.text);
        }
    }
}

}  // namespace firma::app
