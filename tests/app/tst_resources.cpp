/*
 * Checks the application's compiled resources. The style sheet must be stored zlib-compressed,
 * read back byte for byte as its source, keep a fixed order of rule selectors and section
 * comments, and give a label with a class property that class's text colour without parser
 * warnings. The bundled font and window icon must be stored uncompressed and still load. The sheet
 * tests read the sheet through one helper, and a file-local message handler gathers non-debug
 * messages into a shared list while the sheet is applied.
 */
#include <QFile>
#include <QFontDatabase>
#include <QImageReader>
#include <QLabel>
#include <QRegularExpression>
#include <QResource>
#include <QtTest>

namespace {

// Filled only while styleSheetClasses has collectWarnings installed, and cleared just before each
// install.
QStringList g_warnings;

void collectWarnings(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Debug output is ignored, so only warning, critical and fatal messages make the check fail.
    if (type != QtDebugMsg)
        g_warnings << message;
}

QString styleSheet()
{
    QFile file(QStringLiteral(":/qss/style.qss"));
    // A resource that cannot be opened gives an empty string rather than failing here; the
    // comparisons that follow then catch it.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class ResourcesTest : public QObject
{
    Q_OBJECT

private slots:
    void styleSheetIsCompressedAndWhole();
    void styleSheetRules();
    void styleSheetClasses_data();
    void styleSheetClasses();
    void applicationFont();
    void windowIcon();
};

void ResourcesTest::styleSheetIsCompressedAndWhole()
{
    // GIVEN the sheet in the resource tree and its source
    const QResource resource(QStringLiteral(":/qss/style.qss"));
    QVERIFY(resource.isValid());
    // The path is built by string-literal concatenation onto FUSETTA_FIXTURES_DIR, climbing three
    // directories to the resources source tree.
    QFile source(QStringLiteral(FUSETTA_FIXTURES_DIR "/../../../resources/qss/style.qss"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray text = source.readAll();

    // THEN it is stored zlib-compressed and reads back as the exact text
    QCOMPARE(resource.compressionAlgorithm(), QResource::ZlibCompression);
    // Demands better than 2:1 compression: a 10,000-byte source must be stored in fewer than 5,000
    // bytes.
    QVERIFY(resource.size() < text.size() / 2);
    QCOMPARE(styleSheet().toUtf8(), text);
}

void ResourcesTest::styleSheetRules()
{
    const QString sheet = styleSheet();

    // THEN its 36 rules stand in this order, with the three section comments
    const QStringList expected = {
        "QWidget",
        "QScrollArea",
        "QScrollBar:vertical",
        "QScrollBar::handle:vertical",
        "QScrollBar::handle:vertical:hover",
        "QScrollBar::add-line:vertical",
        "QScrollBar::sub-line:vertical",
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical",
        "QScrollBar:horizontal",
        "QScrollBar::handle:horizontal",
        "QScrollBar::handle:horizontal:hover",
        "QScrollBar::add-line:horizontal",
        "QScrollBar::sub-line:horizontal",
        "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal",
        "QGroupBox",
        "QGroupBox::title",
        "QTableView",
        "QTableView::item",
        "QHeaderView::section",
        "QHeaderView::section:first",
        "#left_menu",
        "#menu_item QLabel",
        "#menu_item[selected = true], #menu_item:hover",
        "#left_menu #menu_icon",
        "#log_btn",
        "#log_btn[actived = true]",
        ".uneditable_txt",
        ".tip_label_unlink",
        ".tip_label_link",
        ".tip_burning",
        ".tip_burn_fail",
        ".tip_burn_success",
        ".usable_count",
        "#key_list",
        "#key_list .key_item",
        "#key_area",
    };
    QString withoutComments = sheet;
    // The lazy match removes each comment on its own; a greedy one would also swallow every rule
    // between the first and last comment.
    withoutComments.remove(QRegularExpression(QStringLiteral("/\\*.*?\\*/")));
    QStringList selectors;
    // Each match is one rule, with the text before a brace-free block as its selector.
    // simplified() folds line breaks in a multi-selector rule into single spaces so it equals its
    // one-line expected entry.
    QRegularExpressionMatchIterator it = QRegularExpression(QStringLiteral("([^{}]+)\\{[^{}]*\\}")).globalMatch(withoutComments);
    while (it.hasNext())
        selectors << it.next().captured(1).simplified();
    QCOMPARE(selectors, expected);

    // Runs on the original sheet because the copy has lost its comments; only comments holding a
    // single word count as section names.
    QRegularExpressionMatchIterator comments = QRegularExpression(QStringLiteral("/\\*\\s*(\\w+)\\s*\\*/")).globalMatch(sheet);
    QStringList sections;
    while (comments.hasNext())
        sections << comments.next().captured(1);
    QCOMPARE(sections, (QStringList{"QScrollBar", "QGroupBox", "QTableView"}));
    QVERIFY(sheet.contains(QLatin1String(
        "background: qradialgradient(spread: pad, cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 #b8ddb0, stop: 1 #157254);")));
}

void ResourcesTest::styleSheetClasses_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("tip_label_unlink") << "tip_label_unlink" << QColor("#666");
    QTest::newRow("tip_label_link") << "tip_label_link" << QColor("#15428b");
    QTest::newRow("tip_burning") << "tip_burning" << QColor("#ff5722");
    QTest::newRow("tip_burn_fail") << "tip_burn_fail" << QColor("#e7505a");
    QTest::newRow("tip_burn_success") << "tip_burn_success" << QColor("#09983b");
    // An empty name leaves the class property unset, so the label takes the plain QWidget colour.
    QTest::newRow("no class") << "" << QColor("#2f2f2f");
}

void ResourcesTest::styleSheetClasses()
{
    QFETCH(QString, className);
    QFETCH(QColor, colour);

    // GIVEN a label under a widget that carries the sheet
    QWidget window;
    g_warnings.clear();
    // Installed before setStyleSheet and restored only after polishing, so warnings from both
    // parsing and applying land in g_warnings.
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    window.setStyleSheet(styleSheet());
    QLabel* label = new QLabel(QStringLiteral("tip"), &window);
    if (!className.isEmpty())
        label->setProperty("class", className);
    // Forces the sheet to be applied now; otherwise the palette read below could still be the
    // default one.
    label->ensurePolished();
    qInstallMessageHandler(previous);

    // THEN the sheet parses and the label takes the colour of its class
    QCOMPARE(g_warnings, QStringList());
    QCOMPARE(label->palette().color(QPalette::WindowText), colour);
}

void ResourcesTest::applicationFont()
{
    const QResource resource(QStringLiteral(":/font/DroidSansFallback.ttf"));
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
    const int id = QFontDatabase::addApplicationFont(QStringLiteral(":font/DroidSansFallback.ttf"));
    QVERIFY(id >= 0);
    QCOMPARE(QFontDatabase::applicationFontFamilies(id), QStringList{"Droid Sans Fallback"});
}

void ResourcesTest::windowIcon()
{
    const QResource resource(QStringLiteral(":/image/Fusetta.ico"));
    QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);

    QImageReader reader(QStringLiteral(":image/Fusetta.ico"));
    QCOMPARE(reader.format(), QByteArray("ico"));
    QCOMPARE(reader.imageCount(), 1);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), QSize(256, 256));
    QVERIFY(image.hasAlphaChannel());
    // The icon must really use its alpha channel: alpha 0 at a corner, 255 at the centre.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);       // transparent corner
    QCOMPARE(qAlpha(image.pixel(128, 128)), 255); // opaque middle
}

QTEST_MAIN(ResourcesTest)
#include "tst_resources.moc"
