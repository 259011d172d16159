# The two commands a newcomer needs: `make run` and `make test`.
BUILD_DIR := build
JOBS := $(shell nproc)

.PHONY: deps build test run clean

deps:
	@bash scripts/install-deps.sh

build: deps
	@cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

run: build
	@echo "make run: the application is not built yet; 'make test' runs what exists." >&2
	@exit 1

clean:
	rm -rf $(BUILD_DIR)
