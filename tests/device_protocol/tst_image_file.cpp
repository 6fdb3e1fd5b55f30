// Reading "ORV.FW" image files without a device: header and table, the
// length rules, the partition text, the info print and the unpack.
#include "image_format.h"
#include "image_private.h"
#include "quillink_partition.h"

#include "support/image_builder.h"
#include "support/quillink_fixture.h"
#include "support/stdout_capture.h"

#include <QtTest>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Tests the image-file side of the library without a device. image_hdr_read, image_meta_read,
// image_info_print, image_parts_read and the unpack functions each run on files that ImageBuilder
// writes into temporary folders, while StdoutCapture collects what they print. The header and info
// checks share the size rules: one byte too many, a wrong magic, and sizes whose sum wraps in 32
// bits. They differ on whether the ex region counts. The unpack tests move the working folder
// through WorkingDir, since image_unpack writes there. They check that unsafe names, links, hard
// links and read-only files make it stop without writing outside that folder or through an
// existing file.
Q_DECLARE_METATYPE(ImageBuilder)

namespace {

// Two components of 3000 and 5000 bytes. The table is 1024 bytes and the data starts at 2048 +
// 1024 = 0xC00, so the file is 11,072 bytes and file_size reads 8000.
ImageBuilder twoComponents()
{
    ImageBuilder b;
    b.addComponent("boot.bin", QByteArray(3000, 'b'));
    b.addComponent("rootfs", QByteArray(5000, 'r'));
    return b;
}

// Sizes whose 32-bit sum equals the real one: only a check in 64 bits sees
// that they describe a file of more than 4 GiB.
ImageBuilder wrappingSizes()
{
    ImageBuilder b = twoComponents();
    b.metaSize = 0xFFFFFF00u;
    b.fileSize = 1024 + 8000 + 0x100; // 0xFFFFFF00 + this == 1024 + 8000 (mod 2^32)
    return b;
}

// Returns "(missing)" for a file that cannot be opened, so a compare against expected bytes fails
// instead of matching empty content.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), qint64(data.size()));
}

// Every entry of a folder, hidden ones included: shows a temporary file that
// was left behind.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// image_unpack as a user without the right to write every file: root may
// write a read-only file, so as root the unpack runs in a child process
// that has become "nobody". The folders that the unpack reads and writes
// must be open to that user.
int unpackAsUser(const QString &image)
{
    if (geteuid() != 0)
        return image_unpack(qPrintable(image));
    // Flushed before fork so that text buffered so far is not printed a second time by the child.
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        // 65534 is the user and group the comment above calls nobody. Exit code 2 marks a failed
        // switch and stays apart from the unpack's 0 and 1.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        const int rc = image_unpack(qPrintable(image));
        // _exit skips stdio flushing, so the child's output is flushed here first.
        fflush(stdout);
        _exit(rc == 0 ? 0 : 1);
    }
    int status = 0;
    // Any status other than a normal exit with 0 or 1 means the unpack did not run. That case is
    // reported as -99, so it cannot match the -1 a test expects.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return -99; // the child could not run the unpack
    return WEXITSTATUS(status) == 0 ? 0 : -1;
}

// Moves the working folder into a fresh temporary folder for the object's lifetime and restores
// the old one in the destructor. dir is declared first, so it exists before the constructor body
// moves into it.
struct WorkingDir {
    WorkingDir() : old(QDir::currentPath()) { QDir::setCurrent(dir.path()); }
    ~WorkingDir() { QDir::setCurrent(old); }
    QTemporaryDir dir;
    QString old;
};

} // namespace

