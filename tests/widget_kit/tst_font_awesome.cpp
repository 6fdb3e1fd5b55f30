/*
 * Checks the FontAwesome singleton and its static helpers. The embedded icon font must load from
 * resources and be registered with the font database once, however often the instance is fetched.
 * Icon enum values must map to the expected code points. setLabelIcon, setButtonIcon and
 * addButtonIcon must switch a widget to the icon font while keeping the size that widget already
 * had.
 */
#include "font_awesome.h"
#include "orv_button.h"

#include <QFile>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QtTest>

class TestFontAwesome : public QObject
{
    Q_OBJECT
private slots:
    void oneInstanceWithEmbeddedFont();
    void iconCharacters();
    void labelKeepsItsOwnSize();
    void buttonIcon();
    void buttonIconWithText();
};

void TestFontAwesome::oneInstanceWithEmbeddedFont()
{
    QFile font(":/font/fontawesome-webfont.ttf");
    QVERIFY(font.open(QIODevice::ReadOnly));
    // The exact byte count pins the resource to one font file, so a swapped or truncated file
    // fails here before any font check runs.
    QCOMPARE(font.size(), 165548);
    QVERIFY(QFile::exists(":/image/arrow_down.png"));
    QCOMPARE(QImage(":/image/arrow_down.png").size(), QSize(16, 16));

    FontAwesome* first = FontAwesome::getInstance();
    QCOMPARE(FontAwesome::getInstance(), first);
    QCOMPARE(first->getFont().family(), QString("FontAwesome"));
    // A third call is one more chance for a second registration, which the count below would
    // catch.
    FontAwesome::getInstance();

    // The embedded font is registered once, however often the instance is
    // asked for: among the application fonts registered before a probe
    // registration, exactly one carries its family. (The family list of the
    // font database names a family once however many fonts provide it, and
    // a system-wide icon font may provide it too.)
    const int probe = QFontDatabase::addApplicationFont(":/font/fontawesome-webfont.ttf");
    QVERIFY(probe >= 0);
    int registrations = 0;
    // Application font ids are handed out in ascending order within the process, so every id below
    // the probe's was registered before it.
    for (int id = 0; id < probe; ++id)
        registrations += QFontDatabase::applicationFontFamilies(id).contains("FontAwesome") ? 1 : 0;
    // The probe is removed before the count is compared, so a failing comparison does not leave an
    // extra registration behind.
    QVERIFY(QFontDatabase::removeApplicationFont(probe));
    QCOMPARE(registrations, 1);
    // Only the family is set.
    QCOMPARE(first->getFont().resolve(), uint(QFont::FamilyResolved));
}

void TestFontAwesome::iconCharacters()
{
    FontAwesome* icons = FontAwesome::getInstance();
    QCOMPARE(icons->getIconChar(FontAwesome::IconOk), QChar(0xF00C));
    QCOMPARE(icons->getIconChar(FontAwesome::IconExport), QChar(0xF1C3));
    QVERIFY(QFontMetrics(icons->getFont()).inFont(icons->getIconChar(FontAwesome::IconRemove)));
}

void TestFontAwesome::labelKeepsItsOwnSize()
{
    QLabel label("old text");
    label.setStyleSheet("font-size: 23px;");
    // The style sheet is polished before the icon is set and again after it, so the pixel size
    // checked below is the one the label ends up with.
    label.ensurePolished();
    FontAwesome::setLabelIcon(&label, FontAwesome::IconKey);
    label.ensurePolished();
    QCOMPARE(label.text(), QString(QChar(0xF084)));
    QCOMPARE(label.font().family(), QString("FontAwesome"));
    QCOMPARE(label.font().pixelSize(), 23);
}

void TestFontAwesome::buttonIcon()
{
    QPushButton button("old");
    QFont font = button.font();
    font.setPointSize(17);
    button.setFont(font);
    FontAwesome::setButtonIcon(&button, FontAwesome::IconTrash);
    QCOMPARE(button.text(), QString(QChar(0xF014)));
    QCOMPARE(button.font().family(), QString("FontAwesome"));
    QCOMPARE(button.font().pointSize(), 17);
}

void TestFontAwesome::buttonIconWithText()
{
    OrvButton button;
    // addButtonIcon gives the button a horizontal layout holding an icon label and a text label,
    // in that order.
    FontAwesome::addButtonIcon(&button, FontAwesome::IconSearch, "搜索");

    auto* layout = qobject_cast<QHBoxLayout*>(button.layout());
    QVERIFY(layout);
    QCOMPARE(layout->contentsMargins(), QMargins(5, 3, 5, 3));
    QCOMPARE(layout->spacing(), 4);
    QCOMPARE(layout->count(), 2);
    auto* iconLabel = qobject_cast<QLabel*>(layout->itemAt(0)->widget());
    auto* textLabel = qobject_cast<QLabel*>(layout->itemAt(1)->widget());
    QCOMPARE(iconLabel->text(), QString(QChar(0xF002)));
    QCOMPARE(textLabel->text(), QString("搜索"));
    QCOMPARE(iconLabel->parentWidget(), &button);

    // Widths in the fonts that new labels have, before they join the button.
    QLabel iconProbe;
    FontAwesome::setLabelIcon(&iconProbe, FontAwesome::IconSearch);
    const int iconWidth = QFontMetrics(iconProbe.font()).horizontalAdvance(QChar(0xF002));
    const int textWidth = QFontMetrics(QLabel().font()).horizontalAdvance("搜索");
    // Minimum and maximum width are equal, so the width is fixed. The 14 is the layout's left and
    // right margins, 5 + 5, plus the spacing of 4 checked above.
    QCOMPARE(button.minimumWidth(), iconWidth + textWidth + 14);
    QCOMPARE(button.maximumWidth(), iconWidth + textWidth + 14);
}

QTEST_MAIN(TestFontAwesome)
#include "tst_font_awesome.moc"
