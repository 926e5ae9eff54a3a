// The application object: errors that escape events, the start-up failure, the main window and
// the order of the exit clean-up.
#include <gtest/gtest.h>

#include <stdexcept>

#include <QEvent>
#include <QTimer>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include "app/Application.h"
#include "data/Errors.h"
#include "ui/DialogService.h"
#include "ui/Form.h"

// Lets gtest print a QString as quoted text when a comparison fails. It has to stay in the global
// namespace, where QString lives, because gtest finds it by argument-dependent lookup.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace firma::app {
namespace {

using ui::DialogKind;
using ui::DialogService;

// Types from QEvent::User upward are left to applications, so these two do not collide with Qt's
// own events.
const QEvent::Type kThrowEvent = static_cast<QEvent::Type>(QEvent::User + 1);
const QEvent::Type kCountEvent = static_cast<QEvent::Type>(QEvent::User + 2);

// Throws what it is told to when it gets kThrowEvent; counts kCountEvent.
class Thrower : public QObject {
public:
    std::function<void()> raise;
    int counted = 0;
    // When `raise` throws, control leaves here at once and the base class never sees the event.
    // `raise` must be set before a kThrowEvent arrives, since calling an empty std::function
    // throws an error of its own.
    bool event(QEvent* e) override {
        if (e->type() == kThrowEvent) {
            raise();
        }
        if (e->type() == kCountEvent) {
            ++counted;
            return true;
        }
        return QObject::event(e);
    }
};

// The dialog service keeps its queued answers and shown dialogs in static state, so each test
// starts by clearing both. An answer still pending at the end means an expected dialog never
// appeared; it fails the test and is then cleared so that it cannot reach the next one.
class ApplicationTest : public testing::Test {
protected:
    void SetUp() override {
        DialogService::clearAnswers();
        DialogService::clearShown();
    }
    void TearDown() override {
        EXPECT_FALSE(DialogService::hasPendingAnswers());
        DialogService::clearAnswers();
    }
    // Posts kThrowEvent and one kCountEvent after it, then runs the queue.
    void throwInEvent(std::function<void()> raise) {
        thrower.raise = std::move(raise);
        QCoreApplication::postEvent(&thrower, new QEvent(kThrowEvent));
        QCoreApplication::postEvent(&thrower, new QEvent(kCountEvent));
        // Delivers only the thrower's events, in the order posted. The count event is reached only
        // if the exception was stopped on its way out of the first delivery, so one more in
        // `counted` shows that the queue went on.
        QCoreApplication::sendPostedEvents(&thrower);
    }
    // The single application object that main builds before the tests run. All tests share it, so
    // a main window or finish step left behind would be seen by later ones.
    TApplication& app() { return *TApplication::instance(); }
    Thrower thrower;
};

TEST_F(ApplicationTest, TitleComesFromThisExecutable) {
    EXPECT_EQ(app().title(), "app_tests");
}

TEST_F(ApplicationTest, AnErrorEscapingAnEventShowsTheRunTimeBoxAndTheLoopGoesOn) {
    DialogService::setNextAnswer({});
    throwInEvent([] { throw EDatabaseError("Table1: Cannot modify a read-only dataset"); });
    ASSERT_EQ(DialogService::shown().size(), 1u);
    EXPECT_EQ(DialogService::shown()[0].kind, DialogKind::ErrorBox);
    EXPECT_EQ(DialogService::shown()[0].caption, "app_tests");
    // The box adds the closing full stop; the thrown message has none.
    EXPECT_EQ(DialogService::shown()[0].text, "Table1: Cannot modify a read-only dataset.");
    EXPECT_EQ(thrower.counted, 1);
}

TEST_F(ApplicationTest, TheSilentAbortShowsNothing) {
    // No answer is queued because no dialog is expected.
    throwInEvent([] { throw EAbort("Operation aborted"); });
    EXPECT_TRUE(DialogService::shown().empty());
    EXPECT_EQ(thrower.counted, 1);
}

TEST_F(ApplicationTest, AnObjectOutsideTheErrorFamilyIsShownInTheStartUpForm) {
    DialogService::setNextAnswer({});
    DialogService::setNextAnswer({});
    throwInEvent([] { throw std::runtime_error("boom"); });
    throwInEvent([] { throw 7; });
    ASSERT_EQ(DialogService::shown().size(), 2u);
    const auto& box = DialogService::shown()[0];
    EXPECT_EQ(box.kind, DialogKind::ErrorBox);
    EXPECT_EQ(box.caption, "Application Error");
    // The text after " at " is not fixed, so only the beginning and the end are compared. The type
    // appears without its namespace: std::runtime_error becomes "runtime_error".
    EXPECT_TRUE(box.text.startsWith("Exception runtime_error in module app_tests at ")) << box.text.toStdString();
    EXPECT_TRUE(box.text.endsWith(".\nboom.")) << box.text.toStdString();
    EXPECT_TRUE(DialogService::shown()[1].text.startsWith("Exception int in module app_tests at "));
    // A thrown int carries no message, so nothing follows the line break, not even the full stop
    // that "boom" gets.
    EXPECT_TRUE(DialogService::shown()[1].text.endsWith(".\n"));
    EXPECT_EQ(thrower.counted, 2);  // the program did not end
}

TEST_F(ApplicationTest, AnErrorEndsTheMouseCapture) {
    QWidget widget;
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    widget.grabMouse();
    ASSERT_EQ(QWidget::mouseGrabber(), &widget);
    // The event goes to the thrower and not to the widget holding the mouse, so the capture must
    // be released whichever object failed, and even for an abort that shows no box.
    throwInEvent([] { throw EAbort(""); });
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
}

// Here the exception starts in a real key handler reached through QTest, not in an event posted to
// the thrower.
TEST_F(ApplicationTest, ErrorsRaisedInWidgetEventHandlersAreCaughtToo) {
    class Raising : public QWidget {
    protected:
        void keyPressEvent(QKeyEvent*) override { throw EDatabaseError("Field 'X' not found"); }
    };
    Raising widget;
    widget.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
    DialogService::setNextAnswer({});
    QTest::keyClick(&widget, Qt::Key_A);
    ASSERT_EQ(DialogService::shown().size(), 1u);
    EXPECT_EQ(DialogService::shown()[0].text, "Field 'X' not found.");
}

// No call to finish() is made here, so reportStartupFailure itself must run the finish steps, last
// registered first. They capture the local `steps` by reference and so have to run before this
// test returns.
TEST_F(ApplicationTest, StartUpFailureShowsTheBoxOnStandardErrorAndReturnsOne) {
    std::vector<std::string> steps;
    app().addFinishStep([&] { steps.push_back("first registered"); });
    app().addFinishStep([&] { steps.push_back("second registered"); });
    DialogService::setNextAnswer({});
    testing::internal::CaptureStderr();
    int code = app().reportStartupFailure(
        std::make_exception_ptr(EDBEngineError("Table does not exist")));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 1);
    ASSERT_EQ(DialogService::shown().size(), 1u);
    EXPECT_EQ(DialogService::shown()[0].kind, DialogKind::StartupErrorBox);
    EXPECT_EQ(DialogService::shown()[0].caption, "Application Error");
    QString text = DialogService::shown()[0].text;
    EXPECT_TRUE(text.startsWith("Exception EDBEngineError in module app_tests at ")) << text.toStdString();
    EXPECT_TRUE(text.endsWith(".\nTable does not exist.")) << text.toStdString();
    // Standard error gets exactly the box's text and one line break.
    EXPECT_EQ(err, text.toStdString() + "\n");
    EXPECT_EQ(steps, (std::vector<std::string>{"second registered", "first registered"}));
}

