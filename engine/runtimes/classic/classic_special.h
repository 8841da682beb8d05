// runtimes/classic/classic_special.h: the legacy-platform interpreter (the
// classic DOS, PC-98, X68000 and FM Towns editions and fenwin) as the special
// path builds, runs and releases it: the host record, the machine with its
// memory, graphics planes, text output and the interpreter states (the
// records of graphics/ and of each dialect), the host hooks, the runtime's
// services, and the kind's launch, run loops and teardown.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "assets/exe/exe.h"
#include "debug/state_capture.h"
#include "gfx/gfx.h"
#include "runtime/special_runtime.h"
#include "runtimes/classic/bytecmd/classic_bytecmd.h"
#include "runtimes/classic/graphics/classic_records.h"
#include "runtimes/classic/opcode/classic_opcode.h"
#include "runtimes/classic/statement/classic_statement.h"

namespace kz3 {

struct ReplaceOps;
struct ClassicDataSet;  // the loaded game data (the data set's own)

using ClassicOpcodeFn = ClassicOpcodeResult (*)(OpcodeLoopState& s, uint8_t opcode, uint16_t& pc);
using ClassicXorRect = void (*)(ClassicPlanes& p, uint32_t plane, int64_t x1, int64_t y1,
                                int64_t x2, int64_t y2, uint8_t value);

// --- Profiles ---------------------------------------------------------------------

// Low byte: the ClassicKind (0 pc98, 1 dos, 2 dos-kr, 3 dos-tc, 4 fmtowns,
// 5 x68000; fenwin is 1); high byte 1 when the profile is classic, else 0.
uint16_t classic_parse_profile(std::string_view profile);
// The fenwin edition ("vadizi").
bool classic_profile_is_fenwin(std::string_view profile);

enum class ClassicEngineKind : uint8_t {
  Statement = 0,    // the statement dialect, inside the machine
  OpcodeLoop = 1,   // "SYSTEM.MLL": the opcode-loop dialect
  ByteCommand = 2,  // "KZ.EXE" or a ".PR6" name: the byte-command dialect
};

// The machine's hooks into the host (their context is the host record).
struct ClassicHostHooks {
  Result<OwnedBytes> (*open_resource)(ClassicHost* h, Allocator a, std::string_view name) =
      nullptr;
  Error (*decode_bmp)(ClassicHost* h, const ClassicImageRequest& r,
                      ClassicImageResult* out) = nullptr;
  Error (*wait_frame)(ClassicHost* h, ClassicInput* out) = nullptr;
  Error (*present)(ClassicHost* h) = nullptr;
  void (*play_audio)(ClassicHost* h, AudioCommand& c) = nullptr;
  void (*log_line)(ClassicHost* h, std::string_view text) = nullptr;
  ClassicHost* host = nullptr;
};

// --- The machine and the host ---------------------------------------------------------------

struct ClassicMachine {
  Allocator allocator{};
  std::string_view game_root;  // the host's copies
  std::string_view save_root;
  // The save folder's handle (the host's; -1 when there is no save folder
  // or it did not open, with the open's error) and how files are replaced
  // there (null: the system's own calls).
  int save_fd = -1;
  Error save_open_error = Error::None;
  const ReplaceOps* replace_ops = nullptr;
  std::string_view libdata_start;  // the LIBDATA start name, when any
  ClassicHostHooks host_hooks{};
  float text_scale = 1.0f;  // as given
  uint16_t screen_width = 640;
  uint16_t screen_height = 400;
  uint8_t kind = 0;  // ClassicKind
  uint8_t force_truetype = 0;
  ClassicDataSet* data = nullptr;
  ClassicPlanes planes;
  ClassicTextOutput text;
  ClassicHooks hooks{};
  ClassicStatementContext statement;
  ClassicLayer layers[kClassicLayers] = {};
  ByteCommandState* byte_command = nullptr;
  OpcodeLoopState* opcode_loop = nullptr;
  ClassicEngineKind engine = ClassicEngineKind::Statement;
  ClassicMemory memory;
  char start_name[kClassicNameMax] = {};
  uint64_t start_length = 0;
  uint8_t flag_cache[10][kClassicFlagBlock + 1] = {};  // each block, then its valid byte
};

struct ClassicHost {
  std::atomic<AudioStream*> sound{nullptr};  // shared with the audio thread
  AudioMixer mixer;
  TextLinePublisher publisher{};
  OwnedBytes game_root;  // NUL-terminated copies
  OwnedBytes save_root;
  // The two folders' handles, opened once at set-up (the save folder's
  // without following a link); -1 when not open.
  int game_fd = -1;
  int save_fd = -1;
  Error save_open_error = Error::None;
  SpecialVideo video;
  uint32_t* frame = nullptr;  // 640 x 400 pixels
  uint64_t frame_bytes = 0;
  ClassicMachine* machine = nullptr;
  ExeResourceTable libdata_table;
  uint8_t libdata_present = 0;
  OwnedBytes libdata;
  SpecialFonts fonts;
  RuntimeHostHooks hooks{};
  FacadeCursor* default_cursor = nullptr;
  Allocator allocator{};
  uint32_t frame_period_ms = 16;
  uint32_t last_present_ms = 0;
  uint16_t screen_height = 400;
  uint16_t screen_width = 640;
  ClassicInput input{};
  uint8_t audio_open = 0;
  uint8_t present_pending = 1;
  const SpecialPlatform* platform = nullptr;
  const ClassicServices* services = nullptr;
  ClassicStateView state_view{};  // what the last engine-state fill showed
  // What the last present expanded into the frame buffer and the texture:
  // plane 0 (empty before the first present, or when it could not be kept)
  // and the palettes and switches. A present of the same picture with
  // nothing asking for a new frame skips the expansion and the upload.
  OwnedBytes shown_plane;
  GfxClassicMachine shown_display{};  // its pixels pointer null
};

// Frees the bitmap font's data and sets the font kind to none.
void classic_free_name_buffer(ClassicTextOutput& t);

// Presents plane 0 through the palettes: clears the present-pending flag
// and records the time.
void classic_present_frame(ClassicHost& h);
// The same, but a picture the last present showed (the same plane 0,
// palettes and switches) with the present-pending flag clear is not
// presented again; the time is recorded all the same.
void classic_present_changed_frame(ClassicHost& h);

// fenwin's LIBDATA.DLL, kept in the host: an MZ file of at least 64 bytes
// whose new header (its offset + 4 inside the file, counted in 64 bits) is
// "NE" or "PE\0\0" (InvalidHeader, UnsupportedFormat); its resource table
// stays in the host, its entry script is a start-script candidate.
Error classic_libdata_take(ClassicHost& h, OwnedBytes bytes);

// --- The runtime's services -------------------------------------------------------------------

// Which list of the data set's names to walk.
enum class ClassicNameList : uint8_t { Files = 0, Second = 1 };

// Null slots: the runtime is not built. The interpreters' slots may stay
// null while the rest is bound: the launch then builds the runtime and its
// run answers that the dialect it chose is not built.
struct ClassicServices {
  Result<OwnedBytes> (*select_fonts)(Session& s) = nullptr;