class TestImageFile : public QObject
{
    Q_OBJECT

private slots:
    // 11,073 is the 11,072 bytes of twoComponents plus the trailing byte. The header read rejects
    // a 100-byte ex region, which image_info_print accepts below.
    void headerRead_data()
    {
        QTest::addColumn<ImageBuilder>("image");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("message");

        QTest::newRow("valid") << twoComponents() << 0 << QString();
        ImageBuilder longer = twoComponents();
        longer.trailing = "x";
        QTest::newRow("one byte too long") << longer << -1
                                           << QString("[ERROR] image_hdr_read() - file size 11073 is illegal.");
        ImageBuilder withEx = twoComponents();
        withEx.ex = QByteArray(100, 'e');
        QTest::newRow("ex size is not counted") << withEx << -1 << QString("is illegal.");
        ImageBuilder wrongMagic = twoComponents();
        wrongMagic.magic = "ORV.FX";
        QTest::newRow("wrong magic") << wrongMagic << -1
                                     << QString("[ERROR] image_hdr_read() - Not supportted image file.");
        QTest::newRow("sizes wrap 32 bits") << wrappingSizes() << -1 << QString("is illegal.");
    }

    // For a valid file, the header must hold the magic, the media type "mmc", and the table and
    // data sizes of twoComponents.
    void headerRead()
    {
        QFETCH(ImageBuilder, image);
        QFETCH(int, result);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = image.write(dir.path());
        image_header hdr{};
        StdoutCapture out;
        const int rc = image_hdr_read(qPrintable(path), &hdr);
        const QString text = out.text();
        QCOMPARE(rc, result);
        if (!message.isEmpty())
            QVERIFY2(text.contains(message), qPrintable(text));
        if (result == 0) {
            QCOMPARE(QByteArray(hdr.magic), QByteArray("ORV.FW"));
            QCOMPARE(QByteArray(hdr.media_type), QByteArray("mmc"));
            QCOMPARE(hdr.meta_size, 1024u);
            QCOMPARE(hdr.file_size, 8000u);
        }
    }

    // A 1000-byte file is too short for the header read, a missing file fails when it is opened,
    // and a null path also returns -1.
    void headerReadOfShortOrMissingFile()
    {
        QTemporaryDir dir;
        QFile shortFile(dir.filePath("short.img"));
        QVERIFY(shortFile.open(QIODevice::WriteOnly));
        shortFile.write(twoComponents().build().left(1000));
        shortFile.close();
        image_header hdr{};
        StdoutCapture out;
        const QList<int> results{image_hdr_read(qPrintable(shortFile.fileName()), &hdr),
                                 image_hdr_read(qPrintable(dir.filePath("none.img")), &hdr),
                                 image_hdr_read(nullptr, &hdr)};
        const QString text = out.text();
        QCOMPARE(results, (QList<int>{-1, -1, -1}));
        QVERIFY(text.contains("[ERROR] image_hdr_read() - Failed to read(" + shortFile.fileName() + ")"));
        QVERIFY(text.contains("[ERROR] image_hdr_read() - Cannot open file " + dir.filePath("none.img")));
    }

    // The array is filled with 0x77 first, so the test can tell which bytes the read wrote. The
    // offset of rootfs, 6072, is the 2048-byte header, the 1024-byte table and the 3000 bytes of
    // boot.bin.
    void metaRead()
    {
        QTemporaryDir dir;
        const QString path = twoComponents().write(dir.path());
        fwc_meta meta[2];
        memset(meta, 0x77, sizeof(meta));
        QCOMPARE(image_meta_read(qPrintable(path), meta, 2), 0);
        QCOMPARE(QByteArray(meta[0].name), QByteArray("boot.bin"));
        QCOMPARE(QByteArray(meta[1].name), QByteArray("rootfs"));
        QCOMPARE(meta[1].size, 5000u);
        QCOMPARE(meta[1].offset, 2048u + 1024u + 3000u);
        QCOMPARE(int(meta[0].reserved[0]), 0x77); // only the first 216 bytes are copied

        StdoutCapture out;
        // More entries than the file holds: refused before anything is allocated.
        const QList<int> results{image_meta_read(qPrintable(path), meta, 0),
                                 image_meta_read(qPrintable(path), nullptr, 1),
                                 image_meta_read(qPrintable(path), meta, 0x7fffffff)};
        const QString text = out.text();
        QCOMPARE(results, (QList<int>{-1, -1, -1}));
        QVERIFY(text.contains("Error, read meta data failed."));
    }

