// The stand-in's own certificate authority and its server certificate for localhost and 127.0.0.1,
// made once with the openssl program (argument lists, no shell) and kept in the data folder.
#pragma once

#include <string>

namespace standin {

struct CertificatePaths
{
    std::string ca;   // ca.pem: what clients trust
    std::string cert; // server.pem
    std::string key;  // server.key
};

// Makes the files when any is missing. Returns false with `error` when openssl fails.
bool ensure_certificates(const std::string &dir, CertificatePaths *paths, std::string *error);

} // namespace standin
