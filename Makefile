# The two set-up commands: `make demo` and `make test`. Both install any
# missing Debian packages first (as root), then configure and build.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

.PHONY: all deps configure build test demo bench sanitize corpus clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Builds the name pendant into out/; the summary's first line after the
# brace lists the files written. Status 2 (a build whose checks failed)
# still wrote its files, so it is shown rather than stopping make. Only the
# program is compiled: the tests and benchmarks are `make test`'s business.
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vorlik
	@mkdir -p out
	@echo "vorlik build examples/name_pendant.json -o out --render iso"
	@$(BUILD)/apps/vorlik/vorlik build examples/name_pendant.json -o out --render iso > out/name_pendant.summary.json \
		|| [ $$? -eq 2 ] || { echo "the build failed (see above)"; exit 1; }
	@echo "Files written:"
	@sed -n 2p out/name_pendant.summary.json | grep -o '"[^"]*"' | sed 1d | tr -d '"' | sed 's/^/  /'
	@echo "The build summary (report and checks): out/name_pendant.summary.json"

bench: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vorlik_bench threedm_bench threedm_write_bench model_bench kernel_bench
	@cmake --build $(BUILD) -j $(JOBS) --target render_bench compare_bench
	@cmake --build $(BUILD) -j $(JOBS) --target rounding_bench
	$(BUILD)/bench/vorlik_bench
	$(BUILD)/bench/threedm_write_bench
	$(BUILD)/bench/model_bench
	$(BUILD)/bench/kernel_bench
	$(BUILD)/bench/render_bench
	$(BUILD)/bench/compare_bench
	taskset -c 0 $(BUILD)/bench/rounding_bench
	@bench/compare-solids $(BUILD)
	@bench/compare-threedm $(BUILD)

# The test suite and a multi-pass render under AddressSanitizer with
# UndefinedBehaviorSanitizer, then under ThreadSanitizer, each in its own
# build folder. Any report fails the run. The thread build links a oneTBB
# built with the sanitizer (scripts/sanitize-tbb, once per build folder).
SANITIZERS ?= address thread
sanitize: deps
	@set -e; for s in $(SANITIZERS); do \
	  dir=$(BUILD)-$$s; \
	  tbb=; \
	  if [ $$s = thread ]; then tbb=-DTBB_DIR=$$(JOBS=$(JOBS) scripts/sanitize-tbb $$dir); fi; \
	  echo "== $$s: building in $$dir"; \
	  cmake -S . -B $$dir -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLIK_SANITIZE=$$s \
	    $$tbb >/dev/null; \
	  cmake --build $$dir -j $(JOBS); \
	  echo "== $$s: tests"; \
	  scripts/sanitize-env $$s ctest --test-dir $$dir --output-on-failure -j $(JOBS); \
	  echo "== $$s: a multi-pass render"; \
	  rm -rf $$dir/sanitize-render; \
	  scripts/sanitize-env $$s $$dir/apps/vorlik/vorlik render examples/name_pendant.json \
	    --views iso --size 64x64 --quality 300 -o $$dir/sanitize-render >/dev/null; \
	done
	@echo "sanitizers: clean"

# Generated pieces built by the program, one row each, then the totals;
# then COMMANDS pieces built by model commands, their stones then edited
# (nudged, resized, mirrored), each step compared with its checks
# (bench/corpus/README.md). The recipes and builds go to corpus-out/.
N ?= 200
SEED ?= 1
COMMANDS ?= 40
LARGE ?= 8
CORPUS_JOBS ?= $(shell n=$$(( $$(nproc) / 2 )); [ $$n -lt 1 ] && n=1; [ $$n -gt 4 ] && n=4; echo $$n)
corpus: configure
	@cmake --build $(BUILD) -j $(JOBS) --target vorlik
	@python3 bench/corpus/corpus.py run --program $(BUILD)/apps/vorlik/vorlik --n $(N) --seed $(SEED) --large $(LARGE) \
		--commands $(COMMANDS) \
		--jobs $(CORPUS_JOBS) --out corpus-out $(if $(KEEP_FAILING),--keep-failing $(KEEP_FAILING))

clean:
	rm -rf $(BUILD)
