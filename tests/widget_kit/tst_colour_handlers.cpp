// Colour handlers: the matrix and gamma arithmetic against worked values.
#include <QtTest>

#include "orv_ccm_handler.h"
#include "orv_gamma_handler.h"
#include "orv_image_handler.h"

#include <type_traits>

// Compilation stops here if the base destructor is not virtual.
static_assert(std::has_virtual_destructor<OrvImageHandler>::value,
              "handlers are deleted through their base");

class TestColourHandlers : public QObject
{
    Q_OBJECT
private slots:
    void newHandlersAreDisabled();
    void baseReturnsColourUnchanged();
    void ccmRow_data();
    void ccmRow();
    void ccmInitialMatrix_data();
    void ccmInitialMatrix();
    void ccmWholeMatrixAndOffsetClamp();
    void ccmResultIsOpaque();
    void gammaIdentityAndInversion();
    void gammaClampsOutOfRangeEntries();
};

// Both handlers start disabled; setEnabled turns that flag on.
void TestColourHandlers::newHandlersAreDisabled()
{
    OrvCCMHandler ccm;
    OrvGammaHandler gamma;
    QVERIFY(!ccm.isEnabled());
    QVERIFY(!gamma.isEnabled());
    ccm.setEnabled(true);
    QVERIFY(ccm.isEnabled());
}

// The base passes the colour through with its alpha of 40, unlike the two handlers below, which
// return it opaque.
void TestColourHandlers::baseReturnsColourUnchanged()
{
    OrvImageHandler base;
    const QColor c(10, 20, 30, 40);
    QCOMPARE(base.handleColor(c), c);
}

// Row 0 of the matrix set to (w0, w1, w2, offset); red in, red out.
void TestColourHandlers::ccmRow_data()
{
    QTest::addColumn<int>("w0");
    QTest::addColumn<int>("w1");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    QTest::addColumn<int>("expected");

    // (256, 0, 0, 0) reproduces the channel exactly.
    for (int v : {0, 1, 127, 128, 254, 255})
        QTest::addRow("unit weight %d", v) << 256 << 0 << 0 << v << 0 << v;
    // (-256, 0, 0, 255): negative sums round toward minus infinity.
    QTest::newRow("negate 0") << -256 << 0 << 255 << 0 << 0 << 255;
    // These values fit checkPositive, tested below, which moves a sum 128 further from zero before
    // the divide by 256 rounds down. For red 1: -256 becomes -384, -384/256 rounded down is -2,
    // and 255 - 2 = 253.
    QTest::newRow("negate 1") << -256 << 0 << 255 << 1 << 0 << 253;
    QTest::newRow("negate 100") << -256 << 0 << 255 << 100 << 0 << 154;
    QTest::newRow("negate 254") << -256 << 0 << 255 << 254 << 0 << 0;
    QTest::newRow("negate 255") << -256 << 0 << 255 << 255 << 0 << 0;
    // (1, 0, 0, 0) maps everything to 0 or 1.
    QTest::newRow("tiny 127") << 1 << 0 << 0 << 127 << 0 << 0;
    // The same rounding applied to weight 1: 128 + 128 = 256 gives 1, while 127 + 128 = 255 still
    // gives 0.
    QTest::newRow("tiny 128") << 1 << 0 << 0 << 128 << 0 << 1;
    QTest::newRow("tiny 255") << 1 << 0 << 0 << 255 << 0 << 1;
    // (0, 256, 0, 10): red = green + 10, at most 255.
    QTest::newRow("green plus 10") << 0 << 256 << 10 << 0 << 100 << 110;
    // 250 + 10 = 260 is clamped to 255.
    QTest::newRow("green plus 10 clamps") << 0 << 256 << 10 << 0 << 250 << 255;
}

void TestColourHandlers::ccmRow()
{
    QFETCH(int, w0);
    QFETCH(int, w1);
    QFETCH(int, offset);
    QFETCH(int, red);
    QFETCH(int, green);
    QFETCH(int, expected);

    // 256 acts as a weight of 1. Rows 1 and 2 pass green and blue through, so only red can change.
    short m[3][4] = {{short(w0), short(w1), 0, short(offset)}, {0, 256, 0, 0}, {0, 0, 256, 0}};
    OrvCCMHandler ccm;
    ccm.setCCMMatrix(m);
    const QColor out = ccm.handleColor(QColor(red, green, 7));
    QCOMPARE(out.red(), expected);
    QCOMPARE(out.green(), green);
    QCOMPARE(out.blue(), 7);
}

