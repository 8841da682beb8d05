// games/selvarinth/selvarinth_movie.cpp: the movie player's Util calls, the
// load of a movie from "STREAM.DAT" and its play with the ending's credits,
// and the unload that lets a movie go.
#include "games/selvarinth/selvarinth_private.h"

namespace kz3 {

const SelvCreditNames kSelvarinthCreditNames{};

void selvarinth_movie_unload(SelvarinthDriver& d) {
  SelvMovieState& s = d.movie;
  const SelvMovieHooks& h = d.movie_hooks;
  if (s.movie && h.close) h.close(h.ctx, s.movie);
  if (h.destroy_texture) {
    if (s.staff_texture) h.destroy_texture(h.ctx, s.staff_texture);
    if (s.picture_texture) h.destroy_texture(h.ctx, s.picture_texture);
  }
  s.movie = nullptr;
  s.video = s.audio = SelvMovieEntry{};
  s.staff_texture = s.picture_texture = nullptr;
  s.ending = 0;
}

Error selvarinth_movie_util(SelvarinthDriver& d, uint32_t, VmParams&) {
  if (!d.services) return Error::IncompatibleDriverState;
  return sys_missing_route(*d.services, "selvarinth's movie player is not built yet",
                           Error::UnboundOperation);
}

}  // namespace kz3
