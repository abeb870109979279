# Sourced by scripts/test and scripts/run: compiler cache and time keeping.

# ccache when it is installed; its cache stays in the user's cache folder, so a
# later run on the same machine reuses it. Without it the build is the same,
# only slower; an earlier build dir's launcher is cleared then.
# A clone in another folder hits what this one compiled: ccache makes the
# paths under the source root relative (base directory) and leaves the
# working folder out of the hash; cmake/Zy.cmake maps the root out of the
# debug information, so the objects are the same from any folder. The
# launcher carries both settings, so a build started by hand
# (cmake --build) looks them up alike. ccache still hashes every source and
# header it reads, so a changed file is compiled again.
zy_root=$(cd "${BASH_SOURCE[0]%/*}/.." && pwd -P)
export CCACHE_BASEDIR=$zy_root CCACHE_NOHASHDIR=1
if command -v ccache >/dev/null 2>&1; then
  zy_ccache="env;CCACHE_BASEDIR=$zy_root;CCACHE_NOHASHDIR=1;ccache"
  zy_launcher=(-DCMAKE_C_COMPILER_LAUNCHER="$zy_ccache" -DCMAKE_CXX_COMPILER_LAUNCHER="$zy_ccache")
  if [ -n "${CCACHE_DISABLE:-}" ]; then zy_cache_note="ccache disabled"; else zy_cache_note="ccache"; fi
else
  zy_ccache=
  zy_launcher=(-DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER=)
  zy_cache_note="no ccache"
fi

zy_clock() { date +%s.%N; }
zy_since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }

# User+system seconds of everything this shell has run and waited for so far.
# Sets zy_cpu_s; `times` runs in this shell, not in a subshell (which would
# start from zero).
zy_cpu() {
  local f
  f=$(mktemp)
  times >"$f"
  zy_cpu_s=$(awk 'NR == 2 {
      n = split($0, v, " "); s = 0
      for (i = 1; i <= n; i++) { split(v[i], p, "m"); sub("s", "", p[2]); s += p[1] * 60 + p[2] }
      printf "%.3f", s }' "$f")
  rm -f "$f"
}
