# Two commands for a fresh Debian 12 machine (as root, or with sudo for the package step):
#   make run    installs what is missing, builds, and starts the program
#   make test   installs what is missing, builds, and runs every test
SHELL := /bin/bash
BUILD ?= build
FUZZ_BUILD ?= build-fuzz
JOBS ?= $(shell nproc)

APT_PACKAGES := build-essential cmake ninja-build pkg-config git python3 nodejs \
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libbrotli-dev brotli libcurl4-openssl-dev libssl-dev \
  nlohmann-json3-dev libicu-dev libpulse-dev zlib1g-dev libbz2-dev liblzma-dev libzstd-dev \
  libsodium-dev libsecret-1-dev libasio-dev libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev \
  clang libclang-rt-14-dev \
  webkit2gtk-driver xvfb xdotool x11-utils imagemagick fonts-noto-color-emoji dbus-x11 \
  pulseaudio pulseaudio-utils espeak-ng sox python3-pytest openssl p7zip-full minisign gnome-keyring dbus-bin unzip zip xz-utils zstd curl poppler-utils

.PHONY: setup deps npm-deps configure build run test test-unit test-ui test-e2e test-fuzz bench clean

setup: deps npm-deps

# Installs only the Debian packages that are missing, so a second run is quick.
deps:
	@missing=$$(for p in $(APT_PACKAGES); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "Installing: $$missing"; \
	  SUDO=$$([ $$(id -u) -eq 0 ] || echo sudo); \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends $$missing; \
	fi

# npm packages of the web UI, exactly as locked; reinstalled only when the lock file changed.
npm-deps:
	@if [ ! -f ui/node_modules/.package-lock.json ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then \
	  cd ui && ONNXRUNTIME_NODE_INSTALL_CUDA=skip npm ci --no-audit --no-fund; \
	fi

configure: setup
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@./tools/run.sh $(BUILD)

test: build
	cd ui && npm test
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE fuzz
	$(MAKE) --no-print-directory test-fuzz

test-fuzz: deps
	@[ -f $(FUZZ_BUILD)/build.ninja ] || CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DBRIMNOTE_FUZZ=ON -DBRIMNOTE_UI=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	ctest --test-dir $(FUZZ_BUILD) --output-on-failure -L fuzz

bench: build
	./bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) ui/dist
