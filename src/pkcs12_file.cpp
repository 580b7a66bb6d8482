/*
 * Reads a PKCS #12 file into its certificates and the DER of its one private key. A single reader
 * object carries the state of one read: decoding comes first, then the limits on key derivations,
 * then the MAC, then the contents one by one. The order matters, because the limit check leaves
 * decoded bags behind for the reading, and the MAC check settles which form of the password the
 * decryptions use. Separate helpers recognise the format from its first bytes and sort failures
 * into those of the key and those of the structure.
 */
#include "pkcs12_file.h"

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "crypto.h"
#include "key_encryption.h"
#include "message_text.h"

namespace {

// Frees the elements along with the stack; freeing the stack alone would leak each PKCS7 in it. It
// is a function of one argument so that it can serve as the owner's deleter.
void freeSafes(STACK_OF(PKCS7)* safes) { sk_PKCS7_pop_free(safes, PKCS7_free); }
void freeBags(STACK_OF(PKCS12_SAFEBAG)* bags) { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); }

using Pkcs12Ptr = crypto::Owner<PKCS12, PKCS12_free>;
using SafesPtr = crypto::Owner<STACK_OF(PKCS7), freeSafes>;
using BagsPtr = crypto::Owner<STACK_OF(PKCS12_SAFEBAG), freeBags>;
using KeyInfoPtr = crypto::Owner<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;

// RC2, RC4 and single DES, which older files are encrypted with, live in
// libcrypto's legacy provider. It is loaded only here, beside the default
// one, into a context of its own: the default context, which every other
// decode uses, never offers them. Made once and kept for the process.
OSSL_LIB_CTX* legacyContext() {
    // The initializer runs once even when threads race to it, and its result is kept either way:
    // after a failed load each later call gets null, which callers must expect.
    static OSSL_LIB_CTX* const context = [] {
        OSSL_LIB_CTX* made = OSSL_LIB_CTX_new();
        // Both providers are needed. Loading one explicitly into a new context stops libcrypto
        // from adding the default one by itself, and the legacy provider lacks the digests, such
        // as SHA-1, that the old schemes derive their keys with.
        if (made != nullptr &&
            (OSSL_PROVIDER_load(made, "legacy") == nullptr || OSSL_PROVIDER_load(made, "default") == nullptr)) {
            OSSL_LIB_CTX_free(made);
            made = nullptr;
        }
        ERR_clear_error();
        return made;
    }();
    return context;
}

// The pass phrase as libcrypto takes it: an empty one is either no
// password (null) or the empty string, whichever the MAC verified under.
struct Password {
    // Both empty forms have size 0, so the pointer alone tells them apart: null is no password,
    // non-null the empty string.
    const char* text = nullptr;
    int size = 0;
};

// Serves one read: the derivation count, the kept bags and the collected contents are not reset
// between calls, and a successful read moves the contents out.
class Pkcs12Reader {
public:
    Pkcs12Reader(std::string_view passPhrase, const std::string& path)
        : passPhrase_(passPhrase), file_(escapedText(path)) {}

    // Runs the stages in their required order. The bounds check fills plainBags_, which readSafe
    // empties, and verifyMac sets password_, which both decryptions use.
    Result<Pkcs12Contents> read(std::string_view der) {
        const unsigned char* cursor = crypto::bytes(der);
        Pkcs12Ptr pfx(d2i_PKCS12(nullptr, &cursor, static_cast<long>(der.size())));
        // Clears the thread's error queue, here and after the other libcrypto calls, so that a
        // leftover entry is not taken for the failure of some later, unrelated call.
        ERR_clear_error();
        if (!pfx) return malformed("it does not parse");
        // The decoder moves the cursor past what it consumed. If 990 bytes of a 1000-byte input
        // form the structure, the cursor stops ten short of the end and the file is refused.
        if (cursor != crypto::bytes(der) + der.size()) return malformed("it is followed by unexpected data");
        SafesPtr safes(PKCS12_unpack_authsafes(pfx.get()));
        ERR_clear_error();
        if (!safes) return malformed("its authenticated safe does not parse");
        if (Error bounds = checkBoundsBeforeMac(pfx.get(), safes.get())) return bounds;
        if (Error mac = verifyMac(pfx.get())) return mac;
        for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
            // Leaves through wipe() because an earlier content may already have yielded the key:
            // with the key in content 0 and a damaged certificate in content 1, the decrypted key
            // is in contents_ when the second one fails.
            if (Error failed = readSafe(sk_PKCS7_value(safes.get(), i), static_cast<std::size_t>(i))) return wipe(failed);
        }
        // Moved, since returning a member by name would copy it and leave a second decrypted key
        // in the reader.
        return std::move(contents_);
    }

