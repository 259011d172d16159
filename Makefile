# The two commands a newcomer needs: `make run` and `make test`.
BUILD_DIR := build
SANITIZE_BUILD_DIR := build-sanitize
JOBS := $(shell nproc)
PREFIX ?= /usr/local
# The builds' own makes run inside this one: no "Entering directory" lines from them.
MAKEFLAGS += --no-print-directory

.PHONY: deps run-deps build test test-sanitize run install clean

# Everything the build and the tests need.
deps:
	@bash scripts/install-deps.sh

# Only what building and running the app with the stand-in engine needs.
run-deps:
	@bash scripts/install-deps.sh run

build: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DHARLUNE_BUILD_TESTS=ON >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

# The unit and e2e tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer.
test-sanitize: deps
	@cmake -S . -B $(SANITIZE_BUILD_DIR) -DCMAKE_BUILD_TYPE=Sanitize -DHARLUNE_BUILD_TESTS=ON >/dev/null
	@cmake --build $(SANITIZE_BUILD_DIR) -j $(JOBS)
	@cd $(SANITIZE_BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -L '^(unit|e2e)$$'

# Builds the app and the stand-in engine alone; the tests come with `make build` and `make test`.
run: run-deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target harlune-desktop stand-in-engine
	@BUILD_DIR=$(BUILD_DIR) bash scripts/run.sh

install: build
	@cmake --install $(BUILD_DIR) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_BUILD_DIR)
