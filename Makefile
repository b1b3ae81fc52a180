# make           - build KX Shell (build/release)
# make run       - set up what building and running need, then KX Shell on a ready demo directory
# make test      - set up the test stack too, then every test but the soak (sanitizers on)
# make bench     - the benchmarks (not part of make test)
# make install   - build, then install stripped under PREFIX (/usr/local), below DESTDIR when it
#                  is given: `cmake --install --strip`, which it runs
# make uninstall - remove what the last make install put (build/release/install_manifest.txt)
# make package   - a .deb for /usr in build/package (CPack), for dpkg -i
# WERROR=ON makes compiler warnings errors (CI sets it).
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
WERROR ?= OFF

.PHONY: all deps build run test bench install uninstall package clean

all: build

deps:
	@bash scripts/install-deps build

# The prefix is compiled in: the installed kxshell looks for its help file under it.
build: deps
	@cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX="$(PREFIX)" -DKX_WERROR=$(WERROR) >/dev/null
	@cmake --build build/release -j $(JOBS)

run: build
	@bash scripts/make-demo build/release
	@cd demo && PATH="$(CURDIR)/demo/bin:$$PATH" "$(CURDIR)/build/release/kxshell"

test:
	@bash scripts/install-deps build test
	@cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=ON -DKX_WERROR=$(WERROR) >/dev/null
	@cmake --build build/test -j $(JOBS)
	@cd build/test && ctest --output-on-failure -j $(JOBS) -LE soak

bench:
	@bash scripts/install-deps build bench
	@cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_TESTS=OFF -DKX_BENCH=ON \
	  -DKX_WERROR=$(WERROR) >/dev/null
	@cmake --build build/bench -j $(JOBS)
	@bash bench/run build/bench

install: build
	@DESTDIR="$(DESTDIR)" cmake --install build/release --strip

uninstall:
	@DESTDIR="$(DESTDIR)" cmake --build build/release --target uninstall

# The package installs in /usr, and the prefix is compiled in: a build folder of its own.
package:
	@bash scripts/install-deps build package
	@cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=/usr -DKX_WERROR=$(WERROR) >/dev/null
	@cmake --build build/package -j $(JOBS)
	@cd build/package && cpack -G DEB >/dev/null
	@ls build/package/kxshell_*.deb

clean:
	rm -rf build demo
