/*
 * Turns minisign's text forms into fixed-size structs and checks a package against them with
 * libsodium. Both parsers split the text into lines, decode the Base64 ones and test exact lengths
 * before copying fields from fixed offsets. verify then compares key ids, checks the package's
 * hash and checks the trusted comment, in that order, and returns the comment only after all three
 * hold.
 */
#include "updater/minisign.h"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>
#include <vector>

namespace updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space is part of the prefix, so cutting by its size leaves exactly the text that
// the global signature covers.
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // The static makes concurrent first callers share one initialisation. sodium_init returns 1 when
  // the library is already set up, hence the test for non-negative.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The file's lines without their line ends ("\n" or "\r\n"); a final empty
// line after the last line end is not a line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Without this exit, npos + 1 would wrap to 0, nothing would be removed and the loop would not
    // end.
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Reads N bytes without looking at the view's length, so callers check the size first.
template <size_t N>
void copy_into(std::array<uint8_t, N>& out, std::string_view bytes) {
  std::copy_n(reinterpret_cast<const uint8_t*>(bytes.data()), N, out.begin());
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character it cannot decode and still
  // reports success, so the comparison with the text's end is what refuses trailing characters.
  // The null ignore list means that spaces and line breaks are not skipped.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

std::string key_id_text(const std::array<uint8_t, 8>& key_id) {
  std::string text;
  // Walks from the last byte to the first because the id is little-endian: bytes 01 02 03 04 05 06
  // 07 08 print as 0807060504030201.
  for (size_t i = key_id.size(); i-- > 0;) text += fmt::format("{:02X}", key_id[i]);
  return text;
}

support::Result<MinisignKey> parse_builtin_public_key(std::string_view base64) {
  if (base64.empty()) return support::fail("No update key is built into this version of Grovekeep");
  auto text = decode_base64(base64);
  if (!text) return support::fail("The built-in update key is not Base64 text");
  // The key line inside the decoded text is Base64 again, and parse_public_key decodes that second
  // layer.
  return parse_public_key(*text);
}

support::Result<MinisignKey> parse_public_key(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrusted))
    return support::fail("The update key is not a minisign public key");
  auto bytes = decode_base64(lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key, which gives the offsets
  // 2 and 10 below.
  if (!bytes || bytes->size() != 42 || bytes->substr(0, 2) != "Ed")
    return support::fail("The update key is not a minisign Ed25519 public key");
  MinisignKey key;
  copy_into(key.key_id, bytes->substr(2, 8));
  copy_into(key.public_key, bytes->substr(10, 32));
  return key;
}

support::Result<MinisignSignature> parse_signature(std::string_view text) {
  const auto lines = lines_of(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return support::fail("The update's signature is not a minisign signature");
  auto bytes = decode_base64(lines[1]);
  if (!bytes || bytes->size() != 74)
    return support::fail("The update's signature is not a minisign signature");
  // Tested apart from the length of 74 (2 + 8 + 64) so that a well-formed signature of the other
  // kind gets its own sentence. Case matters: keys are marked "Ed", accepted signatures "ED".
  if (bytes->substr(0, 2) != "ED")
    return support::fail(
        "The update's signature is not of the prehashed kind (ED) that Grovekeep accepts");
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64)
    return support::fail("The update's signature has no valid global signature");
  MinisignSignature signature;
  copy_into(signature.key_id, bytes->substr(2, 8));
  copy_into(signature.signature, bytes->substr(10, 64));
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  copy_into(signature.global_signature, *global);
  return signature;
}

support::Result<std::string> verify(std::string_view bytes, const MinisignSignature& signature,
                                    const MinisignKey& key) {
  if (!sodium_ready()) return support::fail("The signature library could not be started");
  // Compared first so that a signature by another key is reported with both ids rather than as a
  // mismatch with the package.
  if (signature.key_id != key.key_id)
    return support::fail(
        fmt::format("The update was signed with key {}, not with Grovekeep's release key {}",
                    key_id_text(signature.key_id), key_id_text(key.key_id)));
  // The array's size selects the 64-byte hash. BLAKE2b mixes the output length into its result, so
  // a shorter array would give a different hash, not a prefix of this one.
  std::array<uint8_t, crypto_generichash_BYTES_MAX> hash{};
  crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const uint8_t*>(bytes.data()),
                     bytes.size(), nullptr, 0);
  if (crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                  key.public_key.data()) != 0)
    return support::fail("The update's signature does not match the downloaded package");
  // The global signature's message is the 64 raw signature bytes followed directly by the comment:
  // a 20-byte comment makes 84 bytes. Any separator or other order would make the check fail.
  std::string covered(reinterpret_cast<const char*>(signature.signature.data()),
                      signature.signature.size());
  covered += signature.trusted_comment;
  // Ties the comment to this very signature: a comment taken from another release signed with the
  // same key passes the package check above and fails here.
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const uint8_t*>(covered.data()), covered.size(),
                                  key.public_key.data()) != 0)
    return support::fail("The update's trusted comment does not match its signature");
  return signature.trusted_comment;
}

}  // namespace updater
