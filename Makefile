# The two set-up commands: `make demo` and `make test`. Both install any
# missing Debian packages first (as root), then configure and build.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: all deps configure build test demo bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	$(BUILD)/apps/vorlik/vorlik version

bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vorlik_bench threedm_bench
	$(BUILD)/bench/vorlik_bench
	@bench/compare-solids $(BUILD)
	@bench/compare-threedm $(BUILD)

clean:
	rm -rf $(BUILD)
