# What both Windows toolchains share: the compilers of ZUL_MINGW_TRIPLE, its sysroot, and the run
# time linked statically, so that the DLLs and programs load on a stock Windows with nothing of
# the compiler's beside them.
set(CMAKE_C_COMPILER ${ZUL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZUL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZUL_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${ZUL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
# Tests run the programs under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
