// games/selvarinth/selvarinth_movie.cpp: the movie player's Util calls: the
// load of a movie from "STREAM.DAT" (with the ending's two credit pictures)
// and its play, the ending's credits roll driven by the movie's playing
// time, the last frame kept on the screen; the unload and the release.
#include <cstring>
#include <iterator>

#include "games/selvarinth/selvarinth_private.h"

namespace kz3 {

// Opens a movie, plays it until it finishes or is skipped, and copies its last frame into slot 0.
// movie_load fills the driver's movie state and movie_play uses it up, so a load has to come
// before each play. For the ending, the load also brings two textures and sets a flag; the play
// loop then reads the movie's clock, seeks at fixed times and draws the credits over each new
// frame. Both the end of a play and a load that gives up empty the state, but the opened archive
// stays for the next movie until selvarinth_movie_release.
const SelvCreditNames kSelvarinthCreditNames{};

namespace selvarinth_detail {
namespace {

constexpr uint32_t kSupportVolume = 18;  // percent of the movie's own sound
constexpr int32_t kWidth = 640, kHeight = 480;
constexpr uint32_t kPassMs = 16;

// One jump: once the playing time reaches at, target goes to the seek hook. The play loop takes
// the entries in order, each once, so the at values must ascend.
struct Seek {
  uint32_t at;
  int32_t target;
};
// Sections of the ending that repeat while the credits run.
constexpr Seek kSeeks[] = {
    {24000, 185},  {29400, 185},  {34900, 95},   {49300, 185},  {54700, 185},  {60100, 185},
    {65500, 95},   {74700, 95},   {89100, 185},  {94500, 185},  {100000, 95},  {114400, 185},
    {119800, 185}, {125200, 185}, {130600, 95},  {145100, 95},  {166500, 400}, {171300, 310},
    {185000, 400}, {189800, 310}, {203500, 400}, {208300, 400}, {213100, 310}, {226800, 400},
    {231600, 310}, {245300, 400}, {250100, 310}, {263800, 310}};

// From at until the next entry's at, h rows of the staff texture from src_y are drawn at screen
// row dst_y; h of 0 draws nothing. {10000, 0, 128, 53} shows the first 53 rows at row 128 until
// 20000. The index only moves forward, so at must ascend.
struct Strip {
  uint32_t at;
  int32_t src_y, dst_y, h;
};
constexpr Strip kStrips[] = {
    {0, 0, 0, 0},            {10000, 0, 128, 53},     {20000, 0, 0, 0},
    {21500, 57, 113, 89},    {31500, 0, 0, 0},        {33000, 158, 134, 47},
    {43000, 0, 0, 0},        {44500, 214, 134, 47},   {54500, 0, 0, 0},
    {56000, 264, 88, 139},   {66000, 0, 0, 0},        {67500, 413, 101, 114},
    {77500, 0, 0, 0},        {79000, 529, 121, 72},   {89000, 0, 0, 0},
    {90500, 611, 122, 69},   {100500, 0, 0, 0},       {102000, 684, 100, 114},
    {112000, 0, 0, 0},       {113500, 804, 100, 114}, {123500, 0, 0, 0},
    {125000, 924, 100, 114}, {135000, 0, 0, 0},       {136500, 1044, 100, 114},
    {146500, 0, 0, 0},       {148000, 1162, 122, 70}, {158000, 0, 0, 0},
    {165000, 1236, 100, 114}, {175000, 0, 0, 0},      {176500, 1356, 100, 114},
    {186500, 0, 0, 0},       {188000, 1479, 111, 93}, {198000, 0, 0, 0},
    {199500, 1580, 99, 115}, {209500, 0, 0, 0},       {211000, 1700, 100, 114},
    {221000, 0, 0, 0},       {222500, 1820, 100, 114}, {232500, 0, 0, 0},
    {234000, 1940, 100, 114}, {244000, 0, 0, 0},      {245500, 2060, 100, 114},
    {255500, 0, 0, 0}};
static_assert(std::size(kStrips) == 43);

// The moments the character window moves down by one picture.
constexpr uint32_t kWindowTimes[] = {
    0,      162000, 162100, 162200, 162300, 162400, 162500, 162600, 162700, 162800,
    162900, 163000, 163100, 163200, 163300, 163400, 163500, 163600, 163700, 163800,
    163900, 257100, 257400, 257600, 257800, 258000, 258200, 258400, 258600, 258800,
    259300, 259500, 277600, 277700, 277800, 277900, 278000, 278100, 278200};
// The entry at 0 is the starting place, so 39 entries make 38 steps of 200 rows. The last offset
// is 7600, and the picture needs 7800 rows for the last window to lie inside it.
static_assert(std::size(kWindowTimes) == 39);

constexpr uint32_t kPictureUntil = 278300;

const SelvMovieHooks& hooks(const Call& c) { return c.d.movie_hooks; }

Error missing(const Call& c, std::string_view what) {
  return sys_missing_route(c.t, what, Error::UnboundOperation);
}

Error request(const Call& c, SelvReq type, uint32_t slot = 0) {
  SelvarinthRequest r;
  r.type = static_cast<uint8_t>(type);
  r.slot = slot;
  return c.exec(r);
}

// A failed load: what was loaded goes, and the presentation is flushed.
Error give_up(Call& c) {
  selvarinth_movie_unload(c.d);
  // The caller gets the flush's result, not the reason for giving up. If the flush succeeds the
  // load returns None, and a later movie_play finds no movie and reports kNoMovie.
  return c.d.flush();
}

// Matches the whole name with ASCII letters folded: "END.AVI" is the ending, a longer name is not.
bool is_ending(std::string_view name) {
  constexpr std::string_view kEnding = "end.avi";
  if (name.size() != kEnding.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char ch = name[i];
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    if (ch != kEnding[i]) return false;
  }
  return true;
}

Error load_credits(Call& c) {
  KZ3_TRY_READ(p1, c.num_as(1, "util_movie_load"));
  // The credit names are indexed 0 to 13. A number past that drops the whole load, the movie
  // already opened included.
  if (p1 > 13) return give_up(c);
  EffectVariant v = selvarinth_effects(c);
  KZ3_TRY_READ(picture, load_movie_texture(v, (*c.d.credit_names)[p1]));
  // Stored before the test and before the second load, so that when the staff texture is absent
  // the unload in give_up still finds this one and destroys it.
  c.d.movie.picture_texture = picture;
  if (!picture) return give_up(c);
  KZ3_TRY_READ(staff, load_movie_texture(v, "staff.g16"));
  c.d.movie.staff_texture = staff;
  if (!staff) return give_up(c);
  // Set last: the play loop runs the credits only when both textures are in place.
  c.d.movie.ending = 1;
  return Error::None;
}

Error draw_texture(Call& c, void* texture, GfxRect src, GfxRect dst) {
  SelvarinthRequest r;
  r.type = static_cast<uint8_t>(SelvReq::RenderCopy);
  r.texture = texture;
  r.rect = src;
  r.dst_rect = dst;
  r.site = 135;
  return c.exec(r);
}

// The credits over one new frame at playing time e.
Error credits_frame(Call& c, uint32_t e, size_t* strip, size_t* window, int32_t* offset) {
  // At most one entry per drawn frame. After a jump in time the strip catches up frame by frame:
  // at index 0 with e at 21500, three frames take it to 1, 2 and 3. The last entry is kept once
  // reached.
  if (*strip + 1 < std::size(kStrips) && kStrips[*strip + 1].at <= e) ++*strip;
  if (*window + 1 < std::size(kWindowTimes) && kWindowTimes[*window + 1] <= e) {
    ++*window;
    *offset += 200;
  }
  const Strip& s = kStrips[*strip];
  if (s.h != 0) {
    if (!c.d.movie.staff_texture) return Error::MissingCreditsTexture;
    KZ3_TRY(draw_texture(c, c.d.movie.staff_texture, {0, s.src_y, 224, s.h},
                          {208, s.dst_y, 224, s.h}));
  }
  if (e < kPictureUntil) {
    if (!c.d.movie.picture_texture) return Error::MissingCharacterTexture;
    KZ3_TRY(draw_texture(c, c.d.movie.picture_texture, {0, *offset, 205, 200},
                          {160, 265, 205, 200}));
  }
  // One present after both draws, so the frame, the strip and the picture appear together.
  return request(c, SelvReq::Present);
}

Error play_loop(Call& c) {
  const SelvMovieHooks& h = hooks(c);
  void* movie = c.d.movie.movie;
  const bool ending = c.d.movie.ending != 0;
  if (ending && !movie) return Error::MissingMovie;
  // hooks_ready does not ask for these two hooks because only the ending uses them.
  if (ending && (!h.elapsed || !h.seek)) return missing(c, "the movie player's clock is not wired");
  EffectVariant v = selvarinth_effects(c);
  size_t seek = 0, strip = 0, window = 0;
  int32_t offset = 0;
  if (!c.t.ticks) return missing(c, "the clock service is not wired");
  KZ3_TRY_READ(start, c.t.ticks(c.t.context));
  uint32_t mark = start;
  while (true) {
    KZ3_TRY_READ(finished, h.finished(h.ctx, movie));
    if (finished) return Error::None;
    uint32_t e = 0;
    if (ending) {
      KZ3_TRY_READ(now, h.elapsed(h.ctx, movie));
      e = now;
      // The sum is taken in 64 bits so that the largest e cannot wrap to 0. The added 1 lets the
      // first seek happen from 23999 on. One pass makes one seek at most.
      if (seek < std::size(kSeeks) && uint64_t{e} + 1 >= kSeeks[seek].at) {
        KZ3_TRY(h.seek(h.ctx, movie, kSeeks[seek].target));
        ++seek;
      }
    }
    KZ3_TRY_READ(status, h.draw(h.ctx, movie));
    // A negative status ends the play just as a finished movie does; 0 means no new frame, so
    // nothing is presented in this pass.
    if (status < 0) return Error::None;
    if (status > 0) {
      if (ending) {
        KZ3_TRY(credits_frame(c, e, &strip, &window, &offset));
      } else {
        KZ3_TRY(request(c, SelvReq::Present));
      }
    }
    KZ3_TRY_READ(skip, util_frame_skip_check(v));
    // A skip also returns None, so movie_play still keeps the last frame, shows the display and
    // unloads.
    if (skip == 1) return Error::None;
    // A pass takes 16 ms at least: no frame due never spins.
    KZ3_TRY_READ(now, c.t.ticks(c.t.context));
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF8 to 8 is 16.
    const uint32_t elapsed = now - mark;
    if (elapsed < kPassMs) {
      KZ3_TRY(c.send(EngineCommandKind::Sleep, CmdValue{kPassMs - elapsed}));
      // The mark is the planned wake time, so oversleeping shortens the next wait. With mark 1000
      // and now 1005 it sleeps 11 and marks 1016; if the next pass reads 1020, 4 have gone and it
      // sleeps 12.
      mark = now + (kPassMs - elapsed);
    } else {
      mark = now;
    }
  }
}

// The last frame, RGBA rows of at least 2,560 bytes, into slot 0's RGB rows.
Error keep_last_frame(Call& c) {
  const SelvMovieHooks& h = hooks(c);
  KZ3_TRY_READ(f, h.frame(h.ctx, c.d.movie.movie));
  // The report's own result is returned. If that is None, movie_play goes on with slot 0 as it
  // was.
  if (!f.valid || !f.pixels) return c.report(kNoFinalFrame, {});
  if (!c.d.exec || !c.d.exec->gfx) return missing(c, "the graphics context is not wired");
  const SysSurfaceView s = sys_hook_surface(*c.d.exec->gfx, 0);
  if (s.error != Error::None) return s.error;
  const uint64_t src_pitch = f.pitch, dst_pitch = s.pitch > 0 ? uint64_t(s.pitch) : 0;
  // The last row needs only its pixels, not a full pitch, hence 479 pitches plus one row. At the
  // smallest pitches that is 1,228,800 bytes in and 921,600 out. A negative surface pitch was
  // turned into 0 and fails here.
  if (src_pitch < 2560 || f.length < 479 * src_pitch + 2560 || dst_pitch < 1920 ||
      s.size < 479 * dst_pitch + 1920 || s.bytes_per_pixel != 3)
    return Error::InvalidMovieFramePixels;
  for (int32_t y = 0; y < kHeight; ++y) {
    const uint8_t* from = f.pixels + y * src_pitch;
    uint8_t* to = s.pixels + y * dst_pitch;
    // Copies the first three bytes of each pixel in their order and drops the fourth.
    for (int32_t x = 0; x < kWidth; ++x, from += 4, to += 3) std::memcpy(to, from, 3);
  }
  return Error::None;
}

// The hooks needed for every movie. elapsed, seek, release_entry, texture_destroy and
// archive_close are left out, as the code that uses them tests for them.
bool hooks_ready(const SelvMovieHooks& h) {
  return h.archive_open && h.archive_entry && h.asset_entry && h.open && h.close &&
         h.set_volume && h.start && h.finished && h.draw && h.frame;
}

}  // namespace

Error movie_load(Call& c) {
  SelvMovieState& m = c.d.movie;
  // Tested before the unload, so a refused load leaves an earlier movie in place.
  if ((m.support & 3) == 0) return c.report(kLoadUnsupported, {});
  const SelvMovieHooks& h = hooks(c);
  if (!hooks_ready(h)) return missing(c, "selvarinth's movie player is not wired");
  // A movie loaded and never played goes first.
  selvarinth_movie_unload(c.d);
  if (!m.archive) {
    KZ3_TRY_READ(archive, h.archive_open(h.ctx, "STREAM.DAT"));
    m.archive = archive;
  }
  if (!m.archive) {
    KZ3_TRY(c.report(kNoArchive, {}));
    return give_up(c);
  }
  KZ3_TRY_READ(video_name, c.str(4));
  KZ3_TRY(h.archive_entry(h.ctx, *m.archive, video_name, &m.video));
  if (!m.video.found) {
    KZ3_TRY(c.warn_text(kNoVideo, video_name));
    return give_up(c);
  }
  // Parameter 8 is optional and exists only when the count is above 8. A sound that is not found
  // is only warned about, and the movie still opens.
  if (c.p.count > 8) {
    SelvarinthRequest r;
    r.type = static_cast<uint8_t>(SelvReq::VoiceArchive);
    r.name = "SSIDE.ARC";
    KZ3_TRY(c.exec(r));
    KZ3_TRY_READ(audio_name, c.str(8));
    KZ3_TRY(h.asset_entry(h.ctx, audio_name, &m.audio));
    if (!m.audio.found) KZ3_TRY(c.warn_text(kNoAudio, audio_name));
  }
  KZ3_TRY_READ(movie, h.open(h.ctx, m.video, m.audio, kWidth, kHeight));
  m.movie = movie;
  if (!movie) {
    KZ3_TRY(c.report(kNoDecoder, {}));
    return give_up(c);
  }
  if (is_ending(video_name)) return load_credits(c);
  return Error::None;
}

Error movie_play(Call& c) {
  SelvMovieState& m = c.d.movie;
  if ((m.support & 3) == 0) return c.report(kPlayUnsupported, {});
  if (!m.movie) return c.report(kNoMovie, {});
  const SelvMovieHooks& h = hooks(c);
  if (!hooks_ready(h)) return missing(c, "selvarinth's movie player is not wired");
  // Only the value 2 with a sound found starts a stream of its own; with 1 or 3 neither the stream
  // nor the wait for it takes place.
  const bool separate = (m.support & 3) == 2 && m.audio.found;
  if (separate) {
    SelvarinthRequest r;
    r.type = static_cast<uint8_t>(SelvReq::PlayStream);
    r.stream = &m.audio;
    r.channel = 1;
    KZ3_TRY(c.exec(r));
  }
  KZ3_TRY(h.set_volume(h.ctx, m.movie, kSupportVolume));
  KZ3_TRY(h.start(h.ctx, m.movie));
  KZ3_TRY(request(c, SelvReq::HideDisplay));
  KZ3_TRY(play_loop(c));
  // Has to run while the movie is open, and before ShowDisplay so that slot 0 already holds the
  // frame.
  KZ3_TRY(keep_last_frame(c));
  KZ3_TRY(request(c, SelvReq::ShowDisplay));
  KZ3_TRY(request(c, SelvReq::MarkSlot, 0));
  // The request was given a pointer to m.audio and the unload releases that entry, so the play
  // first waits for channel 1 to fall silent, after a skip too.
  if (separate) {
    if (!c.t.channel_active) return missing(c, "the channel-activity service is not wired");
    while (true) {
      KZ3_TRY_READ(playing, c.t.channel_active(c.t.context, 1));
      if (!playing) break;
      KZ3_TRY(c.send(EngineCommandKind::Sleep, CmdValue{16}));
    }
  }
  selvarinth_movie_unload(c.d);
  return c.d.flush();
}

}  // namespace selvarinth_detail

// Releases what is present and has its hook wired, then clears the fields, so a second call finds
// nothing to release. The archive is left open.
void selvarinth_movie_unload(SelvarinthDriver& d) {
  SelvMovieState& s = d.movie;
  const SelvMovieHooks& h = d.movie_hooks;
  if (h.release_entry) {
    if (s.video.found) (void)h.release_entry(h.ctx, s.video);
    if (s.audio.found) (void)h.release_entry(h.ctx, s.audio);
  }
  if (s.movie && h.close) h.close(h.ctx, s.movie);
  if (h.texture_destroy) {
    if (s.staff_texture) h.texture_destroy(h.ctx, s.staff_texture);
    if (s.picture_texture) h.texture_destroy(h.ctx, s.picture_texture);
  }
  s.movie = nullptr;
  s.video = s.audio = LoadedFile{};
  s.staff_texture = s.picture_texture = nullptr;
  s.ending = 0;
}

// The movie goes before the archive its video entry came from.
void selvarinth_movie_release(SelvarinthDriver& d) {
  selvarinth_movie_unload(d);
  if (d.movie.archive && d.movie_hooks.archive_close)
    d.movie_hooks.archive_close(d.movie_hooks.ctx, d.movie.archive);
  d.movie.archive = nullptr;
}

}  // namespace kz3
