// The app tests run the .xls reader from the build tree: the program looks
// for it beside its own executable, which here is the test.
#include "workbook/xls_reader_process.h"

#include <QCoreApplication>

namespace {

void useBuiltReader()
{
    XlsReaderProcess::setProgram(QStringLiteral(FUSETTA_XLS_READER));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(useBuiltReader)
