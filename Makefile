# The two commands: `make run` builds and starts the virtual board at the prompt;
# `make test` builds and runs every test.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: build run test clean size test-asan fuzz-build fuzz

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

# Everything (firmware, virtual board, tests) under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the whole suite; any report fails the run.
ASAN_BUILD ?= build-asan
test-asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The libFuzzer targets of tests/fuzz (clang). `make fuzz` runs each for FUZZ_TIME seconds
# on FUZZ_JOBS processes, growing a corpus in the build directory from the seeds in
# tests/fuzz/corpus; each job's log (fuzz-N.log) and what failed (crash-*, timeout-*) are
# left in $(FUZZ_BUILD)/fuzz/TARGET.
FUZZ_BUILD ?= build-fuzz
FUZZ_TARGETS ?= console program grammar storage spiflash
FUZZ_TIME ?= 60
FUZZ_JOBS ?= $(JOBS)
fuzz-build:
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_FUZZ=ON
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_TARGETS))

fuzz: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
		dict=; case $$t in console|program) dict=-dict=$(CURDIR)/tests/fuzz/basic.dict;; esac; \
		mkdir -p $(FUZZ_BUILD)/fuzz/$$t/corpus && \
		(cd $(FUZZ_BUILD)/fuzz/$$t && ../../tests/fuzz/fuzz_$$t $$dict \
			-max_total_time=$(FUZZ_TIME) -timeout=20 -jobs=$(FUZZ_JOBS) -workers=$(FUZZ_JOBS) \
			-print_final_stats=1 corpus $(CURDIR)/tests/fuzz/corpus/$$t) || exit 1; \
		if ls $(FUZZ_BUILD)/fuzz/$$t/crash-* $(FUZZ_BUILD)/fuzz/$$t/timeout-* \
			$(FUZZ_BUILD)/fuzz/$$t/leak-* $(FUZZ_BUILD)/fuzz/$$t/oom-* 2>/dev/null; then \
			echo "fuzz_$$t failed: the inputs above, the jobs' logs in $(FUZZ_BUILD)/fuzz/$$t"; exit 1; \
		fi; \
	done