  // The game data, loaded once (`classic_machine_load`) and freed with the
  // machine (`classic_machine_destroy`).
  Result<ClassicDataSet*> (*machine_load)(Allocator a, const char* game_root) = nullptr;
  void (*machine_destroy)(ClassicDataSet* d) = nullptr;
  // Whether the game folder or the data holds the DOS name.
  bool (*probe_file)(const ClassicDataSet& d, std::string_view name) = nullptr;
  // The whole file, or an error when it is not available.
  Result<OwnedBytes> (*read_file)(const ClassicDataSet& d, Allocator a,
                                  std::string_view name) = nullptr;
  // The .MES or .M script a batch or text file starts (its first 4,096
  // bytes): its length in `out`, 0 for none.
  size_t (*find_start_script)(const ClassicDataSet& d, std::string_view file,
                              char (&out)[kClassicNameMax]) = nullptr;
  // Calls `visit` for the names of a list in order until it answers true;
  // answers whether it did.
  bool (*any_name)(const ClassicDataSet& d, ClassicNameList list,
                   bool (*visit)(void* ctx, std::string_view name), void* ctx) = nullptr;
  // Whether the data holds a container of this kind.
  bool (*has_container_kind)(const ClassicDataSet& d, uint8_t kind) = nullptr;
  // MAIN.HMS stands in for MAIN.MES (the Korean scripts).
  void (*set_hangul_scripts)(ClassicDataSet& d) = nullptr;
  // A file of the game folder matched without regard to case, beneath the
  // folder's handle ("LIBDATA.DLL"), and one a folder down
  // ("WIN16/LIBDATA.DLL"): the bytes, no bytes (data() null) when absent,
  // or an error.
  Result<OwnedBytes> (*read_libdata)(Allocator a, int folder_fd, std::string_view name) = nullptr;
  Result<OwnedBytes> (*find_libdata)(Allocator a, int folder_fd,
                                     std::string_view relative) = nullptr;
  void (*palette_push)(ClassicMemory& m, const uint16_t (&palette)[16]) = nullptr;
  // The launch's last step: what it found, into the runtime log (optional).
  void (*setup_report)(ClassicHost& h) = nullptr;

