/*
 * Finds, checks and creates directories that belong to this user alone, and gives the process a
 * runtime directory when the environment names none. prepareRuntimeDirectory() joins the fallback
 * path with makePrivateDirectory(); the automation hook uses the same functions for its socket's
 * place.
 */
#include "app/RuntimeDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace firma::app {

namespace {

bool isOursAndClosed(const struct stat& st) {
    // The mask 077 covers all group and other bits: 0700 and 0500 pass, 0750 does not.
    return S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

bool isPrivateDirectory(const QByteArray& path) {
    struct stat st {};
    return lstat(path.constData(), &st) == 0 && isOursAndClosed(st);
}

bool makePrivateDirectory(const QByteArray& path) {
    // EEXIST is no failure here; the checks below decide whether the existing entry will do.
    if (path.isEmpty() || (mkdir(path.constData(), 0700) != 0 && errno != EEXIST)) {
        return false;
    }
    // Checked and changed through one descriptor, so that a link put in its place between the
    // check and the change is never followed.
    const int fd = open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && isOursAndClosed(st);
    // Comparing with 07777 includes the special bits, so both 0500 and 01700 are changed to 0700.
    if (ok && (st.st_mode & 07777) != 0700) {
        ok = fchmod(fd, 0700) == 0;
    }
    close(fd);
    return ok;
}

QByteArray fallbackRuntimeDirectory() {
    return "/tmp/firma-" + QByteArray::number(static_cast<qulonglong>(getuid()));
}

void prepareRuntimeDirectory() {
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        return;
    }
    const QByteArray dir = fallbackRuntimeDirectory();
    if (makePrivateDirectory(dir)) {
        qputenv("XDG_RUNTIME_DIR", dir);
    }
}

}  // namespace firma::app
