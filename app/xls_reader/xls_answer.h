#pragma once

// What the .xls reader program (fusetta-xls-read FILE) writes on its
// standard output, and the limits under which it runs. The program and the
// reader both build on this header; the program treats every answer as
// untrusted input.
//
// The answer is a series of frames: a type byte, the payload's length as a
// 32-bit little-endian number, then the payload. In order:
//   Workbook  u32 worksheet count                      or Failure
//   Sheet     u32 first row, first column, row count,  or Failure
//             column count (the used range, 1-based;
//             0 for an empty sheet); i32 formula cells
//             (-1 when they could not be counted)
//   Row ...   u32 row number, then per cell that holds a value, in
//             ascending columns: u16 column, u8 kind, and for Number the
//             u64 bits of the double, for Text a u32 length and UTF-8 bytes
//   End       empty
// A Failure frame holds the reason (UTF-8) why the workbook or its first
// worksheet cannot be read; the answer ends there.

#include <cstdint>

namespace xls_answer {

enum FrameType : std::uint8_t {
    Workbook = 'W',
    Sheet = 'S',
    Row = 'R',
    End = 'E',
    Failure = 'F',
};

enum CellKind : std::uint8_t {
    Number = 'n',
    Text = 't',
};

constexpr int kFrameHeaderBytes = 5;

// What an .xls worksheet can hold.
constexpr int kMaxRows = 65536;
constexpr int kMaxColumns = 256;
// A cell holds at most 32,767 UTF-16 units, each at most 3 bytes of UTF-8.
constexpr std::uint32_t kMaxCellTextBytes = 32767 * 3;
// The largest frame: a row whose every cell holds the longest text.
constexpr std::uint32_t kMaxFrameBytes = 4 + kMaxColumns * (2 + 1 + 4 + kMaxCellTextBytes);
// The whole answer: a full worksheet of numbers (16 bytes a cell, with its
// share of the row header). Valid sheets of text this large are far beyond
// any data source.
constexpr std::int64_t kMaxAnswerBytes = std::int64_t(kMaxRows) * kMaxColumns * 16;

// The reader exits with this code when it ran out of its address space.
constexpr int kExitMemoryLimit = 3;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define FUSETTA_XLS_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define FUSETTA_XLS_SANITIZED_BUILD 1
#endif
#endif

#ifdef FUSETTA_XLS_SANITIZED_BUILD
// The sanitizers reserve terabytes of address space for their shadow memory
// and slow the reader down several times: no limit, a longer time-out.
constexpr std::int64_t kAddressSpaceBytes = 0;
constexpr int kTimeoutMs = 300 * 1000;
#else
// A full 65,536 x 256 sheet of numbers, which FreeXL holds whole, reads in
// under 500 MB; a 65,536 x 10 sheet in under 100 MB.
constexpr std::int64_t kAddressSpaceBytes = std::int64_t(1) << 30;
constexpr int kTimeoutMs = 30 * 1000;
#endif

} // namespace xls_answer
