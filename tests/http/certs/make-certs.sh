#!/bin/sh
# Makes the TLS material of the HTTP client tests: a test CA, a server certificate for
# localhost / 127.0.0.1 / ::1, and one for another name (other.test) to see host-name
# checks fail. Valid for 100 years so the committed files do not expire.
set -eu
cd "$(dirname "$0")"
days=36500

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days "$days" \
  -subj "/CN=Zarvo test CA" -keyout ca.key -out ca.pem \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"

leaf() {
  name=$1
  san=$2
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$name" \
    -keyout "$name.key" -out "$name.csr"
  printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
    "extendedKeyUsage=serverAuth" "subjectAltName=$san" > "$name.ext"
  openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days "$days" \
    -extfile "$name.ext" -out "$name.pem"
  rm "$name.csr" "$name.ext"
}

leaf localhost "DNS:localhost,IP:127.0.0.1,IP:::1"
leaf other "DNS:other.test"
# The CA key is not kept: running the script again makes a new CA and new leaves.
rm -f ca.srl ca.key
