# Emscripten, wherever it is installed: its own toolchain file lies beside
# emcc (Debian: /usr/share/emscripten; emsdk: $EMSDK/upstream/emscripten),
# so find emcc on PATH, follow its link, and take the file from there.
find_program(KESTRIX_EMCC emcc PATHS "$ENV{EMSDK}/upstream/emscripten" REQUIRED)
get_filename_component(emcc_real "${KESTRIX_EMCC}" REALPATH)
get_filename_component(emscripten_root "${emcc_real}" DIRECTORY)
set(emscripten_toolchain "${emscripten_root}/cmake/Modules/Platform/Emscripten.cmake")
if(NOT EXISTS "${emscripten_toolchain}")
  message(FATAL_ERROR "no Emscripten.cmake beside ${emcc_real}: is emscripten installed?")
endif()
include("${emscripten_toolchain}")
