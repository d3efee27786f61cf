#!/usr/bin/env bash
# Runs a Windows test program under Wine for CTest (the cross build's
# emulator). The program writes its lines with CR LF; CTest reads test names
# from that output, so the CRs are taken out. The exit status is the
# program's.
#
# Wine runs with a fixed address layout (setarch -R): laid out at random, now
# and then something already lies where Wine puts the process's shared data,
# and Wine ends with exit status 1 before the program runs.
set -o pipefail
fixed_layout=()
setarch "$(uname -m)" -R true 2>/dev/null && fixed_layout=(setarch "$(uname -m)" -R)
"${fixed_layout[@]}" wine "$@" | tr -d '\r'
