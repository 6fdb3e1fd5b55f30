/*
 * Tests the log dialog. Each test gets a fresh OrvLogDialog from init(), finds its single
 * QTextEdit view, feeds lines through appendText, and then checks the view's document block by
 * block and fragment by fragment for text, colour and character-format properties. Other tests
 * drive the dialog's child widgets: the font-size OrvComboBox, the clear button found by its text,
 * and the tool buttons found by tooltip. A RecordingLauncher collects what opening the log file
 * would start, so the result can be checked without launching anything.
 */
#include "orv_combo_box.h"
#include "orv_log_dialog.h"
#include "support/recording_launcher.h"
#include "support/widget_lookup.h"

#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

namespace {

// One fragment of a paragraph: its text and the foreground colour of its character format.
struct Run {
    QString text;
    QColor colour;
};

// The text runs of one paragraph with their colours.
QList<Run> runsOf(const QTextBlock& block)
{
    QList<Run> runs;
    // A QTextFragment is a stretch of text with one character format, so a line written in a
    // single colour gives exactly one run.
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        runs.append({fragment.text(), fragment.charFormat().foreground().color()});
    }
    return runs;
}

} // namespace

class TestLogDialog : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void levelPrefixAndColour_data();
    void levelPrefixAndColour();
    void markupInTextStaysText_data();
    void markupInTextStaysText();
    void lineBreaks();
    void setTextColourAffectsLaterLinesOnly();
    void fontSizeChoice();
    void fontSizeStartsAtViewFont();
    void clearEmptiesView();
    void openLogFile();
    void openLogFileWithEmptyPath();
    void toolRow();

private:
    // Rebuilt before every test function and data row, so colours, font size and text from one
    // test never reach the next.
    std::unique_ptr<OrvLogDialog> m_dialog;
    // Not owned. It points into m_dialog and is valid only until cleanup() resets it.
    QTextEdit* m_view = nullptr;
};

void TestLogDialog::init()
{
    m_dialog = std::make_unique<OrvLogDialog>(nullptr);
    // findChild returns the first QTextEdit found, and every test treats it as the log view.
    m_view = m_dialog->findChild<QTextEdit*>();
    QVERIFY(m_view);
}

void TestLogDialog::cleanup()
{
    // Destroys the dialog and its view. m_view dangles from here until the next init().
    m_dialog.reset();
}

// The level is stored as int and cast back in the test, so a value outside QtMsgType's listed
// levels can be a row too.
void TestLogDialog::levelPrefixAndColour_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("debug") << int(QtDebugMsg) << "[debug] " << QColor("#333333");
    QTest::newRow("warning") << int(QtWarningMsg) << "[warn ] " << QColor("#afa82e");
    QTest::newRow("critical") << int(QtCriticalMsg) << "[error] " << QColor("#ff0000");
    QTest::newRow("fatal") << int(QtFatalMsg) << "[fatal] " << QColor("#ff7f27");
    QTest::newRow("info") << int(QtInfoMsg) << "[info ] " << QColor("#0000ff");
    // Nine is none of the five levels above: the line gets no prefix and is drawn black.
    QTest::newRow("unknown level") << 9 << "" << QColor("#000000");
}

void TestLogDialog::levelPrefixAndColour()
{
    QFETCH(int, level);
    QFETCH(QString, prefix);
    QFETCH(QColor, colour);

    // The static_cast lets the unknown level 9 reach appendText unchanged.
    m_dialog->appendText(static_cast<QtMsgType>(level), "Open device clear");
    const QTextBlock block = m_view->document()->lastBlock();
    QCOMPARE(block.text(), prefix + "Open device clear");
    const QList<Run> runs = runsOf(block);
    // Exactly one run means the prefix and the message share one format, and so one colour.
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs.first().colour, colour);
    // After each append the cursor sits at the end, so the view follows the newest line.
    QVERIFY(m_view->textCursor().atEnd());
}

// Every row would be markup if parsed as HTML. The dialog must show it character for character.
void TestLogDialog::markupInTextStaysText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("tags") << "<b>bold</b> <img src=\"x.png\">";
    QTest::newRow("entity") << "a &amp; b &lt; c";
    QTest::newRow("path") << "C:\\log\\<today>.log";
    QTest::newRow("http body") << "<html><body><h1>502 Bad Gateway</h1></body></html>";
    // This row tries to end the dialog's own colouring and open a green one. The check below still
    // expects the warning colour on every run.
    QTest::newRow("span breakout") << "x</span><span style=\"color: #00ff00\">y";
}

