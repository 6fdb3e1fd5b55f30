#!/usr/bin/env bash
# Builds the project with sanitizers and runs the whole test suite under each:
# AddressSanitizer with UndefinedBehaviorSanitizer in build-asan/, then
# ThreadSanitizer in build-tsan/ (each its own folder, so build/ is left
# alone). Two full rebuilds: not part of CI.
#
#   scripts/sanitize.sh              both
#   scripts/sanitize.sh asan | tsan  one of them
#
# JOBS sets the parallel build and test jobs (default: the number of cores).
# Findings that are not faults of the project are listed, each with its
# reason, in scripts/sanitizer-suppressions/. Prints every other finding per
# test and a summary; exits non-zero when a sanitizer reported anything or a
# test failed.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
suppressions="$root/scripts/sanitizer-suppressions"
jobs="${JOBS:-$(nproc)}"
compiler="${CC:-gcc}"

case "${1:-all}" in
all) variants=(asan tsan) ;;
asan | tsan) variants=("$1") ;;
*)
    echo "usage: $0 [asan|tsan]" >&2
    exit 2
    ;;
esac

"$root/scripts/install-deps.sh" || exit 2

# The sanitizer's shared runtime; umockdev's tests must load it before
# umockdev's preload library, or the runtime refuses to start.
runtime_of() {
    readlink -f "$("$compiler" -print-file-name="$1")"
}

umockdev_preload="$(ldconfig -p | awk '/libumockdev-preload\.so\.0 / { print $NF; exit }')"

# Markers of a finding in a test's output.
finding_pattern='ERROR: AddressSanitizer|runtime error:|WARNING: ThreadSanitizer|ERROR: ThreadSanitizer'

# Prints, per test of a CTest log, its findings: the sanitizer's one-line
# summary of each (deduplicated), or the line itself for UBSan.
report_findings() {
    awk -v pattern="$finding_pattern" '
        /^[0-9]+\/[0-9]+ Testing: / { test = $3 }
        $0 ~ pattern {
            count[test]++
            if ($0 ~ /runtime error:/) { line = $0; sub(/^[^ :]*\//, "", line); seen[test, line] = 1 }
        }
        /^SUMMARY: (AddressSanitizer|ThreadSanitizer):/ { seen[test, $0] = 1 }
        END {
            for (t in count) {
                printf "  %s: %d finding(s)\n", t, count[t]
                for (key in seen) {
                    split(key, part, SUBSEP)
                    if (part[1] == t) printf "      %s\n", part[2]
                }
            }
        }' "$1"
}

# Prints, per failed test, the first line the sanitizer runtime itself
# printed ("==pid==..."), which says why a run was refused or aborted.
report_failures() {
    local log=$1
    shift
    local name
    for name in "$@"; do
        echo "  $name"
        awk -v test="$name" '
            /^[0-9]+\/[0-9]+ Testing: / { inside = ($3 == test) }
            inside && /^==[0-9]+==/ { print "      " substr($0, 1, 200); exit }' "$log"
    done
}

status=0
summary=()
for variant in "${variants[@]}"; do
    build="$root/build-$variant"
    case "$variant" in
    asan)
        # Without the vptr check: it needs the type information of every class
        # that is cast, which OrvUI (hidden visibility) and Qt do not export.
        flags="-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer"
        runtime="$(runtime_of libasan.so)"
        # Leaks are not looked for: Qt, fontconfig and the platform plugin
        # keep process-lifetime allocations that would drown any other report.
        export ASAN_OPTIONS="detect_leaks=0:strict_init_order=1:detect_stack_use_after_return=1"
        export UBSAN_OPTIONS="print_stacktrace=1:suppressions=$suppressions/ubsan.supp"
        ;;
    tsan)
        flags="-fsanitize=thread -fno-omit-frame-pointer"
        runtime="$(runtime_of libtsan.so)"
        # Races are looked for in the project's own code only: Qt, GLib and
        # the other libraries are not instrumented, and their futex-based
        # locks are invisible (see tsan.supp).
        export TSAN_OPTIONS="suppressions=$suppressions/tsan.supp:ignore_noninstrumented_modules=1:second_deadlock_stack=1:history_size=4"
        ;;
    esac

    echo "== $variant: building in $build"
    preload_args=()
    [ -n "$umockdev_preload" ] && preload_args=(-DUMOCKDEV_PRELOAD_LIBRARY="$runtime:$umockdev_preload")
    if ! cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFUSETTA_TEST_TIMEOUT_SCALE=5 \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
        -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
        "${preload_args[@]}" >/dev/null ||
        ! cmake --build "$build" --parallel "$jobs"; then
        summary+=("$variant: the build failed")
        status=1
        continue
    fi

    echo "== $variant: running the tests"
    ctest_output="$build/sanitize-ctest.txt"
    (cd "$build" && ctest --parallel "$jobs" --output-on-failure) >"$ctest_output" 2>&1
    tests_status=$?
    grep -E '^[0-9]+% tests passed|^Total Test time' "$ctest_output"
    failed=($(sed -n '/The following tests FAILED:/,$p' "$ctest_output" | awk '$2 == "-" { print $3 }'))

    log="$build/Testing/Temporary/LastTest.log"
    findings=""
    [ -f "$log" ] && findings="$(report_findings "$log")"
    if [ -n "$findings" ]; then
        summary+=("$variant: findings (full reports in $log)" "$findings")
        status=1
    else
        summary+=("$variant: no findings")
    fi
    if [ "$tests_status" -ne 0 ]; then
        summary+=("$variant: failed tests (output in $ctest_output)"
            "$([ -f "$log" ] && report_failures "$log" "${failed[@]}")")
        status=1
    fi
done

echo
echo "== Summary"
printf '%s\n' "${summary[@]}"
exit "$status"
