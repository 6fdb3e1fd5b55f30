#pragma once

#include <QString>
#include <xlsxwriter.h>

// The libxlsxwriter functions the program uses, reached through this table.
//
// libxlsxwriter writes its zip through the system's minizip, and QuaZip
// exports the same minizip function names with other signatures. Linked
// side by side, one of them calls the other's functions and crashes. On
// Linux the library is therefore loaded on first use with its own symbols
// bound first (RTLD_DEEPBIND); elsewhere the table holds the linked functions.
struct XlsxwriterLibrary
{
    decltype(&::workbook_new_opt) workbook_new_opt = nullptr;
    decltype(&::workbook_add_worksheet) workbook_add_worksheet = nullptr;
    decltype(&::worksheet_write_string) worksheet_write_string = nullptr;
    decltype(&::worksheet_write_number) worksheet_write_number = nullptr;
    decltype(&::workbook_close) workbook_close = nullptr;
    decltype(&::lxw_strerror) lxw_strerror = nullptr;

    // The loaded library, or null with a reason when it cannot be loaded.
    static const XlsxwriterLibrary* instance(QString* error = nullptr);
};
