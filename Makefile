# make run   — install what is missing, build the Release program and start it
# make test  — install what is missing, build with sanitizers and run every test
# make tsan  — the runtime, network, proxy and application tests under ThreadSanitizer
# make bench — Release benchmarks, side by side with their references
# make fuzz  — libFuzzer targets, each for FUZZ_SECONDS
# make screenshot — the Release program under Xvfb on a temporary data directory, as a PNG
# make package — the Debian package of the Release program, written to build/
# make readme-screenshot — the README's picture, from the test build and server-everything
# make bench-smoke — every benchmark once at its smallest size, to show each still runs (no figure judged)
#
# run, release and package install only what building and running the program needs
# (scripts/bootstrap run); screenshot adds its virtual display and image tools; debug, test,
# bench, fuzz and tsan install the test set as well (bootstrap-test).

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
BUILD := build

.PHONY: bootstrap bootstrap-run bootstrap-test run test tsan bench bench-smoke bench-build fuzz clean release debug screenshot package readme-screenshot

bootstrap: bootstrap-test

# The set the Release build's bootstrap installs; screenshot widens it for itself (a
# target's variables reach its prerequisites), so one bootstrap runs, never two at once.
RUN_SET := run
bootstrap-run:
	@scripts/bootstrap $(RUN_SET)

bootstrap-test:
	@scripts/bootstrap test

debug: bootstrap-test
	@cmake -S . -B $(BUILD)/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZARVO_SANITIZE=ON >/dev/null
	@cmake --build $(BUILD)/debug -j $(JOBS)

release: bootstrap-run
	@cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARVO_TESTS=OFF >/dev/null
	@cmake --build $(BUILD)/release -j $(JOBS)

run: release
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
		echo "MCP Zarvo needs a graphical session (DISPLAY or WAYLAND_DISPLAY is not set); 'make screenshot' shows it under Xvfb."; \
	fi
	@$(BUILD)/release/MCP-Zarvo

screenshot: RUN_SET := screenshot
screenshot: release
	@scripts/screenshot $(BUILD)/release/MCP-Zarvo $(BUILD)/screenshot.png

readme-screenshot: debug
	@node scripts/readme-screenshot.mjs $(BUILD)/debug/MCP-Zarvo docs/images/window.png

package: release
	@rm -rf $(BUILD)/release/cpack
	@cpack -G DEB --config $(BUILD)/release/CPackConfig.cmake -B $(BUILD)/release/cpack >/dev/null
	@for deb in $(BUILD)/release/cpack/*.deb; do mv "$$deb" $(BUILD)/ && echo "package: wrote $(BUILD)/$${deb##*/}"; done

test: debug
	@cd $(BUILD)/debug && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 300; status=$$?; \
		cat tests/e2e/browser-out/*.screenshots.txt 2>/dev/null | sed 's/^/screenshot: /'; exit $$status

# -O1 keeps the assertions and the stacks readable; a test's time limit is raised in
# tests/CMakeLists.txt, since ThreadSanitizer runs code 5 to 15 times slower. Suppressions
# (proven false positives) are in tests/tsan.supp, the tests left out in tests/tsan.exclude.
tsan: bootstrap-test
	@cmake -S . -B $(BUILD)/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g" \
		-DZARVO_TSAN=ON >/dev/null
	@cmake --build $(BUILD)/tsan -j $(JOBS)
	@skip=$$(sed -e 's/#.*//' -e '/^ *$$/d' tests/tsan.exclude | paste -sd '|'); \
		echo "tsan: $$(echo "$$skip" | tr '|' '\n' | grep -c .) tests left out, see tests/tsan.exclude"; cd $(BUILD)/tsan && \
		TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=4 suppressions=$(CURDIR)/tests/tsan.supp" \
		ctest --output-on-failure -j $(JOBS) --timeout 900 -E "^($$skip)$$"

bench-build: bootstrap-test
	@cmake -S . -B $(BUILD)/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZARVO_TESTS=OFF -DZARVO_BENCH=ON >/dev/null
	@cmake --build $(BUILD)/bench -j $(JOBS)

bench: bench-build
	@scripts/run-benchmarks $(BUILD)/bench

bench-smoke: bench-build
	@BENCH_SMOKE=1 scripts/run-benchmarks $(BUILD)/bench

fuzz: bootstrap-test
	@cmake -S . -B $(BUILD)/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZARVO_FUZZ=ON \
		-DCMAKE_CXX_COMPILER=clang++ >/dev/null
	@cmake --build $(BUILD)/fuzz -j $(JOBS)
	@scripts/run-fuzzers $(BUILD)/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)
