# shellcheck shell=bash
# Sourced by every benchmark once `build` is set: figures are worth having only from an
# optimised build without sanitizers, such as the one
#   tools/setup-build build-release -DCMAKE_BUILD_TYPE=Release
# makes. Stops the benchmark with the reason otherwise.
bench_check_build() {
  local cache="${build:?}/CMakeCache.txt" type
  if [ ! -f "$cache" ]; then
    echo "no build in $build: tools/setup-build build-release -DCMAKE_BUILD_TYPE=Release" >&2
    exit 2
  fi
  # The project's CMakeLists.txt makes an unset build type RelWithDebInfo.
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$cache")
  case ${type:-RelWithDebInfo} in
    Release | RelWithDebInfo) ;;
    *) echo "$build is a ${type} build; benchmarks need Release or RelWithDebInfo" >&2; exit 2 ;;
  esac
  if grep -qE '^DOCKRUN_(ASAN|TSAN|FUZZ):BOOL=ON$' "$cache"; then
    echo "$build has sanitizers built in; benchmarks need a build without them" >&2
    exit 2
  fi
}
bench_check_build
