# Entry points behind the README's two commands.
JOBS ?= $(shell nproc)
BUILD ?= build

.PHONY: deps build run test clean

deps:
	tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

run: build
	tools/run.sh $(BUILD)

test: deps
	tools/test.sh

clean:
	rm -rf build build-*
