# Entry points behind the README's two commands, over the presets of CMakePresets.json.
JOBS ?= $(shell nproc)
BUILD ?= build
FUZZ_SECONDS ?= 60

.PHONY: deps build run test check format sanitize tsan fuzz clean

deps:
	tools/install-deps.sh

build: deps
	cmake --preset release -B $(BUILD) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	tools/run_app.sh $(BUILD)

# Include arrows and formatting first, then the release, ASan + UBSan (with each fuzz target
# over its seeds) and ThreadSanitizer runs.
test: deps
	JOBS=$(JOBS) tools/test.sh

# Only the fast checks: include arrows and formatting.
check:
	tools/test.sh checks

format:
	tools/test.sh format

sanitize: deps
	JOBS=$(JOBS) tools/test.sh sanitize

tsan: deps
	JOBS=$(JOBS) tools/test.sh tsan

# The fuzz build, each target over its seed corpus, then FUZZ_SECONDS of fuzzing per target.
fuzz: deps
	@command -v clang++ >/dev/null || { echo "make fuzz: clang++ not found: install the Debian package clang" >&2; exit 1; }
	JOBS=$(JOBS) FUZZ_SECONDS=$(FUZZ_SECONDS) tools/test.sh fuzz

clean:
	rm -rf build build-*
