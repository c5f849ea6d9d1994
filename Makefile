# Quillmark: `make run` builds and starts the application, `make test` builds and runs every test.
# Both install what is missing with apt-get first (Debian 12, as root or with sudo).
# `make package` builds quillmark_VERSION_ARCH.deb here; `make package-check` also runs the checkers.

BUILD      ?= build
BUILD_TYPE ?= Release
SUDO       := $(shell [ "$$(id -u)" -eq 0 ] || echo sudo)
PACKAGES   := cmake ninja-build g++ make pkg-config qt6-base-dev qt6-base-dev-tools libgl-dev \
              qt6-svg-dev libgtest-dev libgmock-dev clang libclang-rt-14-dev clang-format \
              poppler-utils xvfb xauth fonts-dejavu-core fonts-noto-mono libsodium-dev librsvg2-bin \
              libspng-dev libjpeg-dev libheif-dev qt6-image-formats-plugins
# What the benchmarks need besides (they are built only by `make bench`).
BENCH_PACKAGES := libbenchmark-dev
# What building and checking the Debian package needs besides.
PACKAGE_TOOLS := dpkg-dev file lintian appstream desktop-file-utils groff-base man-db bash-completion zsh
DEB_BUILD  ?= build-deb
BUILDFLAGS := DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags

.PHONY: all deps package-deps configure build run test bench fuzz sanitize format format-check clean package package-check

all: build

# Installs the packages named in $(1) that are missing.
define install_missing
	@missing=""; for p in $(1); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
		echo "Installing:$$missing"; \
		$(SUDO) apt-get update -q && \
		DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -q --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install_missing,$(PACKAGES))

package-deps:
	$(call install_missing,$(PACKAGES) $(PACKAGE_TOOLS))

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQUILLMARK_BENCH=OFF

build: configure
	cmake --build $(BUILD)

run: build
	./$(BUILD)/src/app/quillmark

test: build
	ctest --test-dir $(BUILD) --output-on-failure

bench: deps
	$(call install_missing,$(BENCH_PACKAGES))
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) -DQUILLMARK_BENCH=ON
	cmake --build $(BUILD)
	./$(BUILD)/bench/quillmark_bench

sanitize: deps
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILLMARK_SANITIZE=ON
	cmake --build build-asan
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp ctest --test-dir build-asan --output-on-failure

fuzz: deps
	bash .ci/fuzz.sh

# Built apart, with Debian's hardening flags and without tests or benchmarks.
package: package-deps
	cmake -S . -B $(DEB_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=None -DQUILLMARK_TESTS=OFF \
		-DCMAKE_CXX_FLAGS="$$($(BUILDFLAGS) --get CXXFLAGS) $$($(BUILDFLAGS) --get CPPFLAGS)" \
		-DCMAKE_EXE_LINKER_FLAGS="$$($(BUILDFLAGS) --get LDFLAGS)" \
		-DCMAKE_MODULE_LINKER_FLAGS="$$($(BUILDFLAGS) --get LDFLAGS)"
	cmake --build $(DEB_BUILD)
	rm -f $(DEB_BUILD)/quillmark_*.deb quillmark_*.deb
	cd $(DEB_BUILD) && cpack -G DEB
	cp $(DEB_BUILD)/quillmark_*.deb .

package-check: package
	bash packaging/check.sh quillmark_*.deb

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

# Fails, naming the places, when a tracked source file is not formatted as .clang-format says.
format-check: deps
	clang-format --dry-run -Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) build-asan build-fuzz $(DEB_BUILD) quillmark_*.deb