class PlainForm : public ui::TCustomForm {
public:
    const char* className() const override { return "TPlainForm"; }
};

class FailingForm : public ui::TCustomForm {
public:
    // Throwing from the constructor means no complete object ever exists, so createForm has no
    // form to hand back.
    FailingForm() { throw EDBEngineError("cannot open"); }
    const char* className() const override { return "TFailingForm"; }
};

TEST_F(ApplicationTest, AFailedFormClearsTheReferenceAndIsNotTheMainWindow) {
    // Only a non-null starting value that is never dereferenced. Starting from nullptr, the check
    // below would pass even if createForm left the reference alone.
    FailingForm* failing = reinterpret_cast<FailingForm*>(this);
    EXPECT_THROW(app().createForm(&failing), EDBEngineError);
    EXPECT_EQ(failing, nullptr);
    EXPECT_EQ(app().mainForm(), nullptr);
}

// Follows a main window through its whole life: creation, close, the end of the loop, then
// destruction in finish(). Clearing mainForm() at the end also keeps the shared application free
// of a dangling pointer.
TEST_F(ApplicationTest, ClosingTheMainWindowEndsTheLoopAndFinishDestroysIt) {
    PlainForm* form = nullptr;
    app().createForm(&form);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(app().mainForm(), form);
    QPointer<QWidget> watch(form);
    bool destroyedBeforeStep = false;
    // Records the state at the moment the step runs. The QPointer turns null when the form is
    // destroyed, so true means forms go before finish steps.
    app().addFinishStep([&] { destroyedBeforeStep = watch.isNull(); });

    // Events queued before the quit request are still handled.
    Thrower counter;
    // Fires once run() has started the loop. The count event is posted before close(), so it is
    // already queued when the quit is requested, and `counted` must reach 1.
    QTimer::singleShot(0, form, [&] {
        QCoreApplication::postEvent(&counter, new QEvent(kCountEvent));
        form->close();
        EXPECT_TRUE(form->isVisible());  // the window stays until the clean-up
    });
    app().run();
    EXPECT_EQ(counter.counted, 1);
    // `form` may still be used here, since closing did not destroy it; after finish() only `watch`
    // may be asked. The program's title is expected in the icon text while the window title stays
    // empty.
    EXPECT_EQ(form->windowIconText(), "app_tests");
    EXPECT_EQ(form->windowTitle(), "");
    app().finish();
    EXPECT_TRUE(watch.isNull());
    EXPECT_TRUE(destroyedBeforeStep);
    EXPECT_EQ(app().mainForm(), nullptr);
}

}  // namespace
}  // namespace firma::app
