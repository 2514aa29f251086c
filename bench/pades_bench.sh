#!/usr/bin/env bash
# Signing a small file at the BES level with a signature time stamp from a loopback
# time-stamp authority, beside pdfsig signing the same file without one, in one run:
#   ~2 KB    pdfdev sign --level BES --tsa URL   /  pdfsig -add-signature    (for the record)
# with pdfdev's BES signature without a time stamp as a third column, for context. Every
# time is the best of BENCH_RUNS runs. The authority is tests/support/test_tsa.py over
# `openssl ts -reply`, bound to 127.0.0.1 and stopped on exit.
# Usage: bench/pades_bench.sh [BUILD_DIR]   (default: build/; pdfdev is built when missing)
# Environment: BENCH_RUNS (default 7), BENCH_CACHE (default BUILD_DIR/bench-cache).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
runs=${BENCH_RUNS:-7}
cache=${BENCH_CACHE:-$build/bench-cache}

# shellcheck source=bench/bench_lib.sh
source "$root/bench/bench_lib.sh"
for tool in pdfsig certutil pk12util openssl python3; do
  command -v "$tool" >/dev/null || "$root/tools/install-deps.sh"
done

mkdir -p "$cache"
small=$cache/small.pdf
if [[ ! -s $small ]]; then
  python3 "$root/bench/gen_pdf.py" pages 6 "$small.tmp" && mv "$small.tmp" "$small"
fi
echo "== input: $(basename "$small"), $(stat -c %s "$small") bytes"

# ---------------------------------------------------------------- signer, authority, peer
# A throwaway root issues the signer (RSA-2048) and the authority (P-256, the critical
# timeStamping usage openssl ts requires). pdfsig gets the signer in an NSS database.
cert_password=bench-cert-password
ossl() { openssl "$@" 2>/dev/null; }
ossl req -x509 -newkey rsa:2048 -nodes -keyout "$work/root.key" -out "$work/root.pem" -days 7 \
  -subj "/CN=Bench Root" -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
issue() {  # name subject extension-lines key-options...
  local name=$1 subject=$2 ext=$3; shift 3
  ossl req -new "$@" -nodes -keyout "$work/$name.key" -out "$work/$name.csr" -subj "$subject"
  printf '%b' "$ext" >"$work/$name.ext"
  ossl x509 -req -in "$work/$name.csr" -CA "$work/root.pem" -CAkey "$work/root.key" -set_serial "$RANDOM$RANDOM" \
    -days 7 -extfile "$work/$name.ext" -out "$work/$name.pem"
}
issue signer "/CN=Bench Signer" "keyUsage=critical,digitalSignature,nonRepudiation\n" -newkey rsa:2048
issue tsa "/CN=Bench TSA" \
  "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=critical,timeStamping\n" \
  -newkey ec -pkeyopt ec_paramgen_curve:P-256
ossl pkcs12 -export -inkey "$work/signer.key" -in "$work/signer.pem" -certfile "$work/root.pem" -name signer \
  -passout "pass:$cert_password" -out "$work/signer.p12"
printf '%s\n' "$cert_password" >"$work/cert-password.txt"
mkdir "$work/nss"
certutil -N -d "sql:$work/nss" --empty-password
pk12util -i "$work/signer.p12" -d "sql:$work/nss" -W "$cert_password" >/dev/null

mkdir "$work/tsa"
echo 01 >"$work/tsa/serial"
cat >"$work/tsa/tsa.cnf" <<CNF
[tsa]
default_tsa = tsa_config
[tsa_config]
serial = $work/tsa/serial
crypto_device = builtin
signer_cert = $work/tsa.pem
signer_key = $work/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
ess_cert_id_alg = sha256
CNF
python3 "$root/tests/support/test_tsa.py" "$work/tsa" >"$work/tsa/log" 2>&1 &
tsa_pid=$!
trap 'kill $tsa_pid 2>/dev/null; rm -rf "$work"' EXIT
for ((i = 0; i < 500; i++)); do
  [[ -s $work/tsa/port ]] && break
  sleep 0.02
done
[[ -s $work/tsa/port ]] || { echo "the time-stamp authority did not start:" >&2; cat "$work/tsa/log" >&2; exit 1; }
tsa_url=http://127.0.0.1:$(cat "$work/tsa/port")/tsa

# ---------------------------------------------------------------- measuring
cat "$small" >/dev/null
cert_args=(--cert "$work/signer.p12" --cert-password-file "$work/cert-password.txt")
bes_tsa=("$pdfdev" sign "$small" "$work/ours.pdf" "${cert_args[@]}" --level BES --tsa "$tsa_url" --trust "$work/root.pem")
bes=("$pdfdev" sign "$small" "$work/plain.pdf" "${cert_args[@]}" --level BES)
peer=(pdfsig -add-signature -nssdir "sql:$work/nss" -nick signer -digest SHA256 "$small" "$work/peer.pdf")

t_peer=$(best_seconds "$work/peer.pdf" "${peer[@]}")
t_tsa=$(best_seconds "$work/ours.pdf" "${bes_tsa[@]}")
t_bes=$(best_seconds "$work/plain.pdf" "${bes[@]}")
requests=$(wc -l <"$work/tsa/requests")

# The signed copy must be one that pdfsig accepts.
text=$(pdfsig -nssdir "sql:$work/nss" "$work/ours.pdf" 2>/dev/null || true)
grep -q "Signature Validation: Signature is Valid" <<<"$text" || { echo "pdfsig does not accept ours:" >&2; echo "$text" >&2; exit 1; }

echo "== timing (best of $runs runs each; the authority answered $requests queries)"
printf '%-52s %10s\n' "pdfsig -add-signature, no time stamp" "${t_peer} s"
printf '%-52s %10s  ratio to pdfsig %s\n' "pdfdev sign --level BES --tsa (loopback)" "${t_tsa} s" "$(ratio "$t_tsa" "$t_peer")"
printf '%-52s %10s  ratio to pdfsig %s\n' "pdfdev sign --level BES, no time stamp" "${t_bes} s" "$(ratio "$t_bes" "$t_peer")"
