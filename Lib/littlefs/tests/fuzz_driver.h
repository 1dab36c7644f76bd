// Mounts an arbitrary image on a small RAM disk and runs a script of file
// system operations on it; shared by the libFuzzer target and the unit
// tests that replay its findings.
#ifndef TARVIK_LFS_TESTS_FUZZ_DRIVER_H
#define TARVIK_LFS_TESTS_FUZZ_DRIVER_H

#include <stddef.h>
#include <stdint.h>

// Geometry of the fuzzed device: the input's first kFuzzImageSize bytes are
// the image (padded with 0xFF), the rest is the operation script.
constexpr uint32_t kFuzzBlockSize = 512;
constexpr uint32_t kFuzzBlockCount = 32;
constexpr uint32_t kFuzzImageSize = kFuzzBlockSize * kFuzzBlockCount;

// Aborts on any misbehaviour (a result outside the error codes, a device
// call outside the geometry, an apparent hang); returns normally otherwise.
void FuzzRun(const uint8_t *data, size_t size);

#endif  // TARVIK_LFS_TESTS_FUZZ_DRIVER_H