    void infoPrint_data()
    {
        QTest::addColumn<ImageBuilder>("image");
        QTest::addColumn<int>("result");
        QTest::addColumn<QString>("message");

        // Unlike image_hdr_read, the info print counts the ex region, shown as 0x64 for 100 bytes.
        // The too-long row adds one byte to that accepted image.
        QTest::newRow("valid") << twoComponents() << 0 << QString("FWC Info 1:\n\tmagic      : FWC\n\tname       : rootfs\n");
        ImageBuilder withEx = twoComponents();
        withEx.ex = QByteArray(100, 'e');
        QTest::newRow("ex region counted") << withEx << 0 << QString("\tex size    : 0x64\n");
        ImageBuilder longer = withEx;
        longer.trailing = "x";
        QTest::newRow("one byte too long") << longer << -1 << QString("Error, file size is illegal.");
        QTest::newRow("sizes wrap 32 bits") << wrappingSizes() << -1 << QString("Error, file size is illegal.");
        ImageBuilder wrongMagic = twoComponents();
        wrongMagic.magic = "VRO.FW";
        QTest::newRow("wrong magic") << wrongMagic << -1 << QString("Error, not supportted image file.");
        // Texts that fill their whole field print as that field alone.
        ImageBuilder fullFields = twoComponents();
        fullFields.platform = ImageBuilder::filled('P', 64);
        fullFields.mediaType = ImageBuilder::filled('T', 64);
        QTest::newRow("unterminated texts")
            << fullFields << 0
            << QString("\tplatform   : " + QString(64, 'P') + "\n\tproduct    : prod\n");
    }

    // Valid files print the header first. 0x400 is the 1024-byte table, 0xC00 the data offset
    // 3072, and 0x1F40 the 8000 data bytes.
    void infoPrint()
    {
        QFETCH(ImageBuilder, image);
        QFETCH(int, result);
        QFETCH(QString, message);
        QTemporaryDir dir;
        const QString path = image.write(dir.path());
        StdoutCapture out;
        const int rc = image_info_print(qPrintable(path));
        const QString text = out.text();
        QCOMPARE(rc, result);
        QVERIFY2(text.contains(message), qPrintable(text));
        if (result == 0) {
            QVERIFY(text.startsWith("Image header:\n\tmagic      : ORV.FW\n"));
            QVERIFY(text.contains("\tmeta size  : 0x400\n\tfile offset: 0xC00\n\tfile size  : 0x1F40\n"));
        }
    }

    // env is the raw region of NUL-separated key=value texts; explicit lengths keep the NULs, 42
    // bytes in the first row. The region may end without a NUL. A 0xFF byte ends the walk, so a
    // key behind it is not found, and a region that starts with a NUL finds nothing. A key without
    // "=value" fails at the partition parse. A first partition at 0x8000 prints a warning, but the
    // list is still returned.
    void partsRead_data()
    {
        QTest::addColumn<QByteArray>("env");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("message");

        QTest::newRow("second text") << QByteArray("bootargs=quiet\0mtdparts=1m(boot),-(data)\0", 42)
                                     << QByteArray("mtdparts") << QStringList{"boot", "data"} << QString();
        QTest::newRow("region ends inside the text") << QByteArray("mtdparts=1m(boot)") << QByteArray("mtdparts")
                                                     << QStringList{"boot"} << QString();
        QTest::newRow("no such key") << QByteArray("bootargs=quiet\0", 15) << QByteArray("mtdparts")
                                     << QStringList() << QString("Error: Failed to parse env data.");
        QTest::newRow("walk stops at 0xFF") << QByteArray("a=1\0\xFFmtdparts=1m(boot)\0", 23)
                                            << QByteArray("mtdparts") << QStringList()
                                            << QString("Error: Failed to parse env data.");
        QTest::newRow("region starts with 0") << QByteArray("\0mtdparts=1m(boot)\0", 19) << QByteArray("mtdparts")
                                              << QStringList() << QString("Error: Failed to parse env data.");
        QTest::newRow("key without value at the end") << QByteArray("mtdparts") << QByteArray("mtdparts")
                                                      << QStringList() << QString("Error: Failed to parse partition.");
        QTest::newRow("first start elsewhere") << QByteArray("mtdparts=1m@0x8000(boot)\0", 25)
                                               << QByteArray("mtdparts") << QStringList{"boot"}
                                               << QString("First partition start offset is not correct");
    }

