# make run   - set up everything, then KX Shell on a ready demo directory
# make test  - set up everything, then every test (sanitizers on)
# make bench - the benchmarks (not part of make test)
JOBS ?= $(shell nproc)

.PHONY: deps build run test bench install clean

deps:
	@bash scripts/install-deps

build: deps
	@cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKX_TESTS=OFF >/dev/null
	@cmake --build build/release -j $(JOBS)

run: build
	@bash scripts/make-demo build/release
	@cd demo && PATH="$(CURDIR)/demo/bin:$$PATH" "$(CURDIR)/build/release/kxshell"

test: deps
	@cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKX_SANITIZE=ON >/dev/null
	@cmake --build build/test -j $(JOBS)
	@cd build/test && ctest --output-on-failure -j $(JOBS)

bench: deps
	@cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKX_TESTS=OFF -DKX_BENCH=ON >/dev/null
	@cmake --build build/bench -j $(JOBS)
	@bash bench/run build/bench

clean:
	rm -rf build demo
