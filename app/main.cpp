// The program body: the main window, one hidden folder picker and one hidden progress
// window, then the message loop until the main window closes.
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

    MainWindow window;

    window.show();
    return app.exec();
}
