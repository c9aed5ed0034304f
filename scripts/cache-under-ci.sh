# Sourced by scripts/setup and scripts/test before they build.
# Under CI (CI=true) a compiler cache that holds nothing cannot be hit: a fresh CI machine would only
# pay its bookkeeping, a second preprocessor run for every compile that misses (about 7 % of the
# build's time). It is switched off then, unless CCACHE_DISABLE is set already. The launcher stays in
# the compile commands, so a later build with the cache on (scripts/demo) rebuilds nothing.
if [ "${CI:-}" = "true" ] && [ -z "${CCACHE_DISABLE:-}" ] &&
  [ "$(ccache --print-stats 2>/dev/null | sed -n 's/^files_in_cache\t//p')" = "0" ]; then
  echo "$(basename "$0"): the compiler cache is empty; not using it for this CI run"
  export CCACHE_DISABLE=1
fi
