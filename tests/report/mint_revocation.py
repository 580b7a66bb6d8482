#!/usr/bin/env python3
"""Mints a chain (EC root, RSA intermediate, EC must-staple leaf) and its revocation
evidence with pyca/cryptography, an encoder other than libcrypto, into DIR:
root.pem, bundle.pem, inter-revoked.crl (PEM, the leaf listed), inter-good.crl and
root.crl (DER), good.ocsp and revoked.ocsp (SHA-256 CertIDs, responder by key).
Usage: mint_revocation.py DIR"""
import datetime, sys
from cryptography import x509
from cryptography.x509.oid import NameOID, ExtendedKeyUsageOID
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509 import ocsp
out = sys.argv[1]
now = datetime.datetime.now(datetime.timezone.utc)
def name(cn): return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])
rk = ec.generate_private_key(ec.SECP256R1()); ik = rsa.generate_private_key(65537, 2048); lk = ec.generate_private_key(ec.SECP256R1())
def ca(subject, issuer, key, signkey, issuerkey):
    return (x509.CertificateBuilder().subject_name(subject).issuer_name(issuer).public_key(key.public_key())
      .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=3650))
      .add_extension(x509.BasicConstraints(ca=True, path_length=None), True)
      .add_extension(x509.KeyUsage(False,False,False,False,False,True,True,False,False), True)
      .add_extension(x509.SubjectKeyIdentifier.from_public_key(key.public_key()), False)
      .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(issuerkey.public_key()), False)
      .sign(signkey, hashes.SHA256()))
root = ca(name("Py Root"), name("Py Root"), rk, rk, rk)
inter = ca(name("Py Inter"), name("Py Root"), ik, rk, rk)
leaf = (x509.CertificateBuilder().subject_name(name("py.example.test")).issuer_name(name("Py Inter")).public_key(lk.public_key())
      .serial_number(x509.random_serial_number()).not_valid_before(now - datetime.timedelta(days=1)).not_valid_after(now + datetime.timedelta(days=90))
      .add_extension(x509.SubjectAlternativeName([x509.DNSName("py.example.test")]), False)
      .add_extension(x509.ExtendedKeyUsage([ExtendedKeyUsageOID.SERVER_AUTH]), False)
      .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(ik.public_key()), False)
      .add_extension(x509.TLSFeature([x509.TLSFeatureType.status_request]), False)
      .sign(ik, hashes.SHA256()))
pem = lambda c: c.public_bytes(serialization.Encoding.PEM)
open(f"{out}/root.pem","wb").write(pem(root)); open(f"{out}/bundle.pem","wb").write(pem(leaf)+pem(inter))
def crl(issuer, key, serials, reason=x509.ReasonFlags.key_compromise):
    b = (x509.CertificateRevocationListBuilder().issuer_name(issuer.subject).last_update(now - datetime.timedelta(hours=1))
         .next_update(now + datetime.timedelta(days=7)).add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(key.public_key()), False)
         .add_extension(x509.CRLNumber(3), False))
    for s in serials:
        b = b.add_revoked_certificate(x509.RevokedCertificateBuilder().serial_number(s).revocation_date(now - datetime.timedelta(hours=2)).add_extension(x509.CRLReason(reason), False).build())
    return b.sign(key, hashes.SHA256())
open(f"{out}/inter-revoked.crl","wb").write(crl(inter, ik, [leaf.serial_number, 5]).public_bytes(serialization.Encoding.PEM))
open(f"{out}/inter-good.crl","wb").write(crl(inter, ik, [5]).public_bytes(serialization.Encoding.DER))
open(f"{out}/root.crl","wb").write(crl(root, rk, []).public_bytes(serialization.Encoding.DER))
for st, nm in [(ocsp.OCSPCertStatus.GOOD, "good"), (ocsp.OCSPCertStatus.REVOKED, "revoked")]:
    b = ocsp.OCSPResponseBuilder().add_response(cert=leaf, issuer=inter, algorithm=hashes.SHA256(), cert_status=st,
        this_update=now - datetime.timedelta(minutes=5), next_update=now + datetime.timedelta(days=1),
        revocation_time=now - datetime.timedelta(hours=2) if nm == "revoked" else None, revocation_reason=None).responder_id(ocsp.OCSPResponderEncoding.HASH, inter)
    open(f"{out}/{nm}.ocsp","wb").write(b.sign(ik, hashes.SHA256()).public_bytes(serialization.Encoding.DER))
