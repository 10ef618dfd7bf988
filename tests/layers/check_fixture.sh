#!/usr/bin/env bash
# The layer check over upward/, a small tree with one include of each kind
# the check must refuse beside includes it must let through: it has to fail
# and name exactly the refused ones.
check=$1
tree=$(dirname "$0")/upward
expected="extra/x.cpp: its folder is not in the order of scripts/check-layers.sh
platform/platform.h:2: includes platform/posix/paths.h, but platform/posix/ is above platform/
services/report.cpp:4: includes front/front.h, but front/ is above services/
stream/datastream.h:2: includes ../front/front.h: write includes from the top of the tree"
out=$(bash "$check" "$tree")
status=$?
if [[ $status != 1 || $out != "$expected" ]]; then
  echo "exit status $status (expected 1); output:"
  echo "$out"
  exit 1
fi
