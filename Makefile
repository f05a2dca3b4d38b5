# The two front-door commands: 'make run' runs vtxlink here, 'make test' builds and tests it all.
JOBS ?= $(shell nproc)
CMAKE ?= cmake

.PHONY: run test build build-asan build-fuzz bench format clean

run: build
	./build/vtxlink

build:
	@command -v $(CMAKE) >/dev/null || { echo "cmake not found: apt-get install -y cmake g++"; exit 1; }
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	$(CMAKE) --build build -j $(JOBS)

build-asan:
	$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVTX_SANITIZE=ON -DVTX_BENCH=OFF >/dev/null
	$(CMAKE) --build build-asan -j $(JOBS)

build-fuzz:
	@command -v clang++ >/dev/null || { echo "clang++ not found: apt-get install -y clang"; exit 1; }
	$(CMAKE) -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DVTX_SANITIZE=ON -DVTX_FUZZ=ON -DVTX_TESTS=OFF -DVTX_BENCH=OFF >/dev/null
	$(CMAKE) --build build-fuzz -j $(JOBS)

test: build build-asan build-fuzz
	cd build && ctest -j $(JOBS) --output-on-failure
	cd build-asan && ctest -j $(JOBS) --output-on-failure
	cd build-fuzz && ctest -j $(JOBS) --output-on-failure

bench: build
	@for b in build/bench_*; do echo "== $$b"; $$b; done

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-fuzz
