# The two commands: `make run` builds and starts the virtual board at the prompt;
# `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: build run test clean size

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/tarvik

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD)

# The firmware built for the chip (arm-none-eabi-gcc): its flash and RAM per source file,
# against the board's budget.
CHIP_BUILD ?= build-chip
size:
	cmake -S . -B $(CHIP_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/arm-none-eabi.cmake
	cmake --build $(CHIP_BUILD) -j $(JOBS) --target size
