// The one door through which the program shows a modal box or dialog: the run-time and start-up
// error boxes, the delete confirmation, the password dialog and the login dialog.
//
// Tests script the answers: setNextAnswer() queues an answer, and the next box or dialog takes it
// instead of waiting for the user. A scripted password or login dialog is still built for real;
// its text boxes are filled and its button is clicked through the widgets, so its enabling rules
// apply (a click on a disabled button does nothing and the dialog counts as cancelled). Every box
// and dialog, scripted or not, is recorded in shown() with its caption and text.
//
// Threads: the main thread only.
#pragma once

#include <deque>
#include <vector>

#include <QString>

namespace firma::ui {

class PasswordStore;

enum class DialogKind { ErrorBox, StartupErrorBox, ConfirmBox, PasswordDialog, LoginDialog };

struct DialogAnswer {
    enum class Button { Ok, Cancel };
    Button button = Button::Ok;
    QString text;      // typed into the password dialog's text box before the click
    QString userName;  // typed into the login dialog
    QString password;
};

struct ShownDialog {
    DialogKind kind;
    QString caption;
    QString text;
};

class DialogService {
public:
    // The run-time error box: caption, text, stop icon and one OK button, modal for the program.
    static void errorBox(const QString& caption, const QString& text);
    // The start-up error box: caption "Application Error", stop icon, one OK button, no owner.
    // The text is also written to standard error, followed by a line feed.
    static void startupErrorBox(const QString& text);
    // A confirmation: caption, text, the question-mark icon, "OK" (the default button, also
    // Enter) and "Cancel" (also Esc and the close box); centred on the screen, modal for the
    // program. True for "OK" only. A scripted answer's button is the answer.
    static bool confirmBox(const QString& caption, const QString& text);
    // The password dialog. True after OK (the dialog has added its text to `passwords`).
    static bool passwordDialog(PasswordStore& passwords);
    // The login dialog for `databaseName`; `userName` comes in as the alias's user name. True
    // after OK, with the user name and password typed.
    static bool loginDialog(const QString& databaseName, QString* userName, QString* password);

    // Test seam.
    static void setNextAnswer(const DialogAnswer& answer);
    static void clearAnswers();
    static bool hasPendingAnswers();
    static const std::vector<ShownDialog>& shown();
    static void clearShown();

private:
    static bool takeAnswer(DialogAnswer* out);
    static void record(DialogKind kind, const QString& caption, const QString& text);
};

}  // namespace firma::ui
