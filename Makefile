# A thin layer over CMake: each target installs what is missing, configures
# and builds before it runs.
BUILD ?= build
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc)

.PHONY: all deps build demo test lint sanitize fuzz bench package clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

demo: build
	$(BUILD)/certcheck -ca examples/ca.pem -cert examples/bundle.pem -key examples/server.key \
	  -host www.example.test -debug

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

lint: build
	@scripts/install-deps --hardening
	scripts/lint $(BUILD)

# The whole test suite under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize: deps
	@cmake -S . -B $(BUILD)-sanitize -G Ninja -DCERTCHECK_SANITIZE=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD)-sanitize -j $(JOBS)
	ctest --test-dir $(BUILD)-sanitize --output-on-failure -j $(JOBS)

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
	rm -rf $(BUILD) $(BUILD)-sanitize build-fuzz build-bench build-bench-static build-package
