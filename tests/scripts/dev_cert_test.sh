#!/usr/bin/env bash
# scripts/make-dev-cert.sh: the development CA vouches only for the TLS host name and 127.0.0.1;
# files that fit are kept, a CA without those constraints or without its key is made anew.
set -euo pipefail
make_dev_cert=$(cd "$(dirname "$0")/../../scripts" && pwd)/make-dev-cert.sh
host=yerel.inkwarden.test
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
certs=$work/certs
# shellcheck source=tests/scripts/check.sh
source "$(dirname "$0")/check.sh"

# leaf_for <subjectAltName>: a server certificate signed with the development CA's key.
leaf_for() {
  local name=$work/leaf-$RANDOM
  openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$name.key" 2>/dev/null
  openssl req -new -key "$name.key" -subj "/O=Other" -out "$name.csr" 2>/dev/null
  printf 'basicConstraints=critical,CA:FALSE\nsubjectAltName=%s\n' "$1" >"$name.ext"
  openssl x509 -req -in "$name.csr" -CA "$certs/dev-ca.pem" -CAkey "$certs/dev-ca.key" \
    -CAcreateserial -CAserial "$name.srl" -days 1 -extfile "$name.ext" -out "$name.pem" 2>/dev/null
  echo "$name.pem"
}

verify() { openssl verify -CAfile "$certs/dev-ca.pem" "$@" >"$work/verify.out" 2>&1; }
subtree_violation() { ! verify "$1" && grep -q 'permitted subtree violation' "$work/verify.out"; }
host_constraints() {
  [ "$(openssl x509 -in "$certs/dev-ca.pem" -noout -ext nameConstraints)" = "X509v3 Name Constraints: critical
    Permitted:
      DNS:$host
      IP:127.0.0.1/255.255.255.255" ]
}
refuses_name() { ! bash "$make_dev_cert" "$work/other" "$1" 2>/dev/null; }
fingerprint() { openssl x509 -in "$1" -noout -fingerprint -sha256; }

bash "$make_dev_cert" "$certs" "$host"

check "CA name constraints are critical and permit only the host and 127.0.0.1" host_constraints
check "the host leaf verifies for the host name" verify -verify_hostname "$host" "$certs/$host.pem"
check "the host leaf verifies for 127.0.0.1" verify -verify_ip 127.0.0.1 "$certs/$host.pem"

for other in DNS:bank.example "DNS:$host.example" IP:192.0.2.1 "DNS:$host,DNS:bank.example"; do
  check "a leaf for $other made with the CA fails" subtree_violation "$(leaf_for "$other")"
done

ca_before=$(fingerprint "$certs/dev-ca.pem")
leaf_before=$(fingerprint "$certs/$host.pem")
bash "$make_dev_cert" "$certs" "$host"
check "a second run keeps the CA" [ "$(fingerprint "$certs/dev-ca.pem")" = "$ca_before" ]
check "a second run keeps the leaf" [ "$(fingerprint "$certs/$host.pem")" = "$leaf_before" ]

# A CA made before the constraints existed is replaced, and the leaf with it.
openssl req -x509 -new -key "$certs/dev-ca.key" -sha256 -days 30 -subj "/CN=Unconstrained" \
  -addext "basicConstraints=critical,CA:TRUE" -out "$certs/dev-ca.pem" 2>/dev/null
unconstrained=$(fingerprint "$certs/dev-ca.pem")
bash "$make_dev_cert" "$certs" "$host"
check "an unconstrained CA is replaced" [ "$(fingerprint "$certs/dev-ca.pem")" != "$unconstrained" ]
check "the new CA has the name constraints" host_constraints
check "the new leaf verifies with the new CA" verify -verify_hostname "$host" "$certs/$host.pem"

# A CA whose key went missing or belongs to another certificate is replaced.
ca_before=$(fingerprint "$certs/dev-ca.pem")
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$certs/dev-ca.key" 2>/dev/null
bash "$make_dev_cert" "$certs" "$host"
check "a CA without its key is replaced" [ "$(fingerprint "$certs/dev-ca.pem")" != "$ca_before" ]
check "its leaf verifies" verify -verify_hostname "$host" "$certs/$host.pem"

check "a host name that is not a DNS name is refused" refuses_name "a b,DNS:bank.example"

finish
