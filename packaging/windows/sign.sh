#!/usr/bin/env bash
# Signs a Windows executable in place with osslsigncode (Authenticode, SHA-256). The installer
# build calls it for the installer and for the uninstaller it carries.
#
#   packaging/windows/sign.sh FILE
#
# The certificate: FORGELOOM_SIGN_PKCS12 (a .pfx/.p12 file, its password in the file named by
# FORGELOOM_SIGN_PASSWORD_FILE when it has one), or FORGELOOM_SIGN_CERT with FORGELOOM_SIGN_KEY
# (PEM files). FORGELOOM_SIGN_TIMESTAMP names a timestamp server (RFC 3161) to counter-sign with,
# so the signature outlives the certificate. scripts/package-windows sets a test certificate when
# the operator names none.
set -euo pipefail
file=$1
signed="$file.signed"
args=(sign -h sha256 -n forgeloom -i https://forgeloom.example/)
if [ -n "${FORGELOOM_SIGN_PKCS12:-}" ]; then
  args+=(-pkcs12 "$FORGELOOM_SIGN_PKCS12")
  [ -n "${FORGELOOM_SIGN_PASSWORD_FILE:-}" ] && args+=(-readpass "$FORGELOOM_SIGN_PASSWORD_FILE")
elif [ -n "${FORGELOOM_SIGN_CERT:-}" ] && [ -n "${FORGELOOM_SIGN_KEY:-}" ]; then
  args+=(-certs "$FORGELOOM_SIGN_CERT" -key "$FORGELOOM_SIGN_KEY")
else
  echo "sign.sh: no certificate: set FORGELOOM_SIGN_PKCS12 or FORGELOOM_SIGN_CERT and FORGELOOM_SIGN_KEY" >&2
  exit 1
fi
[ -n "${FORGELOOM_SIGN_TIMESTAMP:-}" ] && args+=(-ts "$FORGELOOM_SIGN_TIMESTAMP")
rm -f "$signed"
osslsigncode "${args[@]}" -in "$file" -out "$signed" >/dev/null
mv -f "$signed" "$file"
