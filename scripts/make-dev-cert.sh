#!/usr/bin/env bash
# Development TLS files for the local signing server.
#
#   make-dev-cert.sh <certs dir> [host name]
#
# Makes a development CA (dev-ca.pem, dev-ca.key) and a leaf certificate for the host name and
# 127.0.0.1: <host>.pem (leaf, then CA) and <host>.key. The CA's critical name constraints permit
# only that host name and 127.0.0.1, so a browser that trusts it trusts it for no other site.
# Files that are already there and still fit are kept.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 <certs dir> [host name]" >&2
  exit 2
fi
dir=$1
host=${2:-yerel.inkwarden.test}
# The name goes into the certificates' extensions: a plain DNS name only.
label='[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?'
if ! [[ $host =~ ^$label(\.$label)*$ ]]; then
  echo "$0: not a DNS host name: $host" >&2
  exit 2
fi
mkdir -p "$dir"
umask 077

ca_key=$dir/dev-ca.key
ca_pem=$dir/dev-ca.pem
leaf_key=$dir/$host.key
leaf_pem=$dir/$host.pem
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

ec_key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }

name_constraints="permitted;DNS:$host,permitted;IP:127.0.0.1/255.255.255.255"
expected_constraints="X509v3 Name Constraints: critical
    Permitted:
      DNS:$host
      IP:127.0.0.1/255.255.255.255"

# key_matches <key> <certificate>
key_matches() {
  local key_public cert_public
  key_public=$(openssl pkey -in "$1" -pubout 2>/dev/null) || return 1
  cert_public=$(openssl x509 -in "$2" -noout -pubkey 2>/dev/null) || return 1
  [ "$key_public" = "$cert_public" ]
}

ca_fits() {
  [ -s "$ca_key" ] && [ -s "$ca_pem" ] || return 1
  openssl x509 -in "$ca_pem" -noout -checkend 86400 >/dev/null 2>&1 || return 1
  local constraints
  constraints=$(openssl x509 -in "$ca_pem" -noout -ext nameConstraints 2>/dev/null) || return 1
  [ "$constraints" = "$expected_constraints" ] || return 1
  key_matches "$ca_key" "$ca_pem"
}

# A CA that is missing, expires within a day, lacks the name constraints of this host or does not
# match its key is made anew, and so is the leaf with it.
if ! ca_fits; then
  ec_key "$work/ca.key"
  openssl req -x509 -new -key "$work/ca.key" -sha256 -days 3650 \
    -subj "/O=Inkwarden Development/CN=Inkwarden Development CA" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash" \
    -addext "nameConstraints=critical,$name_constraints" \
    -out "$work/ca.pem" 2>/dev/null
  rm -f "$leaf_pem" "$leaf_key"
  mv "$work/ca.key" "$ca_key"
  mv "$work/ca.pem" "$ca_pem"
fi

leaf_fits() {
  [ -s "$leaf_key" ] && [ -s "$leaf_pem" ] || return 1
  openssl x509 -in "$leaf_pem" -noout -checkend 86400 >/dev/null 2>&1 || return 1
  openssl x509 -in "$leaf_pem" -noout -checkhost "$host" 2>/dev/null | grep -q 'does match' || return 1
  openssl x509 -in "$leaf_pem" -noout -checkip 127.0.0.1 2>/dev/null | grep -q 'does match' || return 1
  openssl verify -CAfile "$ca_pem" "$leaf_pem" >/dev/null 2>&1 || return 1
  key_matches "$leaf_key" "$leaf_pem"
}

if ! leaf_fits; then
  ec_key "$work/leaf.key"
  openssl req -new -key "$work/leaf.key" -subj "/O=Inkwarden Development/CN=$host" \
    -out "$work/leaf.csr" 2>/dev/null
  cat >"$work/leaf.ext" <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=DNS:$host,IP:127.0.0.1
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EXT
  openssl x509 -req -in "$work/leaf.csr" -CA "$ca_pem" -CAkey "$ca_key" -CAcreateserial \
    -CAserial "$work/ca.srl" -days 365 -sha256 -extfile "$work/leaf.ext" \
    -out "$work/leaf.crt" 2>/dev/null
  cat "$work/leaf.crt" "$ca_pem" >"$work/leaf.pem"
  mv "$work/leaf.key" "$leaf_key"
  mv "$work/leaf.pem" "$leaf_pem"
fi
chmod 600 "$ca_key" "$leaf_key"
chmod 644 "$ca_pem" "$leaf_pem"
