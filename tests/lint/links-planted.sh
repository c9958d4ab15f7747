#!/usr/bin/env bash
# The link checks of the layered libraries (tavo_link_check) must refuse an
# upward call: a small project of two libraries, the lower of which calls a
# function that only the higher one defines, fails to build with the
# undefined function named, and builds without that call.
# Usage: links-planted.sh ROOT CMAKE CXX_COMPILER [LINKER_FLAGS]
set -u
root=$1 cmake=$2 cxx=$3 linkflags=${4:-}
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

cat >"$tree/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(planted CXX)
include("$root/cmake/Tavo.cmake")
tavo_library(planted_low SOURCES low.cpp)
tavo_library(planted_high SOURCES high.cpp LIBS planted_low)
tavo_link_check(planted_low)
tavo_link_check(planted_high)
CMAKE
cat >"$tree/high.cpp" <<'CPP'
int Low();
int Figure() { return 2; }
int High() { return Low() + Figure(); }
CPP

# build NAME LOW_SOURCE: configures and builds the tree with low.cpp as
# given, in its own folder; the output is in $out, the status in $status.
build() {
  printf '%s\n' "$2" >"$tree/low.cpp"
  out=$("$cmake" -S "$tree" -B "$tree/$1" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
          -DCMAKE_EXE_LINKER_FLAGS="$linkflags" 2>&1 &&
        "$cmake" --build "$tree/$1" 2>&1)
  status=$?
}

build clean 'int Low() { return 1; }'
if [[ $status -ne 0 ]]; then
  echo "$out"
  echo "the tree without the upward call did not build"
  exit 1
fi

build planted 'int Figure();
int Low() { return Figure(); }'
echo "$out"
if [[ $status -eq 0 || $out != *planted_low_link_check* || $out != *undefined*Figure* ]]; then
  echo "the planted upward call was not refused by the lower library's link check"
  exit 1
fi
echo "the planted upward call was refused"
