#pragma once

#include <QLibraryInfo>
#include <QString>

class QCoreApplication;

// Qt's own texts in the program's language: the file dialogs ("查找范围",
// "文件名称", "打开", "取消") and the standard buttons come from Qt's
// Chinese catalogue, qtbase_zh_CN.qm (Debian package qttranslations5-l10n),
// whatever the system's locale. Call before the first widget is made.
//
// A missing or unreadable catalogue is no error: Qt's dialogs stay in
// English, and one line in the log says so once the event loop runs (by
// then the log file is open). False in that case.
bool installQtTranslations(QCoreApplication& app,
                           const QString& folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath));
