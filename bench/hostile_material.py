"""Certificate material built by hand for the hostile-input benchmark.

DER is assembled here rather than by the openssl command line because most
hostile shapes are ones no tool will write: RSA exponents of thousands of
bits, tens of thousands of primes in one key, key-derivation parameters far
past any default. Everything is strict DER (minimal lengths, no encoded
DEFAULT), so the only thing wrong with an input is the part meant to be.

ECDSA P-256 is done in plain Python. Each key signs with one fixed nonce:
thousands of look-alike certificates then cost a hash and a few modular
multiplications each, and their signatures still verify. A reused nonce
gives the private key away, which does not matter for keys that live as
long as one benchmark run.
"""
import base64
import datetime as dt
import hashlib
import math
import os
import subprocess

HOST = "www.example.test"
PASS = "secret"

# --- DER -------------------------------------------------------------------


def length(n):
    if n < 0x80:
        return bytes([n])
    digits = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(digits)]) + digits


def tlv(tag, *contents):
    body = b"".join(contents)
    return bytes([tag]) + length(len(body)) + body


def seq(*parts):
    return tlv(0x30, *parts)


def set_of(*parts):
    return tlv(0x31, *sorted(parts))  # DER orders a SET OF by encoding


def integer(value):
    """A non-negative INTEGER."""
    return tlv(0x02, value.to_bytes(value.bit_length() // 8 + 1, "big"))


def oid(dotted):
    arcs = [int(a) for a in dotted.split(".")]
    out = bytearray()
    for arc in [40 * arcs[0] + arcs[1]] + arcs[2:]:
        chunk = [arc & 0x7F]
        while arc > 0x7F:
            arc >>= 7
            chunk.append(0x80 | (arc & 0x7F))
        out += bytes(reversed(chunk))
    return tlv(0x06, bytes(out))


def octets(data):
    return tlv(0x04, data)


def bits(data):
    return tlv(0x03, b"\x00", data)


def explicit(number, *contents):
    return tlv(0xA0 | number, *contents)


NULL = b"\x05\x00"
TRUE = b"\x01\x01\xff"


def utf8(text):
    return tlv(0x0C, text.encode())


def pem(label, der, headers=b""):
    text = base64.b64encode(der)
    lines = b"\n".join(text[i:i + 64] for i in range(0, len(text), 64))
    return b"-----BEGIN %s-----\n%s%s\n-----END %s-----\n" % (label.encode(), headers, lines, label.encode())


def pem_size(der_size, label="CERTIFICATE"):
    """The size pem() gives a DER encoding of der_size bytes."""
    symbols = (der_size + 2) // 3 * 4
    return 2 * len(label) + 32 + symbols + (symbols + 63) // 64


def der_fitting(file_size, label="CERTIFICATE"):
    """The largest DER encoding whose PEM block is at most file_size bytes."""
    der_size = file_size * 48 // 65
    while pem_size(der_size + 1, label) <= file_size:
        der_size += 1
    while pem_size(der_size, label) > file_size:
        der_size -= 1
    return der_size


# --- algorithms ------------------------------------------------------------

EC_PUBLIC_KEY = "1.2.840.10045.2.1"
P256 = "1.2.840.10045.3.1.7"
ECDSA_SHA256 = seq(oid("1.2.840.10045.4.3.2"))
ECDSA_SHA512 = seq(oid("1.2.840.10045.4.3.4"))
RSA_SHA256 = seq(oid("1.2.840.113549.1.1.11"), NULL)
DSA_SHA256 = seq(oid("2.16.840.1.101.3.4.3.2"))


def ec_spki(point):
    return seq(seq(oid(EC_PUBLIC_KEY), oid(P256)), bits(point))


def rsa_spki(n, e):
    return seq(seq(oid("1.2.840.113549.1.1.1"), NULL), bits(seq(integer(n), integer(e))))


def dsa_spki(p, q, g, y):
    return seq(seq(oid("1.2.840.10040.4.1"), seq(integer(p), integer(q), integer(g))), bits(integer(y)))


SMALL_PRIMES = [p for p in range(2, 2000) if all(p % f for f in range(2, int(p ** 0.5) + 1))]


def is_probable_prime(n, rounds=24):
    if n < 2:
        return False
    for small in SMALL_PRIMES:
        if n % small == 0:
            return n == small
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for _ in range(rounds):
        x = pow(int.from_bytes(os.urandom(32), "big") % (n - 3) + 2, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def random_prime(bit_count):
    while True:
        candidate = random_odd(bit_count)
        if is_probable_prime(candidate):
            return candidate


def random_odd(bit_count):
    """A random odd number of exactly bit_count bits."""
    value = int.from_bytes(os.urandom((bit_count + 7) // 8), "big") >> (-bit_count % 8)
    return value | 1 << (bit_count - 1) | 1


# --- P-256 -----------------------------------------------------------------

P = 0xFFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF
N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
G = (0x6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296,
     0x4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5)


def add_points(p1, p2):
    """Affine point addition on y^2 = x^3 - 3x + b; None is the point at infinity."""
    if p1 is None:
        return p2
    if p2 is None:
        return p1
    (x1, y1), (x2, y2) = p1, p2
    if x1 == x2 and (y1 + y2) % P == 0:
        return None
    if p1 == p2:
        slope = (3 * x1 * x1 - 3) * pow(2 * y1, -1, P) % P
    else:
        slope = (y2 - y1) * pow(x2 - x1, -1, P) % P
    x3 = (slope * slope - x1 - x2) % P
    return x3, (slope * (x1 - x3) - y1) % P


def multiply(k, point):
    result = None
    while k:
        if k & 1:
            result = add_points(result, point)
        point = add_points(point, point)
        k >>= 1
    return result


class EcKey:
    """A P-256 key pair that signs with one fixed nonce (see above)."""

    def __init__(self):
        self.secret = int.from_bytes(os.urandom(32), "big") % (N - 1) + 1
        x, y = multiply(self.secret, G)
        self.point = b"\x04" + x.to_bytes(32, "big") + y.to_bytes(32, "big")
        nonce = int.from_bytes(os.urandom(32), "big") % (N - 1) + 1
        self._r = multiply(nonce, G)[0] % N
        self._nonce_inverse = pow(nonce, -1, N)

    def spki(self):
        return ec_spki(self.point)

    def key_id(self):
        return hashlib.sha1(self.point).digest()

    def sign(self, message, digest="sha256"):
        z = int.from_bytes(hashlib.new(digest, message).digest()[:32], "big")  # leftmost 256 bits
        s = self._nonce_inverse * (z + self._r * self.secret) % N
        return seq(integer(self._r), integer(s))

    def sec1(self, with_curve=True):
        curve = explicit(0, oid(P256)) if with_curve else b""
        return seq(integer(1), octets(self.secret.to_bytes(32, "big")), curve, explicit(1, bits(self.point)))

    def pkcs8(self, attributes=b""):
        """PrivateKeyInfo; attributes, when given, is the encoded [0] field."""
        return seq(integer(0), seq(oid(EC_PUBLIC_KEY), oid(P256)), octets(self.sec1(with_curve=False)), attributes)


class RsaKey:
    """An RSA key of any number of primes, with e = 65537."""

    def __init__(self, modulus_bits=2048, prime_count=2):
        self.e = 65537
        self.primes = []
        self.n = 1
        while len(self.primes) < prime_count:
            # The last prime takes whatever size brings n to exactly modulus_bits.
            left = prime_count - len(self.primes)
            size = modulus_bits // prime_count if left > 1 else modulus_bits - self.n.bit_length() + 1
            prime = random_prime(size)
            if (prime - 1) % self.e == 0 or prime in self.primes:
                continue
            if left == 1 and (self.n * prime).bit_length() != modulus_bits:
                continue
            self.primes.append(prime)
            self.n *= prime
        self.d = pow(self.e, -1, math.lcm(*(prime - 1 for prime in self.primes)))

    def spki(self):
        return rsa_spki(self.n, self.e)

    def key_id(self):
        return hashlib.sha1(seq(integer(self.n), integer(self.e))).digest()

    def pkcs1(self, extra_prime_infos=()):
        """RSAPrivateKey; its otherPrimeInfos gain extra_prime_infos (encoded entries)."""
        p, q = self.primes[:2]
        fields = [integer(self.n), integer(self.e), integer(self.d), integer(p), integer(q),
                  integer(self.d % (p - 1)), integer(self.d % (q - 1)), integer(pow(q, -1, p))]
        others = []
        product = p * q
        for prime in self.primes[2:]:
            others.append(seq(integer(prime), integer(self.d % (prime - 1)), integer(pow(product, -1, prime))))
            product *= prime
        others.extend(extra_prime_infos)
        if not others:
            return seq(integer(0), *fields)
        return seq(integer(1), *fields, seq(*others))


# --- certificates ----------------------------------------------------------

NOT_BEFORE = (dt.datetime.now(dt.timezone.utc) - dt.timedelta(days=1)).strftime("%y%m%d%H%M%SZ")
VALIDITY = seq(tlv(0x17, NOT_BEFORE.encode()), tlv(0x18, b"21250101000000Z"))


def name(common_name):
    return seq(set_of(seq(oid("2.5.4.10"), utf8("certcheck bench"))), set_of(seq(oid("2.5.4.3"), utf8(common_name))))


def extension(dotted, value, critical=False):
    return seq(oid(dotted), TRUE if critical else b"", octets(value))


def ca_extensions(key_id):
    return [extension("2.5.29.19", seq(TRUE), critical=True),
            extension("2.5.29.15", tlv(0x03, b"\x01\x06"), critical=True),  # keyCertSign, cRLSign
            extension("2.5.29.14", octets(key_id))]


def san(entries):
    """subjectAltName over already encoded GeneralName entries."""
    return extension("2.5.29.17", seq(*entries))


def dns(host):
    return tlv(0x82, host.encode())


def leaf_extensions(key_id, authority_id, alt_names, rsa=False):
    usage = b"\x05\xa0" if rsa else b"\x07\x80"  # digitalSignature, and keyEncipherment for RSA
    return [extension("2.5.29.19", seq(), critical=True),
            extension("2.5.29.15", tlv(0x03, usage), critical=True),
            extension("2.5.29.37", seq(oid("1.3.6.1.5.5.7.3.1"))),
            alt_names,
            extension("2.5.29.14", octets(key_id)),
            extension("2.5.29.35", seq(tlv(0x80, authority_id)))]


def certificate(subject, issuer, spki, extensions, signer, serial=1, algorithm=ECDSA_SHA256, digest="sha256",
                signature=None):
    """A v3 certificate, signed by `signer` unless a ready `signature` is given."""
    tbs = seq(explicit(0, integer(2)), integer(serial), algorithm, issuer, VALIDITY, subject, spki,
              explicit(3, seq(*extensions)))
    if signature is None:
        signature = signer.sign(tbs, digest)
    return seq(tbs, algorithm, bits(signature))


# --- encryption ------------------------------------------------------------


def openssl_encrypt(cipher, key, iv, data):
    """CBC encryption with PKCS #7 padding by the openssl command line."""
    return subprocess.run(["openssl", "enc", "-" + cipher, "-K", key.hex(), "-iv", iv.hex()],
                          input=data, capture_output=True, check=True).stdout


def legacy_pem_key(password, salt):
    """The AES-256 key of RFC 1421 encryption: MD5 over pass phrase and salt, one round."""
    key, block = b"", b""
    while len(key) < 32:
        block = hashlib.md5(block + password + salt).digest()
        key += block
    return key[:32]


def pkcs12_kdf(password, salt, iterations, purpose, size):
    """RFC 7292 appendix B.2 with SHA-1; purpose 1 gives the key, 2 the IV."""
    u, v = 20, 64
    secret = (password.decode() + "\0").encode("utf-16-be")

    def stretch(data):  # repeated to a whole number of v-byte blocks
        size = v * ((len(data) + v - 1) // v)
        return (data * (size // max(len(data), 1) + 1))[:size]

    block = bytearray(stretch(salt) + stretch(secret))
    out = b""
    while len(out) < size:
        a = bytes([purpose]) * v + bytes(block)
        a = hashlib.sha1(a).digest()
        for _ in range(iterations - 1):
            a = hashlib.sha1(a).digest()
        out += a
        b = int.from_bytes((a * (v // u + 1))[:v], "big")  # A repeated to v bytes
        for start in range(0, len(block), v):
            chunk = (int.from_bytes(block[start:start + v], "big") + b + 1) % (1 << (8 * v))
            block[start:start + v] = chunk.to_bytes(v, "big")
    return out[:size]
