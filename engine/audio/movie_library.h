// audio/movie_library.h: the FFmpeg functions the movie player calls, as one table
// filled with dlopen/dlsym on the first movie. Nothing else in the library
// calls FFmpeg, so a session that plays no movie never loads it.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libswscale/swscale.h>
}

namespace kz3 {

struct MovieHost;

// Each slot has the type of the FFmpeg function of the same name.
struct MovieLibrary {
  // libavutil
  decltype(&::avutil_version) avutil_version = nullptr;
  decltype(&::av_malloc) av_malloc = nullptr;
  decltype(&::av_free) av_free = nullptr;
  decltype(&::av_frame_alloc) av_frame_alloc = nullptr;
  decltype(&::av_frame_free) av_frame_free = nullptr;
  decltype(&::av_image_get_buffer_size) av_image_get_buffer_size = nullptr;
  decltype(&::av_image_fill_arrays) av_image_fill_arrays = nullptr;
  decltype(&::av_get_pix_fmt_name) av_get_pix_fmt_name = nullptr;
  decltype(&::av_get_sample_fmt_name) av_get_sample_fmt_name = nullptr;
  decltype(&::av_opt_set) av_opt_set = nullptr;
  // libswscale
  decltype(&::swscale_version) swscale_version = nullptr;
  decltype(&::sws_getContext) sws_getContext = nullptr;
  decltype(&::sws_scale) sws_scale = nullptr;
  decltype(&::sws_freeContext) sws_freeContext = nullptr;
  decltype(&::sws_isSupportedInput) sws_isSupportedInput = nullptr;
  // libavcodec
  decltype(&::avcodec_version) avcodec_version = nullptr;
  decltype(&::avcodec_find_decoder) avcodec_find_decoder = nullptr;
  decltype(&::avcodec_alloc_context3) avcodec_alloc_context3 = nullptr;
  decltype(&::avcodec_parameters_to_context) avcodec_parameters_to_context = nullptr;
  decltype(&::avcodec_open2) avcodec_open2 = nullptr;
  decltype(&::avcodec_free_context) avcodec_free_context = nullptr;
  decltype(&::avcodec_send_packet) avcodec_send_packet = nullptr;
  decltype(&::avcodec_receive_frame) avcodec_receive_frame = nullptr;
  decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
  decltype(&::av_packet_free) av_packet_free = nullptr;
  decltype(&::av_packet_unref) av_packet_unref = nullptr;
  // libavformat
  decltype(&::avformat_version) avformat_version = nullptr;
  decltype(&::avformat_alloc_context) avformat_alloc_context = nullptr;
  decltype(&::avformat_free_context) avformat_free_context = nullptr;
  decltype(&::avformat_open_input) avformat_open_input = nullptr;
  decltype(&::avformat_close_input) avformat_close_input = nullptr;
  decltype(&::avformat_find_stream_info) avformat_find_stream_info = nullptr;
  decltype(&::av_read_frame) av_read_frame = nullptr;
  decltype(&::av_seek_frame) av_seek_frame = nullptr;
  decltype(&::avio_alloc_context) avio_alloc_context = nullptr;
  decltype(&::avio_context_free) avio_context_free = nullptr;
};

// The four libraries by soname, in load order (each needs the ones before).
struct MovieLibraryNames {
  const char* avutil;
  const char* swscale;
  const char* avcodec;
  const char* avformat;
};
// The sonames of the FFmpeg the library was built against.
const MovieLibraryNames& movie_library_sonames();

// What a load answers: the table, or none and a message naming the library
// that is missing or not of the expected major version.
struct MovieLibraryLoad {
  const MovieLibrary* library = nullptr;
  const char* message = "";
};

// The process's table, loaded once (thread-safe); later calls answer the
// first call's outcome.
MovieLibraryLoad movie_library();
// The host's table when it names one, else the process's.
MovieLibraryLoad movie_library_of(const MovieHost& host);

// Loads the four libraries by the names given into `out`; on failure writes
// the message into `message` (NUL-terminated, cut to `size`).
bool movie_library_load(const MovieLibraryNames& names, MovieLibrary& out, char* message,
                        size_t size);

}  // namespace kz3
