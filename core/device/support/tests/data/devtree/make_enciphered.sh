#!/bin/sh
# Rebuilds the enciphered fixtures from crypt/*.txt with the test pass phrase of loading_test.cpp.
set -e
cd "$(dirname "$0")"
PASS=$(printf 'test-device-file-pass-phrase-%099d' 0)
export GNUPGHOME=$(mktemp -d)
enc() { gpg --batch --quiet --yes --pinentry-mode loopback --passphrase "$PASS" --symmetric --armor "$@"; }
enc -o deviceSpecifications/b.edevice crypt/b.txt
enc -o deviceSpecifications/parts.edevice crypt/parts.txt
# Without an integrity check: must be refused.
enc --rfc2440 --cipher-algo CAST5 -o badspecs/nomdc.edevice crypt/bad.txt 2>/dev/null
rm -rf "$GNUPGHOME"
