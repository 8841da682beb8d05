/*
 * Runs host_plugin_describe_save on save bytes built in memory and checks the JSON text it leaves
 * in the caller's buffer. One helper builds the bytes, another makes the call and turns the result
 * into a string, and a third spells out the expected slot JSON. Comparison is on the whole text,
 * so key order and spacing count as much as values. The last test calls the function directly,
 * since it needs control of the pointers and the buffer size that the helper hides.
 */
#include "plugin/save_describe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace kz3 {
namespace {

// A NUL is put right after the head, so a non-zero fill does not run on into the script name:
// "ROUTE_A.MES" takes bytes 0 to 10, byte 11 becomes 0 and the rest keep the fill. An empty head
// gets no NUL and leaves pure fill. The head must not be longer than size, or the copy would write
// past the vector.
std::vector<uint8_t> save_bytes(const std::string& head, size_t size, uint8_t fill = 0) {
  std::vector<uint8_t> b(size, fill);
  std::copy(head.begin(), head.end(), b.begin());
  if (!head.empty() && head.size() < size) b[head.size()] = 0;
  return b;
}

// A result of 0 or less comes back as "<0>" or "<-2>", which cannot be confused with JSON because
// that starts with a brace. A positive result must equal the text length without its NUL.
std::string describe(const std::vector<uint8_t>& bytes, const char* request) {
  char buf[1024];
  const int32_t n = host_plugin_describe_save(bytes.data(), bytes.size(), request, buf, sizeof buf);
  if (n <= 0) return "<" + std::to_string(n) + ">";
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf));
  return buf;
}

// Texts are pasted in unescaped, so a caller expecting a quote in the script must pass it already
// escaped. A bank of -1 means no bank split and a slot of -1 means no slot number. The 64-bit slot
// lets 4294967295 print as itself.
std::string slot_json(const char* version, const char* status, bool player, int64_t slot,
                      int64_t bank, const char* location, const char* script) {
  return std::string("{\"format\":\"kz3\",\"format_version\":\"") + version +
         "\",\"status\":\"" + status + "\",\"kind\":\"" + (player ? "manual" : "global") +
         "\",\"slot\":" + std::to_string(slot) + ",\"bank\":" + std::to_string(bank) +
         ",\"is_player_slot\":" + (player ? "true" : "false") + ",\"location\":\"" + location +
         "\",\"script\":\"" + script + "\"}";
}

TEST(DescribeSave, SlotForms) {
  const auto route = save_bytes("ROUTE_A.MES", 8192, 0x11);
  const auto init = save_bytes("flaginit.mes", 8192, 0x11);
  const auto zero = save_bytes("", 8192);
  const auto junk = save_bytes("\x01\x02", 8192, 0x11);
  struct Case { const char* what; std::vector<uint8_t> bytes; const char* request; std::string want; };
  // For vexa, number 23 splits into bank 2 and slot 3, while numbers below 10 keep bank -1. The
  // manual or global choice uses the number before the split: FLAG10 reports slot 0 but stays
  // manual, unlike FLAG00. Empty and damaged saves both report blank location and script, so
  // status alone tells them apart. Classic saves take their location from the upper-cased file
  // name instead of a script.
  const Case cases[] = {
      {"vexa bank split", route, R"({"profile":"vexa","file_name":"FLAG23"})",
       slot_json("vexa", "ok", true, 3, 2, "ROUTE_A", "ROUTE_A.MES")},
      {"vexa global slot", route, R"({"profile":"vexa","file_name":"saves/FLAG00"})",
       slot_json("vexa", "ok", false, 0, -1, "ROUTE_A", "ROUTE_A.MES")},
      {"bank split keeps the player test on the whole number", route,
       R"({"profile":"vexa-eng","filename":"flag10"})",
       slot_json("vexa-eng", "ok", true, 0, 1, "ROUTE_A", "ROUTE_A.MES")},
      {"no split for other profiles", save_bytes("A.MES", 8192, 1),
       R"({"profile":"tesparole","file_name":"FLAG23"})",
       slot_json("tesparole", "ok", true, 23, -1, "A", "A.MES")},
      {"selvarinth2 slot 7 is global", save_bytes("A.MES", 4096, 1),
       R"({"profile":"selvarinth2","file_name":"FLAG07"})",
       slot_json("selvarinth2", "ok", false, 7, -1, "A", "A.MES")},
      {"all zero is empty", zero, R"({"profile":"vexa","file_name":"FLAG01"})",
       slot_json("vexa", "empty", true, 1, -1, "", "")},
      {"initial script is empty", init, R"({"profile":"vexa","file_name":"FLAG01"})",
       slot_json("vexa", "empty", true, 1, -1, "", "")},
      {"unreadable script is damaged", junk, R"({"profile":"vexa","file_name":"FLAG01"})",
       slot_json("vexa", "damaged", true, 1, -1, "", "")},
      {"wrong length is damaged", save_bytes("A.MES", 8191, 1),
       R"({"profile":"vexa","file_name":"FLAG01"})",
       slot_json("vexa", "damaged", true, 1, -1, "", "")},
      {"classic", save_bytes("x", 3000, 7), R"({"profile":"classic-pc98","file_name":"flag3"})",
       slot_json("classic-pc98", "ok", true, 3, -1, "FLAG3", "")},
      {"classic without a name", save_bytes("x", 3000, 7), R"({"profile":"vadizi"})",
       slot_json("vadizi", "ok", true, -1, -1, "FLAG", "")},
      {"selvarinth-2021 as its runtime names it", save_bytes("OPEN.MES", 60540, 3),
       R"({"profile":"selvarinth-2021","file_name":"FLAG5"})",
       slot_json("selvarinth-2021", "ok", true, 5, -1, "OPEN", "OPEN.MES")},
      {"no request", save_bytes("A.MES", 4096, 1), nullptr,
       slot_json("", "ok", true, -1, -1, "A", "A.MES")},
      {"no request, length of no profile", save_bytes("A.MES", 5000, 1), nullptr,
       slot_json("", "damaged", true, -1, -1, "", "")},
      {"unknown profile counts as none", save_bytes("A.MES", 3072, 1),
       R"({"profile":"fenwin","file_name":"FLAG003"})",
       slot_json("", "ok", true, 3, -1, "A", "A.MES")},
      {"a large classic slot is not -1", save_bytes("x", 10, 1),
       R"({"profile":"classic-dos","file_name":"FLAG4294967295"})",
       slot_json("classic-dos", "ok", true, 4294967295, -1, "FLAG4294967295", "")},
      {"escaped script text", save_bytes("A\"B.MES", 8192, 1),
       R"({"profile":"vexa","file_name":"FLAG02"})",
       slot_json("vexa", "ok", true, 2, -1, "A\\\"B", "A\\\"B.MES")},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(c.bytes, c.request), c.want) << c.what;
}

