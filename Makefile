# SPDX-License-Identifier: MIT
# Entry points for people and CI; the build itself is CMake (presets) with Ninja.
EXAMPLE ?= examples/customers.smd

.PHONY: all demo build check clean install-local web
all: build

build:
	cmake --preset dev
	cmake --build --preset dev

demo: build
	./build/dev/smdcat/smdcat --format table $(EXAMPLE)

# Into ~/.local: smdcat in ~/.local/bin, the libraries, pages, completion and
# the Python package where that prefix's tools look for them.
install-local: build
	cmake --install build/dev --prefix $(HOME)/.local

# The browser viewer: build/wasm/web/smdview.html (docs/web.md).
web:
	cmake --preset wasm
	cmake --build --preset wasm

check:
	./scripts/check

clean:
	rm -rf build
