// The program body: the main window, then the message loop until it closes.
#include <QApplication>
#include <QIcon>

#include "FileSystem.h"
#include "MainWindow.h"
#include "Translation.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("kestrune")));
    kes::InstallQtTranslation(app);
    // A deep tree holds folders open on every level of the walk.
    kes::RaiseOpenFileLimit();

    kes::MainWindow window;

    window.show();
    return app.exec();
}
