/*
 * Builds a throw-away certificate authority and a server certificate that it signs, then writes
 * both certificates and the server's private key as PEM files. makeKey makes a P-256 key.
 * makeCertificate sets the serial, validity, subject and issuer name. addExtension attaches
 * X.509v3 extensions using an issuer context. Each certificate is signed only after all its
 * extensions are added, because the signature covers them. Failures that pass through check throw
 * std::runtime_error.
 */
#include "standin/test_certificates.h"

#include <memory>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tolvane::standin {

namespace {
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key makeKey() {
    Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    check(key != nullptr, "key generation");
    return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context holds both issuer and subject so that "hash" and "keyid:always" can read the
    // subject's and issuer's keys.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
    check(extension != nullptr, "extension");
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

Certificate makeCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer) {
    Certificate certificate(X509_new(), &X509_free);
    // Version value 2 means X.509 v3, which extensions require.
    X509_set_version(certificate.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the 16 random bytes a positive ASN.1 integer.
    serial[0] &= 0x7F;
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get()));
    BN_free(number);
    // Backdating by an hour keeps the certificate valid for a client whose clock runs slightly
    // behind.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 86400);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                               -1, 0);
    // With no issuer the certificate names itself as issuer, making it self-signed.
    X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : name);
    return certificate;
}

void writePEM(const std::filesystem::path& file, X509* certificate, EVP_PKEY* key) {
    FILE* out = std::fopen(file.c_str(), "wb");
    check(out != nullptr, "open output file");
    // A non-null certificate is written and the key is ignored; otherwise the key is written
    // unencrypted.
    bool ok = certificate ? PEM_write_X509(out, certificate) == 1
                          : PEM_write_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // The file is closed before the check so that a failed write does not leave it open.
    std::fclose(out);
    check(ok, "write PEM");
}
}  // namespace

TLSFiles makeTLSFiles(const std::filesystem::path& directory, const std::string& authorityName,
                      const std::vector<std::string>& dnsNames, const std::vector<std::string>& ipAddresses) {
    std::filesystem::create_directories(directory);

    Key caKey = makeKey();
    Certificate ca = makeCertificate(caKey.get(), authorityName, nullptr);
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    check(X509_sign(ca.get(), caKey.get(), EVP_sha256()) > 0, "sign authority");

    Key serverKey = makeKey();
    Certificate server = makeCertificate(serverKey.get(), "tolvane stand-in", ca.get());
    std::string names;
    for (const auto& dns : dnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
    for (const auto& ip : ipAddresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
    addExtension(server.get(), ca.get(), NID_subject_alt_name, names);
    addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    // This reads the authority's subject key identifier, so the "hash" extension on ca must
    // already be in place.
    addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    check(X509_sign(server.get(), caKey.get(), EVP_sha256()) > 0, "sign server");

    // The file names are fixed, so a second call on the same directory overwrites the earlier
    // files.
    TLSFiles files{directory / "ca.pem", directory / "server.pem", directory / "server-key.pem"};
    writePEM(files.caCertificate, ca.get(), nullptr);
    writePEM(files.serverCertificate, server.get(), nullptr);
    writePEM(files.serverKey, nullptr, serverKey.get());
    return files;
}

std::vector<std::string> standinDNSNames() {
    // This yields seven names, for example "api.tolvane.localhost".
    const std::string domain = kStandinDomain;
    return {"localhost", domain, "api." + domain, "secure." + domain, "upload." + domain, "collector." + domain,
            "other." + domain};
}

}  // namespace tolvane::standin
