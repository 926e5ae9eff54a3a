// The password dialog, the login dialog and the dialog service's scripted answers.
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include "ui/DialogService.h"
#include "ui/LoginDialog.h"
#include "ui/PasswordDialog.h"

namespace firma::ui {
namespace {

// Notes each call as a line of text in the order it arrives, so one list comparison checks which
// calls were made, with which password and in what sequence. It keeps no passwords as a real store
// would.
class RecordingStore : public PasswordStore {
public:
    void addPassword(const QString& p) override { calls << "add " + p; }
    void removePassword(const QString& p) override { calls << "remove " + p; }
    void removeAllPasswords() override { calls << "remove all"; }
    QStringList calls;
};

// Shows a real dialog on a recording store for each test. The store is declared ahead of the
// dialog because members are destroyed in reverse order, so the dialog goes first and the store it
// was given outlives it.
class PasswordDialogTest : public testing::Test {
protected:
    void SetUp() override {
        dialog = std::make_unique<PasswordDialog>(store);
        dialog->show();
        dialog->activateWindow();
        // The focus checks need an active window. If the window system does not activate it in
        // time, the test stops here instead of failing later with misleading results.
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
    }
    RecordingStore store;
    std::unique_ptr<PasswordDialog> dialog;
};

TEST_F(PasswordDialogTest, HasTheFixedLayoutAndTexts) {
    EXPECT_EQ(dialog->windowTitle(), "Enter password");
    EXPECT_EQ(dialog->size(), QSize(273, 132));
    // Equal minimum and maximum sizes are what keep the user from resizing the dialog.
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    EXPECT_EQ(dialog->group()->title(), "Password");
    EXPECT_EQ(dialog->group()->geometry(), QRect(8, 8, 257, 81));
    EXPECT_EQ(dialog->passwordEdit()->geometry(), QRect(16, 18, 225, 20));
    struct Expected {
        QPushButton* button;
        const char* text;
        QRect rect;
    };
    // Rectangles are relative to each widget's parent. The right edges line up: the edit and
    // Remove all both end at 241 (16 + 225 and 160 + 81), and Cancel ends at 265 (190 + 75), as
    // does the group box (8 + 257). Moving one of them means moving its partner.
    for (const Expected& e : {Expected{dialog->addButton(), "&Add", {16, 46, 65, 25}},
                              Expected{dialog->removeButton(), "&Remove", {88, 46, 65, 25}},
                              Expected{dialog->removeAllButton(), "Re&move all", {160, 46, 81, 25}},
                              Expected{dialog->okButton(), "&OK", {109, 98, 75, 25}},
                              Expected{dialog->cancelButton(), "Cancel", {190, 98, 75, 25}}}) {
        EXPECT_EQ(e.button->text(), e.text);
        EXPECT_EQ(e.button->geometry(), e.rect) << e.text;
    }
    EXPECT_TRUE(dialog->okButton()->isDefault());
    EXPECT_EQ(dialog->passwordEdit()->echoMode(), QLineEdit::Password);
    // The masking character belongs to the style, not to the edit, so the style is asked with the
    // edit passed along in case it answers differently per widget.
    EXPECT_EQ(dialog->passwordEdit()->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter,
                                                         nullptr, dialog->passwordEdit()),
              '*');
}

TEST_F(PasswordDialogTest, OpensEmptyWithFocusAndOnlyRemoveAllEnabled) {
    EXPECT_TRUE(dialog->passwordEdit()->text().isEmpty());
    EXPECT_TRUE(dialog->passwordEdit()->hasFocus());
    EXPECT_FALSE(dialog->addButton()->isEnabled());
    EXPECT_FALSE(dialog->removeButton()->isEnabled());
    EXPECT_FALSE(dialog->okButton()->isEnabled());
    // Remove all needs no typed text, so it is available from the start, unlike the three buttons
    // that act on the text.
    EXPECT_TRUE(dialog->removeAllButton()->isEnabled());
    EXPECT_TRUE(dialog->cancelButton()->isEnabled());
}

TEST_F(PasswordDialogTest, TypingEnablesAddRemoveAndOkAndClearingDisablesThem) {
    QTest::keyClicks(dialog->passwordEdit(), "ab");
    EXPECT_TRUE(dialog->addButton()->isEnabled());
    EXPECT_TRUE(dialog->removeButton()->isEnabled());
    EXPECT_TRUE(dialog->okButton()->isEnabled());
    // One Backspace for each of the two characters typed, which brings the text back to empty.
    QTest::keyClick(dialog->passwordEdit(), Qt::Key_Backspace);
    QTest::keyClick(dialog->passwordEdit(), Qt::Key_Backspace);
    EXPECT_FALSE(dialog->addButton()->isEnabled());
    EXPECT_FALSE(dialog->removeButton()->isEnabled());
    EXPECT_FALSE(dialog->okButton()->isEnabled());
}

// OK is enabled when there is text or when something was added earlier. Add clears the edit, which
// disables Add and Remove again, but OK stays usable so that the dialog can be accepted without
// typing another password.
TEST_F(PasswordDialogTest, AddKeepsOkEnabledForTheRestOfTheDialog) {
    QTest::keyClicks(dialog->passwordEdit(), "first");
    QTest::mouseClick(dialog->addButton(), Qt::LeftButton);
    EXPECT_EQ(store.calls, QStringList{"add first"});
    EXPECT_TRUE(dialog->passwordEdit()->text().isEmpty());
    EXPECT_TRUE(dialog->passwordEdit()->hasFocus());
    EXPECT_FALSE(dialog->addButton()->isEnabled());
    EXPECT_FALSE(dialog->removeButton()->isEnabled());
    EXPECT_TRUE(dialog->okButton()->isEnabled());
    QTest::keyClick(dialog->passwordEdit(), Qt::Key_Return);  // OK is the default button
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(store.calls, QStringList{"add first"});  // an empty text adds nothing
}

TEST_F(PasswordDialogTest, RemoveAndRemoveAllEditTheSessionList) {
    QTest::keyClicks(dialog->passwordEdit(), "old");
    QTest::mouseClick(dialog->removeButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog->passwordEdit()->text().isEmpty());
    EXPECT_TRUE(dialog->passwordEdit()->hasFocus());
    // Removing a password does not count as adding one, so with the text cleared OK goes back to
    // disabled.
    EXPECT_FALSE(dialog->okButton()->isEnabled());  // nothing was added
    QTest::mouseClick(dialog->removeAllButton(), Qt::LeftButton);
    EXPECT_TRUE(dialog->passwordEdit()->hasFocus());
    EXPECT_EQ(store.calls, (QStringList{"remove old", "remove all"}));
}

// OK adds the text still in the edit before it accepts, so a single password needs no click on
// Add. Escape drops the typed text and leaves the store untouched.
TEST_F(PasswordDialogTest, OkAddsTheTextAndEscapeCancels) {
    QTest::keyClicks(dialog->passwordEdit(), "secret");
    QTest::keyClick(dialog->passwordEdit(), Qt::Key_Return);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(store.calls, QStringList{"add secret"});

    // The first dialog is already closed by Return, so the Escape half gets its own dialog, with
    // its own store to keep the two call lists apart.
    RecordingStore other;
    PasswordDialog second(other);
    second.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
    QTest::keyClicks(second.passwordEdit(), "typed");
    QTest::keyClick(second.passwordEdit(), Qt::Key_Escape);
    EXPECT_EQ(second.result(), QDialog::Rejected);
    EXPECT_TRUE(other.calls.isEmpty());
}

// The service keeps its scripted answers and the list of shown dialogs in static state, which
// outlives a single test. Both are therefore cleared before and after each one.
class DialogServiceTest : public testing::Test {
protected:
    void SetUp() override {
        DialogService::clearAnswers();
        DialogService::clearShown();
    }
    void TearDown() override {
        // An answer left over means that an expected dialog did not open. This has to be checked
        // before clearAnswers(), which would remove the evidence.
        EXPECT_FALSE(DialogService::hasPendingAnswers());
        DialogService::clearAnswers();
        DialogService::clearShown();
    }
};

TEST_F(DialogServiceTest, ScriptedPasswordDialogTypesAndClicksThroughTheRealDialog) {
    RecordingStore store;
    // The answer must be set before the call that uses it up. Its fields are the button, the text
    // for the password dialog, and the user name and password for the login dialog; those that do
    // not apply stay empty.
    DialogService::setNextAnswer({DialogAnswer::Button::Ok, "pw", {}, {}});
    EXPECT_TRUE(DialogService::passwordDialog(store));
    EXPECT_EQ(store.calls, QStringList{"add pw"});

    // OK is disabled while the text is empty and nothing was added: the click does nothing.
    DialogService::setNextAnswer({DialogAnswer::Button::Ok, "", {}, {}});
    // The ignored click counts as not accepted, so the call returns false instead of waiting for
    // another one.
    EXPECT_FALSE(DialogService::passwordDialog(store));
    DialogService::setNextAnswer({DialogAnswer::Button::Cancel, "x", {}, {}});
    EXPECT_FALSE(DialogService::passwordDialog(store));
    EXPECT_EQ(store.calls, QStringList{"add pw"});

    // Each of the three calls is recorded, including the two that returned false, since the list
    // is not cleared between them.
    ASSERT_EQ(DialogService::shown().size(), 3u);
    EXPECT_EQ(DialogService::shown()[0].kind, DialogKind::PasswordDialog);
    EXPECT_EQ(DialogService::shown()[0].caption, "Enter password");
}

TEST_F(DialogServiceTest, StartupErrorBoxAlsoWritesItsTextToStandardError) {
    DialogService::setNextAnswer({});
    // The capture is started just before the call and ended right after it, so the text compared
    // is what the box wrote, with one line end added after "Stop.".
    testing::internal::CaptureStderr();
    DialogService::startupErrorBox("Exception EAbort in module x at 00000010.\nStop.");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Exception EAbort in module x at 00000010.\nStop.\n");
    ASSERT_EQ(DialogService::shown().size(), 1u);
    EXPECT_EQ(DialogService::shown()[0].kind, DialogKind::StartupErrorBox);
    EXPECT_EQ(DialogService::shown()[0].caption, "Application Error");
}

TEST_F(DialogServiceTest, LoginDialogReturnsWhatWasTyped) {
    QString user = "ALIASUSER";
    QString password;
    // Both strings are in and out: user goes in as ALIASUSER and comes back as the name that was
    // typed.
    DialogService::setNextAnswer({DialogAnswer::Button::Ok, {}, "ivan", "pw"});
    EXPECT_TRUE(DialogService::loginDialog("SERVER", &user, &password));
    EXPECT_EQ(user, "ivan");
    EXPECT_EQ(password, "pw");
    DialogService::setNextAnswer({DialogAnswer::Button::Cancel, {}, "x", "y"});
    // Cancel leaves the caller's strings alone, so user still holds ivan from the first call and
    // not the x typed into the cancelled dialog.
    EXPECT_FALSE(DialogService::loginDialog("SERVER", &user, &password));
    EXPECT_EQ(user, "ivan");
    ASSERT_EQ(DialogService::shown().size(), 2u);
    EXPECT_EQ(DialogService::shown()[0].caption, "Database Login");
    // For a login dialog the recorded text is the name of the database it asks about.
    EXPECT_EQ(DialogService::shown()[0].text, "SERVER");
}

TEST(LoginDialogTest, ShowsTheDatabaseAndTheAliasUser) {
    // Built directly and not through the service, so no scripted answer is needed and the widgets
    // can be inspected while the dialog is open.
    LoginDialog dialog("SERVER", "ALIASUSER");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowTitle(), "Database Login");
    EXPECT_EQ(dialog.databaseLabel()->text(), "SERVER");
    EXPECT_EQ(dialog.userNameEdit()->text(), "ALIASUSER");
    EXPECT_EQ(dialog.passwordEdit()->echoMode(), QLineEdit::Password);
}

}  // namespace
}  // namespace firma::ui
