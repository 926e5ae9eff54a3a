// The automation hook over its local socket: the library is loaded on the first message of the
// identifier 0xDE534454 that finds it, is given the message's data, and is loaded only once.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include "app/AutomationHook.h"

namespace firma::app {
namespace {

// Sends one message and returns the answer, running the event loop while it waits. The
// deadline only keeps a broken hook from hanging the test run.
std::optional<qint32> send(const QString& path, quint32 identifier, const QByteArray& data) {
    QLocalSocket socket;
    socket.connectToServer(path);
    QDeadlineTimer deadline(20000);
    while (socket.state() != QLocalSocket::ConnectedState && !deadline.hasExpired()) {
        if (socket.state() == QLocalSocket::UnconnectedState) {
            return std::nullopt;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    char head[8];
    qToLittleEndian<quint32>(identifier, head);
    qToLittleEndian<quint32>(static_cast<quint32>(data.size()), head + 4);
    socket.write(head, 8);
    socket.write(data);
    socket.flush();
    while (socket.bytesAvailable() < 4 && !deadline.hasExpired() &&
           socket.state() == QLocalSocket::ConnectedState) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    if (socket.bytesAvailable() < 4) {
        return std::nullopt;
    }
    QByteArray answer = socket.read(4);
    return qFromLittleEndian<qint32>(answer.constData());
}

std::string readFile(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class AutomationHookTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(out.isValid());
        outFile = out.filePath("received.txt");
        qputenv("FIRMA_APPTEST3_OUT", outFile.toLocal8Bit());
        QDir().mkpath(APPTEST3_LATE_DIR);
        QFile::remove(late());
    }
    void TearDown() override { QFile::remove(late()); }
    static QString late() { return QStringLiteral(APPTEST3_LATE_DIR "/libapptest3.so"); }

    QTemporaryDir out;
    QString outFile;
};

TEST_F(AutomationHookTest, LoadsTheLibraryOnceAndRetriesAfterAFailure) {
    AutomationHook hook;
    ASSERT_TRUE(hook.listen());
    QString path = hook.socketPath();
    EXPECT_EQ(path, AutomationHook::socketPathFor(QCoreApplication::applicationPid()));

    // Other identifiers are ignored.
    EXPECT_EQ(send(path, 0x12345678u, "x"), 0);
    EXPECT_FALSE(hook.libraryLoaded());

    // Not on the search path yet: the loader's error number, and nothing loaded.
    std::optional<qint32> failed = send(path, AutomationHook::kLoadIdentifier, "first");
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(*failed, ENOENT);
    EXPECT_FALSE(hook.libraryLoaded());
    EXPECT_FALSE(QFile::exists(outFile));

    // Now it can be found: loaded, and given the size and the bytes of the data.
    ASSERT_TRUE(QFile::copy(APPTEST3_BUILT, late()));
    QByteArray data("hello\0world", 11);
    EXPECT_EQ(send(path, AutomationHook::kLoadIdentifier, data), 0);
    EXPECT_TRUE(hook.libraryLoaded());
    EXPECT_EQ(readFile(outFile), std::string("11:hello\0world\n", 15));

    // While loaded, further messages only answer 0.
    EXPECT_EQ(send(path, AutomationHook::kLoadIdentifier, "again"), 0);
    EXPECT_EQ(readFile(outFile), std::string("11:hello\0world\n", 15));
}

TEST_F(AutomationHookTest, TheSocketLivesInADirectoryOnlyThisUserCanEnter) {
    AutomationHook hook("libapptest3-never.so");
    ASSERT_TRUE(hook.listen());
    QString dir = QFileInfo(hook.socketPath()).path();
    struct stat st {};
    ASSERT_EQ(lstat(dir.toLocal8Bit().constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
}

TEST_F(AutomationHookTest, AnotherUserCannotReachTheSocket) {
    if (getuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    AutomationHook hook("libapptest3-never.so");
    ASSERT_TRUE(hook.listen());
    QByteArray path = hook.socketPath().toLocal8Bit();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(3);
        }
        // A new connection needs search rights on the directory, which nobody else has.
        _exit(access(path.constData(), F_OK) == 0 ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(AutomationHookTest, AnUnsafeDirectoryIsRefused) {
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    ASSERT_EQ(chmod(runtime.path().toLocal8Bit().constData(), 0700), 0);
    QByteArray old = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QString dir = runtime.path() + "/firma";
    ASSERT_EQ(mkdir(dir.toLocal8Bit().constData(), 0755), 0);
    AutomationHook hook("libapptest3-never.so");
    EXPECT_FALSE(hook.listen());
    EXPECT_TRUE(AutomationHook::socketDirectory().isEmpty());
    ASSERT_EQ(chmod(dir.toLocal8Bit().constData(), 0700), 0);
    EXPECT_EQ(AutomationHook::socketDirectory(), dir);
    qputenv("XDG_RUNTIME_DIR", old);
}

}  // namespace
}  // namespace firma::app
