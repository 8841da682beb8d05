// audio/movie_diag.cpp: the movie catalogue's lines. Warnings go to the log's
// error stream, the three information lines to its output stream, and an
// SDL failure (kind 0) through the fatal printer, which ends the run.
#include "audio/movie_diag.h"

#include "core/diag_gfx_text.h"

namespace kz3 {
namespace {

// Turns one movie diagnostic into a console line and an error code. The kind picks a row with the
// message and the source location to print; kind 0 uses no row, and its site chooses between the
// FFmpeg library line and an SDL failure. After an information line or a warning the sticky error
// is read and becomes the answer, while kind 0 answers what its printer returns. Unknown kinds and
// overlong texts are refused before anything is printed.
struct Row {
  const char* function;
  int32_t line;
  const char* message;
};

// Indexed by kind, so the order is fixed: row 14 is the file-open failure. The line numbers are
// plain data to print. A warning whose format takes arguments also needs its case in the switch of
// movie_diag_print, since the default prints the message as it stands.
constexpr Row kRows[kMovieDiagKinds] = {
    {nullptr, 0, nullptr},
    {"_movie_load", 247, "Invalid dimensions: %dx%d\n"},
    {"open_stream", 231, "avformat_find_stream_info failed\n"},
    {"open_stream", 239, "Couldn't find stream\n"},
    {"_movie_load", 254, "Cannot initialize video decoder\n"},
    {"_movie_load", 264, "Cannot initialize audio decoder\n"},
    {nullptr, 0, "video: %d x %d, %.*s\n"},
    {nullptr, 0, "audio: %d hz, %d channels, %.*s\n"},
    {nullptr, 0, "audio: none\n"},
    {"_movie_load", 280, "sws_getContext failed\n"},
    {"_movie_load", 284, "av_frame_alloc failed\n"},
    {"_movie_load", 289, "av_image_get_buffer_size failed\n"},
    {"_movie_load", 294, "av_malloc failed\n"},
    {"_movie_load", 299, "av_image_fill_arrays failed\n"},
    {"open_input_file", 317, "avformat_open_input(\"%.*s\") failed\n"},
    {"open_input_arc", 412, "avformat_open_input failed\n"},
    {"open_input_arc", 394, "avformat_alloc_context failed\n"},
    {"open_input_arc", 399, "av_malloc failed\n"},
    {"open_input_arc", 406, "avio_alloc_context failed\n"},
    {"decode_frame", 162, "avcodec_send_packet failed: %d\n"},
    {"decode_frame", 170, "avcodec_receive_frame failed: %d\n"},
    {"movie_seek_video", 529, "av_seek_frame failed\n"},
    {"movie_play", 587, "Unsupported audio format %d\n"},
};

Error sticky_of(const MovieStickyReader& s) { return s.read ? s.read(s.ctx) : Error::None; }

}  // namespace

Error movie_diag_print(LogConsole& console, const MovieStickyReader& sticky, const MovieDiagnostic& d) {
  if (d.kind >= kMovieDiagKinds) return Error::DiagnosticArgumentOutOfRange;
  // Checked before the length is narrowed to the int that `%.*s` takes.
  if (d.text_len > kMaxPrintableText) return Error::DiagnosticTooLong;
  const int text_len = static_cast<int>(d.text ? d.text_len : 0);
  const char* text = d.text ? d.text : "";
  // Has to come before the SDL branch, whose switch would refuse this site.
  if (d.kind == 0 && d.site == kMovieDiagSiteLibrary) {
    // FFmpeg could not be loaded: the text names the library.
    return log_printf_loc_arg2(console, "*ERROR*(%s:%s:%d): FFmpeg: %.*s\n",
                               SourceLoc{"kz3/movie", "_movie_load", 240}, text_len, text);
  }
  if (d.kind == 0) {
    SdlCall call;
    const char* function = "movie_draw";
    int32_t line = d.site;
    switch (d.site) {
      case 506: call = SdlCall::UpdateTexture; break;
      case 507: call = SdlCall::RenderClear; break;
      case 508: call = SdlCall::RenderCopy; break;
      case 597:
        call = SdlCall::CreateTexture;
        function = "movie_play";
        line = 599;
        break;
      default: return Error::DiagnosticArgumentOutOfRange;
    }
    return diag_sdl_error(console, call, SourceLoc{"kz3/movie", function, line},
                          std::string_view(text, static_cast<size_t>(text_len)));
  }
  const Row& r = kRows[d.kind];
  // Information lines carry no location. With the output disabled or absent the line is dropped,
  // but the sticky error is still answered.
  if (d.kind >= 6 && d.kind <= 8) {
    if (!console.output_disabled && console.out) {
      if (d.kind == 8) std::fputs(r.message, console.out);
      else std::fprintf(console.out, r.message, d.a, d.b, text_len, text);
      std::fflush(console.out);
    }
    return sticky_of(sticky);
  }
  const SourceLoc loc{"kz3/movie", r.function, r.line};
  switch (d.kind) {
    case 1:
    case 19:
    case 20:
    case 22: log_warning(console, loc, r.message, d.a, d.b); break;
    // The length goes first because `%.*s` reads its precision before the pointer.
    case 14: log_warning(console, loc, r.message, text_len, text); break;
    default: log_warning(console, loc, "%s", r.message); break;
  }
  return sticky_of(sticky);
}

}  // namespace kz3
