# What every benchmark shares (source this file): the build they measure and the sample bundle.
#
#   QUILLON_ROOT           the repository
#   bench_dir              build/bench, the one build folder of the benchmarks
#   bench_build [TARGET...]
#                          configures and builds bench_dir (RelWithDebInfo, no tests, the same
#                          settings for every benchmark): quillon-wrapper, quillon-pack and the
#                          jars, or only the targets given
# and the sample bundle's functions of scripts/sample-bundle.sh.
QUILLON_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$QUILLON_ROOT/scripts/sample-bundle.sh"
bench_dir=$QUILLON_ROOT/build/bench

bench_build() {
  sample_build "$bench_dir" "$@"
}
