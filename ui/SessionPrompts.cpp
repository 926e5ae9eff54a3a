#include "ui/SessionPrompts.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QCoreApplication>
#include <QEventLoop>

#include "data/Session.h"
#include "ui/DialogService.h"
#include "ui/PasswordDialog.h"

namespace firma::ui {
namespace {

// Passes the dialog's list changes on to the session; it lives on the stack for the length of one
// prompt.
class SessionPasswords : public PasswordStore {
public:
    explicit SessionPasswords(TSession& session) : m_session(session) {}
    void addPassword(const QString& password) override {
        m_session.addPassword(password.toStdString());
    }
    void removePassword(const QString& password) override {
        m_session.removePassword(password.toStdString());
    }
    void removeAllPasswords() override { m_session.removeAllPasswords(); }

private:
    TSession& m_session;
};

}  // namespace

void connectSession(TSession& session, const QString& errorCaption) {
    session.setPasswordPrompt([](TSession& s) {
        SessionPasswords passwords(s);
        return DialogService::passwordDialog(passwords);
    });
    session.setLoginPrompt(
        [](const std::string& databaseName, std::string& userName, std::string& password) {
            QString user = QString::fromStdString(userName);
            QString secret;
            if (!DialogService::loginDialog(QString::fromStdString(databaseName), &user,
                                                &secret)) {
                return false;
            }
            userName = user.toStdString();
            password = secret.toStdString();
            secret.fill(QChar(0));
            return true;
        });
    session.setLoginErrorReport([errorCaption](const std::string& message) {
        DialogService::errorBox(errorCaption, QString::fromStdString(message));
    });
    session.setWaitHook([] {
        // While the engine waits, the windows are painted (another window may have passed over
        // them): the window system's events are handled, but keys, clicks and the like stay
        // queued for after the engine's answer, and the program's sockets are not served.
        static bool inside = false;
        if (inside) {
            return;
        }
        inside = true;
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                        QEventLoop::ExcludeSocketNotifiers);
        inside = false;
    });
    session.setBusyHook([](bool busy) {
        // The hourglass while the engine starts, only over the default pointer.
        if (busy) {
            if (QGuiApplication::overrideCursor() == nullptr) {
                QGuiApplication::setOverrideCursor(Qt::WaitCursor);
            }
        } else if (QGuiApplication::overrideCursor() != nullptr &&
                   QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor) {
            QGuiApplication::restoreOverrideCursor();
        }
    });
}

}  // namespace firma::ui
