# make run   — install what is missing, build the Release program and start it
# make test  — install what is missing, build with sanitizers and run every test
# make bench — Release benchmarks, side by side with their references
# make fuzz  — libFuzzer targets, each for FUZZ_SECONDS
# make screenshot — the Release program under Xvfb on a temporary data directory, as a PNG
# make package — the Debian package of the Release program, written to build/
# make bench-smoke — every benchmark once at its smallest size, to show each still runs (no figure judged)
#
# run, release and package install only what building and running the program needs
# (scripts/bootstrap run); screenshot adds its virtual display and image tools; debug, test,
# bench and fuzz install the test set as well (bootstrap-test).

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
BUILD := build

.PHONY: bootstrap bootstrap-run bootstrap-test run test bench bench-smoke bench-build fuzz clean release debug screenshot package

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

package: release
	@rm -rf $(BUILD)/release/cpack
	@cpack -G DEB --config $(BUILD)/release/CPackConfig.cmake -B $(BUILD)/release/cpack >/dev/null
	@for deb in $(BUILD)/release/cpack/*.deb; do mv "$$deb" $(BUILD)/ && echo "package: wrote $(BUILD)/$${deb##*/}"; done

test: debug
	@cd $(BUILD)/debug && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --output-on-failure -j $(JOBS) --timeout 300; status=$$?; \
		cat tests/e2e/browser-out/*.screenshots.txt 2>/dev/null | sed 's/^/screenshot: /'; exit $$status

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
