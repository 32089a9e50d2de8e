# Thin wrappers over CMake. `make test` and `make demo` do all the set-up on a fresh machine.
BUILD ?= build
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
ARGS ?=
# Where `make demo` leaves the profile files: PROFILEDIR from the environment or the command
# line (created when missing, never emptied), else out/demo/, emptied before every run.
DEMO_DIR := $(CURDIR)/out/demo
PROFILEDIR ?= $(DEMO_DIR)

.PHONY: all configure build test demo demo-mpi bench bench-instructions test-asan test-tsan test-windows clean

all: build

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Builds only the demo and kov-report, not the tests and benchmarks.
demo: configure
	cmake --build $(BUILD) -j $(JOBS) --target threads kov-report
	@if [ "$(origin PROFILEDIR)" = file ]; then rm -rf "$(DEMO_DIR)"; fi
	@mkdir -p "$(PROFILEDIR)"
	KOV_CALLPATH=1 PROFILEDIR="$(abspath $(PROFILEDIR))" "$(abspath $(BUILD))/examples/threads/threads" $(ARGS)
	@echo "Profile files in $(abspath $(PROFILEDIR)):"
	@ls -l "$(abspath $(PROFILEDIR))"/profile.*
	@cd "$(abspath $(PROFILEDIR))" && "$(abspath $(BUILD))/tools/report/kov-report" --top 10
	@cd "$(abspath $(PROFILEDIR))" && "$(abspath $(BUILD))/tools/report/kov-report" --tree

# The MPI example on four ranks (OpenMPI is installed when missing), merged by kov-report.
MPI_DIR ?= $(CURDIR)/out/demo-mpi
demo-mpi:
	@if ! command -v mpirun >/dev/null || ! command -v mpicc >/dev/null; then \
	  sudo=$$([ "$$(id -u)" = 0 ] || echo sudo); \
	  $$sudo apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y -qq libopenmpi-dev openmpi-bin; \
	fi
	$(MAKE) build
	cmake -DMPIEXEC=mpirun -DPROGRAM="$(abspath $(BUILD))/examples/mpi/mpi_threads" \
	  -DREPORT="$(abspath $(BUILD))/tools/report/kov-report" -DWORKDIR="$(MPI_DIR)" \
	  -P examples/mpi/run_mpi.cmake

bench: build
	@mkdir -p out
	$(BUILD)/bench/kov_bench --benchmark_out=out/bench.json --benchmark_out_format=json

# Instructions per C++ pair, C pair and RecordValue under callgrind: out/instructions.json.
bench-instructions: build
	BUILD=$(BUILD) JOBS=$(JOBS) bash scripts/bench-instructions.sh

test-asan:
	$(MAKE) test BUILD=build-asan BUILD_TYPE=RelWithDebInfo \
	  CMAKE_FLAGS="-DKOV_BUILD_BENCHMARKS=OFF -DCMAKE_CXX_FLAGS='-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer' -DCMAKE_C_FLAGS='-fsanitize=address,undefined -fno-sanitize-recover=all' -DCMAKE_EXE_LINKER_FLAGS='-fsanitize=address,undefined'"

test-tsan:
	$(MAKE) test BUILD=build-tsan BUILD_TYPE=RelWithDebInfo \
	  CMAKE_FLAGS="-DKOV_BUILD_BENCHMARKS=OFF -DCMAKE_CXX_FLAGS='-fsanitize=thread' -DCMAKE_C_FLAGS='-fsanitize=thread' -DCMAKE_EXE_LINKER_FLAGS='-fsanitize=thread'"

# Cross builds, each with its whole suite run on the target: 32-bit and 64-bit Windows under
# wine, 64-bit ARM Linux under qemu-user (scripts/test-target.sh installs what is missing).
.PHONY: test-windows64 test-arm64 clean-targets
test-windows test-windows64 test-arm64:
	JOBS=$(JOBS) bash scripts/test-target.sh $(@:test-%=%)
clean: clean-targets
clean-targets:
	rm -rf build-windows64 build-arm64

# Every folder the targets above and the scripts they run make by default (the
# shared-library and fuzzing scripts of CI included).
clean:
	rm -rf build build-asan build-tsan build-windows build-shared build-shared-win build-fuzz out
