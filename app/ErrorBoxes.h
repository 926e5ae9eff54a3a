// The texts of the application's two error boxes, and what an escaped error is made of.
//
// The run-time error box shows an error's message with a closing period appended only after a
// character that sorts after "." (so "!", ")", "," and "." get nothing; letters, digits, ":" and
// "?" get one). The start-up error box shows "Exception %s in module %s at %p.\n%s%s": the kind
// name, the module's file name, the raising offset as 8 upper-case hex digits, the message, and
// "." unless the message is empty or already ends with ".". It is cut to 1023 characters.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include <QString>

namespace firma::app {

// Caption of the start-up error box.
inline constexpr const char* kStartupErrorCaption = "Application Error";
inline constexpr int kStartupErrorMaxLength = 1023;
inline constexpr int kTitleMaxLength = 255;

// What an escaped exception is, as the boxes need it.
struct ThrownError {
    bool family = false;  // a firma::Exception (the error family)
    bool silent = false;  // an EAbort
    std::string kind;     // "EDBEngineError", or the thrown type's name outside the family
    std::string module;   // file name of the module holding the raising code
    std::uintptr_t offset = 0;
    std::string message;  // empty for an object outside the family that carries no text
};

// Describes `error` (which must not be null). For objects outside the error family the position
// is that of the catching code in this executable, which is stable for one build.
ThrownError describeThrown(const std::exception_ptr& error);

// The application title from the executable's path: what follows the last "/", cut at the first
// ".", every character after the first in lower case, at most 255 characters.
QString titleFromExecutablePath(const QString& path);

QString runtimeErrorText(const QString& message);

QString startupErrorText(const QString& kind, const QString& module, std::uintptr_t offset,
                         const QString& message);
QString startupErrorText(const ThrownError& error);

}  // namespace firma::app
