// The automation hook: another process of the same user may ask the program to load a helper
// library by sending a message over a local socket.
//
// Socket: "automation-<pid>" in a directory that only this user can reach: $XDG_RUNTIME_DIR/firma
// when XDG_RUNTIME_DIR is set, else /tmp/firma-<uid>. (firma sets an unset XDG_RUNTIME_DIR to
// /tmp/firma-<uid> at start, RuntimeDirectory.h, so its socket is then in /tmp/firma-<uid>/firma.)
// The directory is created with mode 0700; an existing one is used only when it is a real
// directory (not a link) owned by this user with no rights for group or others. Every connecting
// peer's user id is checked (SO_PEERCRED); a peer of another user is disconnected without an
// answer. The socket is removed when the hook is
// destroyed, which every normal end and every end by SIGTERM, SIGINT or SIGHUP reaches
// (QuitSignals.h); sockets left by processes that are gone (killed, crashed) are removed when
// the next one starts listening.
//
// Message: a 4-byte identifier and a 4-byte data size (both little-endian), then the data. The
// answer is a 4-byte little-endian signed result. For the identifier 0xDE534454 the first message
// loads "libapptest3.so" through the system's library search and, if it offers the entry
//     extern "C" void RegisterAutomation(std::size_t size, const void* data);
// calls it with the size and address of the message's data; the result is 0. If the library
// cannot be loaded the result is the loader's error number and a later message tries again.
// While the library is loaded further such messages only answer 0. Any other identifier is
// ignored and answered with 0. The library is never unloaded.
//
// Threads: the main thread; messages are handled by the event loop.
#pragma once

#include <cstdint>

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace firma::app {

class AutomationHook : public QObject {
    Q_OBJECT
public:
    static constexpr std::uint32_t kLoadIdentifier = 0xDE534454u;
    static constexpr std::uint32_t kMaxDataSize = 1u << 20;

    explicit AutomationHook(QString libraryName = QStringLiteral("libapptest3.so"),
                            QObject* parent = nullptr);
    ~AutomationHook() override;

    // The directory for this user's sockets, created if missing; empty when it cannot be made
    // safe (wrong owner or mode, or not a directory).
    static QString socketDirectory();
    // The socket path for a process id.
    static QString socketPathFor(qint64 pid);

    // Starts listening on socketPathFor(this process); false when it cannot.
    bool listen();
    QString socketPath() const { return m_path; }

    bool libraryLoaded() const { return m_library != nullptr; }

    // One message's handling, as the socket path calls it.
    std::int32_t handleMessage(std::uint32_t identifier, const QByteArray& data);

private:
    void accept();
    void readFrom(QLocalSocket* socket);

    QString m_libraryName;
    QString m_path;
    QLocalServer* m_server = nullptr;
    void* m_library = nullptr;
};

}  // namespace firma::app
