// The password dialog shown when a table is password-protected: a text box that shows "*" for
// each character, "&Add", "&Remove" and "Re&move all" for the session's password list, and
// "&OK" / "Cancel". Fixed client size 273 x 132, centred on the screen.
#pragma once

#include <QDialog>
#include <QString>

class QGroupBox;
class QLineEdit;
class QPushButton;

namespace firma::ui {

// The session's passwords, as the dialog edits them.
class PasswordStore {
public:
    virtual ~PasswordStore() = default;
    virtual void addPassword(const QString& password) = 0;
    virtual void removePassword(const QString& password) = 0;
    virtual void removeAllPasswords() = 0;
};

class PasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit PasswordDialog(PasswordStore& passwords, QWidget* parent = nullptr);

    QGroupBox* group() const { return m_group; }
    QLineEdit* passwordEdit() const { return m_edit; }
    QPushButton* addButton() const { return m_add; }
    QPushButton* removeButton() const { return m_remove; }
    QPushButton* removeAllButton() const { return m_removeAll; }
    QPushButton* okButton() const { return m_ok; }
    QPushButton* cancelButton() const { return m_cancel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void textChanged(const QString& text);
    void add();
    void remove();
    void removeAll();
    void ok();

    PasswordStore& m_passwords;
    QGroupBox* m_group;
    QLineEdit* m_edit;
    QPushButton* m_add;
    QPushButton* m_remove;
    QPushButton* m_removeAll;
    QPushButton* m_ok;
    QPushButton* m_cancel;
    bool m_added = false;
};

}  // namespace firma::ui
