# Quick start: `make demo` and `make test`. Every target configures and builds what it needs.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake

.PHONY: all build build-asan build-tsan test demo install package bench bench-build bench-scale fuzz clean packages-test packages-package

packages-test:
	@tools/install-packages test

packages-package:
	@tools/install-packages package

all: build

build:
	@tools/install-packages build
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release $(if $(WQ_MAINTAINER),-DWQ_MAINTAINER="$(WQ_MAINTAINER)")
	$(CMAKE) --build build -j $(JOBS)

# The whole test suite once more, built with AddressSanitizer and UndefinedBehaviorSanitizer.
build-asan:
	$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DWQ_SANITIZE=ON
	$(CMAKE) --build build-asan -j $(JOBS)

# The tests of the decoding threads once more, built with ThreadSanitizer: only the two test
# programs that hold them (and what they run) are built.
build-tsan:
	$(CMAKE) -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DWQ_TSAN=ON
	$(CMAKE) --build build-tsan -j $(JOBS) --target wq_unit_tests wq_stub_tests
TSAN_TESTS = ^(ParallelRestore|Transfers)\.|^FaultInjection\.WithFourThreads

# Each test runs once, in the build that serves its purpose (the labels are described in
# CMakeLists.txt): the sanitizer build runs the unit tests, the stub's end-to-end tests and the
# fuzz seeds; the Release build runs what needs the real static stub, the slow host-side tests
# and the include check. A test with no such label fails the run rather than being left out.
ASAN_LABELS = ^(unit|stub|seeds)$$
RELEASE_LABELS = ^(shipped|slow|layers|x86_64|aarch64)$$

test: packages-test build build-asan build-tsan
	@cd build && left=$$(ctest -N -LE '$(ASAN_LABELS)|$(RELEASE_LABELS)' | sed -n 's/^Total Tests: //p'); \
	  if [ "$$left" != 0 ]; then \
	    echo "tests without a label that names their build:"; \
	    ctest -N -LE '$(ASAN_LABELS)|$(RELEASE_LABELS)'; exit 1; \
	  fi
	cd build && ctest --output-on-failure -j $(JOBS) --timeout 300 -L '$(RELEASE_LABELS)'
	cd build-asan && ctest --output-on-failure -j $(JOBS) --timeout 600 -L '$(ASAN_LABELS)'
	cd build-tsan && ctest --output-on-failure -j $(JOBS) --timeout 600 -R '$(TSAN_TESTS)'

# The demo prints only itself: the build runs quietly (its output is shown when it fails), and
# needs no GoogleTest.
demo:
	@echo "building (quietly)..."
	@log=$$(mktemp); $(MAKE) --no-print-directory build >"$$log" 2>&1 || { cat "$$log"; rm -f "$$log"; exit 1; }; rm -f "$$log"
	@rm -rf demo-out
	./build/wq4zip create --verbose build/sample-setup examples/sample
	./build/sample-setup demo-out
	@echo
	@echo "Restored into ./demo-out:"
	@find demo-out -type f | sort | xargs ls -l

# make install [PREFIX=/usr/local] [DESTDIR=staging]: wq4zip, its stub, manual pages, completion.
PREFIX ?= /usr/local
install: build
	DESTDIR=$(DESTDIR) $(CMAKE) --install build --prefix $(PREFIX)

# make package [WQ_MAINTAINER="Name <address>"]: the Debian package
# build/wq4zip_VERSION-REVISION_ARCH.deb, checked by lintian, which fails the target on an error.
package: packages-package build
	rm -f build/wq4zip_*.deb
	cd build && cpack -G DEB
	lintian --fail-on error --tag-display-limit 0 build/wq4zip_*.deb

bench-build:
	@tools/install-packages bench
	$(CMAKE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DWQ_BENCH=ON -DWQ_TESTS=OFF
	$(CMAKE) --build build-bench -j $(JOBS)

# Every benchmark, then a table of the goals: each figure next to its target.
bench: bench-build
	./bench/run-bench build-bench

# The whole job at 50 MB, 200 MB, 800 MB and 1.8 GB: time and peak memory (needs about 8 GB free
# in /tmp for the largest size; SIZES="50 200" for fewer).
bench-scale: bench-build
	./bench/scale-series build-bench $(SIZES)

# make fuzz [FUZZ_SECONDS=N] [FUZZ_TARGETS="explode archive"]: each libFuzzer target for N seconds
# (default 60) from its seeds; a finding ends it with status 1 (see fuzz/run-fuzz).
fuzz:
	@tools/install-packages fuzz
	JOBS=$(JOBS) ./fuzz/run-fuzz $(or $(FUZZ_SECONDS),60) $(FUZZ_TARGETS)

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz demo-out
