/*
 * Creates the start-up splash window and centres it on the primary screen. It forces a paint
 * before start-up work holds up the event loop. CloseSplash releases the window.
 */
#include "splash.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QWindow>

#include "pictures.h"

namespace courlane {

TSplashForm::TSplashForm()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("SplashForm"));
    setFixedSize(264, 137);
    SplashPicture = new QLabel(this);
    SplashPicture->setObjectName(QStringLiteral("SplashPicture"));
    SplashPicture->setGeometry(0, 0, 264, 137);
    // Rendered at the window's device pixel ratio so that the picture stays sharp on scaled
    // screens.
    SplashPicture->setPixmap(Picture(QStringLiteral("product"), 264, 137, devicePixelRatioF()));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

std::unique_ptr<TSplashForm> ShowSplash() {
    auto splash = std::make_unique<TSplashForm>();
    splash->show();
    // Wait (briefly) for the window system to map it, then paint it there.
    QElapsedTimer waited;
    waited.start();
    // Runs events until the window is exposed, for at most 500 ms; with no native handle the loop
    // runs once.
    do {
        QApplication::processEvents();
    } while (splash->windowHandle() && !splash->windowHandle()->isExposed() &&
             waited.elapsed() < 500);
    splash->repaint();
    QApplication::processEvents();
    return splash;
}

void CloseSplash(std::unique_ptr<TSplashForm>& splash) {
    try {
        // Destroying the widget closes the splash.
        splash.reset();
    } catch (...) {
        // a failed release leaves nothing the user needs to know about
    }
}

}  // namespace courlane
