/*
 * Shows the program's modal boxes and dialogs, or lets a queued answer stand in for the user.
 * Every entry point records the box and then asks takeAnswer(); the modal loop runs only when the
 * queue is empty. The queue and the list of shown boxes are process-wide, so both carry over from
 * one call to the next until they are cleared. A scripted message box is never built, while the
 * password and login dialogs are built either way.
 */
#include "ui/DialogService.h"

#include <cstdio>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include "ui/LoginDialog.h"
#include "ui/PasswordDialog.h"

namespace firma::ui {
namespace {

// Built on the first call, so it does not depend on the order in which static objects are
// initialised.
std::deque<DialogAnswer>& answers() {
    static std::deque<DialogAnswer> queue;
    return queue;
}

std::vector<ShownDialog>& shownList() {
    static std::vector<ShownDialog> list;
    return list;
}

void showStopBox(const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    // With automatic detection, a message that happens to contain markup would be shown as rich
    // text.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

void DialogService::errorBox(const QString& caption, const QString& text) {
    record(DialogKind::ErrorBox, caption, text);
    DialogAnswer answer;
    // Here only the presence of an answer counts; its button is ignored, but the answer is used
    // up.
    if (takeAnswer(&answer)) {
        return;
    }
    // As with the start-up box, the text also goes to standard error, where a terminal or a
    // test reads it.
    QByteArray bytes = text.toUtf8();
    bytes.append('\n');
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
    // Give back the active window and its focused control when the box closes.
    QWidget* active = QApplication::activeWindow();
    QWidget* focused = QApplication::focusWidget();
    showStopBox(caption, text);
    if (active != nullptr) {
        active->activateWindow();
        // focusWidget() is application-wide, so the control gets the focus back only if it belongs
        // to the window just activated.
        if (focused != nullptr && focused->window() == active) {
            focused->setFocus(Qt::ActiveWindowFocusReason);
        }
    }
}

void DialogService::startupErrorBox(const QString& text) {
    const QString caption = QStringLiteral("Application Error");
    QByteArray bytes = text.toUtf8();
    bytes.append('\n');
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
    record(DialogKind::StartupErrorBox, caption, text);
    DialogAnswer answer;
    if (takeAnswer(&answer)) {
        return;
    }
    showStopBox(caption, text);
}

bool DialogService::confirmBox(const QString& caption, const QString& text) {
    record(DialogKind::ConfirmBox, caption, text);
    DialogAnswer answer;
    if (takeAnswer(&answer)) {
        return answer.button == DialogAnswer::Button::Ok;
    }
    QWidget* active = QApplication::activeWindow();
    QWidget* focused = QApplication::focusWidget();
    // No owner: the box stands in the middle of the screen.
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Ok | QMessageBox::Cancel);
    box.setWindowModality(Qt::ApplicationModal);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Cancel);  // Esc and the close box
    box.exec();
    // Esc and the close box count as a click on the escape button, so they compare unequal to OK
    // and give false.
    const bool ok = box.clickedButton() == box.button(QMessageBox::Ok);
    if (active != nullptr) {
        active->activateWindow();
        if (focused != nullptr && focused->window() == active) {
            focused->setFocus(Qt::ActiveWindowFocusReason);
        }
    }
    return ok;
}

bool DialogService::passwordDialog(PasswordStore& passwords) {
    PasswordDialog dialog(passwords);
    // The caption is read from the widget, so the dialog has to be built before it can be
    // recorded.
    record(DialogKind::PasswordDialog, dialog.windowTitle(), QString());
    DialogAnswer answer;
    if (takeAnswer(&answer)) {
        dialog.passwordEdit()->setText(answer.text);
        QPushButton* button =
            answer.button == DialogAnswer::Button::Ok ? dialog.okButton() : dialog.cancelButton();
        // click() runs the connected slots before it returns, so result() can be read at once. It
        // starts as Rejected, which is what remains if the click has no effect.
        button->click();
        return dialog.result() == QDialog::Accepted;
    }
    return dialog.exec() == QDialog::Accepted;
}

bool DialogService::loginDialog(const QString& databaseName, QString* userName,
                                QString* password) {
    // userName is both input and output and must not be null: it is read here even if the dialog
    // is then cancelled.
    LoginDialog dialog(databaseName, *userName);
    record(DialogKind::LoginDialog, dialog.windowTitle(), databaseName);
    DialogAnswer answer;
    bool accepted;
    if (takeAnswer(&answer)) {
        dialog.userNameEdit()->setText(answer.userName);
        dialog.passwordEdit()->setText(answer.password);
        QPushButton* button =
            answer.button == DialogAnswer::Button::Ok ? dialog.okButton() : dialog.cancelButton();
        button->click();
        accepted = dialog.result() == QDialog::Accepted;
    } else {
        accepted = dialog.exec() == QDialog::Accepted;
    }
    // After a cancel both output strings keep the values the caller passed in.
    if (accepted) {
        *userName = dialog.userNameEdit()->text();
        *password = dialog.passwordEdit()->text();
    }
    return accepted;
}

// Answers are used in the order queued: after Ok and then Cancel, the first box gets Ok and the
// second Cancel.
void DialogService::setNextAnswer(const DialogAnswer& answer) {
    answers().push_back(answer);
}

void DialogService::clearAnswers() {
    answers().clear();
}

bool DialogService::hasPendingAnswers() {
    return !answers().empty();
}

// Refers to the live list, so the next box or clearShown() changes what the caller sees.
const std::vector<ShownDialog>& DialogService::shown() {
    return shownList();
}

void DialogService::clearShown() {
    shownList().clear();
}

// Removes the oldest answer; with an empty queue it returns false and leaves *out untouched.
bool DialogService::takeAnswer(DialogAnswer* out) {
    if (answers().empty()) {
        return false;
    }
    *out = answers().front();
    answers().pop_front();
    return true;
}

void DialogService::record(DialogKind kind, const QString& caption, const QString& text) {
    shownList().push_back({kind, caption, text});
}

}  // namespace firma::ui
