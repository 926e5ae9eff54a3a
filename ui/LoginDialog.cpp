/*
 * Lays out a fixed login form and leaves the name and password in its two edit boxes for the
 * caller to read. The constructor builds and connects everything; OK and Cancel only end the
 * dialog with accept or reject, so nothing is checked or stored here. Showing the dialog centres
 * it and then chooses the box that gets the focus.
 */
#include "ui/LoginDialog.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "ui/Fonts.h"

namespace firma::ui {

LoginDialog::LoginDialog(const QString& databaseName, const QString& userName, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Database Login"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(standInFont(QStringLiteral("MS Sans Serif"), -11, false));
    setFixedSize(281, 152);

    auto* caption = new QLabel(QStringLiteral("Database:"), this);
    caption->setGeometry(16, 12, 60, 16);
    m_database = new QLabel(databaseName, this);
    m_database->setGeometry(80, 12, 185, 16);

    auto* group = new QGroupBox(QStringLiteral("Login"), this);
    group->setGeometry(8, 36, 265, 73);
    auto* userCaption = new QLabel(QStringLiteral("&User Name:"), group);
    userCaption->setGeometry(12, 20, 70, 16);
    m_user = new QLineEdit(userName, group);
    m_user->setGeometry(88, 17, 165, 20);
    // The buddy makes the caption's "&" work: Alt+U puts the focus in the user name box.
    userCaption->setBuddy(m_user);
    auto* passwordCaption = new QLabel(QStringLiteral("&Password:"), group);
    passwordCaption->setGeometry(12, 46, 70, 16);
    m_password = new QLineEdit(group);
    m_password->setGeometry(88, 43, 165, 20);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    passwordCaption->setBuddy(m_password);

    m_ok = new QPushButton(QStringLiteral("OK"), this);
    m_ok->setGeometry(117, 118, 75, 25);
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setGeometry(198, 118, 75, 25);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void LoginDialog::showEvent(QShowEvent* event) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->geometry();
        // Centres on the whole screen, taskbar included: on 1920 x 1080 starting at 0, 0 the
        // window goes to (1920 - 281) / 2 = 819 and (1080 - 152) / 2 = 464.
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    QDialog::showEvent(event);
    // The password box has the focus when a user name is already known.
    (m_user->text().isEmpty() ? m_user : m_password)->setFocus();
}

}  // namespace firma::ui