private:
    Error malformed(const std::string& what) const {
        return Error::failure("pkcs12.malformed", file_ + " is not a readable PKCS #12 file: " + what);
    }

    Error wipe(Error failed) {
        OPENSSL_cleanse(contents_.privateKeyInfo.data(), contents_.privateKeyInfo.size());
        return failed;
    }

    Error overLimit(const std::string& what, std::uint64_t count) const {
        return Error::failure("key.over-limit", file_ + " asks for a " + what + " iteration count of " +
                                                    std::to_string(count) + ", above the limit of " +
                                                    std::to_string(kMaxIterations) + ": refused before deriving anything");
    }

    // The iteration count of a password-based encryption: PKCS #12's own
    // schemes and PKCS #5 v1.5 share one parameter structure; PBES2 names
    // PBKDF2. Nothing else occurs in these files.
    Error checkEncryption(const X509_ALGOR* algorithm) {
        // The MAC has already been counted as one, so with a limit of 8 seven encryptions pass and
        // the eighth brings the counter to 9 and is refused. Counting comes before the parameters
        // are looked at, so the total holds whatever they say.
        if (++derivations_ > kMaxPkcs12Derivations) {
            return Error::failure("key.over-limit", file_ + " asks for more than " + std::to_string(kMaxPkcs12Derivations) +
                                                        " key derivations: refused before deriving them");
        }
        const int nid = OBJ_obj2nid(algorithm->algorithm);
        // Borrowed from whichever structure below gets decoded; the owners are declared outside
        // the branches so that it stays valid until the count is read.
        const ASN1_INTEGER* iterations = nullptr;
        crypto::Owner<PBEPARAM, PBEPARAM_free> pbe;
        crypto::Owner<PBE2PARAM, PBE2PARAM_free> pbes2;
        crypto::Owner<PBKDF2PARAM, PBKDF2PARAM_free> pbkdf2;
        if (nid == NID_pbes2) {
            pbes2.reset(static_cast<PBE2PARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBE2PARAM), algorithm->parameter)));
            // PBES2 with another key derivation function, such as scrypt, leaves iterations null
            // and ends in the key.unsupported error below.
            if (pbes2 && pbes2->keyfunc != nullptr && OBJ_obj2nid(pbes2->keyfunc->algorithm) == NID_id_pbkdf2) {
                pbkdf2.reset(static_cast<PBKDF2PARAM*>(
                    ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbes2->keyfunc->parameter)));
                if (pbkdf2) iterations = pbkdf2->iter;
            }
        } else {
            pbe.reset(static_cast<PBEPARAM*>(ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBEPARAM), algorithm->parameter)));
            if (pbe) iterations = pbe->iter;
        }
        ERR_clear_error();
        std::uint64_t count = 0;
        // The conversion fails for a negative count or one wider than 64 bits, so such a value is
        // refused here and cannot wrap round to a small one that passes the limit.
        if (iterations == nullptr || ASN1_INTEGER_get_uint64(&count, iterations) != 1) {
            ERR_clear_error();
            return Error::failure("key.unsupported", file_ + " is encrypted with " +
                                                         crypto::objectName(algorithm->algorithm, OBJ_nid2ln) +
                                                         ", whose parameters cannot be read");
        }
        // A count equal to the limit is still accepted.
        return count > kMaxIterations ? overLimit(crypto::objectName(algorithm->algorithm, OBJ_nid2ln), count) : Error();
    }

    // Everything outside the encrypted contents: the MAC's count, each
    // encrypted content's, and each shrouded key in a plain content.
    Error checkBoundsBeforeMac(const PKCS12* pfx, const STACK_OF(PKCS7)* safes) {
        if (PKCS12_mac_present(pfx) != 1) {
            return Error::failure("pkcs12.no-mac", file_ + " is a PKCS #12 file without a MAC: nothing checks the pass "
                                                           "phrase or the contents, so it is refused");
        }
        // Only the iteration count is asked for; the pointer is borrowed from pfx and stays null
        // when the field is absent.
        const ASN1_INTEGER* macIterations = nullptr;
        PKCS12_get0_mac(nullptr, nullptr, nullptr, &macIterations, pfx);
        std::uint64_t count = 1;  // absent, the count is 1
        if (macIterations != nullptr && ASN1_INTEGER_get_uint64(&count, macIterations) != 1) {
            ERR_clear_error();
            return malformed("its MAC iteration count cannot be read");
        }
        if (count > kMaxIterations) return overLimit("MAC", count);
        // The MAC derives a key too, so it takes one of the permitted derivations before the
        // contents are counted.
        ++derivations_;
        // One slot for each content, so that the same index finds a content's bags here and later
        // in readSafe. Slots of encrypted contents stay null.
        plainBags_.resize(static_cast<std::size_t>(sk_PKCS7_num(safes)));
        for (int i = 0; i < sk_PKCS7_num(safes); ++i) {
            PKCS7* safe = sk_PKCS7_value(safes, i);
            if (Error bounds = checkSafeBounds(safe, static_cast<std::size_t>(i))) return bounds;
        }
        return {};
    }

    // Admits two content types, encrypted and plain data. readSafe relies on this: it takes
    // whatever is not plain data as encrypted and follows its pointers without testing them again.
    Error checkSafeBounds(PKCS7* safe, std::size_t index) {
        const int type = OBJ_obj2nid(safe->type);
        if (type == NID_pkcs7_encrypted) {
            if (safe->d.encrypted == nullptr || safe->d.encrypted->enc_data == nullptr) {
                return malformed("an encrypted content is empty");
            }
            return checkEncryption(safe->d.encrypted->enc_data->algorithm);
        }
        if (type != NID_pkcs7_data) return malformed("a content of type " + crypto::objectName(safe->type, OBJ_nid2ln));
        BagsPtr bags(PKCS12_unpack_p7data(safe));
        ERR_clear_error();
        if (!bags) return malformed("a content's bags do not parse");
        for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags.get()); ++i) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags.get(), i);
            // Other bags cost no derivation, so they are passed over here; readBag decides after
            // the MAC whether their type is accepted.
            if (PKCS12_SAFEBAG_get_nid(bag) != NID_pkcs8ShroudedKeyBag) continue;
            const X509_ALGOR* algorithm = nullptr;
            X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
            if (Error bounds = checkEncryption(algorithm)) return bounds;
        }
        // Kept for the reading after the MAC: a content as large as the file
        // is then not decoded and copied a second time.
        plainBags_[index] = std::move(bags);
        return {};
    }

    // Leaves password_ holding the form that verified, so that the contents are decrypted with the
    // same one. With an empty phrase null is tried first, which is what password_ starts as, and
    // the empty string second.
    Error verifyMac(PKCS12* pfx) {
        const std::string phrase(passPhrase_);
        if (phrase.empty()) {
            // Files with no pass phrase are written with either.
            if (PKCS12_verify_mac(pfx, nullptr, 0) == 1) {
                ERR_clear_error();
                return {};
            }
            password_ = {"", 0};
        } else {
            // Kept in a member because password_ points into its buffer and is used long after
            // this method returns. Changing phraseText_ later would leave that pointer dangling.
            phraseText_ = phrase;
            password_ = {phraseText_.c_str(), static_cast<int>(phraseText_.size())};
        }
        const bool verified = PKCS12_verify_mac(pfx, password_.text, password_.size) == 1;
        ERR_clear_error();
        if (verified) return {};
        return Error::failure("key.wrong-pass-phrase", "the MAC of " + file_ + " does not verify: incorrect pass phrase" +
                                                           (phrase.empty() ? " (none was given)" : ""));
    }

    Error readSafe(PKCS7* safe, std::size_t index) {
        BagsPtr bags;
        if (OBJ_obj2nid(safe->type) == NID_pkcs7_data) {
            // Takes the bags out of their slot, so they are freed when this content is done. Each
            // slot can be read once.
            bags = std::move(plainBags_[index]);
        } else {
            Result<BagsPtr> decrypted = decryptSafe(safe->d.encrypted->enc_data);
            if (!decrypted.ok()) return decrypted.error();
            bags = decrypted.take();
        }
        ERR_clear_error();
        if (!bags) return malformed("a content's bags do not parse");
        // The flag says whether shrouded keys found here still have to be counted and checked:
        // those inside an encrypted content could not be seen before it was decrypted.
        return readBags(bags.get(), OBJ_obj2nid(safe->type) == NID_pkcs7_encrypted);
    }

    // libcrypto says "unsupported" for a cipher no provider of the context
    // offers: that alone is worth a second try with the legacy provider.
    static bool cipherUnavailable(const X509_ALGOR* algorithm) {
        int cipher = NID_undef;
        const int nid = OBJ_obj2nid(algorithm->algorithm);
        if (nid == NID_pbes2) return false;  // AES and 3DES: the default provider's
        // Looks up the cipher that belongs to the scheme. For a 40-bit RC2 scheme this gives the
        // RC2 cipher, which the default context then cannot fetch, so the answer is true; for a
        // triple DES scheme the fetch succeeds and the answer is false.
        if (EVP_PBE_find(EVP_PBE_TYPE_OUTER, nid, &cipher, nullptr, nullptr) != 1 || cipher == NID_undef) {
            ERR_clear_error();
            return false;
        }
        EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, OBJ_nid2sn(cipher), nullptr);
        ERR_clear_error();
        // Freeing null does nothing, and the pointer is only compared with null afterwards, not
        // followed.
        EVP_CIPHER_free(fetched);
        return fetched == nullptr;
    }

    Result<BagsPtr> decryptSafe(const PKCS7_ENC_CONTENT* sealed) {
        // Null stands for the default context and is tried first. It is skipped when it lacks the
        // cipher, and the legacy context then takes the one attempt. If that context could not be
        // made, the second turn is null as well and is skipped too, which leads to the unsupported
        // error.
        for (OSSL_LIB_CTX* context : {static_cast<OSSL_LIB_CTX*>(nullptr), legacyContext()}) {
            if (context != nullptr && !cipherUnavailable(sealed->algorithm)) break;
            if (context == nullptr && cipherUnavailable(sealed->algorithm)) continue;
            // The argument 1 has libcrypto wipe its buffer of decrypted bytes once the bags are
            // decoded, since it may hold a private key.
            BagsPtr bags(static_cast<STACK_OF(PKCS12_SAFEBAG)*>(
                PKCS12_item_decrypt_d2i_ex(sealed->algorithm, ASN1_ITEM_rptr(PKCS12_SAFEBAGS), password_.text,
                                           password_.size, sealed->enc_data, 1, context, nullptr)));
            ERR_clear_error();
            if (bags) return bags;
            return Error::failure("key.wrong-pass-phrase", "an encrypted content of " + file_ +
                                                               " does not decrypt under the pass phrase its MAC verified");
        }
        return Error::failure("key.unsupported", "cannot decrypt " + file_ + ": unsupported encryption algorithm " +
                                                     crypto::objectName(sealed->algorithm->algorithm, OBJ_nid2ln));
    }

    // An absent attribute and one of another type both give an empty string. The length is passed
    // explicitly because an identifier may contain zero bytes.
    static std::string octets(const ASN1_TYPE* value) {
        if (value == nullptr || value->type != V_ASN1_OCTET_STRING) return {};
        const ASN1_OCTET_STRING* octets = value->value.octet_string;
        return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(octets)),
                static_cast<std::size_t>(ASN1_STRING_length(octets))};
    }

    Error readBags(const STACK_OF(PKCS12_SAFEBAG)* bags, bool encrypted) {
        for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
            if (Error failed = readBag(sk_PKCS12_SAFEBAG_value(bags, i), encrypted)) return failed;
        }
        return {};
    }

    Error readBag(const PKCS12_SAFEBAG* bag, bool encrypted) {
        const int type = PKCS12_SAFEBAG_get_nid(bag);
        const std::string localKeyId = octets(PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID));
        switch (type) {
            case NID_certBag:
                if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate) {
                    return unsupportedBag("a certificate bag of type " +
                                          crypto::objectName(PKCS12_SAFEBAG_get0_bag_type(bag), OBJ_nid2ln));
                }
                return takeCertificate(bag, localKeyId);
            case NID_keyBag: return takeKey(PKCS12_SAFEBAG_get0_p8inf(bag), localKeyId);
            case NID_pkcs8ShroudedKeyBag: return takeShroudedKey(PKCS12_SAFEBAG_get0_pkcs8(bag), localKeyId, encrypted);
            // Bags of revocation lists, secrets or nested contents end up here: the whole file is
            // refused rather than the bag skipped.
            default: return unsupportedBag("a bag of type " + crypto::objectName(PKCS12_SAFEBAG_get0_type(bag), OBJ_nid2ln));
        }
    }

    // libcrypto keeps a certificate's encoding as read: what i2d gives back
    // is the bag's own bytes, which the model's parser then judges.
    Error takeCertificate(const PKCS12_SAFEBAG* bag, const std::string& localKeyId) {
        crypto::X509Ptr cert(PKCS12_SAFEBAG_get1_cert(bag));
        // A null pointer makes i2d allocate the buffer, which is copied into the result and then
        // has to be released with OPENSSL_free.
        unsigned char* der = nullptr;
        const int size = cert ? i2d_X509(cert.get(), &der) : 0;
        ERR_clear_error();
        if (size <= 0) return malformed("a certificate bag does not hold a readable certificate");
        contents_.certificates.push_back({std::string(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size)), localKeyId});
        OPENSSL_free(der);
        return {};
    }

    Error unsupportedBag(const std::string& what) const {
        return Error::failure("pkcs12.unsupported-bag",
                              file_ + " holds " + what + ": only certificates and private keys are read");
    }

    Error secondKey() const {
        return Error::failure("bundle.key-count", file_ + " holds more than one private key: which one the server "
                                                          "uses cannot be told");
    }

    Error takeShroudedKey(const X509_SIG* sealed, const std::string& localKeyId, bool checkBounds) {
        // Tested before anything is derived, so a second key costs no work; takeKey repeats the
        // test for keys that are stored unencrypted.
        if (!contents_.privateKeyInfo.empty()) return secondKey();
        const X509_ALGOR* algorithm = nullptr;
        X509_SIG_get0(sealed, &algorithm, nullptr);
        // Those of plain contents were counted before the MAC.
        if (checkBounds) {
            if (Error bounds = checkEncryption(algorithm)) return bounds;
        }
        // The same choice of context as in decryptSafe: the default one unless it lacks the
        // cipher, then the legacy one, with a single attempt at decryption.
        for (OSSL_LIB_CTX* context : {static_cast<OSSL_LIB_CTX*>(nullptr), legacyContext()}) {
            if (context != nullptr && !cipherUnavailable(algorithm)) break;
            if (context == nullptr && cipherUnavailable(algorithm)) continue;
            KeyInfoPtr info(PKCS8_decrypt_ex(sealed, password_.text, password_.size, context, nullptr));
            ERR_clear_error();
            if (!info) {
                return Error::failure("key.wrong-pass-phrase", "the private key in " + file_ +
                                                                   " does not decrypt under the pass phrase its MAC verified");
            }
            return takeKey(info.get(), localKeyId);
        }
        return Error::failure("key.unsupported", "cannot decrypt the private key in " + file_ +
                                                     ": unsupported encryption algorithm " +
                                                     crypto::objectName(algorithm->algorithm, OBJ_nid2ln));
    }

    // Both kinds of key bag end here. An encoding of no bytes is refused below, so a non-empty
    // privateKeyInfo reliably means that a key has been taken, which is what the test for a second
    // key relies on.
    Error takeKey(const PKCS8_PRIV_KEY_INFO* info, const std::string& localKeyId) {
        if (!contents_.privateKeyInfo.empty()) return secondKey();
        unsigned char* der = nullptr;
        const int size = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
        ERR_clear_error();
        if (size <= 0) return malformed("its private key does not encode");
        contents_.privateKeyInfo.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
        // The temporary encoding is the key in the clear, so it is wiped as it is freed.
        OPENSSL_clear_free(der, static_cast<std::size_t>(size));
        contents_.keyLocalKeyId = localKeyId;
        return {};
    }

    // A view of the caller's text, which must outlive the reader.
    std::string_view passPhrase_;
    std::string file_;
    std::string phraseText_;  // what password_ points into; wiped with the reader
    Password password_;
    // Runs across the whole read: raised before the MAC for what is visible then, and again for
    // each shrouded key found inside an encrypted content.
    std::size_t derivations_ = 0;
    // Each plain content's bags, decoded for the bounds and read after the
    // MAC; null for an encrypted content.
    std::vector<BagsPtr> plainBags_;
    Pkcs12Contents contents_;

