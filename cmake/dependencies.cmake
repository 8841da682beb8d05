# The Debian packages the engine builds against (installed by scripts/setup).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(SDL2_TTF REQUIRED IMPORTED_TARGET SDL2_ttf)
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET
                  libavformat libavcodec libswscale libavutil)
pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)
pkg_check_modules(GLES2 REQUIRED IMPORTED_TARGET glesv2)

# The desktop host finds the games' text font with fontconfig.
if(KZ3_TOOLS)
  pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
endif()

# jni.h of the installed JDK (the plug-in's Java VM set-up compiles against it).
find_path(KZ3_JNI_INCLUDE jni.h
          PATHS /usr/lib/jvm/java-17-openjdk-amd64/include
                /usr/lib/jvm/default-java/include
          REQUIRED)
set(KZ3_JNI_INCLUDE_DIRS ${KZ3_JNI_INCLUDE} ${KZ3_JNI_INCLUDE}/linux)

if(KZ3_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(KZ3_BENCH)
  find_package(benchmark REQUIRED)
endif()
