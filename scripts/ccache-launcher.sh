# Sourced by scripts/test.sh and scripts/run.sh from the clone's root: sets `launcher` to the cmake options
# that compile through ccache, when it is installed, and sets ccache up so that a clone in another folder
# reuses what this one compiled. A setting already in the environment wins.
#   CCACHE_BASEDIR     paths inside the clone are hashed relative to the working directory (the build folder),
#                      so they read the same from every clone
#   CCACHE_NOHASHDIR   the working directory itself is not hashed (the debug information then names the folder
#                      of the build that filled the cache)
# Test files read the clone's own paths from one generated source (tests/support/TestPaths.h), not from their
# command lines, and batches name their files from the clone's root, so their compiles read alike too.
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
    export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
fi
