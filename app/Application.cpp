#include "app/Application.h"

#include <QCloseEvent>
#include <QDir>
#include <QIcon>
#include <QMetaObject>
#include <QWidget>

#include "app/AutomationHook.h"
#include "app/QuitSignals.h"
#include "app/RuntimeDirectory.h"
#include "ui/Accessibility.h"
#include "ui/DialogService.h"
#include "ui/Form.h"

namespace firma::app {

void prepareProcess() {
    // The stored layout scales itself by its own text-height rule; the toolkit must not scale
    // it a second time.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING")) {
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    }
    // The window stands at its stored place, which an X display grants and a Wayland one does
    // not. Where there is an X display (on a Wayland desktop its X server), it is the one used,
    // so that the toolkit does not first try a Wayland plugin and warn when none is installed.
    // QT_QPA_PLATFORM, when given, still chooses.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !qEnvironmentVariableIsEmpty("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "xcb");
    }
    prepareRuntimeDirectory();
    // The desktop entry firma.desktop: the desktop matches the window to its menu entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("firma"));
}

QIcon mainIcon() {
    QIcon icon;
    const QDir sizes(QStringLiteral(":/MAINICON"));
    for (const QString& name : sizes.entryList(QDir::Files)) {
        icon.addFile(sizes.filePath(name));
    }
    return icon;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    // What a screen reader reads of the window: before any window is built.
    ui::installAccessibility();
    m_title = titleFromExecutablePath(applicationFilePath());
    // The icon of the task-bar entry and of the main window; without one the desktop shows
    // its default.
    if (QIcon icon = mainIcon(); !icon.isNull()) {
        setWindowIcon(icon);
    }
    setQuitOnLastWindowClosed(false);
    m_hook = std::make_unique<AutomationHook>();
    m_hook->listen();
    m_signals = std::make_unique<QuitSignals>([this](int) { terminate(); });
}

TApplication::~TApplication() {
    finish();
}

int TApplication::endingSignal() const {
    return m_signals ? m_signals->received() : 0;
}

TApplication* TApplication::instance() {
    return qobject_cast<TApplication*>(QCoreApplication::instance());
}

void TApplication::initialize() {}

void TApplication::adoptMainForm(std::unique_ptr<QWidget> form) {
    m_mainForm = std::move(form);
    if (auto* custom = dynamic_cast<ui::TCustomForm*>(m_mainForm.get())) {
        connect(custom, &ui::TCustomForm::closeRequested, this, &TApplication::terminate);
    }
}

void TApplication::run() {
    if (m_mainForm) {
        // The title is the program's entry on the desktop; the window's caption stays its own.
        m_mainForm->setWindowIconText(m_title);
        m_mainForm->show();
        m_mainForm->activateWindow();
    }
    exec();
    m_terminated = true;
}

void TApplication::terminate() {
    // exit() rather than quit(): quit() would first ask every window to close again, and the
    // main window stays open until the exit clean-up.
    QMetaObject::invokeMethod(this, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void TApplication::handleError(QObject* sender, const std::exception_ptr& error) {
    (void)sender;
    if (QWidget* grabber = QWidget::mouseGrabber()) {
        grabber->releaseMouse();
    }
    ThrownError thrown = describeThrown(error);
    if (thrown.silent) {
        return;
    }
    if (thrown.family) {
        showException(thrown);
    } else {
        ui::DialogService::errorBox(QString::fromLatin1(kStartupErrorCaption),
                                    startupErrorText(thrown));
    }
}

void TApplication::showException(const ThrownError& error) {
    ui::DialogService::errorBox(m_title, runtimeErrorText(QString::fromStdString(error.message)));
}

int TApplication::reportStartupFailure(const std::exception_ptr& error) {
    ui::DialogService::startupErrorBox(startupErrorText(describeThrown(error)));
    finish();
    return 1;
}

void TApplication::addFinishStep(std::function<void()> step) {
    m_finishSteps.push_back(std::move(step));
}

void TApplication::finish() {
    m_mainForm.reset();
    for (auto it = m_finishSteps.rbegin(); it != m_finishSteps.rend(); ++it) {
        (*it)();
    }
    m_finishSteps.clear();
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        handleError(receiver, std::current_exception());
        return false;
    }
}

}  // namespace firma::app
