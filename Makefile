# The two front-door commands: 'make run' runs vtxlink here, 'make test' builds and tests it all.
JOBS ?= $(shell nproc)
CMAKE ?= cmake

.PHONY: run test deps-run deps-test build build-run build-asan build-fuzz bench format check-format clean

# vtxlink alone, without the test and benchmark dependencies.
run: build-run
	./build-run/vtxlink

deps-run:
	@bash tools/install_deps.sh run

deps-test:
	@bash tools/install_deps.sh test

build-run: deps-run
	$(CMAKE) -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVTX_TESTS=OFF -DVTX_BENCH=OFF \
	  -DVTX_WERROR=OFF >/dev/null
	$(CMAKE) --build build-run -j $(JOBS) --target vtxlink

build: deps-test
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	$(CMAKE) --build build -j $(JOBS)

build-asan: deps-test
	$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVTX_SANITIZE=ON -DVTX_BENCH=OFF >/dev/null
	$(CMAKE) --build build-asan -j $(JOBS)

build-fuzz: deps-test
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

check-format: deps-test
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-run build-asan build-fuzz
