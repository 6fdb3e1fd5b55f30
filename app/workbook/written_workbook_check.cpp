/*
 * Reads a just-written workbook back. Every zip entry is read to its end, the required parts must
 * be present and non-empty, and WorksheetTail follows the worksheet part's stream to find its last
 * row number and closing tag. That last row must match the last row in which the writer put text.
 */
#include "workbook/written_workbook_check.h"

#include "workbook/xlsx_text.h"
#include "workbook/zip_reader.h"

#include <QStringList>

#include <limits>
#include <string>
#include <vector>

namespace {

const char kWorksheetPart[] = "xl/worksheets/sheet1.xml";

// Follows the worksheet's bytes as they stream: the number of its last
// <row r="N"> and whether it ends with </worksheet>.
class WorksheetTail
{
public:
    void feed(const char* data, size_t size)
    {
        m_window.append(data, size);
        // Searches backwards for the last row tag whose closing quote has arrived; the `at ?` test
        // stops the search at position 0 instead of wrapping. If no tag is complete yet, m_lastRow
        // keeps the value from an earlier piece.
        for (size_t at = m_window.rfind(kRow); at != std::string::npos; at = at ? m_window.rfind(kRow, at - 1) : std::string::npos) {
            const size_t digits = at + kRow.size();
            const size_t quote = m_window.find('"', digits);
            if (quote != std::string::npos) {
                int row = 0;
                if (xlsx::parseCount(std::string_view(m_window).substr(digits, quote - digits), &row))
                    m_lastRow = row;
                // The last complete tag decides even when its number does not parse, which leaves
                // m_lastRow unchanged.
                break;
            }
        }
        // keep enough to finish a row tag cut at the end of this piece
        if (m_window.size() > kKeep)
            m_window.erase(0, m_window.size() - kKeep);
    }

    int lastRow() const { return m_lastRow; }

    bool endsWhole() const
    {
        std::string_view tail(m_window);
        while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r' || tail.back() == ' '))
            tail.remove_suffix(1);
        const std::string_view end = "</worksheet>";
        return tail.size() >= end.size() && tail.substr(tail.size() - end.size()) == end;
    }

private:
    static constexpr std::string_view kRow = "<row r=\"";
    // 32 bytes hold a cut tag: the 8 characters of kRow, up to 7 digits for
    // WorkbookWriter::kMaxRows and the quote; they also hold the 12 characters of "</worksheet>"
    // for endsWhole.
    static constexpr size_t kKeep = 32;
    std::string m_window;
    int m_lastRow = 0;
};

} // namespace

bool checkWrittenWorkbook(const QString& path, int lastRowWithText, QString* error)
{
    const auto fail = [error](const QString& reason) {
        *error = QStringLiteral("The written workbook is damaged: %1").arg(reason);
        return false;
    };
    ZipArchive zip;
    QString openError;
    if (!zip.open(path, &openError))
        return fail(openError);

    QStringList missing{QStringLiteral("[Content_Types].xml"), QStringLiteral("xl/workbook.xml"), QLatin1String(kWorksheetPart)};
    const qint64 listed = zip.entryCount();
    qint64 checked = 0;
    WorksheetTail worksheet;
    std::vector<char> buffer(256 * 1024);
    for (bool more = zip.firstEntry(); more; more = zip.nextEntry()) {
        const QString name = zip.currentName();
        const bool isWorksheet = name == QLatin1String(kWorksheetPart);
        ZipEntry entry(&zip);
        if (!entry.open(std::numeric_limits<qint64>::max() - 1))
            return fail(QStringLiteral("%1: %2").arg(name, entry.errorString()));
        qint64 got = 0;
        while ((got = entry.read(buffer.data(), qint64(buffer.size()))) > 0) {
            if (isWorksheet)
                worksheet.feed(buffer.data(), size_t(got));
        }
        if (got < 0)
            return fail(QStringLiteral("%1: %2").arg(name, entry.errorString()));
        if (entry.bytesRead() == 0)
            return fail(QStringLiteral("%1 is empty").arg(name));
        // An entry counts as checked only after it was read to its end without error and gave at
        // least one byte.
        missing.removeAll(name);
        ++checked;
    }
    // The number of entries reached by iteration must equal the number the archive lists, so an
    // entry the iteration did not reach fails the check.
    if (checked != listed)
        return fail(QStringLiteral("%1 of %2 zip entries are readable").arg(checked).arg(listed));
    if (!missing.isEmpty())
        return fail(QStringLiteral("it lacks %1").arg(missing.join(QStringLiteral(", "))));
    if (!worksheet.endsWhole() || worksheet.lastRow() != lastRowWithText) {
        *error = QStringLiteral("The written workbook is incomplete: it holds %1 of %2 rows")
                     .arg(worksheet.lastRow())
                     .arg(lastRowWithText);
        return false;
    }
    return true;
}
