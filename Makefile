# SPDX-License-Identifier: MIT
# Entry points for people and CI; the build itself is CMake (presets) with Ninja.
EXAMPLE ?= examples/customers.smd

.PHONY: all demo build check clean
all: build

build:
	cmake --preset dev
	cmake --build --preset dev

demo: build
	./build/dev/smdcat/smdcat --format table $(EXAMPLE)

check:
	./scripts/check

clean:
	rm -rf build
