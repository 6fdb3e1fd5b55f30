/*
 * Builds the libxlsxwriter function table once per process. When a library name is configured, the
 * library is loaded with dlopen and each function is found with dlsym; otherwise the table points
 * at the linked functions. instance() hands out the table, or the reason loading failed.
 */
#include "workbook/xlsxwriter_library.h"

#ifdef FUSETTA_XLSXWRITER_SONAME
#include <dlfcn.h>
#endif

namespace {

struct LoadedLibrary
{
    XlsxwriterLibrary functions;
    QString error;
    bool ok = false;

    LoadedLibrary()
    {
#ifdef FUSETTA_XLSXWRITER_SONAME
        // RTLD_NOW resolves every symbol at load, so an unresolvable one makes dlopen fail here.
        // RTLD_LOCAL keeps the library's symbols out of the global namespace.
        void* handle = dlopen(FUSETTA_XLSXWRITER_SONAME, RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (!handle) {
            error = QStringLiteral("Cannot load %1: %2").arg(QStringLiteral(FUSETTA_XLSXWRITER_SONAME), QString::fromLocal8Bit(dlerror()));
            return;
        }
        // the handle stays open for the life of the process
        ok = resolve(handle, "workbook_new_opt", &functions.workbook_new_opt)
            && resolve(handle, "workbook_add_worksheet", &functions.workbook_add_worksheet)
            && resolve(handle, "worksheet_write_string", &functions.worksheet_write_string)
            && resolve(handle, "worksheet_write_number", &functions.worksheet_write_number)
            && resolve(handle, "workbook_close", &functions.workbook_close)
            && resolve(handle, "lxw_strerror", &functions.lxw_strerror);
#else
        functions.workbook_new_opt = &::workbook_new_opt;
        functions.workbook_add_worksheet = &::workbook_add_worksheet;
        functions.worksheet_write_string = &::worksheet_write_string;
        functions.worksheet_write_number = &::worksheet_write_number;
        functions.workbook_close = &::workbook_close;
        functions.lxw_strerror = &::lxw_strerror;
        ok = true;
#endif
    }

#ifdef FUSETTA_XLSXWRITER_SONAME
    template<typename Function>
    bool resolve(void* handle, const char* name, Function* function)
    {
        *function = reinterpret_cast<Function>(dlsym(handle, name));
        // The && chain stops at the first missing function, so error names only that one.
        if (!*function)
            error = QStringLiteral("%1 lacks %2").arg(QStringLiteral(FUSETTA_XLSXWRITER_SONAME), QLatin1String(name));
        return *function != nullptr;
    }
#endif
};

} // namespace

const XlsxwriterLibrary* XlsxwriterLibrary::instance(QString* error)
{
    static const LoadedLibrary library; // thread-safe one-time load
    // A failed load is kept like a good one: every later call returns null with the same error.
    if (!library.ok && error)
        *error = library.error;
    return library.ok ? &library.functions : nullptr;
}
