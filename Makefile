# Two commands do all set-up on a fresh Debian machine:
#   make run   installs what is missing, builds, starts the application
#   make test  installs what is missing, builds, runs every test
BUILD     ?= build
# The sanitized tests and the fuzzers are built by clang from the same objects.
SANBUILD  ?= build-sanitize
JOBS      ?= $(shell nproc)
FUZZ_SECONDS ?= 20
CMAKE_ARGS ?=
# A compiler cache, when installed, makes rebuilds in other checkouts cheap; the build never needs it.
CCACHE := $(shell command -v ccache 2>/dev/null)
ifneq ($(CCACHE),)
CMAKE_ARGS += -DCMAKE_CXX_COMPILER_LAUNCHER=$(CCACHE) -DCMAKE_C_COMPILER_LAUNCHER=$(CCACHE)
# The window's code is built with precompiled headers, which the cache only takes with these.
export CCACHE_SLOPPINESS ?= pch_defines,time_macros
endif

.PHONY: all deps configure build run test unit-test asan-test fuzz bench clean

all: build

deps:
	@bash scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_ARGS)

configure: deps $(BUILD)/build.ninja

build: configure
	cmake --build $(BUILD) -j $(JOBS)

# Without ARGS: the editor with one of the shared bracket sets in its merge dialog (or the start
# window without the set) when a display is there; without a display, the command-line merge of
# the set (or the usage), saying so.
SAMPLE := ../shared/data/brackets/Flowers
SAMPLE_FILES := $(wildcard $(SAMPLE)/*.jpg)
HAVE_DISPLAY := $(strip $(DISPLAY)$(WAYLAND_DISPLAY))
ifeq ($(origin ARGS), undefined)
ifneq ($(HAVE_DISPLAY),)
ARGS := $(SAMPLE_FILES)
else
NO_DISPLAY := 1
NO_DISPLAY_NOTE := No display was found, so the editor cannot open its window; merging on the command line instead.
ARGS := $(if $(SAMPLE_FILES),--align --deghost --ca -o $(BUILD)/merged.jpg $(SAMPLE_FILES),--help)
endif
endif

run: build
	@$(if $(NO_DISPLAY),echo "$(NO_DISPLAY_NOTE)")
	$(BUILD)/src/app/orvane-hdr-pro $(ARGS)

# Each test process runs its cases in an order shuffled by one seed, taken from the commit (see
# scripts/test-seed.sh; ORVANE_TEST_SEED=N chooses it), so that a test leaning on what another left
# behind fails, and fails again when the same commit is tested again.
ifeq ($(origin ORVANE_TEST_SEED), undefined)
ORVANE_TEST_SEED := $(shell bash scripts/test-seed.sh)
endif
SHUFFLED := GTEST_SHUFFLE=1 GTEST_RANDOM_SEED=$(ORVANE_TEST_SEED)

# Widget tests need a display and the notification tests a session bus.
unit-test: build
	@ORVANE_TEST_SEED=$(ORVANE_TEST_SEED) bash scripts/test-seed.sh >/dev/null
	@echo "Test cases run shuffled with seed $(ORVANE_TEST_SEED) (ORVANE_TEST_SEED=$(ORVANE_TEST_SEED) make test repeats the order)"
	cd $(BUILD) && $(SHUFFLED) xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
	    ctest --output-on-failure -j $(JOBS) --timeout 900

# The image, hdr and effects tests once more under AddressSanitizer and UndefinedBehaviorSanitizer.
ASAN_TESTS := image hdr effects
$(SANBUILD)/build.ninja:
	CC=clang CXX=clang++ cmake -S . -B $(SANBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_SANITIZE=ON \
	    -DORVANE_FUZZ=ON -DORVANE_BUILD_APP=OFF -DORVANE_BUILD_BENCH=OFF \
	    "-DORVANE_TEST_MODULES=$(subst $(eval) ,;,$(ASAN_TESTS))" -DORVANE_TEST_SHARDS=2 $(CMAKE_ARGS)

fuzz: deps $(SANBUILD)/build.ninja
	cmake --build $(SANBUILD) -j $(JOBS) --target fuzzers
	bash scripts/run-fuzzers.sh $(SANBUILD) $(FUZZ_SECONDS) $(JOBS)

asan-test: deps $(SANBUILD)/build.ninja
	cmake --build $(SANBUILD) -j $(JOBS) --target $(addprefix test_,$(ASAN_TESTS))
	@echo "Test cases run shuffled with seed $(ORVANE_TEST_SEED)"
	cd $(SANBUILD) && $(SHUFFLED) ASAN_OPTIONS=detect_leaks=0 ctest --output-on-failure -j $(JOBS) --timeout 1200

test: unit-test asan-test fuzz

# The peers (OpenCV's contrib modules among them) come first: the benchmarks compile against them.
bench: build
	bash scripts/install-bench-deps.sh
	cmake $(BUILD)
	cmake --build $(BUILD) --target benches -j $(JOBS)
	bash scripts/run-bench.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(SANBUILD)
