// The user's runtime directory ($XDG_RUNTIME_DIR), where the toolkit and the automation hook
// keep their sockets.
//
// A desktop session sets XDG_RUNTIME_DIR; a terminal without one, a service or a test display
// often does not, and the toolkit then warns on standard error and picks a directory of its own.
// So before the application object exists, prepareRuntimeDirectory() sets an unset or empty
// XDG_RUNTIME_DIR to /tmp/firma-<uid>, made private for this user (makePrivateDirectory). When
// another user has taken that name, a fresh private directory is used instead and standard
// error says so (usableFallbackDirectory). A set XDG_RUNTIME_DIR is never changed.
//
// Threads: the main thread, before other threads exist (it changes the environment).
#pragma once

#include <QByteArray>

#include <string>

namespace firma::app {

// True when `path` is a directory (not a link) owned by this user that no one else may enter.
bool isPrivateDirectory(const QByteArray& path);

// Creates the directory `path` with mode 0700 when it is missing. An existing one is used only
// when it is a real directory (not a link) owned by this user with no rights for group or others;
// its mode is then made exactly 0700, as the toolkit requires of a runtime directory. Returns
// whether `path` is such a directory now.
bool makePrivateDirectory(const QByteArray& path);

// "/tmp/firma-<uid>": this user's directory when XDG_RUNTIME_DIR is not set.
QByteArray fallbackRuntimeDirectory();

// Why `path` is not a private directory of this user ("it belongs to another user (uid 1001)"),
// empty when it is one.
std::string whyNotPrivate(const QByteArray& path);

// fallbackRuntimeDirectory() when it is (or can be made) private. When another user made it
// first, or put a link or a file there, it is never used: standard error says so and why, and
// a fresh private directory "/tmp/firma-<uid>-XXXXXX" (mkdtemp) serves this process instead,
// removed at exit when empty. Empty only when not even that can be made.
QByteArray usableFallbackDirectory();

// Sets XDG_RUNTIME_DIR to usableFallbackDirectory() when it is unset or empty; otherwise
// leaves the environment as it is.
void prepareRuntimeDirectory();

}  // namespace firma::app