  // The hooks the records carry (their contexts are set at launch).
  ClassicHooks machine_hooks{};
  ClassicHostHooks host_hooks{};
  ClassicDrawText draw_text = nullptr;

  // The interpreters the run loops call.
  Result<uint16_t> (*mes_load)(ByteCommandState& s, std::string_view name) = nullptr;
  MesRunResult (*mes_run)(ByteCommandState& s, uint16_t& pc, uint32_t depth) = nullptr;
  ClassicOpcodeFn opcode_execute = nullptr;
  ClassicXorRect plane_xor_rect = nullptr;
  Result<uint16_t> (*load_file_to_memory)(ClassicStatementContext& c,
                                          std::string_view name) = nullptr;
  ClassicWalk (*mes_execute)(ClassicStatementContext& c, uint16_t position,
                             uint32_t depth) = nullptr;
  NativeStateFill state_fill = nullptr;
};

// --- The byte-command runner ---------------------------------------------------------------

// Loads and runs the start MES and the MESes it chains to through the
// services' loader and loop; the status becomes 4 at the end when nothing
// set it, and the pending text line is published. Errors end the run.
Error classic_byte_command_run(const ClassicServices& sv, ByteCommandState& s,
                               std::string_view start_name);

// --- The block loop --------------------------------------------------------------------------

// Statements the byte loop runs between two polls of the host.
inline constexpr uint64_t kBlockPollEvery = 65536;

// The opcode-loop dialect's byte loop with its choice menu, over the state's
// hooks: `execute` runs one opcode, `xor_rect` draws and removes the menu's
// highlight, `poll` (null: none) is asked every kBlockPollEvery statements.
struct ClassicBlockRun {
  OpcodeLoopState* state = nullptr;
  ClassicOpcodeFn execute = nullptr;
  ClassicXorRect xor_rect = nullptr;
  void* poll_ctx = nullptr;
  Error (*poll)(void* ctx) = nullptr;
};
Error classic_block_run(const ClassicBlockRun& r, std::string_view start_name);

// --- The kind's steps ------------------------------------------------------------------------

// Whether the launch's services are bound (the dialects aside).
bool classic_special_bound(const SpecialRuntimeRow& row);
// Whether the services hold the interpreter of a dialect.
bool classic_dialect_bound(const ClassicServices& s, ClassicEngineKind k);
Error classic_special_launch(const SpecialRuntimeRow& row, const SpecialLaunch& a,
                             SpecialRuntime& out);
SpecialOutput classic_special_output(const SpecialRuntime& rt);
Error classic_special_run(SpecialRuntime& rt);
void classic_special_teardown(SpecialRuntime& rt);

// The runtimes' font choice, as the rows hand it to the special path (the
// classic services' choice of the row).
using SpecialFontChoice = Result<OwnedBytes> (*)(const SpecialRuntimeRow& row, Session& s);
SpecialFontChoice classic_font_choice();

extern const SpecialRuntimeRow kClassicSpecialRow;

}  // namespace kz3
