# A thin layer over CMake: each target installs what is missing, configures
# and builds before it runs.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all deps configure build demo test lint sanitize tsan s390x fuzz bench package clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only the command the demo runs: its core library and certcheck, no test.
demo: configure
	@cmake --build $(BUILD) -j $(JOBS) --target certcheck
	$(BUILD)/certcheck -ca examples/ca.pem -cert examples/bundle.pem -key examples/server.key \
	  -host www.example.test -debug

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

lint: build
	@scripts/install-deps --hardening
	scripts/lint $(BUILD)

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer,
# but for the batches at a large host's scale (label "large"), which run
# natively in make test.
sanitize: deps
	@cmake -S . -B $(BUILD)-sanitize -G Ninja -DCERTCHECK_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-sanitize -j $(JOBS)
	ctest --test-dir $(BUILD)-sanitize --output-on-failure -j $(JOBS) -LE large

# The tests of many threads reading shared certificates and pools, and of
# batch runs on several threads (label "threads"), under ThreadSanitizer.
# Only their programs are built.
tsan: deps
	@scripts/install-deps --tsan
	@cmake -S . -B $(BUILD)-tsan -G Ninja -DCERTCHECK_TSAN=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-tsan -j $(JOBS) --target threads_test batch_test batch_cli_test batch_fleet_test
	TSAN_OPTIONS="second_deadlock_stack=1" \
	  ctest --test-dir $(BUILD)-tsan --output-on-failure -j $(JOBS) -L threads

# The suite cross-built for s390x, a big-endian architecture, and run under
# qemu's user-mode emulator, the binary the tests start included. Everything
# runs but the threads tests (make tsan is where those tell something) and
# the large batches;
# emulated, the suite takes several times its native time, so a test too slow
# for it can be left out here by name (a ctest regular expression).
S390X_EXCLUDE ?=
s390x:
	@scripts/install-deps --s390x
	@cmake -S . -B $(BUILD)-s390x -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/s390x-linux-gnu.cmake $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-s390x -j $(JOBS)
	ctest --test-dir $(BUILD)-s390x --output-on-failure -j $(JOBS) -LE 'threads|large' $(if $(S390X_EXCLUDE),-E '$(S390X_EXCLUDE)')

FUZZ_SECONDS ?= 30
fuzz:
	@scripts/install-deps --hardening
	fuzz/run $(FUZZ_SECONDS)

bench: deps
	bench/run

# The Debian package, built in build-package and checked after extraction.
package: deps
	@scripts/install-deps --package
	scripts/check-package

clean:
	rm -rf $(BUILD) $(BUILD)-sanitize $(BUILD)-tsan $(BUILD)-s390x build-fuzz build-bench build-bench-static build-package
