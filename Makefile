# SPDX-License-Identifier: MIT
# Thin front end over CMake. `make run` and `make test` work on a fresh Debian
# machine: both install what is missing first.

MAKEFLAGS += --no-print-directory

BUILD_DIR ?= build
BUILD_TYPE ?= RelWithDebInfo
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# The suites spend their time waiting for the clock's seconds and the
# network's time-outs, hardly computing: twice as many run at once as the
# machine has cores.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 2 )))

.PHONY: all deps configure build run demo test bench bench-lossy soak chaos sanitize test-asan fuzz deb deb-reproducible deb-check distro-check screenshot unit-check clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Every test runs inside a private network namespace: the clock broadcasts in
# its default mode, and nothing may leave this machine.
test: build
	scripts/netns-run.sh ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(TEST_JOBS)

# Starts the clock with the configuration named by CONFIG (without ".ini"),
# or Quelt.ini from this directory, inside a private network namespace: in its
# default mode the clock broadcasts, and here the broadcast stays on this host.
# The display is checked first, and only the clock is built.
CONFIG ?=
run:
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: no graphical session (DISPLAY or WAYLAND_DISPLAY is not set)."; \
	  echo "make run: on a machine without one, try: xvfb-run make run"; \
	  exit 1; \
	fi
	@$(MAKE) configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target velmora
	scripts/netns-run.sh $(BUILD_DIR)/velmora $(CONFIG)

# The clock and the bus monitor together, in a private network namespace: the
# clock finds the monitor by discovery, logs on and sends every second.
demo: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target velmora zlvbus-monitor
	@scripts/demo.sh $(BUILD_DIR)

# Figures, in a private network namespace: lateness idle and busy with the
# idle cost beside a reference program, system calls a second beside it,
# lateness across a veth pair while namespaces are made and deleted in bulk,
# CPU during a connect wait, an inbound
# flood, reconnects and a name whose first address gets no answer, a server
# host that vanishes and comes back, discovery replies flooding the clock,
# the wall-clock tick against a plain timer, the cost of following the time
# zone, the bus monitor's memory under a flood of telegrams, and the clock's
# log against a server that resets every connection. A bench fails, and
# stops the run, on a count (telegrams early, skipped, repeated or missing,
# attempts, connections lost; docs/internals.md lists them), never on a
# time. About ten minutes.
BENCHES = bench_lateness bench_syscalls bench_namespace_churn bench_connect_wait_cpu bench_flood bench_reconnect bench_vanish bench_reply_flood bench_tick_lateness bench_zone_check bench_monitor_memory bench_flapping
bench: build
	@for b in $(BENCHES); do \
	  QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="*.warning=false;velmora.*=false" \
	    scripts/netns-run.sh $(BUILD_DIR)/bench/$$b || exit 1; \
	  echo; \
	done

# A link that loses LOSSY_PERCENT (default 5) of its packets each way for
# LOSSY_SECONDS (default 600), in a private network namespace: how often the
# clock gives up a connection rather than deliver a telegram late.
LOSSY_SECONDS ?= 600
LOSSY_PERCENT ?= 5
bench-lossy: build
	QT_QPA_PLATFORM=offscreen scripts/netns-run.sh $(BUILD_DIR)/bench/bench_lossy_link \
	  $(LOSSY_SECONDS) $(LOSSY_PERCENT)

# The clock against the monitor for SOAK_SECONDS (default an hour): one telegram
# every second, none early, skipped or repeated, and flat memory. Fails, saying
# why in one line, on any early, skipped or repeated telegram, or when
# resident memory rises more than 256 KiB after the first tenth of the run.
SOAK_SECONDS ?= 3600
# SOAK_MODE=season: instead of hours at the window's pace, a season in
# minutes: the clock's handlers driven fast through 100,000 connections lost,
# 1,000,000 discovery datagrams, 100,000 name lookups and 10,000 address and
# link changes (SEASON_SCALE=0.1 for a tenth), then SEASON_TICK_DAYS of
# telegrams from the real program under a fake time a thousand times faster
# (30 days: 43 minutes). Fails when anything grows after a phase's warm-up.
SOAK_MODE ?= hours
SEASON_SCALE ?= 1
SEASON_TICK_DAYS ?= 30
soak: configure
ifeq ($(SOAK_MODE),season)
	@scripts/install-deps.sh soak
	cmake --build $(BUILD_DIR) -j $(JOBS) --target bench_season bench_season_ticks
	QT_QPA_PLATFORM=offscreen \
	  scripts/netns-run.sh $(BUILD_DIR)/bench/bench_season $(SEASON_SCALE)
	QT_QPA_PLATFORM=offscreen \
	  scripts/netns-run.sh $(BUILD_DIR)/bench/bench_season_ticks $(SEASON_TICK_DAYS)
