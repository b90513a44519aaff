# shellcheck shell=bash
# Sourced by scripts/release: Authenticode signing with osslsigncode.
#
#   sign_prepare DIR     checks that OSTRELAY_SIGN_PFX opens with
#                        OSTRELAY_SIGN_PASSWORD, before anything is built;
#                        keeps the password in DIR/sign.pass (mode 600) and
#                        the certificates to verify against
#   sign_file FILE DESC  signs FILE in place (SHA-256, description DESC, an
#                        exe or an MSI) and verifies the signature
#   sign_finish          removes the password file
#
# OSTRELAY_TIMESTAMP_URL adds an RFC 3161 time stamp from that server
# (osslsigncode -ts; OSTRELAY_SIGN_TIMESTAMP_URL is the earlier name). The
# signature is verified against OSTRELAY_SIGN_CAFILE, or else against the
# certificates in the PFX; the time stamp against OSTRELAY_TIMESTAMP_CAFILE,
# or else osslsigncode's default store. The password goes to osslsigncode
# and openssl in a file, never on a command line. Each function prints what
# went wrong and returns non-zero.
sign_say() { echo "release: $*" >&2; }

sign_prepare() {
  sign_dir=$1
  sign_pass=$sign_dir/sign.pass
  sign_timestamp=${OSTRELAY_TIMESTAMP_URL:-${OSTRELAY_SIGN_TIMESTAMP_URL:-}}
  local pfx=${OSTRELAY_SIGN_PFX:-}
  [[ -f $pfx ]] || { sign_say "OSTRELAY_SIGN_PFX: no file $pfx"; return 1; }
  (umask 077 && printf '%s' "${OSTRELAY_SIGN_PASSWORD:-}" >"$sign_pass")
  # OpenSSL 3 opens a PFX of the older kind (RC2, 3DES) only with -legacy.
  local legacy
  for legacy in "" -legacy; do
    if openssl pkcs12 $legacy -in "$pfx" -passin "file:$sign_pass" -noout 2>/dev/null; then
      sign_cafile=${OSTRELAY_SIGN_CAFILE:-}
      if [[ -z $sign_cafile ]]; then
        sign_cafile=$sign_dir/sign-certs.pem
        openssl pkcs12 $legacy -in "$pfx" -passin "file:$sign_pass" -nokeys -out "$sign_cafile" 2>/dev/null ||
          { sign_say "cannot read the certificates of $pfx"; return 1; }
      fi
      return 0
    fi
  done
  sign_say "OSTRELAY_SIGN_PFX: $pfx does not open with OSTRELAY_SIGN_PASSWORD"
  return 1
}

# The osslsigncode command line that signs IN into OUT (no secret in it).
sign_command() {
  local in=$1 out=$2 desc=$3
  sign_argv=(osslsigncode sign -pkcs12 "$OSTRELAY_SIGN_PFX" -readpass "$sign_pass" -h sha256 -n "$desc")
  [[ -n $sign_timestamp ]] && sign_argv+=(-ts "$sign_timestamp")
  sign_argv+=(-in "$in" -out "$out")
}

sign_file() {
  local file=$1 desc=$2 log=$sign_dir/sign.log
  sign_command "$file" "$file.signed" "$desc"
  rm -f "$file.signed"
  "${sign_argv[@]}" >"$log" 2>&1 ||
    { cat "$log" >&2; sign_say "signing $(basename "$file") failed"; return 1; }
  mv "$file.signed" "$file"
  local verify=(osslsigncode verify -in "$file" -CAfile "$sign_cafile")
  [[ -n ${OSTRELAY_TIMESTAMP_CAFILE:-} ]] && verify+=(-TSA-CAfile "$OSTRELAY_TIMESTAMP_CAFILE")
  "${verify[@]}" >"$log" 2>&1 ||
    { cat "$log" >&2; sign_say "the signature of $(basename "$file") does not verify"; return 1; }
  if [[ -n $sign_timestamp ]] && ! grep -q "Timestamp Server Signature verification: ok" "$log"; then
    cat "$log" >&2
    sign_say "$(basename "$file") carries no verified time stamp"
    return 1
  fi
  local signer
  signer=$(grep -m1 -o 'Subject:.*' "$log" || echo verified)
  sign_say "signed $(basename "$file") ($signer${sign_timestamp:+, time-stamped})"
}

sign_finish() {
  rm -f "$sign_pass"
}
