// config/ini_load.cpp: loads one of the game's INI files into the EngineOptions
// for the internal command line: open through its file context, parse, and
// dispatch every key to its option.
#include <sys/stat.h>

#include <cerrno>

#include "config/config.h"
#include "core/ini.h"
#include "config/ini_load.h"
#include "files/file.h"

namespace kz3 {

namespace {

void report_failed(FileOps& ops, std::string_view path) {
  if (!ops.report) return;
  FileReport r;
  r.path = path;
  r.err = ops.fac->last_errno;
  r.kind = 4;
  ops.report(ops.report_ctx, r);
}

}  // namespace

Error ini_load_file(FileOps& ops, EngineOptions& options, std::string_view path) {
  if (ops.trace_enabled && ops.trace) ops.trace(ops.trace_ctx, kFileTraceIniLoad, path);
  Result<FILE*> f = file_hook_open_mode(*ops.fac, path, "r");
  if (!f.ok()) {
    report_failed(ops, path);
    const bool oom = f.error == Error::OutOfMemory ||
                     (f.error == Error::NativeFailure && ops.fac->last_errno == ENOMEM);
    return oom ? Error::OutOfMemory : Error::IniOpenFailed;
  }
  // The open answers only regular files; one far larger than any game's
  // INI file is not read line by line to its end.
  struct stat st;
  if (fstat(fileno(f.value), &st) == 0 &&
      static_cast<uint64_t>(st.st_size) > kIniFileMaxBytes) {
    std::fclose(f.value);
    file_report_errno(*ops.fac, FileWarnKind::Read, 252, path, EFBIG);
    report_failed(ops, path);
    return Error::FileTooBig;
  }
  options.ini_error = Error::None;
  const IniParseResult r = ini_parse(ini_read_line_file, f.value, ini_cmdline_callback,
                                     &options);
  std::fclose(f.value);
  if (r.error != Error::None) return r.error;
  return options.ini_error;
}

}  // namespace kz3
