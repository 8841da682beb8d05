// assets/arc/diagnostics.cpp: the archive diagnostics as the console prints
// them: a warning line per failed file operation, metadata failure or
// index message, each naming the function and line it stands for.
#include <cstdio>

#include "assets/arc/archive.h"

namespace kz3 {
namespace {

// Turns one ArchiveDiagnostic into one console line. The tag is examined first: 0 is a file
// operation, 1 a metadata failure, and other values leave the choice to sub_kind. Most lines go
// straight to the console's err stream and are silently dropped if it is null, but the double-free
// message goes through log_printf_loc(). The reports made while loading and releasing entry data
// arrive here with tag 2 if this function is installed as their hook.
constexpr const char* kSource = "lib/arc/open";

// Serves the head of tag 0 and tag 1 lines, where the diagnostic carries at most a line number.
// Numbers not listed fall back to archive_open.
const char* function_of_line(uint16_t line) {
  switch (line) {
    case 52: case 57: return "get_file_size";
    case 100: case 104: return "arc_get_size_and_count";
    case 147: return "arc_get_metadata";
    case 237: case 243: return "dat_get_metadata";
    case 273: case 277: return "awd_get_metadata";
    case 342: case 354: return "read_index";
    case 480: return "morivanta_read_index";
    case 515: return "quelto_anim_read_index";
    case 547: return "arc_read_index";
    case 581: case 597: case 631: return "archive_open";
    case 642: return "archive_close";
    case 796: case 801: case 859: return "archive_data_load";
    default: return "archive_open";
  }
}

}  // namespace

Error arc_diag_report(void* ctx, const ArchiveDiagnostic& d) {
  // ctx must point to a LogConsole or be null; null turns reporting off without an error.
  auto* console = static_cast<LogConsole*>(ctx);
  if (!console) return Error::None;
  FILE* err = console->err;
  auto head = [&](int line) {
    std::fprintf(err, "*WARNING*(%s:%s:%d): ", kSource,
                 function_of_line(static_cast<uint16_t>(line)), line);
  };
  switch (d.tag) {
    case 0: {
      if (!err) return Error::None;
      const char* label = d.op == ArchiveFileOp::Open   ? "file_open_utf8"
                          : d.op == ArchiveFileOp::Seek ? "fseek"
                          : d.op == ArchiveFileOp::Read ? "fread"
                                                        : "fclose";
      head(d.line);
      // The length bounds the print, so the message needs no terminating NUL, and a null message
      // prints as empty.
      std::fprintf(err, "%s: %.*s\n", label, static_cast<int>(d.message_len),
                   d.message ? d.message : "");
      return Error::None;
    }
    case 1:
      if (!err) return Error::None;
      head(597);
      std::fputs("Failed to read archive metadata\n", err);
      return Error::None;
    default:
      break;
  }
  switch (d.sub_kind) {
    // Handled before the check of err, so a double free is passed on even without that stream, and
    // the caller gets the logger's own result.
    case 8:
      return log_printf_loc(*console,
                            "*ERROR*(%s:%s:%d): double-free of archive data\n",
                            {kSource, "archive_data_release", 859});
    default:
      break;
  }
  if (!err) return Error::None;
  switch (d.sub_kind) {
    case 0:
      std::fprintf(err, "*WARNING*(%s:%s:%d): skipping duplicate file name in archive\n",
                   kSource, "create_index", 328);
      break;
    case 1:
      std::fprintf(err, "*WARNING*(%s:%s:%d): Unknown AWD file type: %u\n", kSource,
                   "data_decompress", 700, d.value);
      break;
    case 2:
      std::fprintf(err, "*WARNING*(%s:%s:%d): lzss_decompress failed\n", kSource,
                   "data_decompress", 717);
      break;
    case 3:
      // The dat flag selects function and line together: dat_get_metadata with 243, or
      // arc_get_size_and_count with 104.
      std::fprintf(err, "*WARNING*(%s:%s:%d): archive file count is not sane: %u\n",
                   kSource, d.dat ? "dat_get_metadata" : "arc_get_size_and_count",
                   d.dat ? 243 : 104, d.value);
      break;
    case 4:
      std::fprintf(err,
                   "*WARNING*(%s:%s:%d): %.*s@0x%x+0x%x extends past the end of "
                   "the file (0x%llx)\n",
                   kSource, "typical_read_entry", 388, static_cast<int>(d.name_len),
                   d.name ? d.name : "", d.offset, d.size,
                   static_cast<unsigned long long>(d.file_size));
      break;
    case 5:
      std::fprintf(err, "*WARNING*(%s:%s:%d): Failed to read archive entry %d\n",
                   kSource, "read_index", 354, static_cast<int>(d.value));
      break;
    case 6:
      std::fprintf(err, "*WARNING*(%s:%s:%d): name is not null-terminated\n", kSource,
                   "selvarinth_2_dl_read_entry", 459);
      break;
    case 7:
      std::fprintf(err, "*WARNING*(%s:%s:%d): archive index table not available: %.*s\n",
                   kSource, "read_index", 480, static_cast<int>(d.name_len),
                   d.name ? d.name : "");
      break;
    default:
      // An unknown sub_kind is an error only when err is set, because a null stream has already
      // returned above.
      return Error::DiagnosticArgumentOutOfRange;
  }
  return Error::None;
}

}  // namespace kz3