    // The region handed over is the env component's data offset and length within the file.
    void partsRead()
    {
        QFETCH(QByteArray, env);
        QFETCH(QByteArray, key);
        QFETCH(QStringList, names);
        QFETCH(QString, message);

        ImageBuilder b;
        b.addComponent("env", env);
        QTemporaryDir dir;
        const QString path = b.write(dir.path());
        StdoutCapture out;
        upg_partition *list = image_parts_read(qPrintable(path), key.constData(), b.dataOffset(0),
                                               uint32_t(env.size()));
        const QString text = out.text();
        QStringList got;
        for (upg_partition *p = list; p; p = p->next)
            got << partitionName(p);
        if (list && message.isEmpty())
            QCOMPARE(list->start, uint64_t(0x4400));
        // Freed before the compares, which return early on failure, so the list is not leaked when
        // a row fails.
        orvupg_free_partitions(list);
        QCOMPARE(got, names);
        if (!message.isEmpty())
            QVERIFY2(text.contains(message), qPrintable(text));
    }

    // Offset 0xFFFFFF00 plus 0x1000 is 0x100000F00, which is 0xF00 in 32 bits. The read must still
    // see that the region lies beyond the file and return no list.
    void partsReadBeyondTheFile()
    {
        QTemporaryDir dir;
        const QString path = twoComponents().write(dir.path());
        StdoutCapture out;
        upg_partition *list = image_parts_read(qPrintable(path), "mtdparts", 0xFFFFFF00u, 0x1000u);
        const QString text = out.text();
        QVERIFY(!list);
        QVERIFY(text.contains("Error, read meta data failed."));
    }

    // image_unpack writes each component into the working folder under its table name. It prints
    // the name padded to 30 columns, the offset in lower-case hex (c00) and the size.
    void unpackWritesComponents()
    {
        WorkingDir wd;
        ImageBuilder b = twoComponents();
        const QString path = b.write(wd.dir.path(), "image.bin");
        StdoutCapture out;
        const int rc = image_unpack(qPrintable(path));
        const QString text = out.text();
        QCOMPARE(rc, 0);
        QVERIFY(text.contains(QString("  %1 from 0x%2 \tsize 3000\n").arg("boot.bin", -30).arg(2048 + 1024, 0, 16)));
        QFile boot(wd.dir.filePath("boot.bin"));
        QVERIFY(boot.open(QIODevice::ReadOnly));
        QCOMPARE(boot.readAll(), QByteArray(3000, 'b'));
        QFile rootfs(wd.dir.filePath("rootfs"));
        QVERIFY(rootfs.open(QIODevice::ReadOnly));
        QCOMPARE(rootfs.readAll(), QByteArray(5000, 'r'));
    }

    // Names that would leave the working folder, name a folder or reach an existing link, plus an
    // empty name and an unterminated 64-byte name. Each one must be refused.
    void unpackRefusesUnsafeNames_data()
    {
        QTest::addColumn<QByteArray>("name");
        QTest::newRow("parent") << QByteArray("..");
        QTest::newRow("self") << QByteArray(".");
        QTest::newRow("up and out") << QByteArray("../escaped");
        QTest::newRow("absolute") << QByteArray("/tmp/escaped");
        QTest::newRow("subfolder") << QByteArray("sub/escaped");
        QTest::newRow("backslash") << QByteArray("..\\escaped");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("unterminated") << ImageBuilder::filled('n', 64);
        QTest::newRow("existing folder") << QByteArray("sub");
        QTest::newRow("link") << QByteArray("link");
        QTest::newRow("link to a folder") << QByteArray("dirlink");
    }

