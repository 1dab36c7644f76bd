# The chip build: Debian's arm-none-eabi GCC with newlib-nano, for the board's
# STM32L4 (Cortex-M4F, single-precision FPU, hard-float calling convention).
#
#   cmake -S . -B build-chip -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake
#   cmake --build build-chip
#
# Until the bare-metal layer exists nothing is linked: the firmware ends in a static
# library, so CMake's compiler checks must not try to link an executable either.

set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(TARVIK_CHIP_TRIPLE arm-none-eabi)
find_program(CMAKE_C_COMPILER ${TARVIK_CHIP_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER ${TARVIK_CHIP_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_AR ${TARVIK_CHIP_TRIPLE}-ar REQUIRED)
find_program(CMAKE_RANLIB ${TARVIK_CHIP_TRIPLE}-ranlib REQUIRED)
find_program(CMAKE_OBJCOPY ${TARVIK_CHIP_TRIPLE}-objcopy)
find_program(CMAKE_SIZE ${TARVIK_CHIP_TRIPLE}-size)

set(TARVIK_CHIP_CPU_FLAGS "-mcpu=cortex-m4 -mthumb -mfloat-abi=hard -mfpu=fpv4-sp-d16")
# Number formatting follows single-precision steps exactly: no fused multiply-add.
set(TARVIK_CHIP_FP_FLAGS "-ffp-contract=off")
# Every function and object in a section of its own, so that the linker's --gc-sections
# can drop what nothing reaches.
set(TARVIK_CHIP_COMMON_FLAGS
    "${TARVIK_CHIP_CPU_FLAGS} ${TARVIK_CHIP_FP_FLAGS} -ffunction-sections -fdata-sections --specs=nano.specs")

set(CMAKE_C_FLAGS_INIT "${TARVIK_CHIP_COMMON_FLAGS}")
# One thread and no exceptions: function-local statics need no guard calls.
set(CMAKE_CXX_FLAGS_INIT
    "${TARVIK_CHIP_COMMON_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_ASM_FLAGS_INIT "${TARVIK_CHIP_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "--specs=nano.specs -Wl,--gc-sections")

# The firmware is built for size whatever the build type. (The *_INIT variables would
# not do: CMake appends its own -O3 or -O0 to them.)
foreach(lang C CXX)
  set(CMAKE_${lang}_FLAGS_RELEASE "-Os -DNDEBUG" CACHE STRING "")
  set(CMAKE_${lang}_FLAGS_MINSIZEREL "-Os -DNDEBUG" CACHE STRING "")
  set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-Os -g -DNDEBUG" CACHE STRING "")
  set(CMAKE_${lang}_FLAGS_DEBUG "-Os -g" CACHE STRING "")
endforeach()

# Headers and libraries come from the cross toolchain only, never from the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
