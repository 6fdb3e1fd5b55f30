#!/bin/sh
# Fails when the OrvUI library exports a symbol outside the kit's public
# interface (its Orv classes, FontAwesome and the replaceable launcher): any
# other exported name would sit among the symbols of every host program.
# AddressSanitizer adds an "__odr_asan." twin of each exported global; the
# global itself is checked, so the twins are passed over.
# Usage: exported_symbols.sh <nm> <library>
nm="$1"
library="$2"

symbols=$("$nm" -DC --defined-only "$library" | cut -d' ' -f3-) || exit 1
if [ -z "$symbols" ]; then
    echo "no exported symbols read from $library"
    exit 1
fi

stray=$(printf '%s\n' "$symbols" \
    | sed -E 's/^(typeinfo name for|typeinfo for|vtable for|non-virtual thunk to|virtual thunk to) //' \
    | grep -Ev '^(Orv[A-Za-z]*|FontAwesome|orvui::DesktopLauncher)(::|$)' \
    | grep -Ev '^(_edata|_end|__bss_start|_init|_fini)$' \
    | grep -Ev '^__odr_asan\.')
if [ -n "$stray" ]; then
    echo "OrvUI exports symbols outside its public interface:"
    printf '%s\n' "$stray"
    exit 1
fi
echo "OrvUI exports only its public interface ($(printf '%s\n' "$symbols" | wc -l) symbols)"
