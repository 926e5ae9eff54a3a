#include "app/RuntimeDirectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

std::string whyNotPrivate(const QByteArray& path) {
    struct stat st {};
    if (lstat(path.constData(), &st) != 0) {
        return std::string("it cannot be made (") + std::strerror(errno) + ")";
    }
    if (S_ISLNK(st.st_mode)) {
        return "it is a symbolic link";
    }
    if (!S_ISDIR(st.st_mode)) {
        return "it is not a directory";
    }
    if (st.st_uid != getuid()) {
        return "it belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    }
    if ((st.st_mode & 077) != 0) {
        return "others may use it";
    }
    return {};
}

namespace {

QByteArray g_fresh;  // the fresh directory of this process, once made

void removeFresh() {
    if (!g_fresh.isEmpty()) {
        // Only when empty: the automation socket has gone by then, and its directory with it.
        rmdir((g_fresh + "/firma").constData());
        rmdir(g_fresh.constData());
    }
}

}  // namespace

QByteArray usableFallbackDirectory() {
    const QByteArray dir = fallbackRuntimeDirectory();
    if (!g_fresh.isEmpty() || makePrivateDirectory(dir)) {
        return g_fresh.isEmpty() ? dir : g_fresh;
    }
    // Someone else got there first (a directory, a link or a file of theirs): never used. A
    // directory of this process's own instead, made private by mkdtemp.
    const std::string why = whyNotPrivate(dir);
    QByteArray pattern = dir + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "firma: %s is not safe to use: %s; no other could be made (%s)\n",
                     dir.constData(), why.c_str(), std::strerror(errno));
        return {};
    }
    g_fresh = pattern;
    std::atexit(removeFresh);
    std::fprintf(stderr, "firma: %s is not safe to use: %s; using %s instead\n",
                 dir.constData(), why.c_str(), g_fresh.constData());
    return g_fresh;
}

void prepareRuntimeDirectory() {
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        return;
    }
    const QByteArray dir = usableFallbackDirectory();
    if (!dir.isEmpty()) {
        qputenv("XDG_RUNTIME_DIR", dir);
    }
}

}  // namespace firma::app
