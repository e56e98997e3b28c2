// minisign public keys and signatures, verified with libsodium.
//
// Only the prehashed form ("ED": Ed25519 over the BLAKE2b-512 hash of the
// file) is accepted. A signature verifies when its key id is the key's, its
// signature over the file's hash holds, and its global signature over the
// signature and the trusted comment holds; only then is its trusted comment
// worth reading.
//
// Pure functions; callable from any thread. Failures are the sentences the
// user reads under "Update failed".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/result.h"

namespace updater {

struct MinisignKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> public_key{};
};

struct MinisignSignature {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<uint8_t, 64> global_signature{};
};

// The key in the form it is built in: the Base64 text of minisign's two-line
// public-key file.
support::Result<MinisignKey> parse_builtin_public_key(std::string_view base64);

// A minisign public-key file's text (its comment line, then the key line).
support::Result<MinisignKey> parse_public_key(std::string_view text);

// A ".minisig" file's text: untrusted comment, signature, trusted comment,
// global signature.
support::Result<MinisignSignature> parse_signature(std::string_view text);

// Whether `signature` by `key` covers exactly `bytes`; the trusted comment it
// carries when it does.
support::Result<std::string> verify(std::string_view bytes, const MinisignSignature& signature,
                                    const MinisignKey& key);

// Standard Base64 (with padding), as minisign writes it; none for other text.
std::optional<std::string> decode_base64(std::string_view text);

// A key id as minisign prints it: the 16 upper-case hex digits of the
// little-endian number.
std::string key_id_text(const std::array<uint8_t, 8>& key_id);

}  // namespace updater
