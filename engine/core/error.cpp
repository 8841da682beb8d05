// core/error.cpp: the name table of the error set, indexed by code, and the one
// mapping from system error numbers to it.
#include "core/error.h"

#include <array>
#include <cerrno>

namespace kz3 {
namespace {

// Filled from the same list that declares the enum, so names and codes cannot drift apart. Codes
// that the list leaves out, such as None, keep an empty view.
constexpr std::array<std::string_view, kErrorMax + 1> kNames = [] {
  std::array<std::string_view, kErrorMax + 1> names{};
#define KZ3_ERROR(code, name) names[code] = #name;
#include "core/error_codes.inc"
#undef KZ3_ERROR
  return names;
}();

}  // namespace

// An Error can hold any 16-bit value, so the bound check stops a stray code from reading past the
// table.
std::string_view error_name(Error e) {
  const uint16_t code = error_code(e);
  return code <= kErrorMax ? kNames[code] : std::string_view{};
}

// A linear scan for an exact, case-sensitive match. None means the name was not found.
Error error_from_name(std::string_view name) {
  // Gaps in the table hold empty names, so an empty search would otherwise match the first gap and
  // answer a code outside the set.
  if (name.empty()) return Error::None;
  for (uint16_t code = 1; code <= kErrorMax; ++code)
    if (kNames[code] == name) return static_cast<Error>(code);
  return Error::None;
}

namespace {

// The enum value is the bit position: File gives 1, Resolve gives 16. Eight uses fit in the byte;
// a ninth would be truncated to 0 and match no row.
constexpr uint8_t use_bit(ErrnoUse u) { return static_cast<uint8_t>(1u << static_cast<unsigned>(u)); }
constexpr uint8_t kFile = use_bit(ErrnoUse::File);
constexpr uint8_t kAccess = use_bit(ErrnoUse::Access);
constexpr uint8_t kSync = use_bit(ErrnoUse::Sync);
constexpr uint8_t kRename = use_bit(ErrnoUse::Rename);
constexpr uint8_t kResolve = use_bit(ErrnoUse::Resolve);

// One errno may fill several rows with different uses: ENOTDIR is NotDir for File but FileNotFound
// for Access.
struct ErrnoRow {
  int err;
  Error error;
  uint8_t uses;  // the ErrnoUse bits this row serves
};

// The first row whose errno and use match wins.
constexpr ErrnoRow kErrnoRows[] = {
    {ENOSPC, Error::NoSpaceLeft, kFile | kSync | kRename},
    {EDQUOT, Error::DiskQuota, kFile | kSync | kRename},
    {EEXIST, Error::PathAlreadyExists, kFile | kRename},
    {ENOTEMPTY, Error::PathAlreadyExists, kFile | kRename},
    {EACCES, Error::AccessDenied, kFile | kAccess | kRename | kResolve},
    {EPERM, Error::PermissionDenied, kFile | kAccess | kRename},
    {EROFS, Error::ReadOnlyFileSystem, kFile | kAccess | kRename},
    {EIO, Error::InputOutput, kFile | kAccess | kSync},
    {EXDEV, Error::RenameAcrossMountPoints, kFile | kRename},
    {EBUSY, Error::FileBusy, kFile | kRename},
    {ETXTBSY, Error::FileBusy, kFile | kAccess},
    {ENOTDIR, Error::NotDir, kFile | kRename | kResolve},
    {ENOTDIR, Error::FileNotFound, kAccess},
    {EMLINK, Error::LinkQuotaExceeded, kFile | kRename},
    {ENAMETOOLONG, Error::NameTooLong, kFile | kRename | kResolve},
    {ELOOP, Error::SymLinkLoop, kFile | kAccess | kRename | kResolve},
    {ENOENT, Error::FileNotFound, kFile | kAccess | kRename | kResolve},
    {ENOMEM, Error::SystemResources, kFile | kAccess | kRename},
    {ENOMEM, Error::OutOfMemory, kResolve},
    {EISDIR, Error::IsDir, kFile | kRename},
    {EFBIG, Error::FileTooBig, kFile},
    {EMFILE, Error::ProcessFdQuotaExceeded, kFile},
    {ENFILE, Error::SystemFdQuotaExceeded, kFile},
};

}  // namespace

// A row must match both errno and use. EIO under Rename has no such row and answers Unexpected,
// while EIO under Resolve answers NativeFailure.
Error error_from_errno(int err, ErrnoUse use) {
  const uint8_t bit = use_bit(use);
  for (const ErrnoRow& r : kErrnoRows)
    if (r.err == err && (r.uses & bit) != 0) return r.error;
  return use == ErrnoUse::Resolve ? Error::NativeFailure : Error::Unexpected;
}

}  // namespace kz3
