// The stand-in's releases of the program itself. By default it publishes the program's own built-in
// version (so that no update is offered); on request it publishes a newer release packaged from a
// given program file, signed with the stand-in's own release key, or a tampered or unsigned one.
#pragma once

#include <string>

namespace standin {

// The release key, made on first start beside the certificate authority:
// "<data>/tls/update_signing.key" (private, owner-only) and "<data>/tls/update_signing.pub.pem"
// (the public half, for VEXLO_EXTRA_UPDATE_KEY).
bool ensure_update_signing_key(const std::string &data_dir, std::string *public_path, std::string *error);

// What "/updates/version.json" publishes: "current", "newer", "tampered" (signed record, package
// changed afterwards) or "unsigned" (newer, without hash and signature). A spec is the mode,
// optionally followed by ",code=N" and ",version=TEXT". Newer releases package `program` (the
// program's executable) with an "app_version.json" of the new version. False with `error` for an
// unknown mode or a program that cannot be read.
bool publish_release(const std::string &spec, std::string *error);

// Set once at start, before any publish.
void set_release_program(const std::string &program_path);

} // namespace standin
