// audio/audio_diag.cpp: the lines of the audio catalogue. Each hook prints one
// warning or *ERROR* line in the engine's shape; failures it cannot print,
// and the *ERROR* lines' answers, become the sink's sticky error.
#include "audio/audio_diag.h"

namespace kz3 {
namespace {

// Incoming records become log lines through fixed tables: the record's type, site or kind picks
// the row that supplies the source location and wording, and the line goes to the sink's console.
// Table indexes are bounds-checked first, so a record with an unknown index is dropped silently.
// Failures pass through record(), which keeps the first one until audio_diag_sticky reads it. The
// console may be null: a warning is then lost without an error, while a fatal line still records
// UnboundOperation.
struct Site {
  const char* file;
  const char* function;
  int32_t line;
};

// Indexed by the site byte of type 0 and 1 records, so the rows must stay in AudioDiagSite order:
// site 2, SeStop, has to find audio_se_stop.
constexpr Site kChannelSites[] = {
    {"kz3/audio_interface", "audio_se_play", 93},
    {"kz3/audio_interface", "audio_sysse_play", 108},
    {"kz3/audio_interface", "audio_se_stop", 158},
    {"kz3/audio_interface", "audio_se_fade", 167},
    {"kz3/audio_interface", "audio_voice_play", 123},
    {"kz3/audio_interface", "audio_voice_stop", 138},
};

struct LoadSite {
  const char* kind_name;
  Site site;
};
// Rows follow AudioChannelKind, since the kind is the index. kind_name is printed inside the
// message, so kind 1 gives "Failed to load SE file: ...".
constexpr LoadSite kLoadSites[] = {
    {"BGM", {"kz3/audio_interface", "audio_bgm_play", 83}},
    {"SE", {"kz3/audio_interface", "audio_se_play", 98}},
    {"SYSSE", {"kz3/audio_interface", "audio_sysse_play", 113}},
    {"voice", {"kz3/audio_interface", "audio_voice_play", 128}},
    {"voicesub", {"kz3/audio_interface", "audio_voicesub_play", 148}},
    {"CDDA", {"src/host/audio_interface", "cddaPlay", 180}},
};

struct MixerRow {
  const char* name;
  const char* message;  // null: nothing printed
  const char* function;
  int32_t line;
};
// Indexed by MixerDiagKind, so a new kind needs its row at the matching position. A row with a
// null message must be handled before audio_mixer_diag_report reaches its printing code.
constexpr MixerRow kMixerRows[kMixerDiagKindCount] = {
    {"seek_failed", "sf_seek failed\n", "cb_seek", 118},
    {"load_failed", "Failed to load archive file: %.*s\n", "mixer_stream_open", 502},
    {"decode_failed", "sf_open_virtual failed: %.*s\n", "mixer_stream_open", 511},
    {"too_many_channels", "Audio file has more than 2 channels\n", "mixer_stream_open", 515},
    {"pause_unimplemented", "mixer_stream_pause not implemented\n", "mixer_stream_pause", 386},
    {"restart_unimplemented", "mixer_stream_restart not implemented\n", "mixer_stream_restart",
     392},
    {"callback_failed", nullptr, "", 0},
    {"vio_write_unsupported", nullptr, "mixer_stream_vio_write", 480},
    {"device_silent", "Mix_OpenAudio\n", "audio_init", 57},
};

void record(AudioDiagSink& s, Error e) {
  if (e == Error::None) return;
  // The lock makes the test and the store one step, so two threads failing together cannot replace
  // the first error with the second. Zero means no error has been kept yet.
  std::lock_guard<std::mutex> lock(s.lock);
  if (s.sticky.load(std::memory_order_relaxed) == 0)
    s.sticky.store(static_cast<uint16_t>(e), std::memory_order_relaxed);
}

// A name printed through "%.*s" must fit an int.
bool printable(const char* name, uint64_t len) { return !name ? len == 0 : len <= kMaxPrintableText; }

// The *ERROR* printer requests the run's end; a print that got that far
// counts as a callback that returned.
Error fatal_answer(Error printed) {
  // The answer is never None: even a line printed without trouble leaves the caller with an error,
  // and only a different print failure passes through unchanged.
  return printed == Error::None || printed == Error::ExitRequested ? Error::FatalCallbackReturned
                                                                   : printed;
}

Error error_line(AudioDiagSink& s, const char* format, const Site& site) {
  // This start value survives when there is no console, so the fatal condition reaches the sticky
  // error even though nothing is printed.
  Error e = Error::UnboundOperation;
  if (s.console) e = fatal_answer(log_printf_loc(*s.console, format, SourceLoc{site.file, site.function, site.line}));
  record(s, e);
  return e;
}

}  // namespace

Error audio_diag_sticky(const AudioDiagSink& sink) {
  return static_cast<Error>(sink.sticky.load(std::memory_order_relaxed));
}

const char* mixer_diag_kind_name(MixerDiagKind k) {
  const auto i = static_cast<uint8_t>(k);
  return i < kMixerDiagKindCount ? kMixerRows[i].name : "unknown";
}

void audio_diag_report(void* ctx, const AudioDiagRecord& r) {
  auto& s = *static_cast<AudioDiagSink*>(ctx);
  switch (r.type) {
    case 0:
    case 1: {
      if (r.site >= std::size(kChannelSites)) return;
      const Site& site = kChannelSites[r.site];
      if (s.console)
        log_warning(*s.console, {site.file, site.function, site.line},
                    r.type == 0 ? "Invalid SE channel: %u\n" : "Invalid voice channel: %u\n",
                    r.number);
      return;
    }
    case 2: {
      // Load records reuse the site byte for the loader kind. Only the low three bits count, so 9
      // reads as kind 1; 6 and 7 fall past the table and are dropped.
      const uint8_t kind = r.site & 7;
      if (kind >= std::size(kLoadSites)) return;
      // Checked before the console, so an overlong name is recorded even when nothing could be
      // printed. It also keeps the later cast of name_len to int in range.
      if (!printable(r.name, r.name_len)) return record(s, Error::DiagnosticTooLong);
      const LoadSite& l = kLoadSites[kind];
      if (s.console)
        log_warning(*s.console, {l.site.file, l.site.function, l.site.line},
                    "Failed to load %s file: %.*s\n", l.kind_name, static_cast<int>(r.name_len),
                    r.name ? r.name : "");
      return;
    }
    case 3:
      if (!printable(r.name, r.name_len)) return record(s, Error::DiagnosticTooLong);
      if (s.console)
        log_warning(*s.console, {"kz3/audio_sdl_mixer", "channel_play", 108},
                    "Failed to decode audio file on channel %u: \"%.*s\"\n", r.number,
                    static_cast<int>(r.name_len), r.name ? r.name : "");
      return;
    default:
      return;
  }
}

void audio_mixer_diag_report(void* ctx, const MixerDiagRecord& r) {
  auto& s = *static_cast<AudioDiagSink*>(ctx);
  const auto i = static_cast<uint8_t>(r.kind);
  if (i >= kMixerDiagKindCount) return;
  // This kind prints nothing; its code goes straight to the sticky error, and a code of None
  // leaves the sink unchanged.
  if (r.kind == MixerDiagKind::CallbackFailed) return record(s, r.code);
  if (r.kind == MixerDiagKind::VioWriteUnsupported) {
    (void)audio_mixer_diag_report_vio(ctx);
    return;
  }
  const MixerRow& row = kMixerRows[i];
  const char* file = r.kind == MixerDiagKind::DeviceSilent ? "kz3/audio_sdl_mixer" : "kz3/audio_mixer";
  const bool named = r.kind == MixerDiagKind::LoadFailed || r.kind == MixerDiagKind::DecodeFailed;
  if (named && !printable(r.name, r.name_len)) return record(s, Error::DiagnosticTooLong);
  if (!s.console) return;
  // Only the load and decode messages hold a "%.*s" and may serve as formats with a length and a
  // name. The other messages are printed as plain text through "%s".
  if (named)
    log_warning(*s.console, {file, row.function, row.line}, row.message,
                static_cast<int>(r.name_len), r.name ? r.name : "");
  else
    log_warning(*s.console, {file, row.function, row.line}, "%s", row.message);
}

Error audio_mixer_diag_report_vio(void* ctx) {
  return error_line(*static_cast<AudioDiagSink*>(ctx),
                    "*ERROR*(%s:%s:%d): sndfile vio write not supported\n",
                    {"kz3/audio_mixer", "mixer_stream_vio_write", 480});
}

Error audio_init_diag_report(void* ctx) {
  return error_line(*static_cast<AudioDiagSink*>(ctx), "*ERROR*(%s:%s:%d): Mix_OpenAudio\n",
                    {"kz3/audio_sdl_mixer", "audio_init", 57});
}

}  // namespace kz3
