#pragma once

// Owners for the libcrypto objects the tool holds. Each pointer type frees
// its object with the matching libcrypto function; nothing else frees them.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace crypto {

template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};

template <class T, void (*Free)(T*)>
using Owner = std::unique_ptr<T, Deleter<T, Free>>;

using X509Ptr = Owner<X509, X509_free>;
using KeyPtr = Owner<EVP_PKEY, EVP_PKEY_free>;
using BignumPtr = Owner<BIGNUM, BN_free>;
using KeyCtxPtr = Owner<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using MdCtxPtr = Owner<EVP_MD_CTX, EVP_MD_CTX_free>;
using BioPtr = Owner<BIO, BIO_free_all>;
using NamePtr = Owner<X509_NAME, X509_NAME_free>;
using ExtensionPtr = Owner<X509_EXTENSION, X509_EXTENSION_free>;
using ObjectPtr = Owner<ASN1_OBJECT, ASN1_OBJECT_free>;

// Starts libcrypto without its configuration file. Must run before any other
// libcrypto call. Error strings are loaded only when a message may be shown:
// loading them costs a measurable part of a run.
void initialise(bool withErrorStrings);

// The reason libcrypto recorded for its last failure, and clears its queue.
// Falls back to `fallback` when the queue holds nothing. It reads the oldest
// entry, the root cause, so the caller clears the queue before the call
// whose failure it reports; calls whose errors nobody reports leave nothing
// behind (ERR_set_mark / ERR_pop_to_mark around them).
std::string lastError(const std::string& fallback);

// Encoded bytes as libcrypto's decoders take them.
inline const unsigned char* bytes(std::string_view der) { return reinterpret_cast<const unsigned char*>(der.data()); }

// The contents of a string, or of any ASN.1 primitive libcrypto keeps as one.
inline std::string_view stringBytes(const ASN1_STRING* value) {
    return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
            static_cast<std::size_t>(ASN1_STRING_length(value))};
}

// The contents of an object identifier's DER encoding; empty for a null one.
inline std::string_view oidBytes(const ASN1_OBJECT* object) {
    return {reinterpret_cast<const char*>(OBJ_get0_data(object)), OBJ_length(object)};
}
inline std::string_view oidBytes(int nid) { return oidBytes(OBJ_nid2obj(nid)); }

// An object identifier for messages: its name by `nameOfNid` (OBJ_nid2sn or
// OBJ_nid2ln) when libcrypto knows it, else its dotted form. Identifiers
// longer than any registered one are not spelled out: their dotted form
// costs divisions that grow with the square of an arc's length.
std::string objectName(const ASN1_OBJECT* object, const char* (*nameOfNid)(int nid));

// A distinguished name as one line ("CN=www.example.com, O=Example"), for
// messages.
std::string nameLine(const X509_NAME* name);
inline std::string subjectLine(const X509* cert) { return nameLine(X509_get_subject_name(cert)); }

}  // namespace crypto
