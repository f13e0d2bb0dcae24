# Front door: every command a user or CI needs. CMake does the building.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
PREFIX ?= /usr/local

.PHONY: all build run test test-deps test-release test-sanitize test-engines bench bench-peers install fuzz clean

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS)

# The main job: the Santa Fe trail run; its files land in santafe.*. Only ravex is built for it.
run:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j $(JOBS) --target ravex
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

# The GNU parallel and Slurm recipes of docs/experiments.md run for real: opt-in, as root on
# Debian. It installs what it needs, starts a one-node Slurm cluster and an sshd on 127.0.0.1,
# and stops them and removes its files when it ends.
test-engines: build
	tests/engines/engines-test $(BUILD)

# The threaded tests under ThreadSanitizer: the workers, evaluation calls on several threads at
# once, and the real binary on several threads (the golden runs and the threaded runs). The
# workers share their queue through relaxed atomics. Not part of make test.
THREAD_TESTS = kernel_workers kernel_eval e2e_threads e2e_golden
test-thread:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVEX_THREAD_SANITIZE=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target ravex $(THREAD_TESTS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 exitcode=66" ctest --output-on-failure \
		-j $(JOBS) -R '^(WorkersTest|EvalTest|AntEvalTest|ThreadsTest|Runs/GoldenRun)\.'

# Benchmarks (bench/README.md): an optimised build without machine-specific flags, and the
# opt-in -march=native + link-time-optimised build beside it.
bench:
	-bench/install-deps micro
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DRAVEX_TESTS=OFF
	cmake --build build-bench -j $(JOBS) --target bench-programs
	cmake -S . -B build-bench-native -DCMAKE_BUILD_TYPE=Release -DRAVEX_TESTS=OFF -DRAVEX_NATIVE=ON
	cmake --build build-bench-native -j $(JOBS) --target ravex ravex-symreg
	./build-bench/ravex-bench --native build-bench-native
	./build-bench/ravex-limit
	./build-bench/ravex-limit-regression
	./build-bench/ravex-limit-multiplexer
	./build-bench/ravex-limit-parity
	./build-bench/ravex-limit-lawnmower
	./build-bench/ravex-limit-symreg
	if [ -x build-bench/ravex-micro ]; then ./build-bench/ravex-micro; fi

# ravex and DEAP on STD-500, STD-4000 and SYMREG-1000, run alternately; DEAP takes minutes.
bench-peers:
	bench/install-deps peers
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DRAVEX_TESTS=OFF
	cmake --build build-bench -j $(JOBS) --target bench-programs
	./build-bench/ravex-bench --peers --runs 3

# ravex, the experiment tools, the manual pages, the examples and the guide (share/ravex), and the kernel library with its headers, CMake
# package and pkg-config file (docs/extending.md) under PREFIX, e.g. make install PREFIX=~/.local
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# The readers of outside input under libFuzzer (clang); FUZZ_SECONDS per reader.
FUZZ_SECONDS ?= 60
fuzz:
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DRAVEX_FUZZ=ON -DRAVEX_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS) --target ravex ravex-symreg ravex-regression \
		ravex-multiplexer ravex-parity ravex-lawnmower fuzz_params fuzz_trail fuzz_tree \
		fuzz_checkpoint fuzz_symreg_checkpoint fuzz_cases fuzz_tree_constants
	fuzz/run-all build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) build-bench build-bench-native build-fuzz
