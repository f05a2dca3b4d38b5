# The two front-door commands: 'make run' runs vtxlink here, 'make test' builds and tests it all.
# Also: 'make demo', 'make install' / 'make uninstall' (PREFIX, DESTDIR), 'make deb'.
JOBS ?= $(shell nproc)
CMAKE ?= cmake
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: run test deps-run deps-test deps-demo deps-deb build build-run build-asan build-fuzz \
  bench demo install uninstall deb screens format check-format clean

# vtxlink alone, without the test and benchmark dependencies. vtxlink ends with status 1 on
# every path, a normal quit included, so 1 is not a failure here.
run: build-run
	@./build-run/vtxlink; status=$$?; [ $$status -eq 1 ] || exit $$status

deps-run:
	@bash tools/install_deps.sh run

deps-test:
	@bash tools/install_deps.sh test

deps-demo:
	@bash tools/install_deps.sh demo

deps-deb:
	@bash tools/install_deps.sh deb

build-run: deps-run
	$(CMAKE) -S . -B build-run -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVTX_TESTS=OFF -DVTX_BENCH=OFF \
	  -DVTX_WERROR=OFF >/dev/null
	$(CMAKE) --build build-run -j $(JOBS) --target vtxlink vtx_game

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

# Two vtxlink calling each other side by side in tmux, each in a directory of its own.
demo: deps-demo build-run
	@bash tools/demo.sh build-run/vtxlink build-run/vtx_game

install: build-run
	DESTDIR="$(DESTDIR)" $(CMAKE) --install build-run --prefix "$(PREFIX)"

# What install puts, for uninstall; CMakeLists.txt's install() rules name the same files.
INSTALLED = bin/vtxlink bin/vtx-game share/man/man1/vtxlink.1 share/man/man1/vtx-game.1

uninstall:
	rm -f $(addprefix "$(DESTDIR)$(PREFIX)/,$(addsuffix ",$(INSTALLED)))

# The Debian package, built from a copy of this tree; it lands in build-deb/.
deb: deps-deb
	@bash tools/build_deb.sh build-deb

# Redraws the README's pictures of the screens from what vtxlink draws now.
screens: build
	/usr/bin/python3 tools/screens.py --write build/vtxlink doc

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

check-format: deps-test
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-run build-asan build-fuzz build-deb