void TestLogDialog::markupInTextStaysText()
{
    QFETCH(QString, text);
    m_dialog->appendText(QtWarningMsg, text);
    // One block: tags such as <h1> or <body> must not start new paragraphs.
    QCOMPARE(m_view->document()->blockCount(), 1);
    const QTextBlock block = m_view->document()->firstBlock();
    QCOMPARE(block.text(), "[warn ] " + text);
    for (const Run& run : runsOf(block)) {
        QCOMPARE(run.colour, QColor("#afa82e"));
        // An embedded image (from <img>) appears in a document as the object replacement
        // character, so its absence shows that no image was inserted.
        QVERIFY(!run.text.contains(QChar::ObjectReplacementCharacter));
    }
}

void TestLogDialog::lineBreaks()
{
    // A break further on breaks the line there.
    m_dialog->appendText(QtWarningMsg, "a\nb");
    QCOMPARE(m_view->toPlainText(), QString("[warn ] a\nb"));
    // Clears the view directly rather than through the dialog's clear button, only to separate the
    // two cases.
    m_view->clear();

    // A leading break puts a break in front; its own breaks stay spaces.
    m_dialog->appendText(QtInfoMsg, "\nx\ny");
    // Trace of "\nx\ny": the leading break becomes an empty first paragraph, the prefix starts the
    // second, and the break between x and y becomes a space, giving "\n[info ] x y".
    QCOMPARE(m_view->toPlainText(), QString("\n[info ] x y"));
}

void TestLogDialog::setTextColourAffectsLaterLinesOnly()
{
    m_dialog->appendText(QtCriticalMsg, "before");
    m_dialog->setTextColor(QtCriticalMsg, QColor("#123456"));
    // Seven is not one of the listed levels. This call must leave the critical colour set just
    // above as it is.
    m_dialog->setTextColor(static_cast<QtMsgType>(7), QColor("#654321"));
    m_dialog->appendText(QtCriticalMsg, "after");
    // The first line keeps the colour it was written with, so a colour is fixed into the format at
    // append time.
    QCOMPARE(runsOf(m_view->document()->firstBlock()).first().colour, QColor("#ff0000"));
    QCOMPARE(runsOf(m_view->document()->lastBlock()).first().colour, QColor("#123456"));
}

