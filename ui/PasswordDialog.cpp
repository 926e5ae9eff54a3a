/*
 * Edits a password list through PasswordStore while the dialog is open. Add, Remove and Remove all
 * change the store at once, so Cancel does not take them back; OK also adds the text still in the
 * box. textChanged keeps the buttons in step with the box and with m_added, which records that Add
 * was used in this dialog.
 */
#include "ui/PasswordDialog.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

#include "ui/Fonts.h"

namespace firma::ui {

// Keeps only a reference to the store, which must therefore outlive the dialog.
PasswordDialog::PasswordDialog(PasswordStore& passwords, QWidget* parent)
    : QDialog(parent), m_passwords(passwords) {
    setWindowTitle(QStringLiteral("Enter password"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(standInFont(QStringLiteral("MS Sans Serif"), -11, false));
    setFixedSize(273, 132);

    m_group = new QGroupBox(QStringLiteral("Password"), this);
    m_group->setGeometry(8, 8, 257, 81);
    m_edit = new QLineEdit(m_group);
    m_edit->setGeometry(16, 18, 225, 20);
    m_edit->setEchoMode(QLineEdit::Password);
    m_add = new QPushButton(QStringLiteral("&Add"), m_group);
    m_add->setGeometry(16, 46, 65, 25);
    m_remove = new QPushButton(QStringLiteral("&Remove"), m_group);
    m_remove->setGeometry(88, 46, 65, 25);
    m_removeAll = new QPushButton(QStringLiteral("Re&move all"), m_group);
    m_removeAll->setGeometry(160, 46, 81, 25);
    m_ok = new QPushButton(QStringLiteral("&OK"), this);
    m_ok->setGeometry(109, 98, 75, 25);
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setGeometry(190, 98, 75, 25);

    // The password character is "*", whatever the style would choose.
    m_edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));

    setTabOrder(m_edit, m_add);
    setTabOrder(m_add, m_remove);
    setTabOrder(m_remove, m_removeAll);
    setTabOrder(m_removeAll, m_ok);
    setTabOrder(m_ok, m_cancel);

    connect(m_edit, &QLineEdit::textChanged, this, &PasswordDialog::textChanged);
    connect(m_add, &QPushButton::clicked, this, &PasswordDialog::add);
    connect(m_remove, &QPushButton::clicked, this, &PasswordDialog::remove);
    connect(m_removeAll, &QPushButton::clicked, this, &PasswordDialog::removeAll);
    connect(m_ok, &QPushButton::clicked, this, &PasswordDialog::ok);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);  // Esc rejects too

    // The box starts empty and has sent no signal yet, so this call disables Add, Remove and OK.
    textChanged(QString());
    m_edit->setFocus();
}

void PasswordDialog::showEvent(QShowEvent* event) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->geometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    QDialog::showEvent(event);
    m_edit->setFocus();
}

void PasswordDialog::textChanged(const QString& text) {
    m_add->setEnabled(!text.isEmpty());
    m_remove->setEnabled(!text.isEmpty());
    // After an Add the box is empty, but OK stays enabled so the dialog can be accepted without a
    // further password.
    m_ok->setEnabled(!text.isEmpty() || m_added);
}

void PasswordDialog::add() {
    m_passwords.addPassword(m_edit->text());
    m_added = true;
    m_edit->clear();
    // clear() already reaches textChanged through the signal when the box held text; this call
    // sets the buttons in any case. Add is disabled by then, so the focus is put back in the box.
    textChanged(m_edit->text());
    m_edit->setFocus();
}

void PasswordDialog::remove() {
    m_passwords.removePassword(m_edit->text());
    m_edit->clear();
    m_edit->setFocus();
}

void PasswordDialog::removeAll() {
    m_passwords.removeAllPasswords();
    m_edit->setFocus();
}

void PasswordDialog::ok() {
    // One password can be typed and confirmed without Add. With an empty box, OK just accepts what
    // was added before.
    if (!m_edit->text().isEmpty()) {
        m_passwords.addPassword(m_edit->text());
    }
    accept();
}

}  // namespace firma::ui
