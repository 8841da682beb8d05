// kz3-host's help against the library: the profiles it lists (and so takes
// with --profile) are exactly the library's profile table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

#include "rows/profile_table.h"

namespace kz3 {
namespace {

std::string help_text() {
  std::string out;
  if (FILE* p = popen(KZ3_HOST_TOOL " --help", "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

TEST(HostHelp, ListsExactlyTheLibrarysProfiles) {
  const std::string help = help_text();
  const size_t start = help.find("\nprofiles:\n");
  ASSERT_NE(start, std::string::npos) << help;
  // The indented lines after the heading, names separated by ", ".
  std::set<std::string> listed;
  size_t at = start + 11;
  while (at < help.size() && help[at] == ' ') {
    const size_t end = help.find('\n', at);
    std::string line = help.substr(at, end - at);
    std::replace(line.begin(), line.end(), ',', ' ');
    size_t k = 0;
    while ((k = line.find_first_not_of(' ', k)) != std::string::npos) {
      const size_t e = line.find(' ', k);
      listed.insert(line.substr(k, e - k));
      k = e;
    }
    at = end + 1;
  }
  std::set<std::string> library;
  for (const ProfileRow& r : profile_rows()) library.insert(std::string(r.name));
  EXPECT_EQ(listed, library);
}

}  // namespace
}  // namespace kz3
