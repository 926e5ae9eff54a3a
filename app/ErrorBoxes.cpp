/*
 * Turns an escaped exception into the pieces an error box shows, and builds the box texts and the
 * application title. describeThrown() rethrows the exception to sort it by type and fills a
 * ThrownError, which the text functions then format. Errors of the family bring their own kind and
 * position; for others these come from the type's name and the address of the catching code.
 */
#include "app/ErrorBoxes.h"

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "data/Errors.h"

namespace firma::app {
namespace {

std::string demangle(const char* name) {
    int status = 0;
    // The demangler allocates its result with malloc(), hence std::free as the deleter. If it
    // fails, the raw name is used. "St13runtime_error" becomes "std::runtime_error" and is
    // returned as "runtime_error".
    std::unique_ptr<char, void (*)(void*)> plain(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    std::string text = status == 0 && plain ? std::string(plain.get()) : std::string(name);
    // Only the class's own name, as the kinds of the error family are shown.
    auto colons = text.rfind("::");
    return colons == std::string::npos ? text : text.substr(colons + 2);
}

// Cuts `text` to at most `limit` code points, never inside a surrogate pair.
QString cutToCodePoints(const QString& text, int limit) {
    int points = 0;
    for (int i = 0; i < text.size(); ++i) {
        // The low half of a pair was counted with its high half. With a limit of 2, "a", a pair
        // and "b" are cut at index 3, which keeps "a" and the whole pair.
        if (text[i].isLowSurrogate()) {
            continue;
        }
        if (points == limit) {
            return text.left(i);
        }
        ++points;
    }
    return text;
}

// Must not be inlined: the return address has to lie in the calling function. Subtracting the
// module's load base makes the offset independent of where the module was loaded. If the lookup
// fails, module and offset keep their defaults.
__attribute__((noinline)) void locateHere(ThrownError* out) {
    Dl_info info{};
    void* here = __builtin_return_address(0);
    if (dladdr(here, &info) != 0 && info.dli_fname != nullptr) {
        std::string path = info.dli_fname;
        auto slash = path.rfind('/');
        out->module = slash == std::string::npos ? path : path.substr(slash + 1);
        out->offset = reinterpret_cast<std::uintptr_t>(here) -
                      reinterpret_cast<std::uintptr_t>(info.dli_fbase);
    }
}

}  // namespace

ThrownError describeThrown(const std::exception_ptr& error) {
    ThrownError out;
    // Handlers are tried from top to bottom, so the narrower types have to stay above the broader
    // ones.
    try {
        std::rethrow_exception(error);
    } catch (const EAbort& e) {
        out.family = true;
        out.silent = true;
        out.kind = e.kindName();
        out.module = e.moduleName();
        out.offset = e.offset();
        out.message = e.message();
    } catch (const Exception& e) {
        out.family = true;
        out.kind = e.kindName();
        out.module = e.moduleName();
        out.offset = e.offset();
        out.message = e.message();
    } catch (const std::exception& e) {
        out.kind = demangle(typeid(e).name());
        out.message = e.what();
        locateHere(&out);
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        out.kind = type != nullptr ? demangle(type->name()) : std::string("unknown");
        locateHere(&out);
    }
    return out;
}

QString titleFromExecutablePath(const QString& path) {
    // Without a slash lastIndexOf() gives -1 and the whole path is the name. "/opt/FIRMA.bin"
    // becomes "FIRMA" and then "Firma"; the first character keeps its case.
    QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    int dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        name.truncate(dot);
    }
    if (name.size() > 1) {
        int firstLength = name[0].isHighSurrogate() && name.size() > 1 ? 2 : 1;
        name = name.left(firstLength) + name.mid(firstLength).toLower();
    }
    return cutToCodePoints(name, kTitleMaxLength);
}

QString runtimeErrorText(const QString& message) {
    if (message.isEmpty()) {
        return message;
    }
    // Compared as bytes: any character outside ASCII sorts after ".".
    QByteArray bytes = message.toUtf8();
    // The unsigned cast matters: as a signed char, a byte of 0x80 or more would be negative and
    // compare below the period.
    auto last = static_cast<unsigned char>(bytes.back());
    return last > 0x2E ? message + QLatin1Char('.') : message;
}

QString startupErrorText(const QString& kind, const QString& module, std::uintptr_t offset,
                         const QString& message) {
    // Only the low 32 bits are shown, padded with zeros: 0x1A2B gives "00001A2B".
    QString position = QStringLiteral("%1").arg(static_cast<qulonglong>(offset & 0xFFFFFFFFu), 8,
                                                16, QLatin1Char('0')).toUpper();
    QString period =
        !message.isEmpty() && !message.endsWith(QLatin1Char('.')) ? QStringLiteral(".") : QString();
    // All the strings go into one arg() call, which replaces the markers in a single pass, so a
    // "%1" inside the message stays as it is.
    QString text = QStringLiteral("Exception %1 in module %2 at %3.\n%4%5")
                       .arg(kind, module, position, message, period);
    return cutToCodePoints(text, kStartupErrorMaxLength);
}

QString startupErrorText(const ThrownError& error) {
    return startupErrorText(QString::fromStdString(error.kind), QString::fromStdString(error.module),
                            error.offset, QString::fromStdString(error.message));
}

}  // namespace firma::app
