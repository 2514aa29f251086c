# Shared by the benchmark scripts (sourced, not run): the build of pdfdev when missing, a
# scratch folder removed on exit, and medians of times and peak memory.
# Expects root, build and runs to be set; sets pdfdev and work.

pdfdev=$build/tools/pdfdev
command -v qpdf >/dev/null && [[ -x /usr/bin/time ]] || "$root/tools/install-deps.sh"
if [[ ! -x $pdfdev ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  ninja -C "$build" pdfdev >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now_ns() { date +%s%N; }

# Seconds taken by one run of a command; its output is discarded, a failure stops the bench.
seconds() {
  local start end
  start=$(now_ns)
  "$@" >/dev/null 2>"$work/err" || { echo "failed: $*" >&2; cat "$work/err" >&2; exit 1; }
  end=$(now_ns)
  awk -v d=$((end - start)) 'BEGIN { printf "%.4f\n", d / 1e9 }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

best() { sort -g | head -n 1; }

# The time of each of `runs` runs, one per line; the output file is removed before each.
run_seconds() {  # output-file command...
  local out=$1; shift
  for ((i = 0; i < runs; i++)); do
    rm -f "$out"
    seconds "$@"
  done
}

# The peak RSS in KB of each of `runs` runs, one per line.
run_rss_kb() {  # output-file command...
  local out=$1; shift
  for ((i = 0; i < runs; i++)); do
    rm -f "$out"
    /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/time.txt"
  done
}

median_seconds() { run_seconds "$@" | median; }
median_rss_kb() { run_rss_kb "$@" | median; }
best_seconds() { run_seconds "$@" | best; }
best_rss_kb() { run_rss_kb "$@" | best; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v t="$2" 'BEGIN { print (r <= t) ? "within target" : "OVER TARGET" }'; }

# A throwaway signer: one RSA-2048 key and self-signed certificate, as PKCS#12 for pdfdev
# (its password in a file) and imported into an NSS database for pdfsig, all in the
# scratch folder. Sets cert_password and cert_args.
make_bench_signer() {
  cert_password=bench-cert-password
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 7 \
    -subj "/CN=Bench Signer/O=Tessolde Bench" -addext "keyUsage=critical,digitalSignature,nonRepudiation" 2>/dev/null
  openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -name signer \
    -passout "pass:$cert_password" -out "$work/signer.p12"
  printf '%s\n' "$cert_password" >"$work/cert-password.txt"
  mkdir "$work/nss"
  certutil -N -d "sql:$work/nss" --empty-password
  pk12util -i "$work/signer.p12" -d "sql:$work/nss" -W "$cert_password" >/dev/null
  cert_args=(--cert "$work/signer.p12" --cert-password-file "$work/cert-password.txt")
}
