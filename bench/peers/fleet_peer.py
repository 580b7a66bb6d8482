#!/usr/bin/env python3
"""A fleet checked on pyca/cryptography's verifier, the program a user would
write instead of a batch run: for each manifest line, the expiry of the root
and the leaf (30 days), the key against the leaf's public key, and the chain
to the CA file for the host name (x509.verification's server verifier, which
also matches the name). Prints "id<TAB>code" a set, in manifest order, with
the codes of the batch run (0, 301, 401, 501, 601; 101/201 for files that do
not load). Sets are shared among JOBS worker processes; each keeps a CA
file's store once parsed, as a long-running program would.

usage: fleet_peer.py JOBS MANIFEST   (paths relative to the manifest's directory)
"""
import datetime as dt
import json
import multiprocessing
import os
import sys

from cryptography import x509
from cryptography.hazmat.primitives.serialization import load_pem_private_key
from cryptography.x509.verification import PolicyBuilder, Store, VerificationError

MARGIN = dt.timedelta(days=30)
NOW = dt.datetime.now(dt.timezone.utc)
DIR = "."
STORES = {}


def read(path):
    with open(os.path.join(DIR, path), "rb") as f:
        return f.read()


def store(path):
    if path not in STORES:
        roots = x509.load_pem_x509_certificates(read(path))
        STORES[path] = (roots, PolicyBuilder().store(Store(roots)).time(NOW))
    return STORES[path]


def check(line):
    s = json.loads(line)
    try:
        roots, policy = store(s["ca"])
    except (OSError, ValueError):
        return s["id"], 101
    try:
        chain = x509.load_pem_x509_certificates(read(s["cert"]))
        # RSA keys loaded without pyca's validation: its primality tests cost
        # milliseconds a key, more than the whole check, and the batch checks
        # the key's numbers against each other but tests no primes.
        key = load_pem_private_key(read(s["key"]), None, unsafe_skip_rsa_key_validation=True)
    except (OSError, ValueError, TypeError):
        return s["id"], 201
    leaf = chain[0]
    if roots[0].not_valid_after_utc - NOW < MARGIN or leaf.not_valid_after_utc - NOW < MARGIN:
        return s["id"], 301
    if key.public_key() != leaf.public_key():
        return s["id"], 501
    try:
        policy.build_server_verifier(x509.DNSName(s["host"])).verify(leaf, chain[1:])
    except VerificationError as e:
        return s["id"], 401 if "subjectAltName" in str(e) else 601
    return s["id"], 0


def init(directory):
    global DIR
    DIR = directory


def main():
    jobs, manifest = int(sys.argv[1]), sys.argv[2]
    with open(manifest) as f:
        lines = f.readlines()
    directory = os.path.dirname(os.path.abspath(manifest))
    out = sys.stdout
    if jobs == 1:
        init(directory)
        results = map(check, lines)
        for sid, code in results:
            out.write(f"{sid}\t{code}\n")
        return
    with multiprocessing.Pool(jobs, init, (directory,)) as pool:
        for sid, code in pool.imap(check, lines, chunksize=64):
            out.write(f"{sid}\t{code}\n")


if __name__ == "__main__":
    main()
