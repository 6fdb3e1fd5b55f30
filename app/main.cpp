#include "fusetta.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Declared after the application, so destroyed before it.
    Fusetta window;
    window.show();
    return app.exec();
}
