// The user's runtime directory ($XDG_RUNTIME_DIR), where the toolkit and the automation hook
// keep their sockets.
//
// A desktop session sets XDG_RUNTIME_DIR; a terminal without one, a service or a test display
// often does not, and the toolkit then warns on standard error and picks a directory of its own.
// So before the application object exists, prepareRuntimeDirectory() sets an unset or empty
// XDG_RUNTIME_DIR to /tmp/firma-<uid>, made private for this user (makePrivateDirectory). When
// that directory is not safe to use, XDG_RUNTIME_DIR stays unset. A set XDG_RUNTIME_DIR is never
// changed.
//
// Threads: the main thread, before other threads exist (it changes the environment).
#pragma once

#include <QByteArray>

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

// Sets XDG_RUNTIME_DIR to fallbackRuntimeDirectory() when it is unset or empty and that
// directory is (or can be made) private; otherwise leaves the environment as it is.
void prepareRuntimeDirectory();

}  // namespace firma::app
