#pragma once
// Throw-away TLS material for the stand-in: a certificate authority and a
// server certificate it signed, made with OpenSSL at test time (P-256 keys,
// valid for a day) and written as PEM files.

#include <filesystem>
#include <string>
#include <vector>

namespace tolvane::standin {

struct TLSFiles {
    std::filesystem::path caCertificate;      // trust this (CURLOPT_CAINFO)
    std::filesystem::path serverCertificate;
    std::filesystem::path serverKey;
};

// The DNS names and IP addresses go into the server certificate's subject
// alternative names. Throws std::runtime_error when OpenSSL fails.
TLSFiles makeTLSFiles(const std::filesystem::path& directory, const std::string& authorityName,
                      const std::vector<std::string>& dnsNames, const std::vector<std::string>& ipAddresses);

// The names the stand-in answers for: localhost and the stand-in domain's hosts.
inline constexpr const char* kStandinDomain = "tolvane.localhost";
std::vector<std::string> standinDNSNames();

}  // namespace tolvane::standin
