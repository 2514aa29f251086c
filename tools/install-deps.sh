#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the tools need.
# Idempotent: packages already present are not touched, and apt is not
# consulted at all when nothing is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev googletest
  nlohmann-json3-dev  # reads qpdf's JSON in the differential test
  zlib1g-dev libssl-dev
  libcurl4-openssl-dev  # HTTP(S) of the time-stamp client
  clang libclang-rt-14-dev  # the fuzz build (libFuzzer)
  clang-format  # make test fails on unformatted sources
  qpdf poppler-utils mupdf-tools
  libnss3-tools  # certutil, pk12util: the NSS database pdfsig signs with in the tests
  python3 locales tzdata make
  time  # /usr/bin/time -v: peak memory in bench/io_bench.sh
  # PDFBox, the second reader and writer of certificate-encrypted files (tests/support/PdfBoxCrypt.java)
  libpdfbox2-java libbcprov-java libbcpkix-java libbcutil-java default-jdk-headless
  # The application: Qt 6 Widgets (offscreen in tests) with its Spanish translations, and
  # pugixml for the dictionaries and the version manifest; xmllint checks written XML.
  qt6-base-dev qt6-translations-l10n libpugixml-dev libxml2-utils
  libnss3-dev  # the user's certificate store (an NSS database)
  xvfb xauth  # the window's screenshots (xvfb-run)
  python3-pyftpdlib python3-openssl  # the loopback FTPS server of the update tests
  desktop-file-utils  # desktop-file-validate, update-desktop-database
  pdftk-java  # merge, extract and burst are run through pdftk
  # TrueType widget fonts: metrics read with FreeType; DejaVu Sans is the tests' font
  libfreetype-dev fonts-dejavu-core
)
# --fixtures: producers used only to regenerate the checked-in fixtures (tests/data/make_fixtures.sh,
# tests/data/make_document_repair_fixtures.py).
# --font-tables: the glyph list and the standard fonts' metrics, used only to regenerate
# pdf/document/font_tables.cpp (tools/gen_font_tables.py).
for arg in "$@"; do
  case "$arg" in
    --fixtures) packages+=(ghostscript texlive-latex-base python3-reportlab python3-cryptography) ;;
    --font-tables) packages+=(texlive-base fonts-urw-base35) ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A comma-decimal locale: tests check that numbers written into PDF ignore the locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  $SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi
