/*
 * Ties each OpenSSL type to the function that frees it, so that a unique_ptr releases the object
 * on every way out of a scope, exceptions included. The free function is a template argument of a
 * deleter without state, so nothing but the raw pointer is passed when one is made. Where
 * ownership goes to an OpenSSL call that takes it over, the pointer has to be released first, or
 * the object would be freed twice.
 */
#pragma once
// Owning pointers to OpenSSL objects, one alias per type, for platform/*.cpp only: the
// header includes OpenSSL's, which stay out of every other library.

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/ocsp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

namespace tessolde {

template <auto Free>
struct TOpenSSLFree {
  // The argument type is deduced, so FreeOpenSSLBytes, which takes a void*, serves both the
  // unsigned char and the char alias. unique_ptr does not call this for null.
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
// The compiler checks only that Free accepts a T*; pairing a type with the right function is up to
// each alias.
template <typename T, auto Free>
using TOpenSSLPtr = std::unique_ptr<T, TOpenSSLFree<Free>>;

// OPENSSL_free is a macro, and a stack owns the certificates it holds.
inline void FreeOpenSSLBytes(void* p) {
  OPENSSL_free(p);
}
inline void FreeCertificateStack(STACK_OF(X509) * s) {
  // Frees each certificate and then the stack; sk_X509_free would drop the container alone and
  // leak them. A stack of borrowed certificates must therefore not go into TCertStackPtr.
  sk_X509_pop_free(s, X509_free);
}

using TBIOPtr = TOpenSSLPtr<BIO, BIO_free_all>;
using TBigNumPtr = TOpenSSLPtr<BIGNUM, BN_free>;
using TOpenSSLBytesPtr = TOpenSSLPtr<unsigned char, FreeOpenSSLBytes>;
using TOpenSSLTextPtr = TOpenSSLPtr<char, FreeOpenSSLBytes>;

using TX509Ptr = TOpenSSLPtr<X509, X509_free>;
using TCRLPtr = TOpenSSLPtr<X509_CRL, X509_CRL_free>;
using TNamePtr = TOpenSSLPtr<X509_NAME, X509_NAME_free>;
using TCertStackPtr = TOpenSSLPtr<STACK_OF(X509), FreeCertificateStack>;
using TStorePtr = TOpenSSLPtr<X509_STORE, X509_STORE_free>;
using TStoreCtxPtr = TOpenSSLPtr<X509_STORE_CTX, X509_STORE_CTX_free>;
using TAlgorPtr = TOpenSSLPtr<X509_ALGOR, X509_ALGOR_free>;
using TX509SigPtr = TOpenSSLPtr<X509_SIG, X509_SIG_free>;
using TExtendedKeyUsagePtr = TOpenSSLPtr<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>;
using TBitStringPtr = TOpenSSLPtr<ASN1_BIT_STRING, ASN1_BIT_STRING_free>;
using TOctetStringPtr = TOpenSSLPtr<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;
using TIntegerPtr = TOpenSSLPtr<ASN1_INTEGER, ASN1_INTEGER_free>;
using TObjectPtr = TOpenSSLPtr<ASN1_OBJECT, ASN1_OBJECT_free>;

using TPKeyPtr = TOpenSSLPtr<EVP_PKEY, EVP_PKEY_free>;
using TPKeyCtxPtr = TOpenSSLPtr<EVP_PKEY_CTX, EVP_PKEY_CTX_free>;
using TPKCS8Ptr = TOpenSSLPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using TPKCS12Ptr = TOpenSSLPtr<PKCS12, PKCS12_free>;
using TCipherPtr = TOpenSSLPtr<EVP_CIPHER, EVP_CIPHER_free>;
using TCipherCtxPtr = TOpenSSLPtr<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>;

using TOCSPRequestPtr = TOpenSSLPtr<OCSP_REQUEST, OCSP_REQUEST_free>;
using TOCSPResponsePtr = TOpenSSLPtr<OCSP_RESPONSE, OCSP_RESPONSE_free>;
using TOCSPBasicPtr = TOpenSSLPtr<OCSP_BASICRESP, OCSP_BASICRESP_free>;
using TOCSPCertIdPtr = TOpenSSLPtr<OCSP_CERTID, OCSP_CERTID_free>;

using TPKCS7Ptr = TOpenSSLPtr<PKCS7, PKCS7_free>;
using TTSImprintPtr = TOpenSSLPtr<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>;
using TTSRequestPtr = TOpenSSLPtr<TS_REQ, TS_REQ_free>;
using TTSResponsePtr = TOpenSSLPtr<TS_RESP, TS_RESP_free>;
using TTSTInfoPtr = TOpenSSLPtr<TS_TST_INFO, TS_TST_INFO_free>;
using TTSVerifyCtxPtr = TOpenSSLPtr<TS_VERIFY_CTX, TS_VERIFY_CTX_free>;

}  // namespace tessolde
