# Cross build for 64-bit Arm Linux: Debian's cross compiler, the target's
# libraries from Debian's arm64 packages, programs and tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Libraries and package configurations come from the arm64 multiarch
# directories (/usr/lib/aarch64-linux-gnu: Boost.Context, GoogleTest).
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Every AArch64 program that the build or the tests run, and every program
# that one starts in turn, runs under qemu-aarch64 (see the script).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/aarch64-run)
