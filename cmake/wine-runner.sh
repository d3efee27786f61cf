#!/usr/bin/env bash
# Runs a Windows test program under Wine for CTest (the cross build's
# emulator). The program writes its lines with CR LF; CTest reads test names
# from that output, so the CRs are taken out. The exit status is the
# program's.
set -o pipefail
wine "$@" | tr -d '\r'
