#include "app/AutomationHook.h"

#include <dirent.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QtEndian>

#include "app/RuntimeDirectory.h"

namespace firma::app {
namespace {

using RegisterAutomationFn = void (*)(std::size_t size, const void* data);

// The kernel supplies the peer's user id. A missing descriptor, a failed call or a short result
// counts as a different user.
bool peerIsThisUser(QLocalSocket* socket) {
    struct ucred cred {};
    socklen_t length = sizeof cred;
    auto fd = static_cast<int>(socket->socketDescriptor());
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 ||
        length != sizeof cred) {
        return false;
    }
    return cred.uid == getuid();
}

// Removes the sockets in `dir` of this program's processes that are gone (ended by a signal
// that could not be caught, or by a crash): "automation-<pid>" sockets of this user whose
// process no longer exists.
void removeStaleSockets(const QByteArray& dir) {
    DIR* d = ::opendir(dir.constData());
    if (d == nullptr) {
        return;
    }
    static const char kPrefix[] = "automation-";
    while (const dirent* entry = ::readdir(d)) {
        const char* name = entry->d_name;
        if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) {
            continue;
        }
        const char* digits = name + sizeof kPrefix - 1;
        char* end = nullptr;
        errno = 0;
        const long pid = std::strtol(digits, &end, 10);
        // The rest of the name has to be a positive number to its end: "automation-412" goes on,
        // while "automation-", "automation-41x" and a number too large for a long are skipped.
        if (end == digits || *end != '\0' || errno != 0 || pid <= 0) {
            continue;
        }
        const QByteArray path = dir + "/" + name;
        struct stat st {};
        // lstat() looks at the entry itself, so a link or an ordinary file with a matching name is
        // left alone.
        if (::lstat(path.constData(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != getuid()) {
            continue;
        }
        // Signal 0 delivers nothing and only tests for the process. ESRCH alone proves that it is
        // gone; EPERM, for instance, means that it exists under another user.
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            ::unlink(path.constData());
        }
    }
    ::closedir(d);
}

}  // namespace

AutomationHook::AutomationHook(QString libraryName, QObject* parent)
    : QObject(parent), m_libraryName(std::move(libraryName)) {}

AutomationHook::~AutomationHook() {
    if (m_server != nullptr) {
        m_server->close();
    }
}

QString AutomationHook::socketDirectory() {
    QByteArray dir;
    QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith('/') && isPrivateDirectory(runtime)) {
        dir = runtime + "/firma";
    } else {
        dir = usableFallbackDirectory();
    }
    return makePrivateDirectory(dir) ? QString::fromLocal8Bit(dir) : QString();
}

QString AutomationHook::socketPathFor(qint64 pid) {
    QString dir = socketDirectory();
    if (dir.isEmpty()) {
        return {};
    }
    return dir + QStringLiteral("/automation-") + QString::number(pid);
}

bool AutomationHook::listen() {
    QString path = socketPathFor(QCoreApplication::applicationPid());
    if (path.isEmpty()) {
        return false;
    }
    removeStaleSockets(QFileInfo(path).path().toLocal8Bit());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket of this process id left by a program that died is stale.
    QLocalServer::removeServer(path);
    if (!m_server->listen(path)) {
        // Back to null, so that the destructor does not close a deleted server.
        delete m_server;
        m_server = nullptr;
        return false;
    }
    m_path = path;
    connect(m_server, &QLocalServer::newConnection, this, &AutomationHook::accept);
    return true;
}

void AutomationHook::accept() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // Bytes that arrived before readyRead was connected may raise no further signal, so they
        // are read now.
        readFrom(socket);
    }
}

void AutomationHook::readFrom(QLocalSocket* socket) {
    for (;;) {
        if (socket->bytesAvailable() < 8) {
            return;
        }
        char head[8];
        // Peeking leaves the header in the buffer, so an incomplete message is parsed again from
        // its start when more arrives. With a size of 5 a message needs 13 bytes; at 10 the
        // function returns with nothing consumed.
        socket->peek(head, sizeof head);
        auto identifier = qFromLittleEndian<quint32>(head);
        auto size = qFromLittleEndian<quint32>(head + 4);
        // Judged from the header alone, before any wait for the data. A size of exactly 1048576
        // passes; one more drops the connection without an answer.
        if (size > kMaxDataSize) {
            socket->abort();
            return;
        }
        if (socket->bytesAvailable() < 8 + static_cast<qint64>(size)) {
            return;
        }
        socket->skip(8);
        QByteArray data = socket->read(size);
        std::int32_t result = handleMessage(identifier, data);
        char answer[4];
        qToLittleEndian<qint32>(result, answer);
        socket->write(answer, sizeof answer);
        socket->flush();
    }
}

std::int32_t AutomationHook::handleMessage(std::uint32_t identifier, const QByteArray& data) {
    if (identifier != kLoadIdentifier) {
        return 0;
    }
    if (m_library != nullptr) {
        return 0;
    }
    errno = 0;
    QByteArray name = m_libraryName.toLocal8Bit();
    // RTLD_NOW makes an unresolved function symbol fail the load here, where it can be answered,
    // and not at some later call.
    void* library = dlopen(name.constData(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // The loader can fail with errno still 0. ENOENT then takes its place, since an answer of
        // 0 would read as success.
        int code = errno != 0 ? errno : ENOENT;
        return static_cast<std::int32_t>(code);
    }
    m_library = library;
    if (auto entry = reinterpret_cast<RegisterAutomationFn>(dlsym(library, "RegisterAutomation"))) {
        entry(static_cast<std::size_t>(data.size()), data.constData());
    }
    return 0;
}

}  // namespace firma::app