TEST(DescribeSave, SettingsAndThumbnails) {
  const std::vector<uint8_t> ini = {'[', 'a', ']', '\n'};
  // The size is 320 * 240 pixels at 2 bytes each, which is 153600.
  const std::vector<uint8_t> thumb(153600, 0x5a);
  const std::string settings =
      R"({"format":"kz3","format_version":"ivra","status":"ok","kind":"settings","slot":-1,)"
      R"("is_player_slot":false})";
  // The slot is the number in the file name plus one, so 05.dat gives slot 6.
  const std::string thumbnail =
      R"({"format":"kz3","format_version":"ivra","status":"ok","kind":"thumbnail","slot":6,)"
      R"("has_thumbnail":true,"thumb_width":320,"thumb_height":240,"thumb_offset":0,)"
      R"("thumb_length":153600,"thumb_pixel_format":"rgb555le"})";
  // With no profile in the request, the file name is enough to report ivra as the format version.
  EXPECT_EQ(describe(ini, R"({"file_name":"kz3win.ini"})"), settings);
  EXPECT_EQ(describe(ini, R"({"profile":"ivra","file_name":"KZ3WIN.INI"})"), settings);
  EXPECT_EQ(describe(ini, R"({"profile":"vexa","file_name":"KZ3WIN.INI"})"), "<0>");
  // A NUL byte in the settings text is enough to have it refused.
  EXPECT_EQ(describe({'a', 0}, R"({"file_name":"KZ3WIN.INI"})"), "<0>");
  // One byte more than 1 MiB (1048576) is refused.
  EXPECT_EQ(describe(std::vector<uint8_t>(1048577, 'a'), R"({"file_name":"KZ3WIN.INI"})"), "<0>");

  EXPECT_EQ(describe(thumb, R"({"file_name":"05.dat"})"), thumbnail);
  EXPECT_EQ(describe(thumb, R"({"profile":"ivra","file_name":"05.DAT"})"), thumbnail);
  EXPECT_EQ(describe(thumb, R"({"profile":"vexa","file_name":"05.dat"})"), "<0>");
  EXPECT_EQ(describe(std::vector<uint8_t>(153599, 1), R"({"file_name":"05.dat"})"), "<0>");
  EXPECT_EQ(describe(thumb, R"({"file_name":"5.dat"})"), "<0>");
}

TEST(DescribeSave, RefusalsAndShortBuffers) {
  const auto save = save_bytes("A.MES", 8192, 1);
  char buf[512];
  const char* req = R"({"profile":"vexa","file_name":"FLAG01"})";
  // vexa names need at least two digits, so FLAG1 is refused although the bytes are a valid save.
  EXPECT_EQ(host_plugin_describe_save(save.data(), save.size(), R"({"profile":"vexa","file_name":"FLAG1"})",
                                      buf, sizeof buf), 0);
  EXPECT_EQ(host_plugin_describe_save(save.data(), save.size(), R"({"file_name":"notes.txt"})",
                                      buf, sizeof buf), 0);
  // From here each call spoils one argument and keeps the others good, so the 0 can be put down to
  // that argument.
  EXPECT_EQ(host_plugin_describe_save(nullptr, save.size(), req, buf, sizeof buf), 0);
  EXPECT_EQ(host_plugin_describe_save(save.data(), 0, req, buf, sizeof buf), 0);
  EXPECT_EQ(host_plugin_describe_save(save.data(), save.size(), req, nullptr, sizeof buf), 0);
  EXPECT_EQ(host_plugin_describe_save(save.data(), save.size(), req, buf, 0), 0);

  const std::string full = slot_json("vexa", "ok", true, 1, -1, "A", "A.MES");
  // The extra byte is for the terminating NUL, which the returned length leaves out.
  std::vector<char> exact(full.size() + 1);
  EXPECT_EQ(host_plugin_describe_save(save.data(), save.size(), req, exact.data(), exact.size()),
            static_cast<int32_t>(full.size()));
  EXPECT_EQ(std::string(exact.data()), full);
  std::vector<char> small(full.size());
  // One byte too few gives -2 and not 0, and the buffer still holds a terminated prefix: size N
  // leaves room for N - 1 characters, so just the closing brace is lost.
  EXPECT_EQ(host_plugin_describe_save(save.data(), save.size(), req, small.data(), small.size()), -2);
  EXPECT_EQ(std::string(small.data()), full.substr(0, full.size() - 1));
}

}  // namespace
}  // namespace kz3
