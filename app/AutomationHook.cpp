#include "app/AutomationHook.h"

#include <dlfcn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QtEndian>

#include "app/RuntimeDirectory.h"

namespace firma::app {
namespace {

using RegisterAutomationFn = void (*)(std::size_t size, const void* data);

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
        dir = fallbackRuntimeDirectory();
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
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket of this process id left by a program that died is stale.
    QLocalServer::removeServer(path);
    if (!m_server->listen(path)) {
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
        readFrom(socket);
    }
}

void AutomationHook::readFrom(QLocalSocket* socket) {
    for (;;) {
        if (socket->bytesAvailable() < 8) {
            return;
        }
        char head[8];
        socket->peek(head, sizeof head);
        auto identifier = qFromLittleEndian<quint32>(head);
        auto size = qFromLittleEndian<quint32>(head + 4);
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
    void* library = dlopen(name.constData(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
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
