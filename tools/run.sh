#!/usr/bin/env bash
# What the tool can do so far: the engine's command-line window on a sample.
set -euo pipefail
build=${1:-build}
"$build/tools/pdfdev" demo
