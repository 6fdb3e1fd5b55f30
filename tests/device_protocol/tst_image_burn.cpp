// Sending firmware components and burning image files into the virtual chip:
// chunking, the device's answers, restarts and reconnects, the updater burn
// and the RAM boot.
#include "image_private.h"
#include "image_upgrade.h"

#include "chip_fwc.h"
#include "component_restart.h"
#include "support/image_builder.h"
#include "support/quillink_fixture.h"
#include "support/stdout_capture.h"

#include <QtEndian>
#include <QtTest>

// Drives the burn entry points of the image library against a virtual chip attached as Bus:Port
// 1:2, and checks both what they print and what the chip recorded. Each test builds an image file
// with ImageBuilder in a temporary folder and opens the chip. It then calls __do_fwc_upgrade,
// __ping_device, orvupg_burn_image, orvupg_burn_updater or image_do_ramboot while StdoutCapture
// collects the output. Afterwards it compares return codes, printed lines, received components,
// command codes and counts of open handles. Faults are planted on the chip by packet index and
// phase before the call, so the counts in the row comments must follow the real packet order. init
// and cleanup reset the library's shared state, such as whether U-Boot was seen, so tests do not
// leak into each other.
Q_DECLARE_METATYPE(ImageBuilder)

namespace {

// Each byte comes from its index and the seed. i*31 repeats every 256 bytes, so the i/4096 term
// shifts each 4 KiB block, and a lost, repeated or reordered block shows up as a mismatch.
// Different seeds give each component its own bytes.
QByteArray pattern(int n, int seed = 1)
{
    QByteArray data(n, '\0');
    for (int i = 0; i < n; ++i)
        data[i] = static_cast<char>((i * 31 + seed * 17 + i / 4096) & 0xff);
    return data;
}

// Keeps the whole lines that begin with prefix, in order. An empty prefix keeps every line, which
// reconnectGivesUp uses before filtering.
QStringList linesStartingWith(const QString &text, const QString &prefix)
{
    QStringList found;
    for (const QString &line : text.split('\n'))
        if (line.startsWith(prefix))
            found << line;
    return found;
}

// Gives the code of each command the chip recorded, in arrival order, so tests can count codes or
// check which one came last.
QList<int> commandCodes(const vchip::ChipPtr &chip)
{
    QList<int> codes;
    for (const vchip::Command &c : chip->commands())
        codes << c.code;
    return codes;
}

// Deleter for unique_ptr<FILE>, so the image file is closed even when a QVERIFY or QCOMPARE
// returns from the test early.
struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};

// Chip setups chosen per data row. They travel through the int column "setup" and are cast back in
// componentFailures.
enum Setup { Plain, CrcMismatch, BlockSizeZero, BlockSizeHuge, EntryRefused, BurnResultBroken, RunResultBroken,
             BootRom, RestartAfterData, DataStartBroken, DataBroken, FileCut };

} // namespace

class TestImageBurn : public QObject
{
    Q_OBJECT

private:
    // The virtual chip, attached fresh in init and released in cleanup.
    vchip::ChipPtr m_chip;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Port path buffer that the burn functions fill when they reconnect. It is zeroed in init, so
    // a value read later comes from the current test.
    uint8_t m_path[UPG_PORT_PATH_LEN] = {};

private slots:
    // Resets the library and its flow state before attaching the chip. pingRetries relies on this,
    // because image_uboot_seen must start false.
    void init()
    {
        freshLibrary();
        image_reset_flow_state();
        m_chip = vchip::attach("1:2");
        m_dir = std::make_unique<QTemporaryDir>();
        memset(m_path, 0, sizeof(m_path));
    }

    // Releases the test's chip before resetting the library, so the next init starts from the same
    // state.
    void cleanup()
    {
        m_chip.reset();
        freshLibrary();
    }

    // Rows trace the chunking. A chunk is the largest whole number of blocks within 1 MiB, or one
    // block when a block is larger. The rest is filled up to whole blocks. With 3,000,000 bytes
    // and 4096-byte blocks, two 1 MiB chunks leave 902,848 bytes, sent as 221 blocks or 905,216
    // bytes. With 1000-byte blocks a chunk is 1,048,000 bytes, printed as 1023KB, and the rest of
    // 904,000 is already whole.
    void chunking_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("block");
        QTest::addColumn<QStringList>("sendLines");
        QTest::addColumn<int>("received"); // bytes the device gets: filled up to whole blocks

