// kz3-mkdemo: writes the demo game folders into OUT, each with its game,
// save and log folders and the input file that kz3-host plays it with.
#include <cstdio>
#include <cstring>
#include <string>

#include "demo.h"

static void usage(FILE* f) {
  std::fprintf(f,
               "usage: kz3-mkdemo OUT\n"
               "  writes OUT/<demo>/{game,save,log,input.txt} for the demos vorimel,\n"
               "  tesparole, sirenhal, vorimel-ja, vorimel-menu, nelvista, brenn,\n"
               "  morivanta, tavernoki, vexa, pallowen, selvarinth-rkt, morivanta2-sp,\n"
               "  sudrevik-sp, selvarinth2, ostrel, selvarinth, ivra, tavernoki2, classic,\n"
               "  classic-bytecmd, selvarinth-2021 and brenn95, and OUT/%s (a copy of %s)\n"
               "  play one: kz3-host play OUT/vorimel/game --save OUT/vorimel/save\n"
               "            --font OUT/%s --input OUT/vorimel/input.txt\n"
               "  vorimel-ja plays with the games' own font (DotGothic16), without --font\n"
               "  OUT/vorimel/debug.txt is the console debugger's input (scripts/run demo\n"
               "  vorimel --debug)\n",
               kz3::tools::kDemoFontPath, kz3::tools::kDemoFontSource,
               kz3::tools::kDemoFontPath);
}

int main(int argc, char** argv) {
  if (argc == 2 && (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help"))) {
    usage(stdout);
    return 0;
  }
  if (argc != 2 || argv[1][0] == '-') {
    usage(stderr);
    return 2;
  }
  const std::string why = kz3::tools::demo_write(argv[1], kz3::tools::kDemoFontSource);
  if (!why.empty()) {
    std::fprintf(stderr, "kz3-mkdemo: %s\n", why.c_str());
    return 1;
  }
  for (const auto& d : kz3::tools::demo_all()) std::printf("%s/%s\n", argv[1], d.name.c_str());
  return 0;
}
