// classic_data.h: the classic data set as the runtime uses it. The loader
// gathers the game folder's loose files, the containers' members, one hashed
// system archive and the sets of numbered volumes into one ClassicDataSet;
// the lookup turns a DOS file name (drive, folders, any case) into a file's
// bytes from the first of them that holds it, and finds the start script
// that a batch file names.
//
// Every read opens its file beneath the game folder's handle, never through
// a link, and checks a member's range against its container before it
// allocates the member's bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "runtimes/classic/containers/classic_containers.h"

namespace kz3 {

// --- Loading -----------------------------------------------------------------------

// Builds the data set of a game folder (an absolute path): the folder scan,
// the hashed archive ("QELSYS.DAT", "SYSTEM.DAT", else the DISKn.DAT and
// DISKn.SP groups) and the volume sets. A folder without any known file
// gives an empty data set. `files` null takes kClassicFileOps.
Result<ClassicDataSet*> classic_machine_load(Allocator a, std::string_view game_folder,
                                             const ClassicFileOps* files = nullptr);
// Releases every list, name and path of the data set, closes the folder's
// handle, fills the record with 0xAA and frees it.
void classic_data_set_free(ClassicDataSet* d);
inline void classic_machine_destroy(ClassicDataSet* d) { classic_data_set_free(d); }
// Releases one volume set's segment paths, lists and member names.
void classic_free_volume(ClassicVolumeSet& v);

// --- Names --------------------------------------------------------------------------

inline constexpr size_t kClassicDosNameMax = 256;
inline constexpr size_t kClassicStartNameMax = 64;

// A DOS name's normal form: a drive ("X:") and every folder dropped, blanks,
// tabs, CR and LF trimmed at both ends, at most 256 bytes (a longer name is
// cut), a to z upper-cased when `upper`. Answers its length in `out`.
size_t classic_dos_name(std::string_view name, char (&out)[kClassicDosNameMax], bool upper);

// --- Lookup and reading -------------------------------------------------------------------

// Whether a loose file, a member, a volume member or an archive entry has
// the name.
bool classic_probe_file(const ClassicDataSet& d, std::string_view name);
// The whole file of that name, first found in the same order; FileNotFound
// when none has it. A loose file above 8 MiB is StreamTooLong; a member
// whose range its container does not hold, InvalidArchive.
Result<OwnedBytes> classic_read_file(const ClassicDataSet& d, Allocator a, std::string_view name);
// The interpreters' name for the same read.
inline Result<OwnedBytes> classic_parse_scripts(const ClassicDataSet& d, Allocator a,
                                                std::string_view name) {
  return classic_read_file(d, a, name);
}

// The start script a batch or text file names in its first 4,096 bytes: the
// first ".MES" or ".M" token that the data set holds, upper-cased, into
// `out`; answers its length, 0 for none.
size_t classic_find_start_script(const ClassicDataSet& d, std::string_view file,
                                 char (&out)[kClassicStartNameMax]);

// --- The hashed archive ---------------------------------------------------------------------

// The archive's 16-bit hash of a name as given (at most 128 bytes).
uint16_t classic_archive_hash(const std::array<uint8_t, 256>& table, std::string_view name);
// The entry of a name (drive and folders dropped, blanks trimmed, any case):
// the first whose hash is the lower-case form's, else the upper-case form's.
std::optional<uint32_t> classic_archive_find(const ClassicHashedArchive& archive,
                                             std::string_view name);
// An entry's bytes, expanded when its flag says so; an index outside the
// entry table or a range outside the archive is InvalidArchive.
Result<OwnedBytes> classic_archive_read_entry(const ClassicFolder& folder,
                                              const ClassicHashedArchive& archive, Allocator a,
                                              uint32_t index);
// The archive's LZ77: groups of eight items under a flag byte (bit 0 first;
// set: a match of a 12-bit distance and a length, else a literal).
Result<OwnedBytes> classic_archive_lz77(Allocator a, std::span<const uint8_t> in);

}  // namespace kz3
