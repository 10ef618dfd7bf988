#!/usr/bin/env bash
# The layer check over upward/, a small tree with one include of each kind
# the check must refuse beside includes it must let through: it has to fail
# and name exactly the refused ones.
check=$1
tree=$(dirname "$0")/upward
expected="extra/x.cpp: its folder is not in the order of scripts/check-layers.sh
lib/format/format.h:4: includes sfx/platform/platform.h, but the sfx/ wing is above lib/
sfx/front/front.h:3: includes kelpak/cli/cli.h, but the kelpak/ wing is above sfx/
sfx/platform/platform.h:2: includes sfx/platform/posix/paths.h, but sfx/platform/posix/ is above sfx/platform/
sfx/services/report.cpp:4: includes sfx/front/front.h, but sfx/front/ is above sfx/services/
sfx/walk/datastream.h:2: includes ../front/front.h: write includes from the top of the tree"
out=$(bash "$check" "$tree")
status=$?
if [[ $status != 1 || $out != "$expected" ]]; then
  echo "exit status $status (expected 1); output:"
  echo "$out"
  exit 1
fi
