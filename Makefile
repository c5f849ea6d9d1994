# Quillmark: `make run` builds and starts the application, `make test` builds and runs every test.
# Both install what is missing with apt-get first (Debian 12, as root or with sudo).

BUILD      ?= build
BUILD_TYPE ?= Release
SUDO       := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)
PACKAGES   := cmake ninja-build g++ make pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev \
              libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev clang-format \
              poppler-utils xvfb xauth fonts-dejavu-core libsodium-dev

.PHONY: all deps configure build run test bench fuzz sanitize format clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
		echo "Installing:$$missing"; \
		$(SUDO) apt-get update -q && \
		DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends $$missing; \
	fi

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD)

run: build
	./$(BUILD)/src/app/quillmark

test: build
	ctest --test-dir $(BUILD) --output-on-failure

bench: build
	./$(BUILD)/bench/quillmark_bench

sanitize: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLMARK_SANITIZE=ON -DQUILLMARK_BENCH=OFF
	cmake --build build-asan
	ctest --test-dir build-asan --output-on-failure

fuzz: deps
	bash .ci/fuzz.sh

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) build-asan build-fuzz
