// Qt's own dialogs in the program's language: the program loads Qt's
// Chinese catalogue (Debian package qttranslations5-l10n) before its first
// widget, and goes on without it when it is missing. This test fails on a
// build machine without the package.
#include "qt_translations.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListView>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QStringList g_messages;

void collectMessages(QtMsgType, const QMessageLogContext&, const QString& message)
{
    g_messages << message;
}

bool hasChinese(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return true;
    }
    return false;
}

// Every text that the dialog shows in its buttons, its labels and its
// side bar of places.
QStringList shownTexts(const QFileDialog& dialog)
{
    QStringList texts;
    for (const QAbstractButton* button : dialog.findChild<QDialogButtonBox*>()->buttons())
        texts << button->text();
    for (const QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->isVisibleTo(&dialog) && !label->text().isEmpty())
            texts << label->text();
    }
    const QAbstractItemModel* places = dialog.findChild<QListView*>(QStringLiteral("sidebar"))->model();
    for (int row = 0; row < places->rowCount(); ++row)
        texts << places->index(row, 0).data().toString();
    return texts;
}

} // namespace

class QtTranslationsTest : public QObject
{
    Q_OBJECT

private slots:
    void missingCatalogueIsNoError();
    void fileDialogsSpeakChinese_data();
    void fileDialogsSpeakChinese();
};

void QtTranslationsTest::missingCatalogueIsNoError()
{
    QTemporaryDir empty;
    QVERIFY(empty.isValid());
    g_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectMessages);
    const bool installed = installQtTranslations(*qApp, empty.path());
    const QStringList beforeLoop = g_messages;
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    qInstallMessageHandler(previous);

    QVERIFY(!installed);
    // Told once, when the event loop runs: by then the log file is open.
    QCOMPARE(beforeLoop, QStringList());
    QCOMPARE(g_messages.size(), 1);
    QVERIFY2(g_messages.first().contains(QDir::toNativeSeparators(empty.path() + "/qtbase_zh_CN.qm"))
                 && g_messages.first().contains("qttranslations5-l10n"),
             qPrintable(g_messages.first()));
}

void QtTranslationsTest::fileDialogsSpeakChinese_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QStringList>("english"); // what Qt shows untranslated
    QTest::newRow("open") << int(QFileDialog::AcceptOpen)
                          << QStringList{"&Open", "Open", "Cancel", "Look in:", "File &name:", "Files of type:",
                                         "Computer"};
    QTest::newRow("save") << int(QFileDialog::AcceptSave)
                          << QStringList{"&Save", "Save", "Cancel", "Look in:", "File &name:", "Files of type:",
                                         "Computer"};
}

void QtTranslationsTest::fileDialogsSpeakChinese()
{
    QFETCH(int, mode);
    QFETCH(QStringList, english);
    const QString catalogue =
        QLibraryInfo::location(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_zh_CN.qm");
    QVERIFY2(QFileInfo::exists(catalogue),
             qPrintable(catalogue + " is missing: install the Debian package qttranslations5-l10n "
                                    "(scripts/install-deps.sh)"));
    static const bool installed = installQtTranslations(*qApp); // once, as the program does
    QVERIFY(installed);

    // The dialog that the pages show, as Qt draws it itself.
    QFileDialog dialog(nullptr, QStringLiteral("选择txt文件"), QDir::tempPath(), QStringLiteral("txt文件(*.txt)"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptMode(mode));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    const QStringList texts = shownTexts(dialog);
    for (const QString& text : english)
        QVERIFY2(!texts.contains(text), qPrintable(text + " in " + texts.join(" | ")));
    const QList<QAbstractButton*> buttons = dialog.findChild<QDialogButtonBox*>()->buttons();
    QCOMPARE(buttons.size(), 2);
    for (const QAbstractButton* button : buttons)
        QVERIFY2(hasChinese(button->text()), qPrintable(button->text()));
}

QTEST_MAIN(QtTranslationsTest)
#include "tst_qt_translations.moc"