public:
    ~Pkcs12Reader() { OPENSSL_cleanse(phraseText_.data(), phraseText_.size()); }
    // A copy's password_ would still point into the phraseText_ of the object it was copied from.
    Pkcs12Reader(const Pkcs12Reader&) = delete;
    Pkcs12Reader& operator=(const Pkcs12Reader&) = delete;
};

}  // namespace

// A cheap look at the first bytes, with no decoding. For 30 82 0a 10 02 01 03 30 the length byte
// 0x82 announces two more, so the header is 4 bytes long and the four after it match.
bool looksLikePkcs12(std::string_view contents) {
    if (contents.size() < 8 || static_cast<unsigned char>(contents[0]) != 0x30) return false;
    const auto first = static_cast<unsigned char>(contents[1]);
    std::size_t header = 2;
    // 0x80 is the indefinite length, which DER does not have.
    if (first == 0x80) return false;
    if (first > 0x80) header += first & 0x7f;
    // Keeps substr within the input: a first length byte of 0xff gives a header of 129 bytes, so
    // at least 133 are required.
    if (contents.size() < header + 4) return false;
    // version INTEGER 3, then the authSafe ContentInfo's SEQUENCE
    return contents.substr(header, 4) == std::string_view("\x02\x01\x03\x30", 4);
}

bool isKeyStageFailure(const Error& error) {
    const std::string_view id = error.id();
    // Works on the identifiers given above, so a new one must either start with "key." or be
    // listed here to count as the key's. "pkcs12.malformed" and "pkcs12.unsupported-bag" fall to
    // the structure.
    return id.starts_with("key.") || id == "pkcs12.no-mac" || id == "bundle.key-count";
}

Result<Pkcs12Contents> readPkcs12(std::string_view der, std::string_view passPhrase, const std::string& path) {
    // Local, so the reader's copy of the pass phrase in phraseText_ is wiped on each way out.
    Pkcs12Reader reader(passPhrase, path);
    return reader.read(der);
}