    // Builds a working folder with a subfolder, a plain file, a link to a not-yet-existing file
    // outside, and a link to the outside folder. It then unpacks three components, with the unsafe
    // name second.
    void unpackRefusesUnsafeNames()
    {
        QFETCH(QByteArray, name);
        QTemporaryDir outside;
        WorkingDir wd;
        QVERIFY(QDir(wd.dir.path()).mkdir("sub"));
        QFile existing(wd.dir.filePath("existing"));
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("keep");
        existing.close();
        const QString target = outside.filePath("target");
        QVERIFY(QFile::link(target, wd.dir.filePath("link")));
        QVERIFY(QFile::link(outside.path(), wd.dir.filePath("dirlink")));

        ImageBuilder b;
        b.addComponent("first", "1111");
        b.addComponent(name, "evil");
        b.addComponent("third", "3333");
        const QString path = b.write(outside.path(), "image.bin");
        StdoutCapture out;
        const int rc = image_unpack(qPrintable(path));
        const QString text = out.text();
        QCOMPARE(rc, -1);
        // An unterminated name is reported as its 64 bytes, hence left(64).
        QVERIFY2(text.contains("Error, failed to create file " + QString::fromLatin1(name.left(64))),
                 qPrintable(text));

        // The components before were written, the refusal ended the unpack,
        // and nothing was written anywhere else or through anything.
        QVERIFY(QFile::exists(wd.dir.filePath("first")));
        QVERIFY(!QFile::exists(wd.dir.filePath("third")));
        QVERIFY(!QFile::exists(target));
        QCOMPARE(entries(outside.path()), QStringList{"image.bin"});
        QVERIFY(QFileInfo(wd.dir.filePath("sub")).isDir());
        QVERIFY(!QFile::exists(QDir(wd.dir.path()).filePath("sub/escaped")));
        QVERIFY(!QFile::exists("/tmp/escaped"));
        QFile kept(wd.dir.filePath("existing"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("keep"));
    }

    // rootfs starts as a hard link to a file outside, so writing into it would change that file.
    // The checks require rootfs to be replaced instead, the outside file to keep its bytes, and no
    // temporary file to remain.
    void unpackTwiceReplacesFiles()
    {
        // GIVEN a folder that holds older files of the same names, one of
        // them a second name of a file outside the folder
        QTemporaryDir outside;
        WorkingDir wd;
        const QString path = twoComponents().write(outside.path(), "image.bin");
        writeFile(wd.dir.filePath("boot.bin"), "older and longer than nothing");
        writeFile(outside.filePath("shared"), "outside");
        QCOMPARE(::link(qPrintable(outside.filePath("shared")), qPrintable(wd.dir.filePath("rootfs"))), 0);

        // WHEN the image is unpacked there twice
        StdoutCapture out;
        const QList<int> results{image_unpack(qPrintable(path)), image_unpack(qPrintable(path))};
        const QString text = out.text();

        // THEN both runs replace the files whole, and the file outside keeps
        // its bytes
        QCOMPARE(results, (QList<int>{0, 0}));
        QVERIFY2(!text.contains("Error"), qPrintable(text));
        QCOMPARE(contents(wd.dir.filePath("boot.bin")), QByteArray(3000, 'b'));
        QCOMPARE(contents(wd.dir.filePath("rootfs")), QByteArray(5000, 'r'));
        QCOMPARE(contents(outside.filePath("shared")), QByteArray("outside"));
        QCOMPARE(entries(wd.dir.path()), (QStringList{"boot.bin", "rootfs"}));
    }

    // rootfs is read-only, and the unpack runs as a user that cannot override that. It must stop
    // at rootfs, with boot.bin written and rootfs untouched.
    void unpackStopsAtFileThatCannotBeWritten()
    {
        QTemporaryDir outside;
        WorkingDir wd;
        const QString path = twoComponents().write(outside.path(), "image.bin");
        writeFile(wd.dir.filePath("rootfs"), "read-only");
        QVERIFY(QFile::setPermissions(wd.dir.filePath("rootfs"), QFile::ReadOwner | QFile::ReadOther));
        // Folders open to every user and an image anyone can read, so the child running as nobody
        // can reach them.
        for (const QString &dir : {outside.path(), wd.dir.path()})
            QCOMPARE(chmod(qPrintable(dir), 0777), 0);
        QCOMPARE(chmod(qPrintable(path), 0644), 0);

        StdoutCapture out;
        const int rc = unpackAsUser(path);
        const QString text = out.text();
        QCOMPARE(rc, -1);
        QVERIFY2(text.contains("Error, failed to create file rootfs\n"), qPrintable(text));
        QCOMPARE(contents(wd.dir.filePath("boot.bin")), QByteArray(3000, 'b'));
        QCOMPARE(contents(wd.dir.filePath("rootfs")), QByteArray("read-only"));
        QCOMPARE(entries(wd.dir.path()), (QStringList{"boot.bin", "rootfs"}));
    }

    // image_unpack_into must refuse a target folder reached through a link, after printing the
    // first component's line. It must write both components into the real folder.
    void unpackIntoFolder()
    {
        QTemporaryDir outside;
        QTemporaryDir target;
        const QString path = twoComponents().write(outside.path(), "image.bin");
        const QString viaLink = outside.filePath("via-link");
        QVERIFY(QFile::link(target.path(), viaLink));

        // A folder reached through a link is not written, whatever it points at.
        StdoutCapture out;
        const QList<int> results{image_unpack_into(qPrintable(path), qPrintable(viaLink)),
                                 image_unpack_into(qPrintable(path), qPrintable(target.path()))};
        const QString text = out.text();
        QCOMPARE(results, (QList<int>{-1, 0}));
        QVERIFY2(text.startsWith(QString("  %1 from 0x%2 \tsize 3000\nError, failed to create file boot.bin\n")
                                     .arg("boot.bin", -30)
                                     .arg(2048 + 1024, 0, 16)),
                 qPrintable(text));
        QCOMPARE(entries(target.path()), (QStringList{"boot.bin", "rootfs"}));
        QCOMPARE(contents(target.filePath("rootfs")), QByteArray(5000, 'r'));
    }

    // Three broken inputs: a table size of 0xFFFFFFF0 that no file holds, a component that claims
    // 100,000 bytes from a 3-byte payload, and a missing file. An existing file named cut must
    // keep its bytes.
    void unpackOfBrokenFiles()
    {
        WorkingDir wd;
        ImageBuilder hugeTable = twoComponents();
        hugeTable.metaSize = 0xFFFFFFF0u;
        const QString huge = hugeTable.write(wd.dir.path(), "huge.img");
        ImageBuilder pastEnd;
        ImageComponent c;
        c.name = "cut";
        c.data = "abc";
        c.size = 100000; // more than the file holds
        pastEnd.add(c);
        const QString cut = pastEnd.write(wd.dir.path(), "cut.img");
        writeFile(wd.dir.filePath("cut"), "kept");

        StdoutCapture out;
        const QList<int> results{image_unpack(qPrintable(huge)), image_unpack(qPrintable(cut)),
                                 image_unpack(qPrintable(wd.dir.filePath("missing.img")))};
        const QString text = out.text();
        QCOMPARE(results, (QList<int>{-1, -1, -1}));
        QVERIFY(text.contains("Error, read meta data failed."));
        QVERIFY(text.contains("Error, read fwc data failed."));
        // The older file stays as it was, and no half-written file stays.
        QCOMPARE(contents(wd.dir.filePath("cut")), QByteArray("kept"));
        QCOMPARE(entries(wd.dir.path()), (QStringList{"cut", "cut.img", "huge.img"}));
        QVERIFY(text.contains("Cannot open file " + wd.dir.filePath("missing.img")));
    }
};

QTEST_GUILESS_MAIN(TestImageFile)
#include "tst_image_file.moc"
