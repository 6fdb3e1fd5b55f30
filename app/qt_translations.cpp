/*
 * Loads Qt's Chinese catalogue from a folder and installs it on the application, which then owns
 * the translator; when either step fails the translator is dropped and false returned.
 */
#include "qt_translations.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QTimer>
#include <QTranslator>

#include <memory>

namespace {

const QString catalogue = QStringLiteral("qtbase_zh_CN");

} // namespace

bool installQtTranslations(QCoreApplication& app, const QString& folder)
{
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(catalogue, folder) || !app.installTranslator(translator.get())) {
        const QString file = QDir(folder).filePath(catalogue + QStringLiteral(".qm"));
        // Queued with a zero delay, so the line is logged only once the event loop runs.
        QTimer::singleShot(0, &app, [file] {
            qInfo().noquote() << "Qt's Chinese texts not found in" << QDir::toNativeSeparators(file)
                              << "- Qt's own dialogs show English (Debian package qttranslations5-l10n)";
        });
        return false;
    }
    translator.release()->setParent(&app); // lives as long as the application
    return true;
}
