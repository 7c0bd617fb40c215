# Front door. `make test` builds everything with sanitizers and runs every test; `make run` builds
# the daemon and the simulated modem and starts them in a sandbox root.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
BUILD ?= build
ROOT ?= $(CURDIR)/run/root

# Warnings are errors in the builds made here (a plain `cmake` leaves them warnings).
CMAKE_COMMON := -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCORVANE_WERROR=ON
# Configures and builds the folder $(BUILD)/$(1) with the options CMAKE_$(1) while holding the
# folder's lock: a second make in the same clone waits. $(2): make variables for the build
# (BUILD_TARGETS limits it to those targets; the folder and its configuration stay the same, so a
# later full build redoes nothing).
LOCKED_BUILD = @scripts/with-build-lock $(BUILD)/$(1) \
    $(MAKE) --no-print-directory locked-build-$(1) $(2)
# What `make run` needs built: the daemon, the simulated modem (with the RIL client library it
# installs) and the binder client the demo's commands use.
DEMO_TARGETS := corvane_platform corvane_modem_sim corvane_binder_client

.PHONY: locked-build-debug locked-build-tsan locked-build-release deps test test-layering test-raw-calls test-asan test-tsan test-fuzz test-release test-format build-debug build-tsan build-release run bench bench-all clean format

deps:
	@scripts/install-deps

# Debug with AddressSanitizer and UBSan, compiled by clang: every file also passes clang's lock
# annotation analysis (warnings are errors), and the fuzz targets are built here, not in a build of
# their own.
CMAKE_debug := -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCORVANE_SANITIZER=address -DCORVANE_BUILD_FUZZERS=ON
build-debug: deps
	$(call LOCKED_BUILD,debug)

# Each ctest run first checks that every test of its build has a time-out: a hung test must not
# hold CI for ctest's default 1500 s.
test-asan: build-debug
	@scripts/check-test-timeouts $(BUILD)/debug
	cd $(BUILD)/debug && ctest --output-on-failure -j $(JOBS) --label-exclude 'fuzz|whole'

CMAKE_tsan := -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZER=thread -DCORVANE_BUILD_BENCH=OFF \
    -DCORVANE_MODULES= -DCORVANE_SKIP_MODULES=
build-tsan: deps
	$(call LOCKED_BUILD,tsan)

test-tsan: build-tsan
	@scripts/check-test-timeouts $(BUILD)/tsan
	cd $(BUILD)/tsan && TSAN_OPTIONS=halt_on_error=1 ctest --output-on-failure -j $(JOBS) --label-exclude 'fuzz|whole'

# Each fuzz target for its bounded time.
test-fuzz: build-debug
	@scripts/check-test-timeouts $(BUILD)/debug
	cd $(BUILD)/debug && ctest --output-on-failure -j $(JOBS) -L fuzz

# Every test (unit and end-to-end) again in the optimised build that `make run` and `make bench`
# use: a warning seen only at -O2 fails its build, and faults that only its timing shows fail here.
# Here alone each unit binary also runs whole and shuffled (the entries labelled "whole"; the
# seed is in the output, to replay a failing order with --gtest_random_seed).
test-release: build-release
	@scripts/check-test-timeouts $(BUILD)/release
	cd $(BUILD)/release && ctest --output-on-failure -j $(JOBS) --label-exclude fuzz

# No #include crosses the layers upward (the table of allowed edges is in the script).
test-layering:
	@scripts/check-layering

# No raw open, thread start, socket address or std::mutex outside its module (the table of
# exceptions, each with its reason, is in the script; `scripts/check-raw-calls --help` prints it).
test-raw-calls:
	@scripts/check-raw-calls

# Formatting of every tracked C++ file (`make format` fixes it).
test-format: deps
	@git ls-files '*.cc' '*.h' | xargs clang-format --dry-run -Werror

# All of the above. The debug build's suites leave the cores idle about a third of the time (their
# tests wait on daemons, simulators and timers), so the ThreadSanitizer and optimised builds compile
# meanwhile at idle CPU priority (scripts/run-tests), taking no time from a running test.
test: test-format test-layering test-raw-calls
	@scripts/run-tests $(BUILD) $(JOBS)

# Release at -O2 (CMake's default is -O3), tests included.
CMAKE_release := -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
    -DCORVANE_BUILD_TESTS=ON
build-release: deps
	$(call LOCKED_BUILD,release)

# The recipe of every build folder, run under its lock (LOCKED_BUILD).
locked-build-debug locked-build-tsan locked-build-release: locked-build-%:
	@echo "make: configuring $(BUILD)/$*"
	@cmake -S . -B $(BUILD)/$* $(CMAKE_COMMON) $(CMAKE_$*) >/dev/null
	@cmake --build $(BUILD)/$* -j $(JOBS) $(if $(BUILD_TARGETS),--target $(BUILD_TARGETS))

# The table of ratios the README shows (RPC link, UMI, idle cost); bench-all runs every benchmark.
bench: build-release
	@bench/summary $(BUILD)/release

bench-all: build-release
	@find $(BUILD)/release/bench -type f -executable -name '*_bench' | sort | \
	  while read -r b; do echo "== $$b"; "$$b"; done

# Builds only what the demo runs, in the release folder that `make test` and `make bench` fill.
run: deps
	$(call LOCKED_BUILD,release,BUILD_TARGETS="$(DEMO_TARGETS)")
	@scripts/run-demo $(BUILD)/release "$(ROOT)"

format: deps
	@git ls-files '*.cc' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD) run
