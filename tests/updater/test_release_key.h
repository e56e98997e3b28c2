// A minisign key pair made for one test with libsodium, and the signatures
// a release signer would make with it, including the wrong kinds (legacy
// algorithm, a comment changed after signing). Header-only.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace updater_test {

inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

struct SignatureOptions {
  std::string trusted_comment;
  // "ED" (prehashed) is what minisign makes; "Ed" is its legacy form.
  std::string algorithm = "ED";
  // Replaces the trusted comment after both signatures were made.
  std::optional<std::string> altered_comment{};
};

class TestReleaseKey {
 public:
  TestReleaseKey() {
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    crypto_sign_keypair(m_public.data(), m_secret.data());
    randombytes_buf(m_key_id.data(), m_key_id.size());
  }

  std::string key_id_bytes() const { return {reinterpret_cast<const char*>(m_key_id.data()), 8}; }

  // minisign's public-key file.
  std::string public_key_text() const {
    std::string hex;
    for (size_t i = m_key_id.size(); i-- > 0;) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02X", m_key_id[i]);
      hex += digits;
    }
    return "untrusted comment: minisign public key " + hex + "\n" +
           base64("Ed" + key_id_bytes() +
                  std::string(reinterpret_cast<const char*>(m_public.data()), 32)) +
           "\n";
  }

  // The built-in form: Base64 of the file.
  std::string builtin() const { return base64(public_key_text()); }

  // A ".minisig" file over `bytes`, as if made with `key_id` (this key's by default).
  std::string sign(std::string_view bytes, const SignatureOptions& options,
                   std::optional<std::string> key_id = std::nullopt) const {
    std::array<uint8_t, 64> signature{};
    std::string signed_bytes(bytes);
    if (options.algorithm == "ED") {
      std::array<uint8_t, 64> hash{};
      crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const uint8_t*>(bytes.data()),
                         bytes.size(), nullptr, 0);
      signed_bytes.assign(reinterpret_cast<const char*>(hash.data()), hash.size());
    }
    crypto_sign_detached(signature.data(), nullptr,
                         reinterpret_cast<const uint8_t*>(signed_bytes.data()), signed_bytes.size(),
                         m_secret.data());
    const std::string sig(reinterpret_cast<const char*>(signature.data()), signature.size());
    const std::string global_input = sig + options.trusted_comment;
    std::array<uint8_t, 64> global{};
    crypto_sign_detached(global.data(), nullptr,
                         reinterpret_cast<const uint8_t*>(global_input.data()), global_input.size(),
                         m_secret.data());
    return "untrusted comment: signature from minisign secret key\n" +
           base64(options.algorithm + key_id.value_or(key_id_bytes()) + sig) +
           "\ntrusted comment: " + options.altered_comment.value_or(options.trusted_comment) +
           "\n" + base64(std::string(reinterpret_cast<const char*>(global.data()), 64)) + "\n";
  }

 private:
  std::array<uint8_t, 8> m_key_id{};
  std::array<uint8_t, 32> m_public{};
  std::array<uint8_t, 64> m_secret{};
};

}  // namespace updater_test
