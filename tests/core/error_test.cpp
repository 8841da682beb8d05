/*
 * Pins the numbers and names of the error codes and the translation from errno, so that a
 * renumbered, renamed or remapped code fails here. Codes are written as plain integers, cast to
 * Error and passed to error_name, and the names found go back through error_from_name. A separate
 * table gives error_from_errno an errno value together with the kind of call it came from.
 */
#include "core/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>


namespace kz3 {
namespace {

TEST(ErrorSet, NamesAreUniqueAndRoundTrip) {
  std::set<std::string_view> seen;
  // Both ends are included, so a gap anywhere from 1 to kErrorMax fails on its empty name.
  for (uint16_t code = 1; code <= kErrorMax; ++code) {
    const Error e = static_cast<Error>(code);
    std::string_view name = error_name(e);
    ASSERT_FALSE(name.empty()) << code;
    EXPECT_TRUE(seen.insert(name).second) << name;
    EXPECT_EQ(error_from_name(name), e) << name;
  }
  EXPECT_EQ(seen.size(), kErrorMax);
}

TEST(ErrorSet, FixedRolesKeepTheirNumbers) {
  struct Case { uint16_t code; const char* name; };
  const Case cases[] = {
      {1, "OutOfMemory"},         {2, "NativeFailure"},
      {200, "UnknownGame"},       {202, "ExitRequested"},
      {205, "UnsupportedGame"},   {223, "HostStopRequested"},
      {224, "HostRestartRequested"}, {327, "OutOfBounds"},
      {455, "DiagnosticTooLong"}, {695, "AppPolicyNotBound"},
      {1031, "MesCallStackOverflow"}, {1073, "InvalidSettings"},
      {1079, "UnsupportedWrite"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(error_name(static_cast<Error>(c.code)), c.name) << c.code;
  EXPECT_EQ(Error::ExitRequested, static_cast<Error>(202));
}

TEST(ErrorSet, NoNameOutsideTheSet) {
  EXPECT_TRUE(error_name(Error::None).empty());
  // 1080 directly follows UnsupportedWrite, 1079; a code appended there has to move this probe
  // too.
  EXPECT_TRUE(error_name(static_cast<Error>(1080)).empty());
  EXPECT_EQ(error_from_name(""), Error::None);
  // The lookup is case-sensitive: code 1 is found only as "OutOfMemory".
  EXPECT_EQ(error_from_name("outofmemory"), Error::None);
}

// One mapping, the set of answers picked by what the call was doing: the
// same errno means different things to access(2) and to realpath(3).
TEST(ErrorSet, ErrnoMappingByUse) {
  struct Case {
    int err;
    ErrnoUse use;
    Error want;
  };
  // An errno of 0 gives Unexpected, not None, so the mapping cannot tell a caller whether the call
  // failed.
  const Case cases[] = {
      {ENOENT, ErrnoUse::File, Error::FileNotFound},
      {ENOTDIR, ErrnoUse::File, Error::NotDir},
      {ENOTDIR, ErrnoUse::Access, Error::FileNotFound},
      {ENOTDIR, ErrnoUse::Resolve, Error::NotDir},
      {ENOMEM, ErrnoUse::File, Error::SystemResources},
      {ENOMEM, ErrnoUse::Resolve, Error::OutOfMemory},
      {EIO, ErrnoUse::Sync, Error::InputOutput},
      {EIO, ErrnoUse::Rename, Error::Unexpected},
      {EFBIG, ErrnoUse::File, Error::FileTooBig},
      {EFBIG, ErrnoUse::Access, Error::Unexpected},
      {ENAMETOOLONG, ErrnoUse::Access, Error::Unexpected},
      {EBUSY, ErrnoUse::Rename, Error::FileBusy},
      {ETXTBSY, ErrnoUse::Rename, Error::Unexpected},
      {EINVAL, ErrnoUse::File, Error::Unexpected},
      {EINVAL, ErrnoUse::Resolve, Error::NativeFailure},
      {0, ErrnoUse::Sync, Error::Unexpected},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_from_errno(c.err, c.use), c.want)
        << c.err << " use " << static_cast<int>(c.use);
}

}  // namespace
}  // namespace kz3
