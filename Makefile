# Entry points for people and CI; the build itself is CMake (presets) with Ninja.
EXAMPLE ?= examples/customers.smd

.PHONY: all demo build check clean web
all: build

build:
	cmake --preset dev
	cmake --build --preset dev

demo: build
	./build/dev/smdcat/smdcat --format table $(EXAMPLE)

# The browser viewer: build/wasm/web/smdview.html (docs/web.md).
web:
	cmake --preset wasm
	cmake --build --preset wasm

check:
	./scripts/check

clean:
	rm -rf build
