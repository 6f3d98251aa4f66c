# Front door: `make run` shows the system at work, `make test` builds and runs every test.
# Both install the missing Debian packages first (scripts/install-deps.sh).
SANITIZE ?= 0
JOBS ?= $(shell nproc)
ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-sanitize
CMAKE_FLAGS += -DQ7_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
# Leaks are errors; the full stacks let tests/lsan.supp name the desktop libraries' own
# once-per-process allocations. intercept_tls_get_addr=0: GCC 12's runtime takes a dynamic TLS
# block that happens to start 16 bytes into a page for an old glibc header and reads its bounds
# from the bytes before it, so the leak check at exit crashes now and then ("Tracer caught
# signal 11") in programs with many dlopen'd TLS users (the browser engine).
export ASAN_OPTIONS ?= detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0:intercept_tls_get_addr=0
export LSAN_OPTIONS ?= suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1
else
BUILD_DIR ?= build
CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif

# make fuzz: the libFuzzer harnesses (fuzz/) built with clang in build-fuzz/, each run for
# FUZZ_SECONDS after replaying its seeds; FUZZ=NAME runs only that one.
FUZZ_SECONDS ?= 60
FUZZ ?=

.PHONY: all deps configure build test load run clean bench package package-test fuzz

all: build

deps:
	@bash scripts/install-deps.sh

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure --timeout 300 -j $(JOBS) -LE load

# The full load runs (minutes on two cores), one at a time.
load: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -L load

run: build
	@BUILD_DIR=$(BUILD_DIR) bash scripts/run-demo.sh

# The Debian package quorin7_VERSION_amd64.deb in the build folder.
package: build
	@cd $(BUILD_DIR) && cpack -G DEB >/dev/null && ls $(CURDIR)/$(BUILD_DIR)/quorin7_*_amd64.deb

# Builds the package, installs it on this machine, sets it up against the stand-in service,
# uninstalls and purges it (tests/package/package-test.sh; needs root).
package-test: package
	@BUILD_DIR=$(BUILD_DIR) bash tests/package/package-test.sh

bench: build
	@BUILD_DIR=$(BUILD_DIR) bash scripts/run-bench.sh

fuzz: deps
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQ7_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzzers
	@FUZZ_SECONDS=$(FUZZ_SECONDS) bash scripts/run-fuzz.sh $(FUZZ)

clean:
	@rm -rf build build-sanitize build-fuzz