else
	cmake --build $(BUILD_DIR) -j $(JOBS)
	QT_QPA_PLATFORM=offscreen QT_LOGGING_RULES="*.warning=false;velmora.*=false" \
	  scripts/netns-run.sh $(BUILD_DIR)/bench/bench_soak $(SOAK_SECONDS)
endif

# The fault campaign: the clock on one host, its server on a second behind a
# switch, a random network fault every few seconds (link drops of 0.3 to 2 s
# and lossy minutes among them), for CHAOS_SECONDS (default an hour) in each
# of CHAOS_MODES at once (neu: the server named; udp: the default mode, found
# by discovery). CHAOS_SEED replays a run's faults; CHAOS_PRELOAD starts the
# clock with a library preloaded. Fails on any violation of the link's
# invariants. Not part of `make test`. The switch loses frames with nftables.
CHAOS_SECONDS ?= 3600
CHAOS_MODES ?= neu udp
CHAOS_SEED ?=
CHAOS_PRELOAD ?=
chaos: configure
	cmake --build $(BUILD_DIR) -j $(JOBS) --target velmora bench_chaos chaos_no_tcp_info chaos_faulty_sends
	@scripts/chaos.sh $(BUILD_DIR) "$(CHAOS_SECONDS)" "$(CHAOS_SEED)" "$(CHAOS_PRELOAD)" $(CHAOS_MODES)

# The same tests, built with AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: test-asan
test-asan: deps
	cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DVELMORA_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build build-sanitize -j $(JOBS)
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	  scripts/netns-run.sh ctest --test-dir build-sanitize --output-on-failure -j $(TEST_JOBS)

# The Debian packages, built by debian/ with `dpkg-buildpackage -us -uc -b`
# in a copy of the tree under $(BUILD_DIR)/deb: only the programs and what
# the package holds are built, the installation suite runs on the result,
# and lintian checks it. They land in $(BUILD_DIR): velmora_VERSION_ARCH.deb
# (VERSION with its Debian revision), for `apt install ./velmora_*.deb`, and
# its dbgsym. VELMORA_MAINTAINER="Name <address>" names another maintainer.
deb: deps
	JOBS=$(JOBS) scripts/build-deb.sh $(BUILD_DIR)

# Two builds of the same tree at two different paths must give the same
# bytes.
deb-reproducible: deps
	JOBS=$(JOBS) scripts/check-reproducible.sh $(BUILD_DIR)/reproducible

# Installs that package on a clean Debian 12 (debootstrap, once, into
# build-debian12) and starts the clock from its menu entry there, after
# showing that the package is reproducible (deb-reproducible). Needs root
# and the Debian mirror; a few minutes the first time.
deb-check: deb deb-reproducible
	@scripts/install-deps.sh deb-check
	scripts/check-deb.sh "$$(ls -t $(BUILD_DIR)/velmora_*.deb | head -n 1)" build-debian12

# The next Debian: a clean Debian 13 (debootstrap, once, into build-debian13),
# the committed source built and tested there with `make test`, and the
# package built here installed on another clean copy and started from its
# menu entry. Downloads a system; not part of CI. About half an hour the
# first time.
distro-check: deb
	@scripts/install-deps.sh deb-check
	scripts/check-distro.sh "$$(ls -t $(BUILD_DIR)/velmora_*.deb | head -n 1)" build-debian13

# The clock started by its installed user unit, sandbox and all, in a user
# manager of its own inside a private network namespace, against the monitor:
# headless and on Xvfb. Needs root; not part of CI.
unit-check: build
	scripts/try-user-unit.sh $(BUILD_DIR)

# The README's picture of the clock, docs/screenshot.png, made under Xvfb
# with the clock connected to the monitor, in a private network namespace.
screenshot: build
	@scripts/install-deps.sh screenshot
	scripts/screenshot.sh $(BUILD_DIR) docs/screenshot.png

# Every fuzz target for FUZZ_SECONDS each (default 60), built with clang,
# libFuzzer, ASan and UBSan. New inputs go to build-fuzz/corpus; the seeds in
# tests/fuzz/corpus stay as they are.
FUZZ_SECONDS ?= 60
# Every tests/fuzz/fuzz_*.cpp is a target: one missing from
# tests/fuzz/CMakeLists.txt fails the build instead of going unbuilt.
FUZZ_TARGETS = $(basename $(notdir $(wildcard tests/fuzz/fuzz_*.cpp)))
fuzz:
	@scripts/install-deps.sh fuzz
	cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
	  -DVELMORA_FUZZ=ON $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p build-fuzz/corpus/$$t; \
	  echo "fuzz: $$t for $(FUZZ_SECONDS) s"; \
	  build-fuzz/tests/fuzz/$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    -artifact_prefix=build-fuzz/ build-fuzz/corpus/$$t tests/fuzz/corpus/$$t || exit 1; \
	done

clean:
	rm -rf $(BUILD_DIR) build-sanitize build-fuzz build-debian12
