#include "fusetta.h"
#include "qt_translations.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Before the first widget: Qt's dialogs and buttons in Chinese.
    installQtTranslations(app);
    // Declared after the application, so destroyed before it.
    Fusetta window;
    window.show();
    return app.exec();
}