        QTest::newRow("3,000,000 bytes in 4 KiB blocks")
            << 3000000 << 4096
            << QStringList{"Send the 0 block, size 1024KB", "Send the 1 block, size 1024KB", "Send the rest 905216"}
            << 2 * 1048576 + 905216;
        QTest::newRow("2 MiB blocks make 2 MiB chunks")
            << 3000000 << 2097152 << QStringList{"Send the 0 block, size 2048KB", "Send the rest 2097152"}
            << 2 * 2097152;
        QTest::newRow("1000-byte blocks: chunk the largest multiple under 1 MiB")
            << 3000000 << 1000
            << QStringList{"Send the 0 block, size 1023KB", "Send the 1 block, size 1023KB", "Send the rest 904000"}
            << 3000000;
        QTest::newRow("whole blocks, no chunk") << 8192 << 4096 << QStringList{"Send the rest 8192"} << 8192;
        QTest::newRow("exactly one chunk") << 1048576 << 4096 << QStringList{"Send the 0 block, size 1024KB"}
                                           << 1048576;
    }

    // Pings first so that the library has seen U-Boot, reads the first table entry, then sends
    // that one component. The chip must hold the exact announced size, the data padded with zero
    // bytes to the received length, and the first 216 bytes of the meta entry. The result must
    // carry the CRC that the table gives.
    void chunking()
    {
        QFETCH(int, size);
        QFETCH(int, block);
        QFETCH(QStringList, sendLines);
        QFETCH(int, received);

        // Set before the send, because the block size the device reports decides the chunk size.
        m_chip->setBlockSize(uint32_t(block));
        const QByteArray data = pattern(size);
        ImageBuilder b;
        b.addComponent("rootfs", data);
        const QString path = b.write(m_dir->path());
        DevicePtr dev = openChip(m_chip);
        QVERIFY(dev);
        QCOMPARE(__ping_device(dev.get()), 0);
        fwc_meta meta{};
        QCOMPARE(image_meta_read(qPrintable(path), &meta, 1), 0);
        std::unique_ptr<FILE, FileCloser> file(fopen(qPrintable(path), "rb"));
        QVERIFY(file);

        fwc_result result{};
        StdoutCapture out;
        const int rc = __do_fwc_upgrade(dev.get(), file.get(), &meta, &result);
        const QString text = out.text();
        QCOMPARE(rc, 0);
        QCOMPARE(linesStartingWith(text, "Send the"), sendLines);
        const vchip::Component got = m_chip->components().last();
        QCOMPARE(got.announced, uint32_t(size)); // command 0x12 names the exact size
        QCOMPARE(got.data.size(), received);
        QCOMPARE(got.data.left(size), data);
        QCOMPARE(got.data.mid(size), QByteArray(received - size, '\0'));
        QCOMPARE(got.meta.left(216), QByteArray(reinterpret_cast<const char *>(&meta), 216));
        QCOMPARE(result.crc, meta.crc);
    }

    // Each row pairs a component name and a chip setup with the text the failed send must print.
    // The CRC row builds its expected value, in upper-case hex, from the same 5000 pattern bytes
    // the test writes; the chip is set to report 0x1234ABCD instead.
    void componentFailures_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("setup");
        QTest::addColumn<QString>("message");

        const QByteArray data = pattern(5000);
        QTest::newRow("device reports another CRC")
            << QByteArray("rootfs") << int(CrcMismatch)
            << QString("Error, get fwc crc failed. expect 0x%1, got 0x1234ABCD")
                   .arg(QString::number(vchip::crc32(data), 16).toUpper());
        // A zero block size and one of 0x10000000 are refused with the same message.
        QTest::newRow("block size 0") << QByteArray("rootfs") << int(BlockSizeZero)
                                      << QString("Error, get block size failed.");
        QTest::newRow("block size beyond any buffer") << QByteArray("rootfs") << int(BlockSizeHuge)
                                                      << QString("Error, get block size failed.");
        QTest::newRow("entry refused") << QByteArray("rootfs") << int(EntryRefused)
                                       << QString("Error, send fwc meta failed.");
        QTest::newRow("burn result unreadable") << QByteArray("rootfs") << int(BurnResultBroken)
                                                << QString("Error, FWC burn result 0 failed. return -1");
        QTest::newRow("run result unreadable") << QByteArray("rootfs") << int(RunResultBroken)
                                               << QString("Error, FWC run result 0 failed, return -1");
        // Plain setup: this test never pings, so image.target is refused because U-Boot has not
        // been seen.
        QTest::newRow("image.target before U-Boot was seen") << QByteArray("image.target") << int(Plain)
                                                             << QString("Error, device status invalid.");
        // The only row where a restart is expected. Its message is the wait line, and the call
        // still returns below zero.
        QTest::newRow("updater.spl restarts the device") << QByteArray("updater.spl") << int(RestartAfterData)
                                                         << QString("\nWaiting for uboot bringup ...\n");
        // Packets of one component: entry 0-2, block size 3-5, data start 6,
        // data 7 on.
        QTest::newRow("data start fails") << QByteArray("rootfs") << int(DataStartBroken)
                                          << QString("Error, start to send fwc data failed.\n");
        QTest::newRow("data fails") << QByteArray("rootfs") << int(DataBroken)
                                    << QString("Error, send fwc data failed.\n");
        QTest::newRow("data beyond the file") << QByteArray("rootfs") << int(FileCut)
                                              << QString("Error, read fwc data failed.\n");
    }

    // Unlike chunking, no ping is sent, so the packet indices in the row comments start at the
    // entry command.
    void componentFailures()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, setup);
        QFETCH(QString, message);

        switch (Setup(setup)) {
        case CrcMismatch: m_chip->setFwcCrc(0x1234ABCD); break;
        case BlockSizeZero: m_chip->setBlockSize(0); break;
        case BlockSizeHuge: m_chip->setBlockSize(0x10000000); break;
        // 0x10 is the entry command, here answered with status 1. The two setups below make the
        // answers to 0x14 and 0x15 8 bytes long, which the rows expect to be reported as failures
        // with -1.
        case EntryRefused: m_chip->setResponseStatus(0x10, 1); break;
        case BurnResultBroken: m_chip->setResponseLength(0x14, 8); break;
        case RunResultBroken: m_chip->setResponseLength(0x15, 8); break;
        case RestartAfterData: vchip::setComponentRestart(*m_chip, "updater.spl"); break;
        // The data start is a single header packet, so its fault hits phase Cbw. The first data
        // packet is hit in its data phase.
        case DataStartBroken: m_chip->injectFault(vchip::FaultKind::TransferError, 6, vchip::Phase::Cbw); break;
        case DataBroken: m_chip->injectFault(vchip::FaultKind::TransferError, 7, vchip::Phase::Data); break;
        default: break;
        }
        ImageBuilder b;
        ImageComponent component;
        component.name = name;
        component.data = pattern(5000);
        if (setup == FileCut)
            component.size = 100000; // more than the file holds
        b.add(component);
        const QString path = b.write(m_dir->path());
        DevicePtr dev = openChip(m_chip);
        QVERIFY(dev);
        fwc_meta meta{};
        QCOMPARE(image_meta_read(qPrintable(path), &meta, 1), 0);
        std::unique_ptr<FILE, FileCloser> file(fopen(qPrintable(path), "rb"));

        fwc_result result{};
        StdoutCapture out;
        const int rc = __do_fwc_upgrade(dev.get(), file.get(), &meta, &result);
        const QString text = out.text();
        QVERIFY(rc < 0);
        QVERIFY2(text.contains(message), qPrintable(text));
        // Only the restart row may print the wait line; in every other row a failure must not be
        // taken for a restart.
        if (setup != RestartAfterData)
            QVERIFY(!text.contains("Waiting for uboot bringup"));
    }

    // The rows expect at most ten numbered retry lines. Two timeouts give two retry lines and then
    // success. Ten timeouts return LIBUSB_ERROR_TIMEOUT. Ten answers of the wrong length return
    // -1.
    void pingRetries_data()
    {
        QTest::addColumn<int>("timeouts");   // pings that time out before the chip answers
        QTest::addColumn<bool>("wrongLength"); // every answer announces 100 bytes
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("retries");    // "Ping device ... n" lines

        QTest::newRow("answers at once") << 0 << false << 0 << 0;
        QTest::newRow("answers at the third ping") << 2 << false << 0 << 2;
        QTest::newRow("times out ten times") << 10 << false << int(LIBUSB_ERROR_TIMEOUT) << 10;
        QTest::newRow("answers wrongly ten times") << 0 << true << -1 << 10;
    }

    // Timeouts are planted on packets 0 to timeouts-1, which are the headers of the first pings.
    // image_uboot_seen must become true only when a ping succeeds.
    void pingRetries()
    {
        QFETCH(int, timeouts);
        QFETCH(bool, wrongLength);
        QFETCH(int, result);
        QFETCH(int, retries);

        ShortWaits waits;
        DevicePtr dev = openChip(m_chip);
        QVERIFY(dev);
        // Each ping that times out is one packet: the header's.
        for (int i = 0; i < timeouts; ++i)
            m_chip->injectFault(vchip::FaultKind::Timeout, i, vchip::Phase::Cbw);
        // Answers to command 0x00, the ping, announce 100 bytes on every attempt.
        if (wrongLength)
            m_chip->setResponseLength(0x00, 100);

        StdoutCapture out;
        const int rc = __ping_device(dev.get());
        const QString text = out.text();
        QCOMPARE(rc, result);
        QStringList expected;
        for (int i = 1; i <= retries; ++i)
            expected << QString("Ping device ... %1").arg(i);
        QCOMPARE(linesStartingWith(text, "Ping device"), expected);
        QCOMPARE(image_uboot_seen(), result == 0);
    }

    // Restart points spread over a whole updater send in the boot ROM. Each row names the packet
    // at which the chip re-enumerates and the error the transfer reports there. The message is
    // what the library prints for the step that broke; the data status rows print only the wait
    // line.
    void updaterFailureIsRestart_data()
    {
        QTest::addColumn<int>("packet"); // the packet at which the chip restarts
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("message");

        // Packets of the burn in the boot ROM: ping 0-2, entry 3-5, block
        // size 6-8, data start 9, data 10-13 (2048 bytes each), data status
        // 14, CRC 15-17, burn result 18-20, run result 21-23.
        const int io = LIBUSB_ERROR_IO;
        const int pipe = LIBUSB_ERROR_PIPE;
        QTest::newRow("entry, I/O error") << 3 << io << "Error, send fwc meta failed.";
        QTest::newRow("block size, pipe error") << 6 << pipe << "Error, get block size failed.";
        QTest::newRow("data start, I/O error") << 9 << io << "Error, start to send fwc data failed.";
        QTest::newRow("data, pipe error") << 11 << pipe << "Error, send fwc data failed.";
        QTest::newRow("data status, I/O error") << 14 << io << "\nWaiting for uboot bringup ...";
        QTest::newRow("data status, pipe error") << 14 << pipe << "\nWaiting for uboot bringup ...";
        QTest::newRow("CRC, pipe error") << 15 << pipe << "Error, get fwc crc failed.";
        QTest::newRow("burn result, I/O error") << 18 << io << "Error, FWC burn result";
        QTest::newRow("run result, pipe error") << 21 << pipe << "Error, FWC run result";
    }

    // In the boot ROM, a break during the updater component counts as a restart. The burn must
    // reconnect at Bus:Port 1:2, must not report a failed upgrade, and must then send rootfs
    // whole.
    void updaterFailureIsRestart()
    {
        QFETCH(int, packet);
        QFETCH(int, error);
        QFETCH(QString, message);

        // GIVEN an updater component during which the chip restarts
        m_chip->setBootRom();
        ImageBuilder b;
        b.addComponent("updater.uboot", pattern(5000, 1));
        b.addComponent("rootfs", pattern(9000, 2));
        const QString path = b.write(m_dir->path());
        DevicePtr dev = openChip(m_chip);
        // Planted after opening, so packet 0 is the first ping of the burn, as the row comment
        // counts.
        m_chip->injectFault(vchip::FaultKind::Reenumerate, packet, vchip::Phase::Cbw, error);

        // WHEN the image burns
        StdoutCapture out;
        const int rc = orvupg_burn_image(dev.get(), qPrintable(path), m_path);
        const QString text = out.text();

        // THEN the burn reconnects and goes on with the next component
        QCOMPARE(rc, 0);
        QVERIFY2(text.contains(message), qPrintable(text));
        QVERIFY(text.contains("Bus:Port 1:2 connected\n"));
        QVERIFY(!text.contains("Error, fwc upgrade failed."));
        const auto components = m_chip->components();
        QVERIFY(!components.isEmpty());
        QCOMPARE(components.last().data.left(9000), pattern(9000, 2));
        // Only the test's own handle may stay open; the record opened on reconnect must have been
        // closed.
        QCOMPARE(vchip::openHandles(), 1);
    }

    // After the SPL the chip restarts but refuses every open. The reconnect therefore scans ten
    // times, numbered 0 to 9, prints that no device is connected, and the burn fails after one
    // component.
    void reconnectGivesUp()
    {
        ShortWaits waits;
        vchip::setComponentRestart(*m_chip, "updater.spl");
        ImageBuilder b;
        b.addComponent("updater.spl", pattern(5000, 1));
        b.addComponent("rootfs", pattern(100, 2));
        const QString path = b.write(m_dir->path());
        DevicePtr dev = openChip(m_chip);
        m_chip->setAccessDenied(); // it never comes back within reach

        // Verbose output carries the scan lines. It is switched off again after the capture so
        // that later tests print as before.
        orvupg_set_verbose(true);
        StdoutCapture out;
        const int rc = orvupg_burn_image(dev.get(), qPrintable(path), m_path);
        const QString text = out.text();
        orvupg_set_verbose(false);
        QCOMPARE(rc, -1);
        QStringList attempts;
        for (int i = 0; i < 10; ++i)
            attempts << QString("%1. Try to scan Bus:Port 1:2...").arg(i);
        // An empty prefix keeps every line, so filter picks out the scan lines wherever they
        // appear.
        QCOMPARE(linesStartingWith(text, "").filter("Try to scan"), attempts);
        QVERIFY(text.contains("No device is connected\n"));
        QVERIFY(text.contains(QString("\nBurn %1 failed!\n").arg(path)));
        QCOMPARE(m_chip->components().size(), 1);
        QCOMPARE(vchip::openHandles(), 1);
    }

    // A full burn without the boot ROM. The printed image size is the whole built file, ex region
    // included, and both components arrive.
    void burnImage()
    {
        ImageBuilder b;
        b.addComponent("boot.bin", pattern(3000, 1));
        b.addComponent("image.target", pattern(70000, 2));
        b.ex = QByteArray(100, 'e');
        const QString path = b.write(m_dir->path());
        DevicePtr dev = openChip(m_chip);
        QVERIFY(dev);

        StdoutCapture out;
        const int rc = orvupg_burn_image(dev.get(), qPrintable(path), m_path);
        const QString text = out.text();
        QCOMPARE(rc, 0);
        QVERIFY(text.contains(QString("\nThe Image file: %1, size %2\n").arg(path).arg(b.build().size())));
        QVERIFY(text.contains("\nUpgrade fwc: boot.bin, size 3000 ...\n"));
        QVERIFY(text.contains("\nUpgrade fwc: image.target, size 70000 ...\n"));
        QVERIFY(text.contains(QString("\nBurn %1 successfully!\nUsed time: ").arg(path)));
        QVERIFY(text.contains(" MB/s\n"));
        const auto components = m_chip->components();
        QCOMPARE(components.size(), 2);
        QCOMPARE(components[1].data.left(70000), pattern(70000, 2));
        // U-Boot seen once: one configuration with mode 0; 0x0B ends the burn.
        QCOMPARE(commandCodes(m_chip).count(0x0A), 1);
        QCOMPARE(m_chip->lastUpgradeConfig(), QByteArray(32, '\0'));
        QCOMPARE(commandCodes(m_chip).last(), 0x0B);
    }

    // In the wrap row, the meta size 0xFFFFFE00 plus the extra 0x200 in the file size is 2^32,
    // which is zero in 32 bits. Only a 64-bit sum sees that the file would be over 4 GiB.
    void burnRefusesBrokenImages_data()
    {
        QTest::addColumn<ImageBuilder>("image");
        QTest::addColumn<QString>("message");

        ImageBuilder good;
        good.addComponent("boot.bin", pattern(3000));
        good.ex = QByteArray(64, 'e');
        ImageBuilder longer = good;
        longer.trailing = "x";
        QTest::newRow("one byte too long") << longer << QString("Error, file size is illegal.");
        ImageBuilder wrapping = good;
        wrapping.metaSize = 0xFFFFFE00u;
        wrapping.fileSize = 3000 + 512 + 0x200; // wraps to the real sum in 32 bits
        QTest::newRow("sizes wrap 32 bits") << wrapping << QString("Error, file size is illegal.");
        ImageBuilder magic = good;
        magic.magic = "ORV.XX";
        QTest::newRow("wrong magic") << magic << QString("Error, not supportted image file.");
    }

    // Both entry points must refuse before they talk to the chip, so no command may be recorded.
    void burnRefusesBrokenImages()
    {
        QFETCH(ImageBuilder, image);
        QFETCH(QString, message);
        const QString path = image.write(m_dir->path());
        DevicePtr dev = openChip(m_chip);
        QVERIFY(dev);
        StdoutCapture out;
        const int burn = orvupg_burn_image(dev.get(), qPrintable(path), m_path);
        const int updater = orvupg_burn_updater(dev.get(), qPrintable(path), m_path);
        const QString text = out.text();
        QCOMPARE(burn, -1);
        QCOMPARE(updater, -1);
        QVERIFY2(text.contains(message), qPrintable(text));
        QVERIFY(text.contains(QString("\nBurn %1 failed!\n").arg(path)));
        QVERIFY(m_chip->commands().isEmpty());
    }

    // A missing file fails when it is opened, and the message carries the full path.
    void burnOfMissingFile()
    {
        DevicePtr dev = openChip(m_chip);
        StdoutCapture out;
        const int rc = orvupg_burn_image(dev.get(), qPrintable(m_dir->filePath("none.img")), m_path);
        const QString text = out.text();
        QCOMPARE(rc, -1);
        QVERIFY(text.contains("Cannot open file " + m_dir->filePath("none.img")));
    }

    void emptyTableBurnsNothing_data()
    {
        QTest::addColumn<QByteArray>("table");
        QTest::newRow("no table") << QByteArray();
        QTest::newRow("table shorter than one entry") << QByteArray(511, 'm');
    }

    // With no whole table entry the burn sends no component, only the closing 0x0B, and still
    // reports success.
    void emptyTableBurnsNothing()
    {
        QFETCH(QByteArray, table);
        ImageBuilder b;
        b.metaTail = table;
        const QString path = b.write(m_dir->path());
        DevicePtr dev = openChip(m_chip);
        StdoutCapture out;
        const int rc = orvupg_burn_image(dev.get(), qPrintable(path), m_path);
        const QString text = out.text();
        QCOMPARE(rc, 0);
        QCOMPARE(commandCodes(m_chip), QList<int>{0x0B});
        QVERIFY(text.contains("successfully!"));
    }

    // The updater burn sends only the first three of four components, does not end the burn with
    // 0x0B, and prints no timing line.
    void updaterBurnsFirstThree()
    {
        ImageBuilder b;
        for (int i = 0; i < 4; ++i)
            b.addComponent("part" + QByteArray::number(i), pattern(1000 + i, i));
        const QString path = b.write(m_dir->path());
        DevicePtr dev = openChip(m_chip);
        StdoutCapture out;
        const int rc = orvupg_burn_updater(dev.get(), qPrintable(path), m_path);
        const QString text = out.text();
        QCOMPARE(rc, 0);
        QCOMPARE(m_chip->components().size(), 3);
        QVERIFY(!commandCodes(m_chip).contains(0x0B));
        QVERIFY(text.contains(QString("\nBurn %1 successfully!\n").arg(path)));
        QVERIFY(!text.contains("Used time"));
    }

    // The updater burn checks the file size without the ex region. So 64 ex bytes make an image
    // fail that orvupg_burn_image, as in burnImage, accepts.
    void updaterDoesNotCountTheExRegion()
    {
        ImageBuilder b;
        b.addComponent("part0", pattern(1000));
        b.ex = QByteArray(64, 'e');
        const QString path = b.write(m_dir->path());
        DevicePtr dev = openChip(m_chip);
        StdoutCapture out;
        const int rc = orvupg_burn_updater(dev.get(), qPrintable(path), m_path);
        const QString text = out.text();
        QCOMPARE(rc, -1);
        QVERIFY(text.contains("Error, file size is illegal."));
    }

    void restartReconnectsAndGoesOn()
    {
        // GIVEN a chip in the boot ROM that restarts into U-Boot after the SPL
        m_chip->setBootRom();
        vchip::setComponentRestart(*m_chip, "updater.spl");
        ImageBuilder b;
        b.addComponent("updater.spl", pattern(5000, 1));
        b.addComponent("image.target", pattern(9000, 2));
        const QString path = b.write(m_dir->path());
        DevicePtr dev = openChip(m_chip);
        // Read before the burn, so the check below shows that the chip came back re-enumerated.
        const uint8_t oldAddress = m_chip->address();

        // WHEN the image burns
        StdoutCapture out;
        const int rc = orvupg_burn_image(dev.get(), qPrintable(path), m_path);
        const QString text = out.text();

        // THEN the burn reconnects at the same place and burns the next
        // component there, without sending the SPL again
        QCOMPARE(rc, 0);
        QVERIFY(text.contains("\nWaiting for uboot bringup ...\n"));
        QVERIFY(text.contains("Bus:Port 1:2 connected\n"));
        QVERIFY(text.contains("successfully!"));
        // Port 2 of Bus:Port 1:2 must be recorded as the first byte of the port path on reconnect.
        QCOMPARE(m_path[0], uint8_t(2));
        QVERIFY(m_chip->address() != oldAddress);
        const auto components = m_chip->components();
        QCOMPARE(components.size(), 2);
        QCOMPARE(components[1].data.left(9000), pattern(9000, 2));
        QCOMPARE(vchip::openHandles(), 1); // the reconnected record was closed again
    }

    // Rows without a fault packet put the SPL first and make the chip restart after image.target,
    // a plain component. The row with a fault packet moves the SPL behind the plain components and
    // breaks a data transfer instead.
    void brokenTransferIsNoRestart_data()
    {
        QTest::addColumn<QByteArray>("restartOn");
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("faultPacket"); // -1: none

        // A plain component whose data status read breaks off: the device
        // did not restart on purpose, the component was not burned.
        QTest::newRow("I/O error after a plain component") << QByteArray("image.target") << int(LIBUSB_ERROR_IO) << -1;
        QTest::newRow("pipe error after a plain component") << QByteArray("image.target") << int(LIBUSB_ERROR_PIPE)
                                                            << -1;
        // A plain component whose data breaks off. Packets of the burn (the
        // SPL is the second component): ping 0-2, configuration 3-6, entry
        // 7-9, block size 10-12, data start 13, data 14.
        QTest::newRow("I/O error in a plain component's data") << QByteArray() << int(LIBUSB_ERROR_IO) << 14;
    }

    // A break in a plain component must end the burn with a failed upgrade and no reconnect,
    // whatever error the transfer reports.
    void brokenTransferIsNoRestart()
    {
        QFETCH(QByteArray, restartOn);
        QFETCH(int, error);
        QFETCH(int, faultPacket);

        if (!restartOn.isEmpty())
            vchip::setComponentRestart(*m_chip, restartOn, error);
        ImageBuilder b;
        if (faultPacket < 0)
            b.addComponent("updater.spl", pattern(5000, 1));
        b.addComponent("image.target", pattern(9000, 2));
        b.addComponent("rootfs", pattern(100, 3));
        if (faultPacket >= 0)
            b.addComponent("updater.spl", pattern(5000, 1));
        const QString path = b.write(m_dir->path());
        DevicePtr dev = openChip(m_chip);
        if (faultPacket >= 0)
            m_chip->injectFault(vchip::FaultKind::TransferError, faultPacket, vchip::Phase::Data, error);

        StdoutCapture out;
        const int rc = orvupg_burn_image(dev.get(), qPrintable(path), m_path);
        const QString text = out.text();
        QCOMPARE(rc, -1);
        QVERIFY2(text.contains("Error, fwc upgrade failed."), qPrintable(text));
        QVERIFY(text.contains(QString("\nBurn %1 failed!\n").arg(path)));
        QVERIFY(!text.contains(" connected\n"));
    }

    // A chip detached before the burn stops it at the first check, before any ping.
    void disconnectedDeviceStopsTheBurn()
    {
        ImageBuilder b;
        b.addComponent("rootfs", pattern(100));
        const QString path = b.write(m_dir->path());
        DevicePtr dev = openChip(m_chip);
        vchip::detach(m_chip);
        StdoutCapture out;
        const int rc = orvupg_burn_image(dev.get(), qPrintable(path), m_path);
        const QString text = out.text();
        QCOMPARE(rc, -1);
        QVERIFY(text.contains("Error, device is disconnect"));
        QVERIFY(!text.contains("Ping device ..."));
    }

    // A kernel of 1,572,864 bytes is written by two 0x02 commands 1 MiB apart, at 0x81A00000 and
    // 0x81B00000; a 3000-byte dtb needs one. The text command carries the address in lower-case
    // hex and the image's media type and device. An unknown name fails with no write and no text.
    void ramBoot_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("result");
        QTest::addColumn<QList<uint32_t>>("writes"); // addresses of the 0x02 writes
        QTest::addColumn<QString>("text");           // the ram_boot command, or none

        QTest::newRow("kernel of 1.5 MiB") << QByteArray("kernel") << 0
                                           << QList<uint32_t>{0x81A00000u, 0x81B00000u}
                                           << QString("ram_boot 0x81a00000 emmc 1");
        QTest::newRow("small dtb") << QByteArray("dtb") << 0 << QList<uint32_t>{0x81A00000u}
                                   << QString("ram_boot 0x81a00000 emmc 1");
        QTest::newRow("no such component") << QByteArray("kern") << -1 << QList<uint32_t>() << QString();
    }

    // The RAM boot burns the image only until a ping sees U-Boot, which here follows the SPL
    // restart. It then writes the named component to memory and sends ram_boot.
    void ramBoot()
    {
        QFETCH(QByteArray, name);
        QFETCH(int, result);
        QFETCH(QList<uint32_t>, writes);
        QFETCH(QString, text);

        m_chip->setBootRom();
        vchip::setComponentRestart(*m_chip, "updater.spl");
        ImageBuilder b;
        b.mediaType = "emmc";
        b.mediaDev = 1;
        b.addComponent("updater.spl", pattern(5000, 1));
        b.addComponent("kernel", pattern(1572864, 2));
        b.addComponent("dtb", pattern(3000, 3));
        const QString path = b.write(m_dir->path());
        DevicePtr dev = openChip(m_chip);

        StdoutCapture out;
        // 0x81A00000 is the load address. It is also the first write address and appears in the
        // ram_boot text.
        const int rc = image_do_ramboot(dev.get(), name.constData(), 0x81A00000u, qPrintable(path), m_path);
        const QString printed = out.text();
        QCOMPARE(rc, result);
        // The burn stopped once the ping saw U-Boot: only the SPL was burned.
        QCOMPARE(m_chip->components().size(), 1);
        QVERIFY(!printed.contains("Burn "));

        QList<uint32_t> written;
        // Only 0x02 commands with a payload count. The address is the first four bytes of the
        // first payload, read as little-endian.
        for (const vchip::Command &c : m_chip->commands())
            if (c.code == 0x02 && !c.payload.isEmpty())
                written << qFromLittleEndian<quint32>(c.payload[0].constData());
        QCOMPARE(written, writes);
        if (text.isEmpty()) {
            QVERIFY(m_chip->textCommands().isEmpty());
        } else {
            QCOMPARE(m_chip->textCommands(), QStringList{text});
            const QByteArray component = name == "kernel" ? pattern(1572864, 2) : pattern(3000, 3);
            QCOMPARE(m_chip->memory(0x81A00000u, component.size()), component);
        }
        QCOMPARE(vchip::openHandles(), 1);
    }

    void ramBootFailures_data()
    {
        QTest::addColumn<bool>("reopenRefused"); // else the memory write is refused
        QTest::addColumn<QString>("message");
        QTest::newRow("write refused") << false
                                       << QString("[ERROR] image_do_ramboot() - cmd write failed, return -1\n");
        QTest::newRow("reopen refused") << true << QString("No device is connected\n");
    }

    // Both rows get past the SPL restart and the reconnect, then fail in the RAM boot itself. One
    // fails when it reopens the device; the other fails when the chip answers the memory write
    // with status 1.
    void ramBootFailures()
    {
        QFETCH(bool, reopenRefused);
        QFETCH(QString, message);

        m_chip->setBootRom();
        vchip::setComponentRestart(*m_chip, "updater.spl");
        ImageBuilder b;
        b.addComponent("updater.spl", pattern(5000, 1));
        b.addComponent("kernel", pattern(3000, 2));
        const QString path = b.write(m_dir->path());
        DevicePtr dev = openChip(m_chip);
        if (reopenRefused)
            m_chip->refuseOpensAfter(1); // the burn's reconnect gets it, the RAM boot's reopen not
        else
            m_chip->setResponseStatus(0x02, 1);

        StdoutCapture out;
        const int rc = image_do_ramboot(dev.get(), "kernel", 0x81A00000u, qPrintable(path), m_path);
        const QString text = out.text();
        QCOMPARE(rc, -1);
        QVERIFY2(text.contains(message), qPrintable(text));
        QVERIFY(text.contains("Bus:Port 1:2 connected\n")); // U-Boot came up
        // The refused reopen comes before any write. The refused write is sent once and not
        // repeated.
        QCOMPARE(commandCodes(m_chip).count(0x02), reopenRefused ? 0 : 1);
        QVERIFY(m_chip->textCommands().isEmpty());
        QCOMPARE(vchip::openHandles(), 1);
    }
};

QTEST_GUILESS_MAIN(TestImageBurn)
#include "tst_image_burn.moc"
