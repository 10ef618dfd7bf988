#!/bin/sh
# Builds and runs the decoder benchmark (bench/decoder_bench.cpp) with the
# encoder, the decoder, the CRC and the literal reference of the tests.
#   bench/decoder_bench.sh [files...]   default: six files of /tmp/corpus
# Environment: KEL_BENCH_RUNS (7), KEL_BENCH_LEVEL (3), KEL_BENCH_NO_REFERENCE,
# KEL_BENCH_COMPACT=1 (the decoder as the Windows module builds it: every
# step through the one-step path).
# Built with -O3 like the Release libraries.  The in-process libdeflate
# column needs Debian's libdeflate-dev; without it the column shows 0.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
out=${KEL_BENCH_BIN:-/tmp/kel_decoder_bench}
g++ -std=c++20 -O3 -DNDEBUG ${KEL_BENCH_COMPACT:+-DKEL_COMPACT_DECODER} -I"$root" -o "$out" "$root/bench/decoder_bench.cpp" \
  "$root"/kelpak/encode/*.cpp "$root"/lib/decode/*.cpp "$root/lib/common/crc32.cpp" "$root/tests/decoder/reference_decoder.cpp" \
  $( [ -f /usr/include/libdeflate.h ] && echo -ldeflate )
if [ $# -eq 0 ]; then
  c=${KEL_CORPUS:-/tmp/corpus}
  set -- "$c/text-english-dicts.txt" "$c/src-c-cxx-headers.tar" "$c/elf-x86_64-libz3.so" \
    "$c/pe-i386-shell32.dll" "$c/xml-docbook-xsl.tar" "$c/wav-u8-mono-22k-etw.wav"
fi
exec "$out" "$@"
