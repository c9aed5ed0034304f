#!/usr/bin/env bash
# Runs the fuzz targets (the helper side's management-line parsers, configuration check, the
# frame and message decoders that read what a caller sends, charon's VICI codec; the application's
# push payload decoder) for a short while each. With clang's libFuzzer (clang++ -fsanitize=fuzzer)
# they search for new inputs under AddressSanitizer and UndefinedBehaviorSanitizer; without it the
# seed corpus is replayed through the plain drivers of the normal build.
#   bench/fuzz.sh [seconds per target, default 30]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-30}
BUILD_DIR=${BUILD_DIR:-build}
OUT="$BUILD_DIR/fuzz"
CORPUS=OvpnBridgeKit/fuzz/corpus
mkdir -p "$OUT"

declare -A SOURCES=(
  [ManagementLine]="OvpnBridgeKit/fuzz/FuzzManagementLine.cpp OvpnBridgeKit/helper/src/ManagementCommands.cpp OvpnBridgeKit/helper/src/ClientDriver.cpp OvpnBridgeKit/helper/src/HelperLog.cpp OvpnBridgeKit/common/src/Constants.cpp"
  [ConfigValidator]="OvpnBridgeKit/fuzz/FuzzConfigValidator.cpp OvpnBridgeKit/helper/src/ConfigValidator.cpp"
  [HelperFrames]="OvpnBridgeKit/fuzz/FuzzHelperFrames.cpp platform/ipc/Frame.cpp platform/ipc/Message.cpp"
  [ViciMessage]="platform/vpnprofile/fuzz/FuzzViciMessage.cpp platform/vpnprofile/ViciMessage.cpp"
)
declare -A SEEDS=([ManagementLine]="$CORPUS/management" [ConfigValidator]="$CORPUS/config" [HelperFrames]="$CORPUS/frames"
                  [ViciMessage]=platform/vpnprofile/fuzz/corpus)
# Per-target compiler flags where they differ from the helper side's, and targets that need Qt Core.
declare -A FLAGS=()
declare -A QT_FLAGS=()

# The push payload decoder (the application's model, over Qt Core and the backend library's readers).
SOURCES[MQTTNotification]="TalvionOrbis/tests/push/fuzz/FuzzMQTTNotification.cpp TalvionOrbis/MQTT/MQTTNotification.cpp TalvionOrbis/MQTT/AnyDecodable.cpp TalvionOrbis/Shared/ObjectDecoder.cpp BackendClientKit/src/Decoding.cpp BackendClientKit/src/ApiDateFormatter.cpp"
SEEDS[MQTTNotification]=TalvionOrbis/tests/push/fuzz/corpus
FLAGS[MQTTNotification]="-fPIC -ITalvionOrbis -IBackendClientKit/include"
QT_FLAGS[MQTTNotification]=1

flags_of() { echo "${FLAGS[$1]:--IOvpnBridgeKit/common/include -IOvpnBridgeKit/helper/include -Iplatform}"; }
libs_of() { if [ -n "${QT_FLAGS[$1]:-}" ]; then pkg-config --cflags --libs Qt6Core; fi; }

have_libfuzzer() {
  command -v clang++ >/dev/null || return 1
  echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long){return 0;}' > "$OUT/probe.cpp"
  clang++ -fsanitize=fuzzer "$OUT/probe.cpp" -o "$OUT/probe" 2>/dev/null
}

if have_libfuzzer; then
  for target in "${!SOURCES[@]}"; do
    echo "== $target (libFuzzer, ${SECONDS_PER_TARGET}s)"
    # shellcheck disable=SC2086
    clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
      $(flags_of "$target") ${SOURCES[$target]} $(libs_of "$target") -pthread -o "$OUT/fuzz_$target"
    work="$OUT/corpus-$target"
    mkdir -p "$work"
    "$OUT/fuzz_$target" -max_total_time="$SECONDS_PER_TARGET" -max_len=70000 -print_final_stats=1 \
      "$work" "${SEEDS[$target]}"
  done
else
  echo "libFuzzer not available: replaying the seed corpus only"
  targets=()
  for target in "${!SOURCES[@]}"; do targets+=("fuzz_replay_$target"); done
  cmake --build "$BUILD_DIR" --target "${targets[@]}"
  for target in "${!SOURCES[@]}"; do
    "$BUILD_DIR/bin/fuzz_replay_$target" "${SEEDS[$target]}"
  done
fi
