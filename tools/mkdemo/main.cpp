// kz3-mkdemo: writes the demo game folders into OUT, each with its game,
// save and log folders and the input file that kz3-host plays it with.
#include <cstdio>
#include <cstring>
#include <string>

#include "demo.h"

// The stream is a parameter so that requested help goes to stdout and a usage error to stderr. The
// two %s take the font's path under OUT first, then the source it is copied from.
static void usage(FILE* f) {
  std::fprintf(f,
               "usage: kz3-mkdemo OUT\n"
               "  writes OUT/<demo>/{game,save,log,input.txt} for the demos vorimel,\n"
               "  tesparole, sirenhal, vorimel-ja, vorimel-menu, nelvista, brenn,\n"
               "  morivanta, tavernoki, vexa, pallowen, selvarinth-rkt, morivanta2-sp,\n"
               "  sudrevik-sp, selvarinth2, ostrel, selvarinth, ivra, tavernoki2, classic,\n"
               "  classic-statement, classic-bytecmd, classic-opcode, selvarinth-2021 and\n"
               "  brenn95 (each demo's log/ is emptied), and OUT/%s,\n"
               "  a copy of %s\n"
               "  (the font some end-to-end tests give the library)\n"
               "  play one: kz3-host play OUT/vorimel/game --save OUT/vorimel/save\n"
               "            --input OUT/vorimel/input.txt\n"
               "  (kz3-host finds the games' own font, DotGothic16; scripts/run demo NAME\n"
               "  plays each demo as it is meant: tavernoki2 in a 640x400 view, ostrel\n"
               "  through kz3-main)\n"
               "  OUT/vorimel/debug.txt is the console debugger's input (scripts/run demo\n"
               "  vorimel --debug)\n",
               kz3::tools::kDemoFontPath, kz3::tools::kDemoFontSource);
}

int main(int argc, char** argv) {
  // Help must be tested before the check below, which rejects any argument with a leading dash and
  // would end "-h" with status 2.
  if (argc == 2 && (!std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "--help"))) {
    usage(stdout);
    return 0;
  }
  // A leading dash counts as an unknown option, so a folder named "-x" has to be given as "./-x".
  if (argc != 2 || argv[1][0] == '-') {
    usage(stderr);
    return 2;
  }
  // An empty string means success; otherwise the text is the reason, printed with status 1 to stay
  // distinct from the 2 of a usage error.
  const std::string why = kz3::tools::demo_write(argv[1], kz3::tools::kDemoFontSource);
  if (!why.empty()) {
    std::fprintf(stderr, "kz3-mkdemo: %s\n", why.c_str());
    return 1;
  }
  // Reached only after a successful write, so a failed run lists no folders on stdout.
  for (const auto& d : kz3::tools::demo_all()) std::printf("%s/%s\n", argv[1], d.name.c_str());
  return 0;
}