void TestColourHandlers::ccmInitialMatrix_data()
{
    QTest::addColumn<QColor>("in");
    QTest::addColumn<QColor>("expected");
    // The default matrix is not the identity: full white loses one step per channel, while grey
    // 100 passes unchanged.
    QTest::newRow("worked value") << QColor(255, 128, 1) << QColor(254, 128, 1);
    QTest::newRow("white") << QColor(255, 255, 255) << QColor(254, 254, 254);
    QTest::newRow("grey 100") << QColor(100, 100, 100) << QColor(100, 100, 100);
    QTest::newRow("129 drops one") << QColor(129, 0, 128) << QColor(128, 0, 128);
}

void TestColourHandlers::ccmInitialMatrix()
{
    QFETCH(QColor, in);
    QFETCH(QColor, expected);
    OrvCCMHandler ccm;
    QCOMPARE(ccm.handleColor(in), expected);
}

void TestColourHandlers::ccmWholeMatrixAndOffsetClamp()
{
    // GIVEN a matrix that swaps red and blue and pulls green down below zero
    short m[3][4] = {{0, 0, 256, 0}, {0, 256, 0, -300}, {256, 0, 0, 0}};
    OrvCCMHandler ccm;
    ccm.setCCMMatrix(m);
    // Red takes blue's 30 and blue takes red's 10. Green is 200 - 300 = -100, clamped to 0.
    QCOMPARE(ccm.handleColor(QColor(10, 200, 30)), QColor(30, 0, 10));
    // a null matrix leaves the previous one in place
    ccm.setCCMMatrix(nullptr);
    QCOMPARE(ccm.handleColor(QColor(10, 200, 30)), QColor(30, 0, 10));

    QCOMPARE(OrvCCMHandler::checkPositive(0), 128);
    // Non-negative sums get 128 added, negative ones get 128 subtracted.
    QCOMPARE(OrvCCMHandler::checkPositive(-1), -129);
    // checkRange clamps each channel to 0..255.
    QCOMPARE(OrvCCMHandler::checkRange(-5), 0);
    QCOMPARE(OrvCCMHandler::checkRange(300), 255);
}

void TestColourHandlers::ccmResultIsOpaque()
{
    OrvCCMHandler ccm;
    OrvGammaHandler gamma;
    QCOMPARE(ccm.handleColor(QColor(100, 100, 100, 40)).alpha(), 255);
    // Both handlers drop the input alpha and return an opaque colour.
    QCOMPARE(gamma.handleColor(QColor(100, 100, 100, 40)), QColor(100, 100, 100, 255));
}

void TestColourHandlers::gammaIdentityAndInversion()
{
    static int tables[3][256];
    for (int i = 0; i < 256; ++i) {
        tables[0][i] = 255 - i;
        tables[1][i] = i;
        tables[2][i] = i / 2;
    }
    OrvGammaHandler gamma;
    // Before any table is set, these values come back unchanged.
    QCOMPARE(gamma.handleColor(QColor(0, 128, 255)), QColor(0, 128, 255));
    gamma.setGammaTable(tables);
    // Table 0 maps red, table 1 green and table 2 blue: 0 gives 255 - 0 = 255, and 255 gives 255 /
    // 2 = 127 in integer division.
    QCOMPARE(gamma.handleColor(QColor(0, 128, 255)), QColor(255, 128, 127));
    QCOMPARE(gamma.handleColor(QColor(200, 1, 3)), QColor(55, 1, 1));
}

void TestColourHandlers::gammaClampsOutOfRangeEntries()
{
    static int tables[3][256];
    for (int i = 0; i < 256; ++i) {
        tables[0][i] = i + 1000;
        tables[1][i] = -i - 1;
        tables[2][i] = i;
    }
    OrvGammaHandler gamma;
    gamma.setGammaTable(tables);
    // 1005 is clamped to 255 and -6 to 0; the blue table's value of 5 passes through.
    QCOMPARE(gamma.handleColor(QColor(5, 5, 5)), QColor(255, 0, 5));
}

// Colours need no widgets or display, so a core application is enough.
QTEST_GUILESS_MAIN(TestColourHandlers)
#include "tst_colour_handlers.moc"
