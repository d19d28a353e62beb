#!/bin/bash
# Merges one bracket with the command line natively and under qemu as a processor with SSE4 only
# (Nehalem) and with AVX2 only (Haswell), at 1, 3 and all threads, and says whether every picture
# is the same file. Needs qemu-user (`apt-get install qemu-user`); emulation makes a run take about
# a minute.
#   scripts/same-picture-on-every-processor.sh [BINARY] [FRAME...]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
binary=${1:-$here/build/src/app/orvane-hdr-pro}
[ $# -gt 0 ] && shift
if [ $# -eq 0 ]; then set -- "$here"/../shared/data/brackets/Flowers/*.jpg; fi
frames=("$@")
command -v qemu-x86_64 >/dev/null || { echo "qemu-x86_64 is missing: apt-get install qemu-user" >&2; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
all=$(nproc)
# No pipe around the loop: a run that fails must stop the script, not drop out of a subshell and
# leave fewer sums that still agree.
: >"$out/sums"
for threads in 1 3 "$all"; do
    cpus="0-$((threads - 1))"
    for cpu in native Nehalem Haswell; do
        picture="$out/$cpu-$threads.png"
        if [ "$cpu" = native ]; then
            run=(taskset -c "$cpus" "$binary")
        else
            run=(taskset -c "$cpus" qemu-x86_64 -cpu "$cpu" "$binary")
        fi
        if ! "${run[@]}" --align -o "$picture" "${frames[@]}" >/dev/null 2>&1 || [ ! -s "$picture" ]; then
            echo "$cpu, $threads threads: the merge failed" >&2
            exit 1
        fi
        line="$cpu, $threads threads: $(md5sum <"$picture" | cut -d' ' -f1)"
        echo "$line"
        echo "$line" >>"$out/sums"
    done
done
if [ "$(wc -l <"$out/sums")" -ne 9 ]; then echo "not every run gave a picture" >&2; exit 1; fi
if [ "$(cut -d: -f2 "$out/sums" | sort -u | wc -l)" -eq 1 ]; then echo "the same picture everywhere"; else echo "pictures differ" >&2; exit 1; fi
