# Front door: every command a user or CI needs. CMake does the building.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
PREFIX ?= /usr/local

.PHONY: all build run test test-deps test-release test-sanitize bench bench-peers install fuzz clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# The main job: the classic Santa Fe trail run; its files land in santafe.*
run: build
	./$(BUILD)/ravex -f examples/santafe.params

# The whole suite: an optimised build, then the same tests under ASan and UBSan. The picture
# tests need python3-matplotlib and graphviz; without them (no root, no network) they skip.
test: test-deps test-release test-sanitize

test-deps:
	-tools/install-plot-deps

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-sanitize:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DRAVEX_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ASAN_OPTIONS=detect_leaks=1 ctest --output-on-failure -j $(JOBS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-bench build-fuzz
