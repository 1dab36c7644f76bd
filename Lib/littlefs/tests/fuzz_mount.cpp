// libFuzzer entry: mount an arbitrary image and operate on it.
#include <stddef.h>
#include <stdint.h>

#include "fuzz_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzRun(data, size);
    return 0;
}
