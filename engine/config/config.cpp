// config/config.cpp: the value handlers of the engine options, the number syntax
// they share, the text store with its Shift-JIS conversion, and the handler
// that turns their complaints into warning lines of the command line.
#include "config/config.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/ascii.h"
#include "core/codepage.h"
#include "config/ini_keys.h"
#include "core/buffer.h"
#include "core/utf8.h"

namespace kz3 {
namespace {

// Reads option values from text, stores the accepted ones in EngineOptions and reports refused
// ones. A numeric handler cuts its text at the first NUL, parses it with parse_number or
// ini_parse_int, then either clamps it or raises a ConfigDiagnostic through the options' hook.
// cfg_handler turns such a diagnostic into a warning line and keeps the first failure in the
// loader as a sticky error, which silences later diagnostics. The two INI callbacks pass entries
// on to ini_dispatch_key and stop dispatching once an error is stored.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_dec(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) {
  return is_dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether a number that from_chars found out of range overflowed (rather
// than underflowed): its order of magnitude, in digits of its base, plus
// its exponent is positive exactly when it is too large.
bool out_of_range_is_overflow(std::string_view num, bool hex) {
  // Only the position of the first nonzero digit matters. "1e400" has one integer digit, so 1 +
  // 400 is positive and it overflowed; "0.001e-400" has two zeros after the point, so -2 - 400 is
  // negative and it underflowed.
  int64_t int_digits = 0, lead_zeros = 0;
  bool nonzero = false, point = false;
  size_t i = 0;
  for (; i < num.size(); ++i) {
    const char c = num[i];
    if (c == '.') {
      point = true;
      continue;
    }
    if (!(hex ? is_hex(c) : is_dec(c))) break;
    if (!point) {
      if (nonzero || c != '0') {
        nonzero = true;
        ++int_digits;
      }
    } else if (!nonzero) {
      if (c == '0') ++lead_zeros;
      else nonzero = true;
    }
  }
  int64_t exp = 0;
  if (i < num.size()) {
    ++i;  // 'e' or 'p'
    bool neg = false;
    if (i < num.size() && (num[i] == '+' || num[i] == '-')) neg = num[i++] == '-';
    // Digits past the cap are skipped but still consumed. The exponent stays below ten thousand
    // million, so int64_t cannot overflow.
    for (; i < num.size() && is_dec(num[i]); ++i)
      if (exp < 1000000000) exp = exp * 10 + (num[i] - '0');
    if (neg) exp = -exp;
  }
  const int64_t mag = int_digits > 0 ? int_digits : -lead_zeros;
  // A hexadecimal digit is worth four binary places, and a "p" exponent counts powers of two.
  return (hex ? mag * 4 : mag) + exp > 0;
}

// Length 0 means no number was read; a value of 0 alone does not tell.
template <class F>
struct Parsed {
  F value = 0;
  size_t length = 0;
};

// Wraps from_chars so that out-of-range input still gives a value: as float, "1e40" becomes
// infinity and "1e-60" becomes 0, both with their full length.
template <class F>
Parsed<F> convert(const char* first, const char* last, bool hex) {
  Parsed<F> out;
  F v = 0;
  const auto r = std::from_chars(
      first, last, v, hex ? std::chars_format::hex : std::chars_format::general);
  if (r.ec == std::errc::invalid_argument) return out;
  if (r.ec == std::errc::result_out_of_range) {
    const std::string_view num(first, static_cast<size_t>(r.ptr - first));
    v = out_of_range_is_overflow(num, hex) ? INFINITY : F(0);
  }
  out.value = v;
  out.length = static_cast<size_t>(r.ptr - first);
  return out;
}

// The number syntax of the dead zone and of parse_float_prefix: white
// space, a sign, then a decimal or "0x" hexadecimal number, "inf",
// "infinity" or "nan" (with an optional payload); '_' may stand between two
// digits. Answers the longest such prefix.
template <class F>
Parsed<F> parse_number(std::string_view text) {
  Parsed<F> none;
  size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  bool neg = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
  // from_chars takes a sign of its own; a second one is no number.
  if (i >= text.size() || text[i] == '+' || text[i] == '-') return none;
  bool hex = false;
  size_t body = i;
  // from_chars reads hexadecimal digits without the prefix, so `body` skips it while `i` still
  // marks the "0".
  if (text.size() - i >= 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    body = i + 2;
  }
  const std::string_view rest = text.substr(body);

  Parsed<F> p;
  if (hex && !rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    // "0x-1": the sign after the prefix ends the number at "0".
  } else if (rest.find('_') == std::string_view::npos) {
    p = convert<F>(rest.data(), rest.data() + rest.size(), hex);
  } else {
    // Drop the underscores that stand between two digits, then map the
    // length used back onto the text.
    char buf[4096];
    size_t n = 0;
    bool truncated = false;
    for (size_t j = 0; j < rest.size(); ++j) {
      const char c = rest[j];
      // Neighbours are looked up in the original text, not the copy. In "1__0" each underscore
      // touches another one, so both stay and the number ends after "1".
      if (c == '_' && j > 0 && j + 1 < rest.size()) {
        const char a = rest[j - 1], b = rest[j + 1];
        if (hex ? (is_hex(a) && is_hex(b)) : (is_dec(a) && is_dec(b))) continue;
      }
      if (n == sizeof buf) {
        truncated = true;
        break;
      }
      buf[n++] = c;
    }
    Parsed<F> q = convert<F>(buf, buf + n, hex);
    // A number that runs past the copy is not read at all.
    if (truncated && q.length == n) q = Parsed<F>{};
    if (q.length) {
      // Replays the same skipping rule until as many characters are kept as were converted. For
      // "1_000" the copy is "1000" with length 4, which maps back to 5. Both loops must use the
      // same rule, or the length would be wrong.
      size_t kept = 0, j = 0;
      for (; j < rest.size() && kept < q.length; ++j) {
        const char c = rest[j];
        if (c == '_' && j > 0 && j + 1 < rest.size()) {
          const char a = rest[j - 1], b = rest[j + 1];
          if (hex ? (is_hex(a) && is_hex(b)) : (is_dec(a) && is_dec(b))) continue;
        }
        ++kept;
      }
      q.length = j;
    }
    p = q;
  }

  // The length i + 1 covers white space, sign and the "0", leaving the "x" unread.
  if (p.length == 0) {
    // "0x" without hexadecimal digits reads as the number 0.
    if (hex) return Parsed<F>{neg ? -F(0) : F(0), i + 1};
    return none;
  }
  // The sign is applied last, so "-0" gives negative zero.
  p.value = neg ? -p.value : p.value;
  p.length += body;
  return p;
}

bool has_high_byte(std::string_view s) {
  for (char c : s)
    if (static_cast<uint8_t>(c) >= 0x80) return true;
  return false;
}

// Without a hook the diagnostic is dropped. Its views point into the caller's text, so a hook must
// copy what it wants to keep.
void raise(EngineOptions& o, const ConfigDiagnostic& d) {
  if (o.diag_hook.fn) o.diag_hook.fn(o.diag_hook.ctx, d);
}

}  // namespace

// Joins the parts in order and adds a closing NUL; the only failure it answers is OutOfMemory.
Result<OwnedText> config_join(Allocator a, std::initializer_list<std::string_view> parts) {
  ByteBuffer b(a);
  for (std::string_view p : parts)
    if (b.append(p) != Error::None) return Error::OutOfMemory;
  return b.release_with_nul();
}

// Builds the whole line first and writes it with one call, for example
// *WARNING*(main:cfg_handler:238): followed by the message. A short write counts as a failure.
Error main_log_warning(LogConsole& console, std::string_view function, int32_t line,
                       std::string_view message) {
  char number[16];
  const int n = std::snprintf(number, sizeof number, "%d", static_cast<int>(line));
  Result<OwnedText> text =
      config_join(console.allocator, {"*WARNING*(main:", function, ":",
                                      std::string_view(number, n > 0 ? static_cast<size_t>(n) : 0),
                                      "): ", message, "\n"});
  if (!text.ok()) return text.error;
  // A null stream drops the line.
  if (!console.err) return Error::None;
  return std::fwrite(text.value.data(), 1, text.value.size(), console.err) == text.value.size()
             ? Error::None
             : Error::TerminalWriteFailed;
}

// The first error wins: later ones do not replace it, and None cannot clear it.
void config_loader_set_sticky(ConfigLoader& loader, Error e) {
  if (e == Error::None) return;
  std::lock_guard<std::mutex> lock(loader.mutex);
  if (loader.sticky_error == Error::None) loader.sticky_error = e;
}

Error config_loader_sticky(ConfigLoader& loader) {
  std::lock_guard<std::mutex> lock(loader.mutex);
  return loader.sticky_error;
}

void config_loader_set_sticky_cb(void* ctx, Error e) {
  config_loader_set_sticky(*static_cast<ConfigLoader*>(ctx), e);
}

// Only builds the text; cfg_handler does the logging.
Result<OwnedText> main_log_invalid_value(Allocator a, std::string_view name,
                                         std::string_view value) {
  return config_join(a, {"Invalid value for ", name, ": \"", value, "\""});
}

// Maps each diagnostic to a function name, line number and message. The name and number are fixed
// parts of the printed text and do not follow this source. The loader's mutex must not be held by
// the caller, since the sticky helpers lock it.
void cfg_handler(ConfigLoader& loader, const ConfigDiagnostic& d) {
  if (config_loader_sticky(loader) != Error::None) return;
  std::string_view function;
  int32_t line = 0;
  Result<OwnedText> msg;
  // The same bad value is named by its option when it came from the command line and by its INI
  // key otherwise.
  const bool cli = d.from_command_line != 0;
  switch (d.kind) {
    case ConfigDiagKind::UnknownIniValue:
      function = "cfg_handler";
      line = 324;
      msg = config_join(loader.allocator, {"Unknown INI value: ", d.section, ".", d.key});
      break;
    case ConfigDiagKind::InvalidStick:
      function = "parse_stick_behavior";
      line = 78;
      msg = config_join(loader.allocator, {"Invalid stick configuration: \"", d.value, "\""});
      break;
    case ConfigDiagKind::DeadZone:
      function = cli ? "main" : "cfg_handler";
      line = cli ? 555 : 238;
      msg = main_log_invalid_value(
          loader.allocator, cli ? "--controller-dead-zone" : "CONTROLLER.DEADZONE",
          d.value);
      break;
    case ConfigDiagKind::CursorSpeed:
      function = cli ? "main" : "cfg_handler";
      line = cli ? 545 : 245;
      msg = main_log_invalid_value(
          loader.allocator,
          cli ? "--controller-cursor-speed" : "CONTROLLER.CURSORSPEED", d.value);
      break;
    case ConfigDiagKind::Unexpected:
      // This kind has no text of its own; it is recorded as an error and nothing is printed.
      config_loader_set_sticky(loader, Error::UnexpectedPortableGetoptDiagnostic);
      return;
  }
  // A failed join becomes the sticky error, because this handler has no return value to carry it.
  if (!msg.ok()) {
    config_loader_set_sticky(loader, msg.error);
    return;
  }
  if (!loader.console) return;
  config_loader_set_sticky(
      loader, main_log_warning(*loader.console, function, line, msg.value.text()));
}

void cfg_handler_cb(void* ctx, const ConfigDiagnostic& d) {
  cfg_handler(*static_cast<ConfigLoader*>(ctx), d);
}

// Trailing text is allowed: "1.5abc" gives 1.5 with length 3. Text without a number gives 0 with
// length 0.
FloatPrefix parse_float_prefix(std::string_view text) {
  const Parsed<double> p = parse_number<double>(ascii_before_nul(text));
  return {p.value, p.length};
}

// The number must reach the end of the text: "0.25" is read, "0.25 " is not, while leading white
// space is accepted.
std::optional<float> parse_float32_whole(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const Parsed<float> p = parse_number<float>(text);
  if (p.length != text.size()) return std::nullopt;
  return p.value;
}

void ini_value_dead_zone(EngineOptions& o, std::string_view value,
                         bool from_command_line) {
  value = ascii_before_nul(value);
  const std::optional<float> v = parse_float32_whole(value);
  // NaN fails both comparisons and is refused like any value outside 0 to 1. The old dead zone
  // then stays.
  if (v && *v >= 0.0f && *v <= 1.0f) {
    o.dead_zone = *v;
    return;
  }
  ConfigDiagnostic d;
  d.kind = ConfigDiagKind::DeadZone;
  d.value = value;
  d.from_command_line = from_command_line ? 1 : 0;
  raise(o, d);
}

void ini_value_cursor_speed(EngineOptions& o, std::string_view value,
                            bool from_command_line) {
  value = ascii_before_nul(value);
  const IniInt n = ini_parse_int(value);
  // The whole text must be used and lie in 0 to 128. The range test comes before the narrowing
  // cast.
  if (!value.empty() && n.consumed == value.size() && n.value >= 0 &&
      n.value <= 128) {
    o.cursor_speed = static_cast<uint32_t>(n.value);
    return;
  }
  ConfigDiagnostic d;
  d.kind = ConfigDiagKind::CursorSpeed;
  d.value = value;
  d.from_command_line = from_command_line ? 1 : 0;
  raise(o, d);
}

// Out-of-range speeds are clamped to 0 to 10 without a warning. Text with no number reads as 0,
// and infinity becomes 10.
void config_set_transition_speed(EngineOptions& o, std::string_view value) {
  double v = parse_float_prefix(value).value;
  // NaN would pass any clamp; it takes the default instead.
  if (std::isnan(v)) v = 1.0;
  o.transition_speed = v < 0.0 ? 0.0 : v > 10.0 ? 10.0 : v;
}

void config_set_msg_skip_delay(EngineOptions& o, std::string_view value) {
  // Clamped on the full 64-bit value, so that a huge delay cannot wrap into
  // a small one.
  const int64_t v = ini_parse_int(ascii_before_nul(value)).value;
  // 4294967297 would become 1 if cast first; clamped first it gives 5000.
  o.msg_skip_delay = static_cast<uint32_t>(v < 0 ? 0 : v > 5000 ? 5000 : v);
}

// Stores a copy of the text up to its first NUL. On failure the field keeps its old value, as it
// is assigned only once the copy exists.
Error config_set_string(EngineOptions& o, OwnedText& field,
                        std::string_view value, bool convert) {
  value = ascii_before_nul(value);
  Result<OwnedText> copy;
  // Text with high bytes that is already valid UTF-8 is kept as it is; converting it again would
  // garble it. The bytes C2 B1 could be two half-width katakana, but they also form one UTF-8
  // character and are stored unchanged. Plain ASCII comes out of the conversion the same.
  if (convert && !(has_high_byte(value) && utf8_valid(value))) {
    copy = text_to_utf8(o.allocator, CodePage::ShiftJis, value, value.size());
  } else {
    copy = OwnedBytes::copy_of(
        o.allocator,
        {reinterpret_cast<const uint8_t*>(value.data()), value.size()}, true);
  }
  if (!copy.ok()) return copy.error;
  field = std::move(copy.value);
  return Error::None;
}

// Answers whether the key was handled. The first dispatch error is kept in ini_error, and every
// later entry is then refused without being looked at.
bool ini_cmdline_callback(void* ctx, const IniEntry& entry) {
  auto& o = *static_cast<EngineOptions*>(ctx);
  if (o.ini_error != Error::None) return false;
  const IniKeyStatus s = ini_dispatch_key(o, entry.section, entry.key, entry.value);
  if (s.error != Error::None) {
    o.ini_error = s.error;
    return false;
  }
  return s.handled;
}

// Lets through only the four volume keys and two CONFIG keys, compared without regard to case.
// Other entries answer true, so they are passed over and not treated as failures.
bool ini_value_volume(void* ctx, const IniEntry& entry) {
  auto& c = *static_cast<IniVolumeContext*>(ctx);
  if (c.error != Error::None) return false;
  // Tests for a null pointer, not for empty text; an empty value still goes on to the dispatch.
  if (!entry.key.data() || !entry.value.data()) return true;
  const std::string_view section = ascii_before_nul(entry.section);
  const std::string_view key = ascii_before_nul(entry.key);
  bool pass = false;
  if (ascii_equal_any_case(section, "VOLUME")) {
    pass = ascii_equal_any_case(key, "MUSIC") || ascii_equal_any_case(key, "VOICE") ||
           ascii_equal_any_case(key, "EFFECT") || ascii_equal_any_case(key, "SYSTEM");
  } else if (ascii_equal_any_case(section, "CONFIG")) {
    pass = ascii_equal_any_case(key, "bVOICEMES") || ascii_equal_any_case(key, "bMAPMOVIE");
  }
  if (!pass) return true;
  // Section and key go on already cut at their first NUL, the value as it came. Only the error is
  // looked at; whether the key was handled does not change the answer.
  const IniKeyStatus s = ini_dispatch_key(*c.options, section, key, entry.value);
  if (s.error != Error::None) {
    c.error = s.error;
    return false;
  }
  return true;
}

}  // namespace kz3