void TestLogDialog::fontSizeChoice()
{
    auto* box = m_dialog->findChild<OrvComboBox*>();
    QVERIFY(box);
    // Nineteen items from 12 to 30 in steps of one: 12 + 18 = 30.
    QCOMPARE(box->count(), 19);
    QCOMPARE(box->itemText(0), QString("12"));
    QCOMPARE(box->itemText(18), QString("30"));
    // Each item's data holds its size as an int: index 8 is 12 + 8 = 20.
    QCOMPARE(box->itemData(8).toInt(), 20);

    m_dialog->appendText(QtDebugMsg, "old");
    // Picking a size in the box changes the whole view's font rather than the format of the next
    // line.
    box->setCurrentText("20");
    m_dialog->appendText(QtDebugMsg, "new");
    QCOMPARE(m_view->font().pixelSize(), 20);
    // No line carries a size of its own: all follow the view's font.
    for (QTextBlock block = m_view->document()->firstBlock(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            QVERIFY(!it.fragment().charFormat().hasProperty(QTextFormat::FontPixelSize));
}

void TestLogDialog::fontSizeStartsAtViewFont()
{
    // A point-sized font has no pixel size: the box stays on "12".
    QCOMPARE(m_dialog->findChild<OrvComboBox*>()->currentText(), QString("12"));

    // The program's font is 16 pixels: the box starts there, font untouched.
    const QFont appFont = QApplication::font();
    // A copy of the program font with a pixel size, so QFont::pixelSize() reports 16 instead of
    // -1.
    QFont pixelFont = appFont;
    pixelFont.setPixelSize(16);
    // Set before the dialog is built so its widgets inherit it, and restored right after so no
    // later test sees 16 pixels.
    QApplication::setFont(pixelFont);
    OrvLogDialog dialog(nullptr);
    QApplication::setFont(appFont);
    QCOMPARE(dialog.findChild<OrvComboBox*>()->currentText(), QString("16"));
    // The box only follows the inherited font. The view's font stays at 16 pixels.
    QCOMPARE(dialog.findChild<QTextEdit*>()->font().pixelSize(), 16);
}

void TestLogDialog::clearEmptiesView()
{
    m_dialog->appendText(QtDebugMsg, "one");
    m_dialog->appendText(QtDebugMsg, "two");
    QPushButton* clear = nullptr;
    // The clear button is found by its text. If several matched, the last one found would win.
    for (auto* button : m_dialog->findChildren<QPushButton*>())
        if (button->text() == "清空")
            clear = button;
    QVERIFY(clear);
    clear->click();
    QVERIFY(m_view->document()->isEmpty());
    m_dialog->appendText(QtDebugMsg, "three");
    // After clearing, a new line starts the document with no empty paragraph in front of it.
    QCOMPARE(m_view->toPlainText(), QString("[debug] three"));
}

void TestLogDialog::openLogFile()
{
    // Lives for the whole test and collects every process start and URL opening in its starts and
    // urls lists.
    RecordingLauncher launcher;
    // Both the folder and the file name contain a space, which checks that the path arrives whole
    // and unescaped.
    const QString path = QDir::temp().filePath("log folder/Fusetta 2026.log");
    m_dialog->setLogFilePath(path);
    buttonWithToolTip(m_dialog.get(), "打开日志文件")->click();
#ifdef Q_OS_WIN
    // On Windows exactly one process is started: notepad.exe, with the path as its single
    // argument.
    QCOMPARE(launcher.starts.size(), 1);
    QCOMPARE(launcher.starts.first().program, QString("notepad.exe"));
    QCOMPARE(launcher.starts.first().arguments, QStringList{path});
#else
    QVERIFY(launcher.starts.isEmpty());
    // Elsewhere no process is started. One file URL is opened, and it converts back to the same
    // local path.
    QCOMPARE(launcher.urls, QList<QUrl>{QUrl::fromLocalFile(path)});
    QCOMPARE(launcher.urls.first().toLocalFile(), path);
#endif
}

void TestLogDialog::openLogFileWithEmptyPath()
{
    RecordingLauncher launcher;
    buttonWithToolTip(m_dialog.get(), "打开日志文件")->click();
    QVERIFY(launcher.starts.isEmpty());
    QVERIFY(launcher.urls.isEmpty());
    // The launcher refuses an empty path directly too: openTextFile returns false and opens no
    // URL.
    QVERIFY(!orvui::DesktopLauncher::instance().openTextFile(QString()));
    QVERIFY(launcher.urls.isEmpty());
}

void TestLogDialog::toolRow()
{
    QCOMPARE(m_dialog->titleBar()->findChild<QLabel*>("titlebar_text")->text(), QString("日志"));
    // Each pair is a tooltip and the single character the button shows as its text.
    const QList<QPair<QString, QChar>> tools = {
        {"滚动至顶部", QChar(0xF062)}, {"滚动至底部", QChar(0xF063)}, {"打开日志文件", QChar(0xF15C)}};
    for (const auto& tool : tools) {
        QPushButton* button = buttonWithToolTip(m_dialog.get(), tool.first);
        // QVERIFY2 names the tooltip whose button was not found.
        QVERIFY2(button, qPrintable(tool.first));
        QCOMPARE(button->text(), QString(tool.second));
    }

    // Thirty lines give the view content to move through.
    for (int i = 0; i < 30; ++i)
        m_dialog->appendText(QtDebugMsg, QString::number(i));
    buttonWithToolTip(m_dialog.get(), "滚动至顶部")->click();
    // Scrolling to the top puts the cursor at position 0 with nothing selected. Scrolling to the
    // bottom puts it at the end.
    QCOMPARE(m_view->textCursor().position(), 0);
    QVERIFY(!m_view->textCursor().hasSelection());
    buttonWithToolTip(m_dialog.get(), "滚动至底部")->click();
    QVERIFY(m_view->textCursor().atEnd());
}

// QTEST_MAIN supplies main(). The .moc include is needed because the Q_OBJECT class is declared in
// this .cpp.
QTEST_MAIN(TestLogDialog)
#include "tst_log_dialog.moc"
