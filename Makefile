# The two commands a newcomer needs: `make run` and `make test`.
BUILD_DIR := build
JOBS := $(shell nproc)
PREFIX ?= /usr/local

.PHONY: deps build test run install clean

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

run: build
	@BUILD_DIR=$(BUILD_DIR) bash scripts/run.sh

install: build
	@cmake --install $(BUILD_DIR) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD_DIR)
