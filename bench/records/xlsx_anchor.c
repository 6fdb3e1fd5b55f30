/* The anchor of the records export: libxlsxwriter alone, in constant memory,
 * writes what the records page exports from the standard burn-record table
 * (bench_common): a header row, then one row of four texts per record,
 * newest first (a chip every 20 s, its four IDs in storing order). The texts
 * are made before the clock starts; prints "value seconds <s>".
 * Usage: bench_xlsx_anchor <records> <target.xlsx> */
#include <xlsxwriter.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define IDS_PER_CHIP 4

static const char *const key_names[IDS_PER_CHIP] = {"sn", "mac", "hdcp", "wifi"};
static const char *const header[4] = {"Chip ID", "ID\xe5\x90\x8d\xe7\xa7\xb0", "ID\xe5\x80\xbc",
                                      "\xe7\x83\xa7\xe5\x86\x99\xe6\x97\xb6\xe9\x97\xb4"};

struct chip_texts {
    char chip_id[33];
    char time[20];
    char values[IDS_PER_CHIP][24];
};

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: bench_xlsx_anchor <records> <target.xlsx>\n");
        return 2;
    }
    const long records = atol(argv[1]);
    const long chips = (records + IDS_PER_CHIP - 1) / IDS_PER_CHIP;
    struct chip_texts *texts = calloc((size_t)chips, sizeof *texts);
    if (!texts)
        return 1;
    for (long chip = 0; chip < chips; ++chip) {
        snprintf(texts[chip].chip_id, sizeof texts[chip].chip_id, "%032llX",
                 (unsigned long long)chip * 2654435761ULL);
        const time_t when = (time_t)(1700000000LL + chip * 20);
        struct tm local;
        localtime_r(&when, &local);
        strftime(texts[chip].time, sizeof texts[chip].time, "%Y-%m-%d %H:%M:%S", &local);
        for (int id = 0; id < IDS_PER_CHIP; ++id)
            snprintf(texts[chip].values[id], sizeof texts[chip].values[id], "V%d-%010ld", id, chip);
    }

    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    lxw_workbook_options options = {.constant_memory = LXW_TRUE};
    lxw_workbook *workbook = workbook_new_opt(argv[2], &options);
    lxw_worksheet *sheet = workbook ? workbook_add_worksheet(workbook, NULL) : NULL;
    if (!sheet)
        return 1;
    for (int column = 0; column < 4; ++column)
        worksheet_write_string(sheet, 0, (lxw_col_t)column, header[column], NULL);
    lxw_row_t row = 1;
    for (long chip = chips - 1; chip >= 0; --chip) {
        for (int id = 0; id < IDS_PER_CHIP; ++id) {
            if (chip * IDS_PER_CHIP + id >= records)
                break;
            worksheet_write_string(sheet, row, 0, texts[chip].chip_id, NULL);
            worksheet_write_string(sheet, row, 1, key_names[id], NULL);
            worksheet_write_string(sheet, row, 2, texts[chip].values[id], NULL);
            worksheet_write_string(sheet, row, 3, texts[chip].time, NULL);
            ++row;
        }
    }
    if (workbook_close(workbook) != LXW_NO_ERROR)
        return 1;
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("value seconds %.6f\n", (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9);
    free(texts);
    return 0;
}
